// What tamsell-doctor knows about the OpenXR registry, API-layer and runtime
// manifests, DLL headers and the layer's log, as portable code: everything
// here works on records and on bytes given as a pointer and a size, so the
// Windows part only gathers them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace doctor {

// Registry value types as Windows numbers them.
inline constexpr std::uint32_t kRegSz = 1;
inline constexpr std::uint32_t kRegExpandSz = 2;
inline constexpr std::uint32_t kRegBinary = 3;
inline constexpr std::uint32_t kRegDword = 4;
inline constexpr std::uint32_t kRegMultiSz = 7;
inline constexpr std::uint32_t kRegQword = 11;

// "REG_DWORD", "REG_SZ", ... or "type N".
std::string registryTypeName(std::uint32_t type);

// ---------------------------------------------------------------------------
// Manifests

enum class ManifestKind { ApiLayer, Runtime };

struct Manifest {
    std::string fileFormatVersion;
    std::string name;
    std::string libraryPath;
    std::string apiVersion;
    std::string implementationVersion;
    std::string disableEnvironment;
    bool hasDisableEnvironment = false;  // a string, as an implicit layer needs
    std::string enableEnvironment;
};

// The two rule sets of the vendored loaders: 1.0.x reads
// `implementation_version` with atoi (any text passes), 1.1 and later skip a
// layer whose version is not a whole number.
enum class LoaderRules { Lenient, Strict };

enum class ManifestOutcome {
    Read,     // the loader takes it
    Skipped,  // the loader passes over it (and says so only in its debug output)
    Throws,   // the loader's JSON reader throws: every xrCreateInstance fails
};

struct ManifestRead {
    ManifestOutcome outcome = ManifestOutcome::Skipped;
    std::string error;  // why, when not Read
    Manifest manifest;
};

// Reads an API-layer ("api_layer") or runtime ("runtime") manifest with the
// loader's JSON reader and checks it as the loader does, up to (not
// including) an implicit layer's disable variable and its library.
ManifestRead readManifest(const std::uint8_t* data, std::size_t size, ManifestKind kind, LoaderRules rules);

// readManifest under the strict rules; on anything but Read returns nothing
// and `error` says why in a few words.
std::optional<Manifest> parseManifest(const std::uint8_t* data, std::size_t size, ManifestKind kind,
                                      std::string& error);

// This overlay's manifest carries its version as one whole number,
// major * 10000 + minor * 100 + patch (the loader takes nothing else):
// "10203" is "1.2.3". Anything else is shown as written.
std::string overlayVersionText(const std::string& implementationVersion);

// Where the loader looks for a manifest's library: a relative path with a
// folder part against the manifest's folder, an absolute path as it is. A
// bare file name goes to the DLL search path: empty result.
std::string resolveLibraryPath(const std::string& manifestPath, const std::string& libraryPath);

// ---------------------------------------------------------------------------
// DLL headers

struct PeCheck {
    bool valid = false;   // an MZ/PE image whose headers lie inside the bytes
    std::string problem;  // why it is not, when !valid
    std::uint16_t machine = 0;
    bool is64 = false;  // x64 machine and a PE32+ optional header
    bool isDll = false;
    bool signaturePresent = false;    // the security directory is not empty
    bool signatureInsideFile = true;  // the security directory ends within the file
};

// `data` is the start of the file (its headers), `fileSize` its whole size.
PeCheck checkPe(const std::uint8_t* data, std::size_t size, std::uint64_t fileSize);

// "x64", "x86", "ARM64" or "machine 0xNNNN".
std::string machineName(std::uint16_t machine);

// ---------------------------------------------------------------------------
// The layer's log

