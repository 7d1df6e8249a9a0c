// tamsell-doctor: for the driver whose VR broke. Reads the OpenXR registry
// (HKLM's 64-bit view and HKCU), checks every registered API layer and the
// active runtime the way the loader will meet them, then this overlay's
// version, files and last run. Exits 0 when nothing is wrong, 1 otherwise.
//
// Only the gathering is here: registry values, file bytes and environment
// variables, all through the wide Windows functions. What they mean is
// decided in doctor_checks.cpp and doctor_report.cpp.
#include <shlobj.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "cli.h"
#include "doctor_checks.h"
#include "tamsell_version.h"

namespace {

constexpr const char* kTool = "tamsell-doctor";

constexpr const char* kUsage =
    "Usage: tamsell-doctor [--help] [--version]\n"
    "\n"
    "Checks what decides whether iRacing can enter VR with Tamsell Overlay:\n"
    "every OpenXR API layer registered under\n"
    "  HKLM\\SOFTWARE\\Khronos\\OpenXR\\1\\ApiLayers\\Implicit and \\Explicit (64-bit view)\n"
    "  HKCU\\SOFTWARE\\Khronos\\OpenXR\\1\\ApiLayers\\Implicit and \\Explicit\n"
    "(value type, enabled or disabled, manifest, 64-bit DLL, signature, disable\n"
    "variable), the active OpenXR runtime, and then this overlay: installed\n"
    "version, where its log and configuration are, and what its last run logged.\n"
    "\n"
    "Prints one line per entry and one piece of advice per problem found.\n"
    "Exits 0 when nothing is wrong, 1 when something is, 2 on a usage error.\n"
    "\n"
    "  --help, -h, /?   this text\n"
    "  --version        the version of this tool\n";

// Converts in two passes, the first for the length and the second for the text. The size is passed
// explicitly, so no terminator is counted. Empty text returns early because Windows treats a
// length of zero as an error, and a failed conversion also gives an empty string.
std::wstring wide(const std::string& text) {
    if (text.empty())
        return {};
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring out(std::size_t(length > 0 ? length : 0), L'\0');
    if (length > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), out.data(), length);
    return out;
}

// The way back from wide, with the same two passes. It takes a pointer and a size because registry
// names and data come in buffers longer than their text.
std::string utf8(const wchar_t* text, std::size_t size) {
    if (size == 0)
        return {};
    const int length = WideCharToMultiByte(CP_UTF8, 0, text, int(size), nullptr, 0, nullptr, nullptr);
    std::string out(std::size_t(length > 0 ? length : 0), '\0');
    if (length > 0)
        WideCharToMultiByte(CP_UTF8, 0, text, int(size), out.data(), length, nullptr, nullptr);
    return out;
}
std::string utf8(const std::wstring& text) {
    return utf8(text.data(), text.size());
}

// A sentence for the Windows errors a driver may meet here.
std::string errorText(LSTATUS code) {
    switch (code) {
        case ERROR_ACCESS_DENIED:
            return "access denied";
        case ERROR_FILE_NOT_FOUND:
            return "not found";
        default:
            return "Windows error " + std::to_string(unsigned(code));
    }
}

// The text of a string value's data, without its terminator(s).
std::string stringData(const std::vector<BYTE>& data, DWORD size) {
    // Registry strings may be stored with one terminator, several or none, so the length comes
    // from the size and the zeros are then stripped. With 10 bytes holding "abc" and two zeros, 5
    // characters shrink to 3. size must be what the registry returned, not the size of the buffer,
    // which has room to spare.
    std::size_t chars = size / sizeof(wchar_t);
    const auto* text = reinterpret_cast<const wchar_t*>(data.data());
    while (chars > 0 && text[chars - 1] == L'\0')
        --chars;
    return utf8(text, chars);
}

