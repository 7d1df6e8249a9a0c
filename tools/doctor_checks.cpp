/*
 * Decides what already gathered bytes and strings mean: OpenXR manifests, library paths, PE
 * headers and the overlay's log, and then words the findings. It opens no file and reads no
 * registry value, so results depend on the arguments alone. A manifest goes from readManifest,
 * which parses the JSON, to checkManifest, which applies the loader's rules; its library path can
 * then go through resolveLibraryPath and the library's bytes through checkPe. The log and report
 * functions stand apart from that path. Bad input comes back as an outcome, a problem text or an
 * empty result, while exceptions other than the JSON library's pass to the caller.
 */
#include "doctor_checks.h"

#include <json/json.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

namespace doctor {

namespace {

// ---------------------------------------------------------------------------
// Little-endian reads that never pass the end of the bytes.

bool read16(const std::uint8_t* data, std::size_t size, std::uint64_t offset, std::uint16_t& out) {
    // The first test keeps the subtraction from wrapping. With 64 bytes, offset 63 leaves 1, too
    // few for a 16-bit value, and offset 70 is refused before 64 - 70 is worked out.
    if (offset > size || size - offset < 2)
        return false;
    out = std::uint16_t(data[offset] | (data[offset + 1] << 8));
    return true;
}
bool read32(const std::uint8_t* data, std::size_t size, std::uint64_t offset, std::uint32_t& out) {
    if (offset > size || size - offset < 4)
        return false;
    // Each byte is widened to unsigned before its shift; as a plain int, a top byte of 0x80 or
    // more would be shifted into the sign bit.
    out = std::uint32_t(data[offset]) | (std::uint32_t(data[offset + 1]) << 8) |
          (std::uint32_t(data[offset + 2]) << 16) | (std::uint32_t(data[offset + 3]) << 24);
    return true;
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// Keeps the order of first appearance. The linear search suits short lists of messages.
void addDistinct(std::vector<std::string>& list, const std::string& line) {
    if (std::find(list.begin(), list.end(), line) == list.end())
        list.push_back(line);
}

}  // namespace

std::string registryTypeName(std::uint32_t type) {
    switch (type) {
        case 0:
            return "REG_NONE";
        case kRegSz:
            return "REG_SZ";
        case kRegExpandSz:
            return "REG_EXPAND_SZ";
        case kRegBinary:
            return "REG_BINARY";
        case kRegDword:
            return "REG_DWORD";
        case 5:
            return "REG_DWORD_BIG_ENDIAN";
        case kRegMultiSz:
            return "REG_MULTI_SZ";
        case kRegQword:
            return "REG_QWORD";
        default:
            // A number without a case keeps its value in the text, so 99 gives "type 99".
            return "type " + std::to_string(type);
    }
}

namespace {

// A required member as the loader asks for it: present and a string. The
// calls are the loader's, so that a member of the wrong kind throws where it
// throws for the loader.
bool loaderString(const Json::Value& node, const char* key, std::string& out) {
    // Leaves out untouched when the member is missing, null or not a string, so callers keep the
    // value they had.
    if (node[key].isNull() || !node[key].isString())
        return false;
    out = node[key].asString();
    return true;
}

ManifestRead checkManifest(Json::Value& root, ManifestKind kind, LoaderRules rules) {
    ManifestRead read;
    Manifest& manifest = read.manifest;
    // Returns a copy of read, which still holds the manifest fields filled in before the failing
    // check.
    auto skipped = [&](const std::string& why) {
        read.outcome = ManifestOutcome::Skipped;
        read.error = why;
        return read;
    };
    if (!loaderString(root, "file_format_version", manifest.fileFormatVersion))
        return skipped("no \"file_format_version\"");
    unsigned major = 0, minor = 0, patch = 0;
    // All three numbers must be found, so "1.0" fails with a count of 2. Text after the third
    // number is not looked at.
    if (std::sscanf(manifest.fileFormatVersion.c_str(), "%u.%u.%u", &major, &minor, &patch) != 3 || major != 1 ||
        minor != 0 || patch != 0)
        return skipped("\"file_format_version\" is not 1.0.0");
    if (kind == ManifestKind::Runtime) {
        // A runtime manifest is finished inside this branch; the layer rules further down,
        // LoaderRules included, do not apply to it.
        const Json::Value& body = root["runtime"];
        if (body.isNull() || !loaderString(body, "library_path", manifest.libraryPath))
            return skipped("no \"runtime\" object with a \"library_path\"");
        if (body["name"].isString())
            manifest.name = body["name"].asString();
        // Taken, and then no library loads from an empty name.
        if (manifest.libraryPath.empty())
            return skipped("empty \"library_path\"");
        read.outcome = ManifestOutcome::Read;
        return read;
    }
    // A copy, as the loader takes it: the copy's member look-ups are the
    // non-const ones, which throw on anything but an object or null.
    Json::Value body = root["api_layer"];
    // Missing and null look the same here. A body of another kind, such as a string, passes this
    // test and throws at the first look-up below.
    if (body.isNull())
        return skipped("no \"api_layer\" object");
    // The members are tried in this order and the first one missing gives the reason, so a
    // manifest lacking several is reported for one only.
    for (const auto& [key, out] : {std::pair<const char*, std::string*>{"name", &manifest.name},
                                   {"api_version", &manifest.apiVersion},
                                   {"library_path", &manifest.libraryPath},
                                   {"implementation_version", &manifest.implementationVersion}})
        if (!loaderString(body, key, *out))
            return skipped(std::string("no \"") + key + "\" string");
    // Neither environment member is required here. The flag records whether a disable variable was
    // named, so a caller can tell a missing one from an empty one.
    manifest.hasDisableEnvironment = loaderString(body, "disable_environment", manifest.disableEnvironment);
    loaderString(body, "enable_environment", manifest.enableEnvironment);
    unsigned apiMajor = 0, apiMinor = 0;
    // Takes "1.0", "1.1" and "0.9"; refuses "0.0", "2.0" and a lone "1", which yields one number
    // instead of two. A third part, as in "1.0.34", is ignored.
    if (std::sscanf(manifest.apiVersion.c_str(), "%u.%u", &apiMajor, &apiMinor) != 2 ||
        (apiMajor == 0 && apiMinor == 0) || apiMajor > 1)
        return skipped("\"api_version\" is not a version the loader takes");
    // 1.1 and later read it with strtoul and skip the layer for anything
    // after the number; 1.0.x reads it with atoi, which takes any text.
    if (rules == LoaderRules::Strict) {
        char* end = nullptr;
        (void)std::strtoul(manifest.implementationVersion.c_str(), &end, 10);
        // strtoul leaves end at the first character it did not use: "10203" ends at the terminator
        // and passes, "1.2.3" stops at the first dot and is skipped. An empty string also passes,
        // since end is then its terminator.
        if (*end != '\0')
            return skipped("\"implementation_version\" is not a whole number, so loaders from 1.1 on skip the layer");
    }
    if (manifest.libraryPath.empty())
        return skipped("empty \"library_path\"");
    read.outcome = ManifestOutcome::Read;
    return read;
}

}  // namespace

// The outcome has three cases: Read, Skipped with a reason, and Throws when the JSON library
// raises an exception. The last is kept apart because the loader would meet that exception too,
// rather than just pass over the entry.
ManifestRead readManifest(const std::uint8_t* data, std::size_t size, ManifestKind kind, LoaderRules rules) {
    ManifestRead read;
    try {
        // The loader's reader at its defaults: comments and trailing commas
        // pass, text after the root is ignored, the last of duplicate keys
        // wins.
        const Json::CharReaderBuilder builder;
        // newCharReader hands over ownership, so the unique_ptr frees the reader on each way out,
        // exceptions included.
        const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        Json::Value root;
        std::string errors;
        const char* text = reinterpret_cast<const char*>(data);
        if (!reader->parse(text, text + size, &root, &errors)) {
            read.outcome = ManifestOutcome::Skipped;
            // Keeps the first two lines of the reader's message, its position and its reason:
            // "a\nb\nc" is cut to "a\nb", and the loop below makes that "a b". Without any
            // newline, npos + 1 wraps to 0 and the search starts at the beginning.
            const std::size_t lineEnd = errors.find_first_of("\r\n", errors.find('\n') + 1);
            read.error =
                "not valid JSON (" + errors.substr(0, lineEnd == std::string::npos ? errors.size() : lineEnd) + ")";
            for (char& c : read.error)
                if (c == '\n' || c == '\r')
                    c = ' ';
            return read;
        }
        // Must come before checkManifest: looking up a member by name in an array or a number
        // throws, which would turn this skip into Throws.
        if (!root.isObject()) {
            read.outcome = ManifestOutcome::Skipped;
            read.error = "not a JSON object";
            return read;
        }
        return checkManifest(root, kind, rules);
    } catch (const Json::Exception& exception) {
        // Drops the fields filled in before the exception, so a half-read manifest does not reach
        // the caller.
        read = {};
        read.outcome = ManifestOutcome::Throws;
        read.error = std::string("the loader's JSON reader throws on it (") + exception.what() + ")";
        return read;
    }
}

// A simpler form of readManifest under the strict rules: Skipped and Throws both become nullopt,
// told apart only by the text in error. On success error is not touched.
std::optional<Manifest> parseManifest(const std::uint8_t* data, std::size_t size, ManifestKind kind,
                                      std::string& error) {
    ManifestRead read = readManifest(data, size, kind, LoaderRules::Strict);
    if (read.outcome != ManifestOutcome::Read) {
        error = read.error;
        return std::nullopt;
    }
    return std::move(read.manifest);
}

std::string overlayVersionText(const std::string& implementationVersion) {
    // Nine digits at most keep the value within a 32-bit unsigned long, so stoul cannot throw.
    // Empty, longer or non-numeric text is returned as it came.
    if (implementationVersion.empty() || implementationVersion.size() > 9 ||
        implementationVersion.find_first_not_of("0123456789") != std::string::npos)
        return implementationVersion;
    const unsigned long number = std::stoul(implementationVersion);
    // Two decimal digits each for minor and patch: 10203 gives 10203 / 10000 = 1, 102 % 100 = 2
    // and 10203 % 100 = 3, so "1.2.3".
    return std::to_string(number / 10000) + "." + std::to_string(number / 100 % 100) + "." +
           std::to_string(number % 100);
}

std::string resolveLibraryPath(const std::string& manifestPath, const std::string& libraryPath) {
    const bool hasFolder = libraryPath.find_first_of("\\/") != std::string::npos;
    const bool absolute = (libraryPath.size() >= 2 && libraryPath[1] == ':') ||
                          (!libraryPath.empty() && (libraryPath[0] == '\\' || libraryPath[0] == '/'));
    if (absolute)
        return libraryPath;
    // A bare file name has no folder to join to, and the empty result tells the caller so. It must
    // not be taken for a path.
    if (!hasFolder)
        return {};
    const std::size_t slash = manifestPath.find_last_of("\\/");
    // The folder keeps its closing separator, so the join below adds none. A manifest path without
    // a separator gives an empty folder.
    const std::string folder = slash == std::string::npos ? std::string() : manifestPath.substr(0, slash + 1);
    std::string relative = libraryPath;
    // Only leading "./" parts are removed; "../" stays in the path. With manifest "C:\a\m.json",
    // "./bin/x.dll" becomes "C:\a\bin\x.dll".
    while (startsWith(relative, "./") || startsWith(relative, ".\\"))
        relative.erase(0, 2);
    std::replace(relative.begin(), relative.end(), '/', '\\');
    return folder + relative;
}

// The bytes may be just the start of the file; fileSize is the length of the whole file and serves
// only to place the signature. Every header read is bounds-checked, and the first failure sets
// problem and returns before valid is set.
PeCheck checkPe(const std::uint8_t* data, std::size_t size, std::uint64_t fileSize) {
    PeCheck pe;
    std::uint16_t mz = 0;
    std::uint32_t peOffset = 0;
    if (!read16(data, size, 0, mz) || mz != 0x5A4D) {
        pe.problem = "not a Windows program file (no MZ header)";
        return pe;
    }
    std::uint32_t signature = 0;
    // The field at 0x3C holds the offset of the PE signature. It comes from the file and can be
    // any 32-bit value, which read32 checks before using it.
    if (!read32(data, size, 0x3C, peOffset) || !read32(data, size, peOffset, signature) || signature != 0x00004550) {
        pe.problem = "not a Windows program file (no PE header)";
        return pe;
    }
    // The COFF header follows the 4-byte signature and is 20 bytes long. Widening to 64 bits keeps
    // an offset near the 32-bit limit from wrapping back into the file.
    const std::uint64_t coff = std::uint64_t(peOffset) + 4;
    std::uint16_t characteristics = 0, optionalSize = 0, magic = 0;
    if (!read16(data, size, coff, pe.machine) || !read16(data, size, coff + 16, optionalSize) ||
        !read16(data, size, coff + 18, characteristics)) {
        pe.problem = "cut-off PE header";
        return pe;
    }
    const std::uint64_t optional = coff + 20;
    if (optionalSize < 2 || !read16(data, size, optional, magic) || (magic != 0x10B && magic != 0x20B)) {
        pe.problem = "no valid optional header";
        return pe;
    }
    // The data directories follow the fixed part of the optional header,
    // which is longer in PE32+; the security directory is the fifth.
    const std::uint64_t countOffset = magic == 0x20B ? 108 : 92;
    const std::uint64_t directories = countOffset + 4;
    std::uint32_t count = 0;
    // Both limits matter: the size the header declares for itself, and the bytes really at hand.
    if (optionalSize < directories || !read32(data, size, optional + countOffset, count)) {
        pe.problem = "cut-off optional header";
        return pe;
    }
    pe.valid = true;
    pe.isDll = (characteristics & 0x2000) != 0;
    // Means x64 only: an ARM64 library also has the PE32+ magic, but its machine number differs,
    // so this stays false.
    pe.is64 = magic == 0x20B && pe.machine == 0x8664;
    // Four directories of 8 bytes come before it. In PE32+ that is 112 + 32 = 144, so the optional
    // header must be at least 152 bytes long; in PE32 it is 96 + 32 = 128 and 136.
    const std::uint64_t security = directories + 4 * 8;
    std::uint32_t securityOffset = 0, securitySize = 0;
    // A missing or empty directory means an unsigned file, not a broken one: valid stays true.
    if (count > 4 && optionalSize >= security + 8 && read32(data, size, optional + security, securityOffset) &&
        read32(data, size, optional + security + 4, securitySize) && securityOffset != 0 && securitySize != 0) {
        pe.signaturePresent = true;
        // Unlike the other directories, this one holds a file offset, so it compares directly with
        // the file's length. The sum is 64-bit, since 0xFFFFFFF0 + 0x20 would wrap to 0x10 in 32
        // bits. This tests the place of the signature, not its validity.
        pe.signatureInsideFile = std::uint64_t(securityOffset) + securitySize <= fileSize;
    }
    return pe;
}

std::string machineName(std::uint16_t machine) {
    switch (machine) {
        case 0x8664:
            return "x64";
        case 0x14C:
            return "x86";
        case 0xAA64:
            return "ARM64";
        default: {
            char text[24];
            // Padded to four hex digits, so 0x1C4 reads "machine 0x01C4"; that is 14 characters
            // and fits the buffer.
            std::snprintf(text, sizeof text, "machine 0x%04X", unsigned(machine));
            return text;
        }
    }
}

// Works in three passes: find where each run starts, choose one run, then read that run line by
// line. The choice is the newest run whose process line says iRacing, or else the newest run of
// all. A log without a banner returns the summary with runFound not set.
LogSummary summarizeLog(const char* data, std::size_t size) {
    LogSummary summary;
    const std::string_view log(data, size);
    constexpr std::string_view kBanner = "=== Tamsell_Overlay.dll CARGADA";
    // Where each run starts: the line of its banner.
    std::vector<std::size_t> runs;
    for (std::size_t banner = log.find(kBanner); banner != std::string_view::npos;
         banner = log.find(kBanner, banner + kBanner.size())) {
        // A banner has a timestamp before it, so the run starts after the previous newline, or at
        // 0 when the banner is on the first line.
        const std::size_t lineStart = log.rfind('\n', banner);
        runs.push_back(lineStart == std::string_view::npos ? 0 : lineStart + 1);
    }
    if (runs.empty())
        return summary;
    summary.runFound = true;
    // Any OpenXR program loads the layer; the driver asks about the sim.
    std::size_t chosen = runs.size() - 1;
    // Counts down from the newest run and stops at the first match. Testing before the decrement
    // lets the unsigned index reach 0 without wrapping.
    for (std::size_t run = runs.size(); run-- > 0;) {
        const std::size_t runEnd = run + 1 < runs.size() ? runs[run + 1] : log.size();
        const std::string_view text = log.substr(runs[run], runEnd - runs[run]);
        const std::size_t process = text.find("] Proceso: ");
        // On a last line without a newline this is npos, and substr then takes the text to its
        // end.
        const std::size_t processEnd = text.find('\n', process);
        if (process != std::string_view::npos &&
            text.substr(process, processEnd - process).find("| iRacing=SI") != std::string_view::npos) {
            chosen = run;
            summary.inIRacing = true;
            break;
        }
    }
    // Runs newer than the chosen one: with 5 runs and index 2 chosen, 5 - 1 - 2 = 2. It is 0 when
    // the newest run was taken.
    summary.laterOtherRuns = int(runs.size() - 1 - chosen);
    const std::size_t lineStart = runs[chosen];
    const std::size_t runEnd = chosen + 1 < runs.size() ? runs[chosen + 1] : log.size();
    summary.runStart = lineStart;
    summary.runEnd = runEnd;

    bool sessionStarted = false;
    bool ready = false;
    std::string firstSetupError;
    std::size_t at = lineStart;
    bool first = true;
    while (at < runEnd) {
        std::size_t next = log.find('\n', at);
        // The last line of the log may lack a newline; it then ends at runEnd, and at moves past
        // it, which ends the loop.
        if (next == std::string_view::npos || next > runEnd)
            next = runEnd;
        std::string_view line = log.substr(at, next - at);
        at = next + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // "[hh:mm:ss.mmm] message"
        std::string_view time;
        if (!line.empty() && line.front() == '[') {
            // A line that opens with a bracket but has no "] " is kept whole, with an empty time.
            const std::size_t close = line.find("] ");
            if (close != std::string_view::npos) {
                time = line.substr(1, close - 1);
                line.remove_prefix(close + 2);
            }
        }
        // The first line is the banner that opened the run. It gives only the start time and is
        // not matched against the prefixes below.
        if (first) {
            summary.startTime = std::string(time);
            first = false;
            continue;
        }
        // The timestamp is already gone, so the same error logged at two times is one entry for
        // addDistinct.
        const std::string message(line);
        // The text after a line's known start, when it has that start.
        std::string rest;
        // Fills rest as a side effect of a match, so each branch below reads the text after its
        // own prefix. When a kind of line appears twice in a run, the later one replaces the
        // earlier.
        auto after = [&](std::string_view prefix) {
            if (!startsWith(line, prefix))
                return false;
            rest.assign(line.substr(prefix.size()));
            return true;
        };
        if (after("Version: ")) {
            summary.version = rest;
        } else if (after("Fecha: ")) {
            summary.date = rest;
        } else if (after("Proceso: ")) {
            summary.process = rest;
        } else if (after("Runtime: ")) {
            summary.runtime = rest;
        } else if (after("FORMATO elegido: ")) {
            summary.format = rest;
        } else if (after("FORMATO: lista del runtime no disponible; uso ")) {
            if (!rest.empty() && rest.back() == '.')
                rest.pop_back();
            summary.format = rest + ", the runtime gave no list";
        } else if (after("xrCreateSession OK")) {
            sessionStarted = true;
        } else if (after("Overlay LISTO.")) {
            ready = true;
            const std::size_t text = rest.find_first_not_of(' ');
            summary.setup = text == std::string::npos ? "ready" : "ready (" + rest.substr(text) + ")";
        } else if (after("Proceso no-iRacing")) {
            summary.setup = "off: the process is not iRacing";
        } else if (after("=== Tamsell_Overlay.dll DESCARGANDOSE")) {
            summary.unloaded = true;
        }
        if (startsWith(line, "ERROR:")) {
            addDistinct(summary.errors, message);
            // Only the first error between the start of the session and the ready line can explain
            // a failed setup. Errors before or after that span are still listed in summary.errors.
            if (sessionStarted && !ready && firstSetupError.empty())
                firstSetupError = message;
        } else if (startsWith(line, "AVISO:")) {
            addDistinct(summary.warnings, message);
        }
    }
    // Still empty means that neither a ready line nor a not-iRacing line was seen. A session that
    // started without either counts as failed, with or without an error to quote; no session at
    // all does not.
    if (summary.setup.empty()) {
        if (!firstSetupError.empty()) {
            summary.setup = "failed: " + firstSetupError;
            summary.setupFailed = true;
        } else if (sessionStarted) {
            summary.setup = "not finished";
            summary.setupFailed = true;
        } else {
            summary.setup = "no VR session started";
        }
    }
    return summary;
}

std::string processPath(const std::string& processLine) {
    // Searches from the end, so the last mark is the one cut off: "C:\a\sim.exe | iRacing=SI"
    // gives "C:\a\sim.exe". A line without the mark is returned whole.
    const std::size_t mark = processLine.rfind(" | iRacing=");
    return mark == std::string::npos ? processLine : processLine.substr(0, mark);
}

// A count of 0, which GetConsoleProcessList gives when it fails, also answers false, so the tool
// does not stop for a key.
bool ownsConsole(unsigned consoleProcesses, bool inputIsConsole) {
    // A window opened from cmd.exe or PowerShell also holds the shell; input
    // from a pipe or a file has no one to press a key.
    return consoleProcesses == 1 && inputIsConsole;
}

// Makes text plain ASCII for the console: control characters, newlines included, and anything
// outside ASCII become '?'. The result is never longer than the input.
std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool inSequence = false;
    for (char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        // One '?' for a whole UTF-8 sequence.
        const bool continuation = byte >= 0x80 && byte < 0xC0;
        // For the two bytes C3 A9, C3 writes the '?' and A9 is dropped as its continuation. A
        // stray A9 with no lead byte before it gets a '?' of its own.
        if (!(continuation && inSequence))
            out.push_back(byte >= 0x20 && byte < 0x7F ? c : '?');
        // A lead byte opens a sequence, a continuation byte keeps the current state, and an ASCII
        // byte closes it.
        inSequence = byte >= 0x80 && (continuation ? inSequence : byte >= 0xC0);
    }
    return out;
}

// The doctor's exit code and the result line of reportText both rest on this count, so they agree.
int Report::seriousCount() const {
    return int(std::count_if(problems.begin(), problems.end(), [](const Problem& p) { return p.serious; }));
}

std::vector<std::string> reportText(const Report& report) {
    // Starts from a copy, so the report stays unchanged and can still be used for offering fixes.
    std::vector<std::string> text = report.lines;
    text.emplace_back();
    const int serious = report.seriousCount();
    // Whatever is not serious counts as a warning. One serious problem out of three gives "Result:
    // 1 problem found, 2 warnings."; a single warning alone gives "Result: nothing wrong found (1
    // warning)."
    const int notes = int(report.problems.size()) - serious;
    for (const Problem& problem : report.problems) {
        text.push_back(std::string(problem.serious ? "PROBLEM: " : "WARNING: ") + problem.what);
        text.push_back("  What to do: " + problem.advice);
    }
    if (serious == 0)
        text.push_back("Result: nothing wrong found" +
                       (notes > 0 ? " (" + std::to_string(notes) + (notes == 1 ? " warning)." : " warnings).") : "."));
    else
        text.push_back("Result: " + std::to_string(serious) + (serious == 1 ? " problem" : " problems") + " found" +
                       (notes > 0 ? ", " + std::to_string(notes) + (notes == 1 ? " warning." : " warnings.") : "."));
    return text;
}

}  // namespace doctor
