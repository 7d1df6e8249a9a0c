// Manifests, DLL headers and the log, as tamsell-doctor reads them. Every
// input is copied into a buffer of its exact size, so that a read past the
// end shows under the sanitizers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doctor_checks.h"
#include "pe_image.h"

namespace {

using doctor::ManifestKind;

// The vector is exactly as long as the text, with no terminating zero behind it. Bytes above 0x7F,
// such as those of a byte order mark, keep their bit pattern when they turn from char to uint8_t.
std::vector<std::uint8_t> bytes(const std::string& text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

// The buffer dies when this returns, so the manifest handed back must hold its own strings and not
// point into the input. An empty result means refused, with the reason in error.
std::optional<doctor::Manifest> parse(const std::string& text, ManifestKind kind, std::string& error) {
    const auto data = bytes(text);
    return doctor::parseManifest(data.data(), data.size(), kind, error);
}

// A good layer manifest that several tests cut up or extend. The mixed array in
// instance_extensions (object, real number, true, null) makes the reader step over kinds of value
// it has no use for. The text must end at the closing brace: with a line end after it, the longest
// prefix in the prefix test would be a complete object and would be accepted.
const std::string kLayer = R"({
    "file_format_version": "1.0.0",
    "api_layer": {
        "name": "XR_APILAYER_TAMSELL_overlay",
        "library_path": "./Tamsell_Overlay.dll",
        "api_version": "1.0",
        "implementation_version": "10000",
        "description": "x",
        "instance_extensions": [{"name": "a", "extension_version": 1}, 2.5e-3, true, null],
        "disable_environment": "DISABLE_TAMSELL_OVERLAY"
    }
})";

TEST(DoctorManifest, ReadsTheFieldsTheLoaderNeeds) {
    std::string error;
    const auto manifest = parse(kLayer, ManifestKind::ApiLayer, error);
    ASSERT_TRUE(manifest) << error;
    EXPECT_EQ(manifest->fileFormatVersion, "1.0.0");
    EXPECT_EQ(manifest->name, "XR_APILAYER_TAMSELL_overlay");
    EXPECT_EQ(manifest->libraryPath, "./Tamsell_Overlay.dll");
    EXPECT_EQ(manifest->apiVersion, "1.0");
    EXPECT_EQ(manifest->implementationVersion, "10000");
    EXPECT_EQ(manifest->disableEnvironment, "DISABLE_TAMSELL_OVERLAY");
    // kLayer has no key for this one, so a missing optional entry reads as an empty string and is
    // no ground for refusal.
    EXPECT_TRUE(manifest->enableEnvironment.empty());
}

// The JSON is a raw literal, so its backslash escapes reach the parser undecoded. The three bytes
// in front are an ordinary literal, since a raw one would not turn them into a byte order mark.
TEST(DoctorManifest, EscapesAndByteOrderMark) {
    std::string error;
    const auto manifest = parse(
        "\xEF\xBB\xBF"
        R"({"file_format_version":"1.0.0","runtime":{
        "library_path":"C:\\Program Files\\Caf\u00e9\\rt.dll","name":"R\"t\ud83d\ude00"}})",
        ManifestKind::Runtime, error);
    ASSERT_TRUE(manifest) << error;
    // The escape 00e9 is one code point above 0x7F, so in UTF-8 it takes the two bytes C3 A9. The
    // doubled backslashes come out single.
    EXPECT_EQ(manifest->libraryPath, "C:\\Program Files\\Caf\xC3\xA9\\rt.dll");
    // The two escapes are a surrogate pair and must be joined before encoding: 0x10000 + (0x3D <<
    // 10) + 0x200 = 0x1F600, which is F0 9F 98 80 in UTF-8. Encoding the halves one by one would
    // give six bytes instead of four.
    EXPECT_EQ(manifest->name, "R\"t\xF0\x9F\x98\x80");
}

