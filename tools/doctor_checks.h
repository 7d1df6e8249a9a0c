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
    std::string enableEnvironment;
};

// Parses an API-layer ("api_layer") or runtime ("runtime") manifest. On
// failure returns nothing and `error` says why in a few words.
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

// The last run of the log: from its last load banner to the end.
LogSummary summarizeLog(const char* data, std::size_t size);

// ---------------------------------------------------------------------------
// The registry and the machine around it

enum class Hive { LocalMachine, CurrentUser };

struct RegistryValue {
    std::string name;
    std::uint32_t type = 0;
    std::uint32_t dataSize = 0;
    std::uint32_t dword = 0;  // meaningful for a REG_DWORD of four bytes
    std::string text;         // the data of a string value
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
    std::string logPath;
    std::string configPath;
};

struct Problem {
    bool serious = false;  // counts for the exit code
    std::string what;
    std::string advice;
};

struct Report {
    std::vector<std::string> lines;
    std::vector<Problem> problems;
    int seriousCount() const;
};

inline constexpr const char* kOurLayerName = "XR_APILAYER_TAMSELL_overlay";

Report diagnose(const RegistrySnapshot& registry, const Machine& machine);

// Text outside printable ASCII shown as '?', so that every line stays ASCII.
std::string printable(std::string_view text);

}  // namespace doctor
