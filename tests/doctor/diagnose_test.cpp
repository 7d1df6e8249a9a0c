// tamsell-doctor's verdict over a registry snapshot and a fake machine: the
// faults that take VR away are serious, the harmless ones only warnings.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "doctor_checks.h"
#include "pe_image.h"

namespace {

using doctor::Hive;

// These paths double as keys of Fixture::files, which is searched by exact text. A library path
// resolved from a manifest has to come out in precisely this spelling to be found.
constexpr const char* kOurs = "C:\\Program Files\\Tamsell Overlay\\Tamsell_Overlay.json";
constexpr const char* kOurDll = "C:\\Program Files\\Tamsell Overlay\\Tamsell_Overlay.dll";
constexpr const char* kOther = "C:\\Other\\other_layer.json";
constexpr const char* kRuntime = "C:\\Runtime\\runtime.json";
constexpr const char* kRuntimeDll = "C:\\Runtime\\runtime.dll";
constexpr const char* kLog = "C:\\users\\driver\\Documents\\iRacing\\TamsellOverlays\\tamsell.log";
constexpr const char* kConfig = "C:\\users\\driver\\Documents\\iRacing\\TamsellOverlays\\vr_panel_config.txt";

std::vector<std::uint8_t> bytes(const std::string& text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

// Builds a layer manifest. An empty disable leaves the whole disable_environment field out,
// instead of writing it with an empty value. The texts go into the JSON unescaped, so library must
// not contain backslashes; the callers use "./name.dll" or a bare name.
std::string layerManifest(const std::string& name, const std::string& library, const std::string& disable) {
    return R"({"file_format_version":"1.0.0","api_layer":{"name":")" + name + R"(","library_path":")" + library +
           R"(","api_version":"1.0","implementation_version":"10000")" +
           (disable.empty() ? "" : R"(,"disable_environment":")" + disable + "\"") + "}}";
}

// A run that reached the ready overlay. It has no unload line, which the report mentions as
// "ended: no unload line" without making a problem of it. Tests append to it, so it has to end
// with a complete line.
const std::string kGoodLog =
    "[20:00:00.000] === Tamsell_Overlay.dll CARGADA (FASE 2) ===\r\n"
    "[20:00:00.001] Version: 1.0.0\r\n"
    "[20:00:00.002] Proceso: C:\\iRacing\\iRacingSim64DX11.exe | iRacing=SI\r\n"
    "[20:00:01.000] Runtime: Test Runtime 1.0.0\r\n"
    "[20:00:01.100] xrCreateSession OK. Inicializando overlay.\r\n"
    "[20:00:01.200] FORMATO elegido: 91 (B8G8R8A8_UNORM_SRGB)\r\n"
    "[20:00:01.300] Overlay LISTO. Swapchain=800x450 imagenes=3\r\n";

// A machine made of maps and plain fields. A test starts from the healthy state, changes what it
// needs and calls run, which wraps the same fields in the callbacks that diagnose asks. Nothing is
// copied when a fault is planted, so changes made between two runs show in the second.
struct Fixture {
    std::map<std::string, std::vector<std::uint8_t>> files;
    std::map<std::string, std::string> environment;
    doctor::RegistrySnapshot registry;