// Both ways in are held to the same cases: parseManifest must refuse with a fitting reason, and
// readManifest under the strict rules must report Skipped. Skipped is the milder outcome; input
// that makes the loader's own reader throw is tested apart, further down.
TEST(DoctorManifest, RefusesWhatTheLoaderSkips) {
    const std::string deep = "{\"a\":" + std::string(1200, '[') + std::string(1200, ']') + "}";
    struct Case {
        const char* what;
        std::string text;
        ManifestKind kind;
        // Only a part of the message, looked up with find, so the wording around it may change
        // without breaking the test.
        const char* error;
    } cases[] = {
        {"empty file", "", ManifestKind::ApiLayer, "not valid JSON"},
        {"cut off", kLayer.substr(0, kLayer.size() / 2), ManifestKind::ApiLayer, "not valid JSON"},
        {"unterminated string", R"({"file_format_version":"1.0.0)", ManifestKind::ApiLayer, "not valid JSON"},
        {"cut-off escape", R"({"a":"\u00)", ManifestKind::ApiLayer, "not valid JSON"},
        {"an array at the top", "[]", ManifestKind::ApiLayer, "not a JSON object"},
        {"no file_format_version", R"({"api_layer":{}})", ManifestKind::ApiLayer, "no \"file_format_version\""},
        {"file_format_version 1.1.0", R"({"file_format_version":"1.1.0","api_layer":{}})", ManifestKind::ApiLayer,
         "not 1.0.0"},
        {"runtime manifest read as a layer", R"({"file_format_version":"1.0.0","runtime":{"library_path":"x"}})",
         ManifestKind::ApiLayer, "no \"api_layer\" object"},
        {"no library_path",
         R"({"file_format_version":"1.0.0","api_layer":{"name":"n","api_version":"1.0","implementation_version":"1"}})",
         ManifestKind::ApiLayer, "no \"library_path\" string"},
        {"library_path a number",
         R"({"file_format_version":"1.0.0","api_layer":{"name":"n","library_path":5,"api_version":"1.0","implementation_version":"1"}})",
         ManifestKind::ApiLayer, "no \"library_path\" string"},
        {"implementation_version missing",
         R"({"file_format_version":"1.0.0","api_layer":{"name":"n","library_path":"x.dll","api_version":"1.0"}})",
         ManifestKind::ApiLayer, "no \"implementation_version\" string"},
        {"api_version without its minor number",
         R"({"file_format_version":"1.0.0","api_layer":{"name":"n","library_path":"x.dll","api_version":"1",)"
         R"("implementation_version":"1"}})",
         ManifestKind::ApiLayer, "\"api_version\""},
        {"api_version 2.0",
         R"({"file_format_version":"1.0.0","api_layer":{"name":"n","library_path":"x.dll","api_version":"2.0",)"
         R"("implementation_version":"1"}})",
         ManifestKind::ApiLayer, "\"api_version\""},
        {"empty runtime library_path", R"({"file_format_version":"1.0.0","runtime":{"library_path":""}})",
         ManifestKind::Runtime, "empty \"library_path\""},
        // What the 1.1 loaders skip a layer for, although the JSON is fine.
        {"implementation_version with dots",
         R"({"file_format_version":"1.0.0","api_layer":{"name":"n","library_path":"x.dll","api_version":"1.0",)"
         R"("implementation_version":"1.0.0"}})",
         ManifestKind::ApiLayer, "not a whole number"},
        // The last of duplicate keys counts, here a broken one.
        {"a duplicate library_path, the last a number",
         R"({"file_format_version":"1.0.0","api_layer":{"name":"n","library_path":"x.dll","api_version":"1.0",)"
         R"("implementation_version":"1","library_path":7}})",
         ManifestKind::ApiLayer, "no \"library_path\" string"},
    };
    for (const Case& c : cases) {
        // A fresh string per case, so that a message left by the case before cannot satisfy the
        // search below.
        std::string error;
        EXPECT_FALSE(parse(c.text, c.kind, error)) << c.what;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
        const auto data = bytes(c.text);
        // Strict matters for the implementation_version with dots: the same value is read without
        // complaint under the Lenient rules in the next test.
        EXPECT_EQ(doctor::readManifest(data.data(), data.size(), c.kind, doctor::LoaderRules::Strict).outcome,
                  doctor::ManifestOutcome::Skipped)
            << c.what;
    }
}