// Reads all values of one key and keeps three outcomes apart: a missing key has present false and
// no error, a key that cannot be opened has present true and an error, and a listing that breaks
// off keeps the values read so far beside its error. view is added to the access rights to choose
// the registry view.
doctor::RegistryKey readLayerKey(HKEY hive, const wchar_t* path, REGSAM view) {
    doctor::RegistryKey key;
    HKEY handle = nullptr;
    const LSTATUS opened = RegOpenKeyExW(hive, path, 0, KEY_READ | view, &handle);
    if (opened == ERROR_FILE_NOT_FOUND)
        return key;
    if (opened != ERROR_SUCCESS) {
        key.present = true;
        key.error = errorText(opened);
        return key;
    }
    key.present = true;
    // The longest name is given in characters without its terminator, hence the extra one below,
    // and the longest data in bytes. If the query fails both stay 0, and the loop makes the small
    // buffers grow: the name goes from 1 to 258 characters on the first retry.
    DWORD maxName = 0, maxData = 0;
    RegQueryInfoKeyW(handle, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &maxName, &maxData, nullptr,
                     nullptr);
    std::vector<wchar_t> name(std::size_t(maxName) + 1);
    std::vector<BYTE> data(std::size_t(maxData) + sizeof(wchar_t));
    for (DWORD index = 0;; ++index) {
        // Both lengths go in as the room available and come back as what was used, so they have to
        // be set again on every turn.
        DWORD nameLength = DWORD(name.size());
        DWORD dataSize = DWORD(data.size());
        DWORD type = 0;
        const LSTATUS status =
            RegEnumValueW(handle, index, name.data(), &nameLength, nullptr, &type, data.data(), &dataSize);
        if (status == ERROR_NO_MORE_ITEMS)
            break;
        if (status == ERROR_MORE_DATA) {
            // A value written between the size query and this read.
            name.resize(name.size() * 2 + 256);
            // Grows to at least twice the old size and at least what the call asked for, so
            // repeated retries cannot stay at the same size.
            data.resize(std::max<std::size_t>(data.size() * 2, dataSize + sizeof(wchar_t)));
            // Takes back the step of the loop so that the same value is read again. At index 0 the
            // unsigned count wraps around to its maximum and the increment brings it back to 0.
            --index;
            continue;
        }
        if (status != ERROR_SUCCESS) {
            key.error = errorText(status);
            break;
        }
        doctor::RegistryValue value;
        value.name = utf8(name.data(), nameLength);
        // Type and size are recorded for every value, including kinds that are not decoded here,
        // so that the checks can object to a wrong type.
        value.type = type;
        value.dataSize = dataSize;
        // The number is copied only when the data really is four bytes long; otherwise dword keeps
        // its initial value.
        if (type == REG_DWORD && dataSize == 4)
            std::memcpy(&value.dword, data.data(), 4);
        if (type == REG_SZ || type == REG_EXPAND_SZ)
            value.text = stringData(data, dataSize);
        key.values.push_back(std::move(value));
    }
    RegCloseKey(handle);
    return key;
}

// Returns nothing when the key or the value cannot be read, whatever the cause; unlike
// readLayerKey, it keeps no error text.
std::optional<doctor::RegistryValue> readActiveRuntime() {
    HKEY handle = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Khronos\\OpenXR\\1", 0, KEY_READ | KEY_WOW64_64KEY, &handle) !=
        ERROR_SUCCESS)
        return std::nullopt;
    DWORD type = 0, size = 0;
    std::optional<doctor::RegistryValue> result;
    // The first call asks only for the size and the second fetches the data. If the value grows in
    // between, the second fails and the result stays empty.
    if (RegQueryValueExW(handle, L"ActiveRuntime", nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
        // The extra character gives even a value without data a real buffer to read into.
        std::vector<BYTE> data(std::size_t(size) + sizeof(wchar_t));
        DWORD read = size;
        if (RegQueryValueExW(handle, L"ActiveRuntime", nullptr, &type, data.data(), &read) == ERROR_SUCCESS) {
            doctor::RegistryValue value;
            value.name = "ActiveRuntime";
            value.type = type;
            value.dataSize = read;
            if (type == REG_SZ || type == REG_EXPAND_SZ)
                value.text = stringData(data, read);
            // Only this type is meant to have its %variables% replaced; in a plain REG_SZ they are
            // ordinary text and stay as they are.
            if (type == REG_EXPAND_SZ) {
                const std::wstring raw = wide(value.text);
                wchar_t expanded[MAX_PATH * 4];
                const DWORD length = ExpandEnvironmentStringsW(raw.c_str(), expanded, DWORD(std::size(expanded)));
                // The length includes the terminator, hence the minus one. When the expanded text
                // does not fit in the MAX_PATH * 4 = 1040 characters, the unexpanded text is kept.
                if (length > 0 && length <= std::size(expanded))
                    value.text = utf8(expanded, length - 1);
            }
            result = value;
        }
    }
    RegCloseKey(handle);
    return result;
}