    // A healthy machine: our layer and another, both signed, a runtime, a
    // good last run.
    Fixture() {
        // The security offset and size give the image a signature entry, which the report calls
        // signed but not verified. The fields not named keep their defaults, which make a 64-bit
        // DLL.
        const auto dll = makePeImage({.securityOffset = 0x100, .securitySize = 0x40});
        // The leading "./" is resolved against the manifest's folder, so this must lead to
        // kOurDll, the next key filled in.
        files[kOurs] = bytes(layerManifest(doctor::kOurLayerName, "./Tamsell_Overlay.dll", "DISABLE_TAMSELL_OVERLAY"));
        files[kOurDll] = dll;
        files[kOther] = bytes(layerManifest("XR_APILAYER_other", "other_layer.dll", "DISABLE_OTHER"));
        // A bare name: the DLL search path, which the doctor does not follow.
        files[kRuntime] =
            bytes(R"({"file_format_version":"1.0.0","runtime":{"name":"Test","library_path":"./runtime.dll"}})");
        files[kRuntimeDll] = makePeImage({});
        files[kLog] = bytes(kGoodLog);
        // The foreign layer comes first and ours second. The fault cases depend on this order:
        // values[1] and pop_back() both mean ours, and a value inserted at the start stands before
        // both.
        implicitKey(Hive::LocalMachine) = {true, {}, {dword(kOther, 0), dword(kOurs, 0)}};
        registry.activeRuntime = text("ActiveRuntime", kRuntime);
    }
    // An ordinary registration: four bytes, where 0 means enabled and any other value disabled.
    static doctor::RegistryValue dword(const std::string& name, std::uint32_t value) {
        return {name, doctor::kRegDword, 4, value, {}};
    }
    // The loader reads a string's first four bytes as any other data: its
    // first character and, for a one-character string, the terminator.
    static doctor::RegistryValue text(const std::string& name, const std::string& data) {
        // The size counts two bytes per character plus two for the terminator, and the second
        // character goes into the upper half. So "12" is 6 bytes starting with 0x00320031, "0" is
        // 4 bytes reading as 0x30, or 48, and an empty string is 2 bytes reading as 0. This works
        // for plain ASCII text only.
        const std::uint32_t first = data.empty() ? 0 : std::uint8_t(data[0]);
        const std::uint32_t second = data.size() < 2 ? 0 : std::uint8_t(data[1]);
        return {name, doctor::kRegSz, std::uint32_t(2 * data.size() + 2), first | (second << 16), data};
    }
    // For values whose declared type and size do not belong together, such as a REG_DWORD of 8
    // bytes; the stored text stays empty.
    static doctor::RegistryValue raw(const std::string& name, std::uint32_t type, std::uint32_t size,
                                     std::uint32_t first = 0) {
        return {name, type, size, first, {}};
    }
    // A variable that is set but has no entry here gets an empty scope, the case of one set only
    // in the current window.
    std::map<std::string, std::string> scopes;  // where a variable is stored
    // Three states: elevated, not elevated, and unset when it cannot be told, for instance because
    // iRacing is not running.
    std::optional<bool> iRacingElevated;
    bool selfElevated = false;
    // Unset means that the loader's rules are unknown; the cases about implementation_version set
    // it to one of the two kinds.
    std::optional<doctor::LoaderRules> rules;
    std::string supportUrl;
    std::string askedProgram;  // the program the doctor asked about
    doctor::RegistryKey& implicitKey(Hive hive) { return registry.implicitLayers[int(hive)]; }
    doctor::RegistryKey& explicitKey(Hive hive) { return registry.explicitLayers[int(hive)]; }

    // Builds the fake machine anew for each call. The callbacks hold a pointer to this fixture and
    // are used only until diagnose returns, so the fixture outlives them.
    doctor::Report run() const {
        doctor::Machine machine;
        machine.readFile = [this](const std::string& path, std::size_t maxBytes, doctor::ReadPart part) {
            doctor::FileRead read;
            auto found = files.find(path);
            if (found == files.end())
                return read;
            // A file in the map is both present and readable. One that is missing returns earlier
            // with the defaults of FileRead, which is how a deleted file looks to the doctor.
            read.present = read.readable = true;
            read.size = found->second.size();
            // The size reported is the whole file's, while the bytes are cut to the limit. With a
            // limit of 4 on 10 bytes, the head is bytes 0 to 3, the other part bytes 6 to 9, and
            // the size is 10 in both. A file shorter than the limit is returned whole.
            const std::size_t take = std::min(maxBytes, found->second.size());
            if (part == doctor::ReadPart::Head)
                read.bytes.assign(found->second.begin(), found->second.begin() + std::ptrdiff_t(take));
            else
                read.bytes.assign(found->second.end() - std::ptrdiff_t(take), found->second.end());
            return read;
        };
        machine.environment = [this](const std::string& name) -> std::optional<std::string> {
            auto found = environment.find(name);
            if (found == environment.end())
                return std::nullopt;
            return found->second;
        };
        machine.variableScope = [this](const std::string& name) {
            auto found = scopes.find(name);
            return found == scopes.end() ? std::string() : found->second;
        };
        auto* asked = const_cast<std::string*>(&askedProgram);
        machine.elevated = [this, asked](const std::string& program) {
            *asked = program;
            return iRacingElevated;
        };
        machine.selfElevated = selfElevated;
        // Gives the same answer for any program, so a test decides the rules without having to
        // match a path.
        machine.loaderRules = [this](const std::string&) { return rules; };
        machine.supportUrl = supportUrl;
        machine.logPath = kLog;
        machine.configPath = kConfig;
        return doctor::diagnose(registry, machine);
    }
};