// The counterpart of the refusals above: input that strict JSON would reject, or that looks wrong,
// but must still be read. In the comments case, substr(0, 1) is the opening brace, so one comment
// stands before the root object and the other inside it.
TEST(DoctorManifest, TakesWhatTheLoaderTakes) {
    struct Case {
        const char* what;
        std::string text;
        // Strict wherever the loader generations agree. The last case needs Lenient, because atoi
        // stops at the first dot and takes 1.0.0 as 1, where the strict rules want a whole number.
        doctor::LoaderRules rules;
        // The path that must come out. It shows that the reader got through the odd part with the
        // right value, and for duplicate keys which of them won: last.dll and not the 5 before it.
        const char* library;
    } cases[] = {
        {"comments", "// made by hand\n" + kLayer.substr(0, 1) + "/* here */" + kLayer.substr(1),
         doctor::LoaderRules::Strict, "./Tamsell_Overlay.dll"},
        {"a trailing comma",
         R"({"file_format_version":"1.0.0","api_layer":{"name":"n","library_path":"x.dll","api_version":"1.0",)"
         R"("implementation_version":"1",},})",
         doctor::LoaderRules::Strict, "x.dll"},
        {"text after the root", kLayer + "\n}} and some words", doctor::LoaderRules::Strict, "./Tamsell_Overlay.dll"},
        {"duplicate keys: the last wins",
         R"({"file_format_version":"1.0.0","api_layer":{"name":"n","library_path":5,"api_version":"1.0",)"
         R"("implementation_version":"1","library_path":"last.dll"}})",
         doctor::LoaderRules::Strict, "last.dll"},
        {"a byte order mark", "\xEF\xBB\xBF" + kLayer, doctor::LoaderRules::Strict, "./Tamsell_Overlay.dll"},
        {"an empty implementation_version passes strtoul",
         R"({"file_format_version":"1.0.0","api_layer":{"name":"n","library_path":"x.dll","api_version":"1.0",)"
         R"("implementation_version":""}})",
         doctor::LoaderRules::Strict, "x.dll"},
        {"1.0.x reads implementation_version with atoi",
         R"({"file_format_version":"1.0.0","api_layer":{"name":"n","library_path":"x.dll","api_version":"1.0",)"
         R"("implementation_version":"1.0.0"}})",
         doctor::LoaderRules::Lenient, "x.dll"},
    };
    for (const Case& c : cases) {
        const auto data = bytes(c.text);
        const auto read = doctor::readManifest(data.data(), data.size(), ManifestKind::ApiLayer, c.rules);
        EXPECT_EQ(read.outcome, doctor::ManifestOutcome::Read) << c.what << ": " << read.error;
        EXPECT_EQ(read.manifest.libraryPath, c.library) << c.what;
    }
}