struct LogSummary {
    bool runFound = false;  // a load banner was found
    // The run summarised is the last one in iRacing's process; other
    // programs that loaded the layer later are only counted.
    bool inIRacing = false;
    int laterOtherRuns = 0;
    // Where that run stands in the log: from its banner's line up to the
    // next banner's, or the end.
    std::size_t runStart = 0;
    std::size_t runEnd = 0;
    std::string date;       // the banner's "Fecha: " line, when the layer wrote one
    std::string startTime;  // the banner's time stamp
    std::string version;
    std::string process;
    std::string runtime;
    std::string format;
    std::string setup;  // what became of the overlay's setup
    bool setupFailed = false;
    std::vector<std::string> errors;    // distinct ERROR lines, in order
    std::vector<std::string> warnings;  // distinct AVISO lines, in order
    bool unloaded = false;              // the unload banner closes the run
};

// The last run of iRacing in the log (from its load banner to the next one),
// else the last run of any program.
LogSummary summarizeLog(const char* data, std::size_t size);

// The executable of the process line "Proceso: PATH | iRacing=SI".
std::string processPath(const std::string& processLine);

// ---------------------------------------------------------------------------
// The registry and the machine around it

enum class Hive { LocalMachine, CurrentUser };

struct RegistryValue {
    std::string name;
    std::uint32_t type = 0;
    std::uint32_t dataSize = 0;
    // The data's first four bytes as the loader reads them (it looks at no
    // type): meaningful when dataSize is 4.
    std::uint32_t dword = 0;
    std::string text;  // the data of a string value
};

struct RegistryKey {
    bool present = false;
    std::string error;                  // why an existing key could not be read
    std::vector<RegistryValue> values;  // in enumeration order
};

struct RegistrySnapshot {
    // Indexed by Hive.
    RegistryKey implicitLayers[2];
    RegistryKey explicitLayers[2];
    // HKLM\...\OpenXR\1's ActiveRuntime, if there is one.
    std::optional<RegistryValue> activeRuntime;
};

struct FileRead {
    bool present = false;
    bool readable = false;
    std::uint64_t size = 0;
    std::vector<std::uint8_t> bytes;  // the first (or last) bytes asked for
};

enum class ReadPart { Head, Tail };

// What the diagnosis may ask of the machine.
struct Machine {
    std::function<FileRead(const std::string& path, std::size_t maxBytes, ReadPart part)> readFile;
    std::function<std::optional<std::string>(const std::string& name)> environment;
    // Where a variable is stored: "user", "machine", "user and machine", or
    // empty when only this process has it (set in this window).
    std::function<std::string(const std::string& name)> variableScope;
    std::string logPath;
    std::string configPath;
    // Whether this program (iRacing's, from the log) runs elevated, or is
    // set to: an elevated loader reads no HKCU layer. Nothing when unknown.
    std::function<std::optional<bool>(const std::string& program)> elevated;
    // This doctor runs as administrator: when nothing says how iRacing
    // runs, it is taken to start as this window does.
    bool selfElevated = false;
    // The rules of the loader beside this program (its openxr_loader.dll's
    // version). Nothing when unknown.
    std::function<std::optional<LoaderRules>(const std::string& program)> loaderRules;
    std::string supportUrl;  // where to report a problem; empty when none
};

struct Problem {
    bool serious = false;  // counts for the exit code
    std::string what;
    std::string advice;
    std::string fix;             // one command that applies the advice, for --fix; empty when none
    bool fixNeedsAdmin = false;  // it writes HKLM: an administrator prompt
};

struct Report {
    std::vector<std::string> lines;
    std::vector<Problem> problems;
    int seriousCount() const;
};

// The report as tamsell-doctor prints it: its lines, a blank line, each
// problem ("PROBLEM: ..." or "WARNING: ..." and "  What to do: ..."), and the
// result sentence.
std::vector<std::string> reportText(const Report& report);

inline constexpr const char* kOurLayerName = "XR_APILAYER_TAMSELL_overlay";

Report diagnose(const RegistrySnapshot& registry, const Machine& machine);

// Whether the doctor has a console of its own (started by a double-click, it
// holds no other process) that a person reads: then it waits for a key before
// the window closes. `consoleProcesses` is GetConsoleProcessList's count.
bool ownsConsole(unsigned consoleProcesses, bool inputIsConsole);

// Text outside printable ASCII shown as '?', so that every line stays ASCII.
std::string printable(std::string_view text);

}  // namespace doctor