// Puts lines and problems into one text, so a test can look for a phrase without knowing which of
// them carries it. The prefix keeps the severity visible when a failing test prints the text.
std::string joined(const doctor::Report& report) {
    std::string text;
    for (const auto& line : report.lines)
        text += line + "\n";
    for (const auto& problem : report.problems)
        text += std::string(problem.serious ? "PROBLEM: " : "WARNING: ") + problem.what + " / " + problem.advice + "\n";
    return text;
}

TEST(DoctorDiagnose, ThePanelFilesThatExistAreListed) {
    Fixture fixture;
    const std::string folder = "C:\\users\\driver\\Documents\\iRacing\\TamsellOverlays\\";
    // Files for panels 2 and 7 leave a gap on purpose: a search that stopped at the first missing
    // number would never reach 7.
    fixture.files[folder + "vr_panel_config_2.txt"] = bytes("mode=world\r\n");
    fixture.files[folder + "vr_panel_config_7.txt"] = bytes("mode=world\r\n");
    const std::string text = joined(fixture.run());
    EXPECT_NE(text.find("  panel 2 configuration: \"" + folder + "vr_panel_config_2.txt\"\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("  panel 7 configuration: \"" + folder + "vr_panel_config_7.txt\"\n"), std::string::npos)
        << text;
    // The space after the number keeps these from matching part of some longer text.
    for (const char* absent : {"panel 3 ", "panel 4 ", "panel 5 ", "panel 6 ", "panel 8 "})
        EXPECT_EQ(text.find(absent), std::string::npos) << absent;
}