doctor::RegistrySnapshot readRegistry() {
    doctor::RegistrySnapshot snapshot;
    const wchar_t* implicitPath = L"SOFTWARE\\Khronos\\OpenXR\\1\\ApiLayers\\Implicit";
    const wchar_t* explicitPath = L"SOFTWARE\\Khronos\\OpenXR\\1\\ApiLayers\\Explicit";
    const int machine = int(doctor::Hive::LocalMachine), user = int(doctor::Hive::CurrentUser);
    // The 64-bit view is named explicitly, so the answer is the same whether this tool is built
    // for 32 or 64 bits. The user's SOFTWARE key is shared between the two views and needs no
    // flag.
    snapshot.implicitLayers[machine] = readLayerKey(HKEY_LOCAL_MACHINE, implicitPath, KEY_WOW64_64KEY);
    snapshot.explicitLayers[machine] = readLayerKey(HKEY_LOCAL_MACHINE, explicitPath, KEY_WOW64_64KEY);
    snapshot.implicitLayers[user] = readLayerKey(HKEY_CURRENT_USER, implicitPath, 0);
    snapshot.explicitLayers[user] = readLayerKey(HKEY_CURRENT_USER, explicitPath, 0);
    snapshot.activeRuntime = readActiveRuntime();
    return snapshot;
}

// Opens with every sharing mode, so that a running iRacing keeps writing
// its log and nothing of another program is held.
doctor::FileRead readFile(const std::string& path, std::size_t maxBytes, doctor::ReadPart part) {
    // The result separates three cases: not there, there but not readable, and read. Each early
    // return leaves the fields in the state reached so far, and an empty path counts as not there.
    doctor::FileRead result;
    if (path.empty())
        return result;
    HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // Only errors which say that the path leads nowhere count as absent. Any other, such as
        // access denied, means that something is there which could not be opened.
        result.present = error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND &&
                         error != ERROR_INVALID_NAME && error != ERROR_BAD_NETPATH;
        return result;
    }
    result.present = true;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size)) {
        CloseHandle(file);
        return result;
    }
    // The size of the whole file, even when maxBytes cuts down what is read.
    result.size = std::uint64_t(size.QuadPart);
    const std::uint64_t want = std::min<std::uint64_t>(result.size, maxBytes);
    // For the tail, reading starts so that it ends at the end of the file: with 200000 bytes and a
    // limit of 65536 it starts at 134464. A file within the limit is read from its beginning
    // either way.
    if (part == doctor::ReadPart::Tail && result.size > want) {
        LARGE_INTEGER start{};
        start.QuadPart = LONGLONG(result.size - want);
        if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) {
            CloseHandle(file);
            return result;
        }
    }
    result.bytes.resize(std::size_t(want));
    std::size_t done = 0;
    bool ok = true;
    while (done < result.bytes.size()) {
        DWORD read = 0;
        // ReadFile takes a 32-bit count and may deliver less than asked for, so the file is read
        // in pieces of at most 1 MiB until everything has arrived.
        const DWORD chunk = DWORD(std::min<std::size_t>(result.bytes.size() - done, 1 << 20));
        if (!ReadFile(file, result.bytes.data() + done, chunk, &read, nullptr)) {
            ok = false;
            break;
        }
        // The end came before the measured size, as happens when the file has been shortened
        // since. That is no error; the result is just shorter.
        if (read == 0)
            break;
        done += read;
    }
    CloseHandle(file);
    // Cut down to what arrived, so no zero bytes pass for file contents. After a read error the
    // first part is kept and readable is false.
    result.bytes.resize(done);
    result.readable = ok;
    return result;
}