// The difference from Skipped lies in what is there: a manifest without api_layer is skipped, but
// one whose api_layer is a string or an array, or whose runtime is a number, ends in Throws.
TEST(DoctorManifest, WhatTheLoadersReaderThrowsOnFailsEveryInstance) {
    // The brackets balance, 1200 opened and 1200 closed, so the text is well-formed JSON and
    // nothing but its depth can be the reason for the outcome.
    const std::string deep = "{\"a\":" + std::string(1200, '[') + std::string(1200, ']') + "}";
    // The literals are wrapped in std::string because the elements of a braced list in a range-for
    // must share one type, and deep already is a std::string.
    for (const std::string& text : {std::string(R"({"file_format_version":"1.0.0","api_layer":"x"})"),
                                    std::string(R"({"file_format_version":"1.0.0","api_layer":[1]})"),
                                    std::string(R"({"file_format_version":"1.0.0","runtime":7})"), deep}) {
        const auto data = bytes(text);
        // The kind must match the key in the text. Read as a layer, the runtime case would merely
        // lack its api_layer object, which counts as Skipped and not as Throws.
        const ManifestKind kind =
            text.find("runtime") != std::string::npos ? ManifestKind::Runtime : ManifestKind::ApiLayer;
        const auto read = doctor::readManifest(data.data(), data.size(), kind, doctor::LoaderRules::Strict);
        // Cutting the text to 60 characters keeps the 2400 brackets of deep out of the failure
        // message.
        EXPECT_EQ(read.outcome, doctor::ManifestOutcome::Throws) << text.substr(0, 60) << ": " << read.error;
    }
}

TEST(DoctorManifest, EveryPrefixOfAGoodManifestIsRefusedWithoutReadingPastIt) {
    // The bound is < and not <=, as the full text is the good manifest and would be accepted. Size
    // 0 covers the empty file.
    for (std::size_t size = 0; size < kLayer.size(); ++size) {
        std::string error;
        EXPECT_FALSE(parse(kLayer.substr(0, size), ManifestKind::ApiLayer, error)) << size;
    }
}

// A relative path is joined to the manifest's directory: C:\a\b.json with bin/x64/layer.dll gives
// C:\a\bin\x64\layer.dll. On the way a leading dot component is dropped and forward slashes are
// turned, but a .. component stays as written. Paths with a drive letter or a server share are
// taken over unchanged.
TEST(DoctorLibraryPath, ResolvedAsTheLoaderDoes) {
    struct Case {
        const char* manifest;
        const char* library;
        const char* expected;
    } cases[] = {
        {"C:\\Program Files\\Tamsell Overlay\\Tamsell_Overlay.json", "./Tamsell_Overlay.dll",
         "C:\\Program Files\\Tamsell Overlay\\Tamsell_Overlay.dll"},
        {"C:\\a\\b.json", "bin/x64/layer.dll", "C:\\a\\bin\\x64\\layer.dll"},
        {"C:\\a\\b.json", ".\\..\\c\\layer.dll", "C:\\a\\..\\c\\layer.dll"},
        {"C:\\a\\b.json", "D:\\libs\\layer.dll", "D:\\libs\\layer.dll"},
        {"C:\\a\\b.json", "\\\\server\\share\\layer.dll", "\\\\server\\share\\layer.dll"},
        {"C:\\a\\b.json", "layer.dll", ""},  // the DLL search path
    };
    for (const Case& c : cases)
        EXPECT_EQ(doctor::resolveLibraryPath(c.manifest, c.library), c.expected) << c.library;
}