TEST(DoctorDiagnose, AHealthyMachineHasNothingWrong) {
    const Fixture fixture;
    const auto report = fixture.run();
    const std::string text = joined(report);
    EXPECT_EQ(report.seriousCount(), 0) << text;
    // Stricter than the count above, which leaves warnings out: a healthy machine must not produce
    // those either.
    EXPECT_TRUE(report.problems.empty()) << text;
    for (const char* expected :
         {"\"C:\\Program Files\\Tamsell Overlay\\Tamsell_Overlay.json\": REG_DWORD 0 (enabled); manifest OK "
          "(XR_APILAYER_TAMSELL_overlay, version 10000); library OK (64-bit DLL); signed (not verified); "
          "DISABLE_TAMSELL_OVERLAY not set",
          "library \"other_layer.dll\" taken from the DLL search path (not checked)",
          "HKCU\\SOFTWARE\\Khronos\\OpenXR\\1\\ApiLayers\\Implicit: no such key",
          "ActiveRuntime: \"C:\\Runtime\\runtime.json\"; manifest OK (Test); library OK (64-bit DLL); unsigned",
          "installed version: 1.0.0 (HKLM, \"C:\\Program Files\\Tamsell Overlay\\Tamsell_Overlay.json\")",
          "(not there yet: the panel starts at its defaults)", "runtime: Test Runtime 1.0.0",
          "format: 91 (B8G8R8A8_UNORM_SRGB)", "setup: ready (Swapchain=800x450 imagenes=3)", "ended: no unload line"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    // Each character has to be printable ASCII, 0x20 to 0x7E, so the report reads the same under
    // any console code page. Bytes from 0x80 up fail whether char is signed or not, and so does a
    // line break inside a line.
    for (const auto& line : report.lines)
        for (char c : line)
            EXPECT_TRUE(c >= 0x20 && c < 0x7F) << line;
}

TEST(DoctorDiagnose, FindsEachFault) {
    // Each case plants one situation in a healthy machine and states the exact number of serious
    // problems and of warnings, plus one phrase. The counts catch side effects: a fault that also
    // set off a second message would fail here even with the right phrase present.
    struct Case {
        const char* what;
        void (*plant)(Fixture&);
        int serious;  // problems that count for the exit code
        int warnings;
        const char* said;  // in a line or a problem
    } cases[] = {
        // What the loader skips is a warning: VR still starts.
        {"a dangling enabled implicit entry",
         [](Fixture& f) { f.implicitKey(Hive::LocalMachine).values.push_back(Fixture::dword("C:\\Gone\\x.json", 0)); },
         0, 1, "its manifest is missing; the loader skips it"},
        {"a dangling disabled entry is harmless",
         [](Fixture& f) { f.implicitKey(Hive::LocalMachine).values.push_back(Fixture::dword("C:\\Gone\\x.json", 1)); },
         0, 1, "REG_DWORD 1 (disabled); manifest MISSING"},
        {"a dangling explicit entry breaks only apps that ask for it",
         [](Fixture& f) {
             // The three parts of a key are whether it exists, the error met when reading it, and
             // its values. An existing key with an empty error is one that was read normally.
             f.explicitKey(Hive::CurrentUser) = {true, {}, {Fixture::dword("C:\\Gone\\y.json", 0)}};
         },
         0, 1, "The explicit layer \"C:\\Gone\\y.json\": its manifest is missing"},
        // The loader's 4-byte read: what stops its scan, what shrinks it.
        {"a string value hides every entry after it, ours too",
         [](Fixture& f) {
             auto& values = f.implicitKey(Hive::LocalMachine).values;
             // Two characters and the terminator take 6 bytes, more than the 4 the loader reads,
             // so the scan ends here. Ours comes later in the same key and is lost, which makes
             // this serious; the same kind of value placed after ours costs only a warning.
             values.insert(values.begin(), Fixture::text("C:\\Bad\\string.json", "12"));
         },
         1, 0, "\"C:\\Program Files\\Tamsell Overlay\\Tamsell_Overlay.json\": REG_DWORD; NOT READ by the loader"},
        {"a string value after ours is only a warning",
         [](Fixture& f) { f.implicitKey(Hive::LocalMachine).values.push_back(Fixture::text("C:\\Bad\\s.json", "xy")); },
         0, 1,
         "reg delete \"HKLM\\SOFTWARE\\Khronos\\OpenXR\\1\\ApiLayers\\Implicit\" /v \"C:\\Bad\\s.json\" /f /reg:64"},
        {"a one-character string fits 4 bytes: read as a disabled entry, the scan goes on",
         [](Fixture& f) {
             auto& values = f.implicitKey(Hive::LocalMachine).values;
             // One character and the terminator fill exactly 4 bytes, so the read succeeds. The
             // value is 48, the code of "0", and anything but zero disables the entry.
             values.insert(values.begin(), Fixture::text("C:\\Bad\\one.json", "0"));
         },
         0, 1, "\"C:\\Bad\\one.json\": REG_SZ of 4 bytes, read as 48 (disabled)"},
        {"an empty string shrinks the loader's buffer: ours after it is not read",
         [](Fixture& f) {
             auto& values = f.implicitKey(Hive::LocalMachine).values;
             // The terminator alone is 2 bytes, and the loader's buffer stays at that size. Our
             // 4-byte entry no longer fits, hence one serious problem for our layer and one
             // warning for the empty value.
             values.insert(values.begin(), Fixture::text("C:\\Bad\\empty.json", ""));
         },
         1, 1, "ignored by the loader, which then reads no later value of more than 2 bytes"},
        {"four zero bytes of REG_BINARY read as an enabled entry",
         [](Fixture& f) {
             auto& values = f.implicitKey(Hive::LocalMachine).values;
             // The type does not matter to the loader, only the four bytes. The entry names a
             // manifest that exists, so its odd type is the one thing out of the ordinary and no
             // problem is expected.
             values.insert(values.begin(), Fixture::raw(kOther, doctor::kRegBinary, 4));
         },
         0, 0, "\"C:\\Other\\other_layer.json\": REG_BINARY of 4 bytes, read as 0 (enabled); manifest OK"},
        {"a REG_DWORD of 8 bytes before ours",
         [](Fixture& f) {
             auto& values = f.implicitKey(Hive::LocalMachine).values;
             // The type is right but the size is not. The loader's limit is 4 bytes, so the scan
             // ends before ours just as it does at a long string.
             values.insert(values.begin(), Fixture::raw("C:\\Bad\\wide.json", doctor::kRegDword, 8));
         },
         1, 0,
         "\"C:\\Bad\\wide.json\": REG_DWORD of 8 bytes; ERROR: not 4 bytes, the loader stops reading this key here"},
        {"a QWORD value in HKCU hides nothing of ours",
         [](Fixture& f) {
             // A value of the wrong size ends the scan of its own key only. Ours is registered in
             // the other hive and still loads, so this remains a warning.
             f.implicitKey(Hive::CurrentUser) = {true, {}, {Fixture::raw("C:\\q.json", doctor::kRegQword, 8)}};
         },
         0, 1, "REG_QWORD; ERROR: not a DWORD"},
        {"our layer disabled by its variable, set in this window",
         [](Fixture& f) { f.environment["DISABLE_TAMSELL_OVERLAY"] = "1"; }, 1, 0,
         "DISABLE_TAMSELL_OVERLAY SET (layer off)"},
        {"our layer switched off in the registry",
         [](Fixture& f) { f.implicitKey(Hive::LocalMachine).values[1].dword = 1; }, 1, 0, "registered but not loaded"},
        {"our layer not registered", [](Fixture& f) { f.implicitKey(Hive::LocalMachine).values.pop_back(); }, 1, 0,
         "installed version: not registered"},
        {"our layer registered in both hives",
         [](Fixture& f) {
             // The entry in HKLM stays, so the same manifest is registered twice, once per hive.
             f.implicitKey(Hive::CurrentUser) = {true, {}, {Fixture::dword(kOurs, 0)}};
         },
         0, 1, "registered 2 times"},
        {"our DLL missing", [](Fixture& f) { f.files.erase(kOurDll); }, 1, 0, "library MISSING"},
        {"our DLL 32-bit", [](Fixture& f) { f.files[kOurDll] = makePeImage({.machine = 0x14C, .magic = 0x10B}); }, 1, 0,
         "is a x86 DLL, not a 64-bit DLL"},
        {"our DLL not a PE file", [](Fixture& f) { f.files[kOurDll] = bytes("not a DLL at all, just text......"); }, 1,
         0, "no MZ header"},
        {"our DLL unsigned", [](Fixture& f) { f.files[kOurDll] = makePeImage({}); }, 0, 1,
         "switch this layer off and try again (from a command prompt opened with \"Run as administrator\"): reg add "
         "\"HKLM\\SOFTWARE\\Khronos\\OpenXR\\1\\ApiLayers\\Implicit\" /v "
         "\"C:\\Program Files\\Tamsell Overlay\\Tamsell_Overlay.json\" /t REG_DWORD /d 1 /f /reg:64"},
        {"a damaged signature",
         [](Fixture& f) { f.files[kOurDll] = makePeImage({.securityOffset = 0x100, .securitySize = 0x4000}); }, 0, 1,
         "signature DAMAGED"},
        {"a broken foreign manifest is skipped",
         [](Fixture& f) { f.files[kOther] = bytes("{\"file_format_version\": \"1.0.0\","); }, 0, 1,
         "manifest BAD (not valid JSON"},
        {"a foreign manifest the loader's reader throws on fails every instance",
         [](Fixture& f) { f.files[kOther] = bytes(R"({"file_format_version":"1.0.0","api_layer":"x"})"); }, 1, 0,
         "no OpenXR program can start VR"},
        {"an explicit manifest the loader's reader throws on fails every instance too",
         [](Fixture& f) {
             // The explicit layer is one nobody asked for, yet it counts as serious: its manifest
             // is valid JSON of the wrong shape, which makes the loader's reader throw instead of
             // skipping the file.
             f.explicitKey(Hive::LocalMachine) = {true, {}, {Fixture::dword("C:\\Dev\\explicit.json", 0)}};
             f.files["C:\\Dev\\explicit.json"] = bytes(R"({"file_format_version":"1.0.0","api_layer":[1]})");
         },
         1, 0, "no OpenXR program can start VR"},
        {"a foreign library that does not load, while ours does",
         [](Fixture& f) {
             // The library gets a "./" here. With the bare name of the healthy machine the doctor
             // would not look at the file at all, and the broken DLL would go unnoticed.
             f.files[kOther] = bytes(layerManifest("XR_APILAYER_other", "./other.dll", "DISABLE_OTHER"));
             f.files["C:\\Other\\other.dll"] = bytes("text, not a DLL.......");
         },
         0, 1, "fails xrCreateInstance when no other layer loads"},
        {"an implicit layer without a disable variable",
         [](Fixture& f) { f.files[kOther] = bytes(layerManifest("XR_APILAYER_other", "other_layer.dll", "")); }, 0, 1,
         "names no disable_environment"},
        {"XR_RUNTIME_JSON overrides the registry",
         [](Fixture& f) { f.environment["XR_RUNTIME_JSON"] = "D:\\dev\\rt.json"; }, 0, 1,
         "XR_RUNTIME_JSON: \"D:\\dev\\rt.json\" (used instead of ActiveRuntime)"},
        // Where the disable variable lives decides its advice.
        {"our disable variable stored for the user",
         [](Fixture& f) {
             f.environment["DISABLE_TAMSELL_OVERLAY"] = "1";
             // The variable is set in both scope cases; the scope changes only the advice. A
             // user's variable can be cleared without administrator rights, a machine's cannot.
             f.scopes["DISABLE_TAMSELL_OVERLAY"] = "user";
         },
         1, 0, "Clear it: reg delete \"HKCU\\Environment\" /v DISABLE_TAMSELL_OVERLAY /f, then sign out"},
        {"our disable variable stored for the machine: an administrator's prompt",
         [](Fixture& f) {
             f.environment["DISABLE_TAMSELL_OVERLAY"] = "1";
             f.scopes["DISABLE_TAMSELL_OVERLAY"] = "machine";
         },
         1, 0,
         "Clear it from a command prompt opened with \"Run as administrator\": reg delete "
         "\"HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment\" /v DISABLE_TAMSELL_OVERLAY /f"},
        // An elevated loader reads no HKCU layer.
        {"ours in HKCU only, iRacing runs elevated",
         [](Fixture& f) {
             // pop_back takes ours out of HKLM, and the next step registers it in HKCU alone. The
             // four cases that start this way differ only in what is known about elevation.
             f.implicitKey(Hive::LocalMachine).values.pop_back();
             f.implicitKey(Hive::CurrentUser) = {true, {}, {Fixture::dword(kOurs, 0)}};
             f.iRacingElevated = true;
         },
         2, 0, "iRacing runs as administrator, so its loader ignores the HKCU registration"},
        {"ours in HKCU only, iRacing not running, this window elevated",
         [](Fixture& f) {
             f.implicitKey(Hive::LocalMachine).values.pop_back();
             f.implicitKey(Hive::CurrentUser) = {true, {}, {Fixture::dword(kOurs, 0)}};
             // iRacingElevated stays unset, so the doctor goes by its own window and reaches the
             // same two serious problems as for an elevated iRacing.
             f.selfElevated = true;
         },
         2, 0, "taken to start as this window does, as administrator"},
        {"ours in HKCU only, iRacing runs normally",
         [](Fixture& f) {
             f.implicitKey(Hive::LocalMachine).values.pop_back();
             f.implicitKey(Hive::CurrentUser) = {true, {}, {Fixture::dword(kOurs, 0)}};
             // Known to be false, which is not the same as unset: here HKCU is read and nothing is
             // reported, while an unknown state gives a warning.
             f.iRacingElevated = false;
         },
         0, 0, "installed version: 1.0.0 (HKCU"},
        {"ours in HKCU only, elevation unknown: a warning",
         [](Fixture& f) {
             f.implicitKey(Hive::LocalMachine).values.pop_back();
             f.implicitKey(Hive::CurrentUser) = {true, {}, {Fixture::dword(kOurs, 0)}};
         },
         0, 1, "an iRacing started as administrator ignores it"},
        {"ours in HKLM, iRacing elevated: nothing wrong", [](Fixture& f) { f.iRacingElevated = true; }, 0, 0,
         "iRacing runs as administrator: it reads no HKCU layer"},
        // implementation_version: 1.0.x takes any text, later loaders a number.
        {"a dotted implementation_version beside a 1.1 loader",
         [](Fixture& f) {
             // Written out in full because layerManifest fixes the version at "10000", a whole
             // number that both kinds of loader accept.
             f.files[kOurs] =
                 bytes(R"({"file_format_version":"1.0.0","api_layer":{"name":"XR_APILAYER_TAMSELL_overlay",)"
                       R"("library_path":"./Tamsell_Overlay.dll","api_version":"1.0",)"
                       R"("implementation_version":"1.0.0","disable_environment":"DISABLE_TAMSELL_OVERLAY"}})");
             // Strict rules demand a whole number, so "1.0.0" makes the loader skip our layer. The
             // following case uses the same manifest under lenient rules and expects no problem.
             f.rules = doctor::LoaderRules::Strict;
         },
         1, 0, "not a whole number, so loaders from 1.1 on skip the layer"},
        {"a dotted implementation_version beside a 1.0 loader",
         [](Fixture& f) {
             f.files[kOurs] =
                 bytes(R"({"file_format_version":"1.0.0","api_layer":{"name":"XR_APILAYER_TAMSELL_overlay",)"
                       R"("library_path":"./Tamsell_Overlay.dll","api_version":"1.0",)"
                       R"("implementation_version":"1.0.0","disable_environment":"DISABLE_TAMSELL_OVERLAY"}})");
             f.rules = doctor::LoaderRules::Lenient;
         },
         0, 0, "manifest OK (XR_APILAYER_TAMSELL_overlay, version 1.0.0)"},
        {"no runtime", [](Fixture& f) { f.registry.activeRuntime.reset(); }, 1, 0, "ActiveRuntime: not set"},
        {"a runtime whose manifest is gone", [](Fixture& f) { f.files.erase(kRuntime); }, 1, 0, "manifest MISSING"},
        {"a 32-bit runtime", [](Fixture& f) { f.files[kRuntimeDll] = makePeImage({.machine = 0x14C, .magic = 0x10B}); },
         1, 0, "The active OpenXR runtime: its library"},
        {"ActiveRuntime not a string",
         [](Fixture& f) { f.registry.activeRuntime = Fixture::dword("ActiveRuntime", 1); }, 1, 0, "not a string"},
        {"a key that cannot be read, while ours loads",
         [](Fixture& f) {
             // The key exists but reading it failed, which the error text tells apart from an
             // absent key. Ours is in the implicit key and is still found, so this is only a
             // warning.
             f.explicitKey(Hive::LocalMachine) = {true, "access denied", {}};
         },
         0, 1, "cannot be read (access denied)"},
        {"no log", [](Fixture& f) { f.files.erase(kLog); }, 0, 1, "(not there)"},
        {"the last run logged an error",
         [](Fixture& f) {
             // The error follows a run that had already reported the overlay ready; being ready
             // does not make up for an error logged later in the same run.
             f.files[kLog] = bytes(kGoodLog +
                                   "[20:00:02.000] ERROR: el runtime no ofrece ningun formato compatible "
                                   "(91, 87, 29, 28).\r\n");
         },
         1, 0, "update your headset's software"},
        {"the last run stopped before setup",
         [](Fixture& f) {
             // This run has a load line and an unload line but never reports the overlay as ready.
             // The unload line shows that it really ended, which makes the missing setup a serious
             // problem.
             f.files[kLog] = bytes(
                 "[1] === Tamsell_Overlay.dll CARGADA (FASE 2) ===\r\n[2] xrCreateSession OK.\r\n"
                 "[3] === Tamsell_Overlay.dll DESCARGANDOSE ===\r\n");
         },
         1, 0, "ended before the overlay was set up"},
    };
    for (const Case& c : cases) {
        // A new fixture for each case, since plant changes it and the changes must not add up.
        Fixture fixture;
        c.plant(fixture);
        const auto report = fixture.run();
        const std::string text = joined(report);
        EXPECT_EQ(report.seriousCount(), c.serious) << c.what << "\n" << text;
        // What is left after taking away the serious problems are the warnings, so the two checks
        // together also fix the total.
        EXPECT_EQ(int(report.problems.size()) - report.seriousCount(), c.warnings) << c.what << "\n" << text;
        EXPECT_NE(text.find(c.said), std::string::npos) << c.what << ": no \"" << c.said << "\"\n" << text;
    }
}

}  // namespace

namespace {

// The same fixture runs twice with only supportUrl changed in between. With an empty address the
// heading must be missing too, not just the address.
TEST(DoctorDiagnose, ReportingAProblemOnlyWhenTheBuildNamesAnAddress) {
    Fixture fixture;
    EXPECT_EQ(joined(fixture.run()).find("Reporting a problem"), std::string::npos);
    fixture.supportUrl = "https://support.example/tamsell";
    EXPECT_NE(joined(fixture.run()).find("Reporting a problem: https://support.example/tamsell"), std::string::npos);
}

// The program whose elevation and loader decide is iRacing's, from the log's
// last run in iRacing, not the later run of another OpenXR program.
TEST(DoctorDiagnose, AsksAboutTheSimOfTheLastIRacingRun) {
    Fixture fixture;
    // The later run belongs to another program and is marked iRacing=NO. A search that simply took
    // the last run in the log would choose hello_xr.exe.
    fixture.files[kLog] = bytes(kGoodLog +
                                "[21:00:00.000] === Tamsell_Overlay.dll CARGADA (FASE 2) ===\r\n"
                                "[21:00:00.001] Proceso: C:\\Tools\\hello_xr.exe | iRacing=NO\r\n");
    const std::string text = joined(fixture.run());
    // Filled in by the elevation callback during run, so it shows which program the doctor
    // actually asked about.
    EXPECT_EQ(fixture.askedProgram, "C:\\iRacing\\iRacingSim64DX11.exe");
    EXPECT_NE(text.find("last run in iRacing, started 20:00:00.000"), std::string::npos) << text;
    EXPECT_NE(text.find("(1 later run in other OpenXR programs not shown)"), std::string::npos) << text;
}

// Only a console of its own, read by a person, makes the doctor wait.
TEST(DoctorConsole, WaitsOnlyInAWindowOfItsOwn) {
    // The first number counts the processes attached to the console. With 1 the doctor is alone
    // and the window would close along with it; with 2 or more a shell or another program keeps it
    // open. Input that does not come from a console means nobody could press a key, and a count of
    // 0 does not pass for a window of its own.
    struct Case {
        unsigned processes;
        bool inputIsConsole;
        bool waits;
    } cases[] = {{1, true, true}, {2, true, false}, {3, true, false}, {1, false, false}, {0, true, false}};
    for (const Case& c : cases)
        EXPECT_EQ(doctor::ownsConsole(c.processes, c.inputIsConsole), c.waits)
            << c.processes << " " << c.inputIsConsole;
}

}  // namespace