std::optional<std::string> environmentVariable(const std::string& name) {
    const std::wstring wideName = wide(name);
    // Cleared first, because an older "not found" left there could be mistaken for the answer of
    // this call.
    SetLastError(ERROR_SUCCESS);
    const DWORD needed = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
    if (needed == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND)
        return std::nullopt;
    // The first call counts the terminator and the second does not: for the value "1" needed is 2
    // and length is 1. A length that is not below needed means the variable has grown in between,
    // and the result is then empty.
    std::wstring value(needed, L'\0');
    const DWORD length = GetEnvironmentVariableW(wideName.c_str(), value.data(), needed);
    value.resize(length < needed ? length : 0);
    return utf8(value);
}

// Replaces the %variables% in text. Returns an empty string when that fails or the result is
// longer than 1040 characters, so a path is never cut off in the middle.
std::string expand(const wchar_t* text) {
    wchar_t buffer[MAX_PATH * 4];
    const DWORD length = ExpandEnvironmentStringsW(text, buffer, DWORD(std::size(buffer)));
    if (length == 0 || length > std::size(buffer))
        return {};
    return utf8(buffer, length - 1);
}

// The same places the layer uses: the log always under %USERPROFILE%, the
// configuration in the shell's Documents folder.
void ourPaths(doctor::Machine& machine) {
    machine.logPath = expand(L"%USERPROFILE%\\Documents\\iRacing\\TamsellOverlays\\tamsell.log");
    wchar_t documents[MAX_PATH] = {};
    // The shell knows where Documents is even when the user has moved it, which %USERPROFILE% does
    // not show; that path serves only when the shell gives no answer.
    if (SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_PERSONAL, nullptr, SHGFP_TYPE_CURRENT, documents)))
        machine.configPath = utf8(std::wstring(documents)) + "\\iRacing\\TamsellOverlays\\vr_panel_config.txt";
    else
        machine.configPath = expand(L"%USERPROFILE%\\Documents\\iRacing\\TamsellOverlays\\vr_panel_config.txt");
}

}  // namespace

int main(int argc, char** argv) {
    // Every branch returns, so the first argument alone decides, and the checks below run only
    // when there is none.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h" || arg == "/?") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--version") {
            std::printf("%s %s\n", kTool, TAMSELL_VERSION);
            return 0;
        }
        return tools::usageError(kTool, "unknown option " + doctor::printable(arg));
    }

    doctor::Machine machine;
    // The diagnosis gets its files and variables through these two functions. It asks for them as
    // it goes, since which manifests and DLLs matter is known only after the registry has been
    // read.
    machine.readFile = readFile;
    machine.environment = environmentVariable;
    doctor::Report report;
    // Nothing is printed until the whole report exists, so a failure gives one sentence on stderr
    // and no half report that could be taken for a clean result.
    try {
        ourPaths(machine);
        report = doctor::diagnose(readRegistry(), machine);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "%s: the computer ran out of memory before the checks were done.\n", kTool);
        return 1;
    } catch (...) {
        std::fprintf(stderr, "%s: the checks could not be finished.\n", kTool);
        return 1;
    }
    for (const std::string& line : report.lines)
        tools::say(line);

    tools::say("");
    // Only serious problems decide the result and the exit code; the rest are counted as warnings.
    const int serious = report.seriousCount();
    const int notes = int(report.problems.size()) - serious;
    for (const doctor::Problem& problem : report.problems) {
        tools::say(std::string(problem.serious ? "PROBLEM: " : "WARNING: ") + problem.what);
        tools::say("  What to do: " + problem.advice);
    }
    // Two serious problems and one warning give "Result: 2 problems found, 1 warning.", while two
    // warnings alone give "Result: nothing wrong found (2 warnings)." and exit code 0.
    if (serious == 0)
        tools::say("Result: nothing wrong found" +
                   (notes > 0 ? " (" + std::to_string(notes) + (notes == 1 ? " warning)." : " warnings).") : "."));
    else
        tools::say("Result: " + std::to_string(serious) + (serious == 1 ? " problem" : " problems") + " found" +
                   (notes > 0 ? ", " + std::to_string(notes) + (notes == 1 ? " warning." : " warnings.") : "."));
    return serious == 0 ? 0 : 1;
}