// A signature counts as inside the file when its offset plus size does not pass the file's end:
// 0x400 + 0x200 = 0x600 just fits a file of 0x600 bytes and overruns one of 0x500. The security
// entry has index 4 in the directory table, so an image that declares only 4 directories (0 to 3)
// has none, whatever bytes stand there.
TEST(DoctorPe, TellsA64BitDllAndItsSignature) {
    struct Case {
        const char* what;
        // Fields that a case does not name keep their defaults, which describe an unsigned x64
        // DLL, as the first case shows.
        PeImageFields fields;
        std::uint64_t fileSize;  // 0: the image's own size
        // is64 stands for x64 and not for any 64-bit machine: the ARM64 image expects false.
        // signatureInside is true also when there is no signature or the image is invalid, so it
        // says something only together with signed_.
        bool valid, is64, isDll, signed_, signatureInside;
    } cases[] = {
        {"x64 DLL, unsigned", {}, 0, true, true, true, false, true},
        {"x64 DLL, signed", {.securityOffset = 0x400, .securitySize = 0x200}, 0x600, true, true, true, true, true},
        {"signature past the end",
         {.securityOffset = 0x400, .securitySize = 0x200},
         0x500,
         true,
         true,
         true,
         true,
         false},
        {"security offset without size", {.securityOffset = 0x400}, 0x600, true, true, true, false, true},
        {"too few directories for security",
         {.securityOffset = 0x400, .securitySize = 0x200, .directoryCount = 4},
         0x600,
         true,
         true,
         true,
         false,
         true},
        {"x86 DLL", {.machine = 0x14C, .magic = 0x10B}, 0, true, false, true, false, true},
        {"x86 DLL, signed",
         {.machine = 0x14C, .magic = 0x10B, .securityOffset = 0x400, .securitySize = 8},
         0x600,
         true,
         false,
         true,
         true,
         true},
        {"x64 program", {.dll = false}, 0, true, true, false, false, true},
        {"ARM64 DLL", {.machine = 0xAA64}, 0, true, false, true, false, true},
        {"bad optional magic", {.magic = 0x107}, 0, false, false, false, false, true},
    };
    for (const Case& c : cases) {
        const auto image = makePeImage(c.fields);
        // The file size is passed apart from the bytes, so a signature can lie beyond the bytes at
        // hand and still be inside the file. That lets the signed cases claim 0x600 bytes without
        // building them.
        const auto pe = doctor::checkPe(image.data(), image.size(), c.fileSize ? c.fileSize : image.size());
        EXPECT_EQ(pe.valid, c.valid) << c.what;
        EXPECT_EQ(pe.is64, c.is64) << c.what;
        EXPECT_EQ(pe.isDll, c.isDll) << c.what;
        EXPECT_EQ(pe.signaturePresent, c.signed_) << c.what;
        EXPECT_EQ(pe.signatureInsideFile, c.signatureInside) << c.what;
    }
}

TEST(DoctorPe, RefusesWhatIsNotAPeImage) {
    // Longer than the 64 bytes of a DOS header, so the refusal must come from the missing MZ and
    // not from the length.
    std::vector<std::uint8_t> text(bytes("just some text, long enough to hold a DOS header's fields........"));
    EXPECT_EQ(doctor::checkPe(text.data(), text.size(), text.size()).problem,
              "not a Windows program file (no MZ header)");
    auto far = makePeImage({});
    // The offset of the PE header is stored at 0x3C with its low byte first, so these two writes
    // make its low half 0xFFF0, or 65520.
    far[0x3C] = 0xF0;
    far[0x3D] = 0xFF;  // e_lfanew beyond the bytes
    EXPECT_EQ(doctor::checkPe(far.data(), far.size(), far.size()).problem, "not a Windows program file (no PE header)");
    // Every prefix of a good image: refused or accepted, never read past.
    const auto image = makePeImage({.securityOffset = 0x400, .securitySize = 0x200});
    // The claimed file size stays at 0x600 while the bytes shrink, so the check must go by the
    // number of bytes it was given and not by the size of the file.
    for (std::size_t size = 0; size < image.size(); ++size) {
        const std::vector<std::uint8_t> prefix(image.begin(), image.begin() + std::ptrdiff_t(size));
        const auto pe = doctor::checkPe(prefix.data(), prefix.size(), 0x600);
        // A prefix may be accepted once it holds enough of the headers, but then it must already
        // give the full answer. A refused one must name a problem and leave no flag set from a
        // half-read header.
        if (pe.valid)
            EXPECT_TRUE(pe.is64 && pe.isDll) << size;
        else
            EXPECT_TRUE(!pe.problem.empty() && !pe.is64 && !pe.isDll && !pe.signaturePresent) << size;
    }
}

// Builds a log with CRLF line ends and a time stamp per line. The seconds equal the line's index,
// so a test can tell from a start time which line it came from.
std::string logOf(std::initializer_list<const char*> lines) {
    std::string text;
    int second = 0;
    for (const char* line : lines) {
        char stamp[32];
        // The modulo keeps the seconds at two digits; from the 61st line on, the stamps would
        // start again at 00.
        std::snprintf(stamp, sizeof stamp, "[20:15:%02d.000] ", second++ % 60);
        text += stamp;
        text += line;
        text += "\r\n";
    }
    return text;
}

// As with parse, the copy is gone on return, so the summary must own its strings. Empty text
// arrives as size 0, with a data pointer that may be null.
doctor::LogSummary summarize(const std::string& text) {
    const std::vector<char> exact(text.begin(), text.end());
    return doctor::summarizeLog(exact.data(), exact.size());
}

// A run starts at its CARGADA banner, and a new banner must clear what the run before it left
// behind. The first run carries another process path and an error, so anything that leaks over
// shows up below.
TEST(DoctorLog, SummarisesOnlyTheLastRun) {
    const std::string log = logOf({
        "=== Tamsell_Overlay.dll CARGADA (FASE 2) ===",
        "Proceso: C:\\old\\iRacingSim64DX11.exe | iRacing=SI",
        "ERROR: sin D3D11 binding.",
        "=== Tamsell_Overlay.dll DESCARGANDOSE ===",
        "=== Tamsell_Overlay.dll CARGADA (FASE 2) ===",
        "Version: 1.0.0",
        "Proceso: C:\\Program Files (x86)\\iRacing\\iRacingSim64DX11.exe | iRacing=SI",
        "xrNegotiateLoaderApiLayerInterface OK (layer=XR_APILAYER_TAMSELL_overlay)",
        "Runtime: SteamVR/OpenXR 2.7.4",
        "xrCreateSession OK. Inicializando overlay.",
        "D3D11 device capturado.",
        "FORMATOS del runtime: 29, 91, 28, 87",
        "FORMATO elegido: 91 (B8G8R8A8_UNORM_SRGB)",
        "AVISO: app no presente (memoria compartida no encontrada). Cuadro de prueba activo.",
        "AVISO: app no presente (memoria compartida no encontrada). Cuadro de prueba activo.",
        "Overlay LISTO. Swapchain=800x450 imagenes=3",
        "=== Tamsell_Overlay.dll DESCARGANDOSE ===",
    });
    const auto run = summarize(log);
    ASSERT_TRUE(run.runFound);
    // The second banner is the fifth line, index 4, hence second 04. The start time is the
    // banner's own stamp without its brackets.
    EXPECT_EQ(run.startTime, "20:15:04.000");
    EXPECT_EQ(run.version, "1.0.0");
    EXPECT_EQ(run.process, "C:\\Program Files (x86)\\iRacing\\iRacingSim64DX11.exe | iRacing=SI");
    EXPECT_EQ(run.runtime, "SteamVR/OpenXR 2.7.4");
    // Taken from the FORMATO elegido line. The FORMATOS line just before it differs by one letter
    // and must not be mistaken for the choice.
    EXPECT_EQ(run.format, "91 (B8G8R8A8_UNORM_SRGB)");
    // What follows "Overlay LISTO. " in the log is put in brackets after the word ready.
    EXPECT_EQ(run.setup, "ready (Swapchain=800x450 imagenes=3)");
    EXPECT_FALSE(run.setupFailed);
    EXPECT_TRUE(run.errors.empty());     // the first run's error is not this run's
    ASSERT_EQ(run.warnings.size(), 1u);  // the same warning twice counts once
    EXPECT_TRUE(run.unloaded);
}

// Being the latest is not enough: a run marked iRacing=SI wins over later runs of other programs,
// which are only counted. The two later runs lack a version or a date, and one has its own runtime
// and an error, so mixing them in would change the results.
TEST(DoctorLog, SummarisesTheLastRunInIRacingNotALaterProgram) {
    const std::string log = logOf({
        "=== Tamsell_Overlay.dll CARGADA (FASE 2) ===",
        "Version: 1.0.0",
        "Fecha: 2026-05-17",
        "Proceso: C:\\iRacing\\iRacingSim64DX11.exe | iRacing=SI",
        "Runtime: SteamVR/OpenXR 2.7.4",
        "=== Tamsell_Overlay.dll CARGADA (FASE 2) ===",
        "Proceso: C:\\Tools\\hello_xr.exe | iRacing=NO",
        "Runtime: Other 1.0.0",
        "ERROR: sin D3D11 binding.",
        "=== Tamsell_Overlay.dll CARGADA (FASE 2) ===",
        "Proceso: C:\\Tools\\OpenXR-Explorer.exe | iRacing=NO",
    });
    const auto run = summarize(log);
    ASSERT_TRUE(run.runFound);
    EXPECT_TRUE(run.inIRacing);
    // The runs of hello_xr.exe and OpenXR-Explorer.exe, both after the chosen one.
    EXPECT_EQ(run.laterOtherRuns, 2);
    EXPECT_EQ(run.date, "2026-05-17");
    EXPECT_EQ(run.runtime, "SteamVR/OpenXR 2.7.4");
    EXPECT_TRUE(run.errors.empty());  // the later program's error is not iRacing's
    // processPath cuts off the " | iRacing=SI" part that run.process still carries.
    EXPECT_EQ(doctor::processPath(run.process), "C:\\iRacing\\iRacingSim64DX11.exe");

    // Without a run in iRacing, the last run of any program.
    const auto other =
        summarize(logOf({"=== Tamsell_Overlay.dll CARGADA (FASE 2) ===", "Proceso: C:\\a.exe | iRacing=NO",
                         "=== Tamsell_Overlay.dll CARGADA (FASE 2) ===", "Proceso: C:\\b.exe | iRacing=NO"}));
    EXPECT_FALSE(other.inIRacing);
    // The count covers runs after the chosen one. Here the last run is chosen, and the a.exe run
    // before it does not count.
    EXPECT_EQ(other.laterOtherRuns, 0);
    EXPECT_EQ(other.process, "C:\\b.exe | iRacing=NO");
}

// The outcome follows from how far the log got after the banner. A session that started but has
// neither a ready nor an error line is a failure ("not finished"), while no session at all, or a
// process that is not iRacing, is not. With several errors the first gives the setup text, as
// later ones may only follow from it, yet all are counted: 2 in the case without a compatible
// format.
TEST(DoctorLog, SetupOutcomes) {
    struct Case {
        const char* what;
        std::string log;
        const char* setup;
        bool failed;
        std::size_t errors;
        // The fallback format carries a note that the runtime gave no list. In the case of cut
        // lines nothing stands before that note, so the text starts with its comma; likewise a
        // bare "Overlay LISTO." gives ready without brackets.
        const char* format;
    } cases[] = {
        {"no banner at all", logOf({"Proceso: x | iRacing=SI"}), "", false, 0, ""},
        {"not iRacing",
         logOf({"=== Tamsell_Overlay.dll CARGADA (FASE 2) ===", "Proceso: C:\\hello_xr.exe | iRacing=NO",
                "xrCreateSession OK. Inicializando overlay.",
                "Proceso no-iRacing: overlay desactivado (fail-closed)."}),
         "off: the process is not iRacing", false, 0, ""},
        {"no compatible format",
         logOf({"=== Tamsell_Overlay.dll CARGADA (FASE 2) ===", "xrCreateSession OK. Inicializando overlay.",
                "FORMATOS del runtime: 2, 10",
                "ERROR: el runtime no ofrece ningun formato compatible (91, 87, 29, 28).",
                "ERROR: no se pudo crear la swapchain inicial del quad."}),
         "failed: ERROR: el runtime no ofrece ningun formato compatible (91, 87, 29, 28).", true, 2, ""},
        {"no list, fallback format",
         logOf({"=== Tamsell_Overlay.dll CARGADA (FASE 2) ===", "xrCreateSession OK. Inicializando overlay.",
                "FORMATO: lista del runtime no disponible; uso 87 (B8G8R8A8_UNORM).",
                "Overlay LISTO. Swapchain=800x450 imagenes=3"}),
         "ready (Swapchain=800x450 imagenes=3)", false, 0, "87 (B8G8R8A8_UNORM), the runtime gave no list"},
        {"session without an outcome",
         logOf({"=== Tamsell_Overlay.dll CARGADA (FASE 2) ===", "xrCreateSession OK. Inicializando overlay."}),
         "not finished", true, 0, ""},
        {"loaded, no session", logOf({"=== Tamsell_Overlay.dll CARGADA (FASE 2) ===", "Proceso: x | iRacing=SI"}),
         "no VR session started", false, 0, ""},
        {"lines cut right after their known start",
         logOf({"=== Tamsell_Overlay.dll CARGADA (FASE 2) ===", "Version: ", "Runtime: ", "FORMATO elegido: ",
                "FORMATO: lista del runtime no disponible; uso ", "xrCreateSession OK", "Overlay LISTO."}),
         "ready", false, 0, ", the runtime gave no list"},
        {"no line end, no time stamps",
         "=== Tamsell_Overlay.dll CARGADA (FASE 2) ===\nxrCreateSession OK.\nOverlay LISTO. Swapchain=1x1 imagenes=2",
         "ready (Swapchain=1x1 imagenes=2)", false, 0, ""},
    };
    for (const Case& c : cases) {
        const auto run = summarize(c.log);
        EXPECT_EQ(run.setup, c.setup) << c.what;
        EXPECT_EQ(run.setupFailed, c.failed) << c.what;
        EXPECT_EQ(run.errors.size(), c.errors) << c.what;
        EXPECT_EQ(run.format, c.format) << c.what;
    }
}

// Cuts fall inside stamps, inside known line starts and between CR and LF. The summaries are
// thrown away: the test passes if no call crashes or trips a sanitizer.
TEST(DoctorLog, EveryPrefixOfALogIsSummarisedWithoutReadingPastIt) {
    const std::string log =
        logOf({"=== Tamsell_Overlay.dll CARGADA (FASE 2) ===", "Version: 1.0.0", "Runtime: X 1.2.3", "ERROR: x"});
    // Here the full length is included, as a whole log is as valid an input as a cut one.
    for (std::size_t size = 0; size <= log.size(); ++size)
        summarize(log.substr(0, size));
}

TEST(DoctorText, PrintableKeepsLinesAscii) {
    // One question mark per character and not per byte: the two bytes of the accented letter and
    // the four of the emoji give one each. The tab is ASCII but would upset the layout of a line,
    // so it is replaced too.
    EXPECT_EQ(doctor::printable("C:\\Caf\xC3\xA9\\x\tz\xF0\x9F\x98\x80!"), "C:\\Caf?\\x?z?!");
    // Continuation bytes without a lead byte belong to no character, so each is replaced by
    // itself.
    EXPECT_EQ(doctor::printable("\x80\x80"), "??");
    EXPECT_EQ(doctor::registryTypeName(doctor::kRegSz), "REG_SZ");
    // A type number without a known name is shown as the number, so that a report still says what
    // was found.
    EXPECT_EQ(doctor::registryTypeName(42), "type 42");
}

}  // namespace

// The number packs major * 10000 + minor * 100 + patch: 21507 is 2, then 15, then 7, and a bare 7
// has zero for the first two. Text that is no plain number, such as 1.0.0, is shown as it stands.
TEST(DoctorManifest, OurVersionNumberReadsAsTheProjectsVersion) {
    const struct {
        const char* manifest;
        const char* shown;
    } cases[] = {{"10000", "1.0.0"}, {"10203", "1.2.3"}, {"21507", "2.15.7"},
                 {"7", "0.0.7"},     {"1.0.0", "1.0.0"}, {"", ""}};
    for (const auto& c : cases)
        EXPECT_EQ(doctor::overlayVersionText(c.manifest), c.shown) << c.manifest;
}
