/*
 * Gathers what the checks need from Windows and hands it over as plain records. The registry is
 * read at once into a snapshot, while files, environment variables, elevation and the loader's
 * version are wired into a Machine as callbacks that do their work when called. Failures come back
 * as data, such as an absent key, an error text, an unreadable file or an empty optional, so that
 * "not there" and "could not be read" stay apart where the records allow it. The callbacks are
 * free functions that share no state, so they need no particular order of calls.
 */
#include "doctor_machine.h"

// clang-format off
#include <windows.h>  // before the headers that build on it
// clang-format on
#include <tlhelp32.h>
#include <winver.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/user_documents.h"
#include "tamsell_version.h"
#include "utf16.h"

namespace doctor {

namespace {

// A sentence for the Windows errors a driver may meet here.
std::string errorText(LSTATUS code) {
    // Codes without a wording of their own keep their number, so 1450 gives "Windows error 1450".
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
    // The registry counts bytes, so 10 bytes are 5 characters, and an odd last byte is dropped by
    // the division. Stored strings may end in no terminator, one or several, hence the loop that
    // strips trailing zeros instead of a fixed minus one.
    std::size_t chars = size / sizeof(wchar_t);
    const auto* text = reinterpret_cast<const wchar_t*>(data.data());
    while (chars > 0 && text[chars - 1] == L'\0')
        --chars;
    return tools::utf8({text, chars});
}

// Three results are possible: a missing key leaves present false, a key that cannot be opened has
// present true with an error, and a readable key has its values. If enumeration fails midway, the
// values read so far are kept beside the error.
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
    // These stay 0 if the size query fails. The buffers then start at their minimum and grow
    // through the ERROR_MORE_DATA branch below.
    DWORD maxName = 0, maxData = 0;
    RegQueryInfoKeyW(handle, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &maxName, &maxData, nullptr,
                     nullptr);
    // The reported longest name leaves out its terminator, which RegEnumValueW also writes, hence
    // one more character.
    std::vector<wchar_t> name(std::size_t(maxName) + 1);
    std::vector<BYTE> data(std::size_t(maxData) + sizeof(wchar_t));
    for (DWORD index = 0;; ++index) {
        // Both lengths are in-out parameters that the call overwrites with the sizes it used, so
        // they are set again from the buffers on each pass.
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
            // At least doubles, or goes straight to the size the call reported if that is larger,
            // so repeated retries end even when the value keeps growing.
            data.resize(std::max<std::size_t>(data.size() * 2, dataSize + sizeof(wchar_t)));
            // Cancels the loop's increment so that the same value is read again. At index 0 the
            // unsigned counter wraps to its maximum and the increment brings it back to 0.
            --index;
            continue;
        }
        if (status != ERROR_SUCCESS) {
            key.error = errorText(status);
            break;
        }
        doctor::RegistryValue value;
        // On success nameLength is the length without the terminator, so the name is cut exactly
        // there and not at the buffer's end.
        value.name = tools::utf8({name.data(), nameLength});
        value.type = type;
        value.dataSize = dataSize;
        // The loader reads four bytes of any type.
        if (dataSize == 4)
            std::memcpy(&value.dword, data.data(), 4);
        if (type == REG_SZ || type == REG_EXPAND_SZ)
            value.text = stringData(data, dataSize);
        key.values.push_back(std::move(value));
    }
    RegCloseKey(handle);
    return key;
}

// Gives nothing when the key or the value is missing or unreadable, without telling these apart.
// Unlike the layer values, the record's dword is not filled in and stays 0.
std::optional<doctor::RegistryValue> readActiveRuntime() {
    HKEY handle = nullptr;
    // Asks for the 64-bit view by name, because a 32-bit build would otherwise be redirected to
    // the 32-bit copy of HKLM\SOFTWARE.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Khronos\\OpenXR\\1", 0, KEY_READ | KEY_WOW64_64KEY, &handle) !=
        ERROR_SUCCESS)
        return std::nullopt;
    DWORD type = 0, size = 0;
    std::optional<doctor::RegistryValue> result;
    if (RegQueryValueExW(handle, L"ActiveRuntime", nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
        // The two spare bytes also keep the buffer non-empty when the value holds no data.
        std::vector<BYTE> data(std::size_t(size) + sizeof(wchar_t));
        DWORD read = size;
        if (RegQueryValueExW(handle, L"ActiveRuntime", nullptr, &type, data.data(), &read) == ERROR_SUCCESS) {
            doctor::RegistryValue value;
            value.name = "ActiveRuntime";
            value.type = type;
            value.dataSize = read;
            if (type == REG_SZ || type == REG_EXPAND_SZ)
                value.text = stringData(data, read);
            if (type == REG_EXPAND_SZ) {
                const std::wstring raw = tools::wide(value.text);
                wchar_t expanded[MAX_PATH * 4];
                // The returned length counts the terminator, so the text is length - 1 characters.
                // 0 means failure and a length above the buffer's 1040 characters means it did not
                // fit; in both cases the unexpanded text stays.
                const DWORD length = ExpandEnvironmentStringsW(raw.c_str(), expanded, DWORD(std::size(expanded)));
                if (length > 0 && length <= std::size(expanded))
                    value.text = tools::utf8({expanded, length - 1});
            }
            result = value;
        }
    }
    RegCloseKey(handle);
    return result;
}

doctor::RegistrySnapshot registrySnapshot() {
    doctor::RegistrySnapshot snapshot;
    const wchar_t* implicitPath = L"SOFTWARE\\Khronos\\OpenXR\\1\\ApiLayers\\Implicit";
    const wchar_t* explicitPath = L"SOFTWARE\\Khronos\\OpenXR\\1\\ApiLayers\\Explicit";
    // The snapshot's arrays are indexed by Hive, so the positions come from the enum and follow it
    // if its order changes.
    const int machine = int(doctor::Hive::LocalMachine), user = int(doctor::Hive::CurrentUser);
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
    doctor::FileRead result;
    if (path.empty())
        return result;
    HANDLE file =
        CreateFileW(tools::wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // Only errors that say the path leads nowhere count as absent. Any other, such as access
        // denied, means a file that is present but not readable.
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
    result.size = std::uint64_t(size.QuadPart);
    // Caps the read at the file's size. A file of 1000 bytes with maxBytes 300 gives 300; for Tail
    // the pointer then moves to 700, while a file of 300 bytes or less is read from its start for
    // either part.
    const std::uint64_t want = std::min<std::uint64_t>(result.size, maxBytes);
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
        // ReadFile takes a 32-bit count and may return fewer bytes than asked, so the read goes in
        // pieces of at most 1 MiB until the buffer is full.
        const DWORD chunk = DWORD(std::min<std::size_t>(result.bytes.size() - done, 1 << 20));
        if (!ReadFile(file, result.bytes.data() + done, chunk, &read, nullptr)) {
            ok = false;
            break;
        }
        // The end came early because the file shrank after its size was taken. This is no error:
        // the bytes are trimmed to what arrived and the file still counts as readable, though size
        // keeps the earlier figure.
        if (read == 0)
            break;
        done += read;
    }
    CloseHandle(file);
    result.bytes.resize(done);
    result.readable = ok;
    return result;
}

std::optional<std::string> environmentVariable(const std::string& name) {
    const std::wstring wideName = tools::wide(name);
    // Clears any error left by an earlier call, since a result of 0 is told apart from a missing
    // variable only by the last error.
    SetLastError(ERROR_SUCCESS);
    const DWORD needed = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
    if (needed == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND)
        return std::nullopt;
    // The first call counts the terminator and the second does not: for "abc" needed is 4 and
    // length is 3. If the variable grew in between, length is not below needed and the result is
    // an empty string, not a half-filled buffer.
    std::wstring value(needed, L'\0');
    const DWORD length = GetEnvironmentVariableW(wideName.c_str(), value.data(), needed);
    value.resize(length < needed ? length : 0);
    return tools::utf8(value);
}

// The layer's own lookup, so the doctor looks where the layer writes.
void ourPaths(doctor::Machine& machine) {
    // Without a Documents folder both paths stay empty, and readFile reports an empty path as not
    // present.
    const std::string documents = platform::userDocumentsFolder();
    if (documents.empty())
        return;
    machine.logPath = documents + kOverlayFolderName + kLogFileName;
    machine.configPath = documents + kOverlayFolderName + kConfigFileName;
}

// Returns whether the value exists, whatever its type. data is written only for a string value
// that could be read, so a caller that passes it must start with an empty string and can still get
// true with nothing filled in.
bool valueExists(HKEY hive, const wchar_t* path, const std::wstring& name, REGSAM view, std::wstring* data = nullptr) {
    HKEY handle = nullptr;
    if (RegOpenKeyExW(hive, path, 0, KEY_QUERY_VALUE | view, &handle) != ERROR_SUCCESS)
        return false;
    DWORD type = 0, size = 0;
    bool found = RegQueryValueExW(handle, name.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS;
    if (found && data != nullptr && (type == REG_SZ || type == REG_EXPAND_SZ)) {
        std::vector<BYTE> bytes(std::size_t(size) + sizeof(wchar_t));
        DWORD read = size;
        if (RegQueryValueExW(handle, name.c_str(), nullptr, &type, bytes.data(), &read) == ERROR_SUCCESS)
            *data = tools::wide(stringData(bytes, read));
    }
    RegCloseKey(handle);
    return found;
}

std::string variableScope(const std::string& name) {
    // Looks at the two stored environments, not at this process's own block, so a variable set
    // only in the current window gives an empty result.
    const std::wstring wideName = tools::wide(name);
    const bool user = valueExists(HKEY_CURRENT_USER, L"Environment", wideName, 0);
    const bool machine = valueExists(HKEY_LOCAL_MACHINE,
                                     L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment", wideName, 0);
    return user && machine ? "user and machine" : user ? "user" : machine ? "machine" : "";
}

// The return value says whether the question could be answered, and elevated holds the answer.
// When the token cannot be opened elevated is left untouched, so callers must test the return
// value first.
bool tokenElevated(HANDLE process, bool& elevated) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token))
        return false;
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    const bool ok = GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) != FALSE;
    CloseHandle(token);
    elevated = ok && elevation.TokenIsElevated != 0;
    return ok;
}

// iRacing runs elevated when a running copy has an elevated token (a copy we
// may not even look at is elevated), or when Windows is told to start the
// program so ("Run this program as an administrator").
std::optional<bool> programElevated(const std::string& program) {
    const std::wstring path = tools::wide(program);
    for (HKEY hive : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        std::wstring flags;
        // The value's name is the program's full path and its data a list of flags, so RUNASADMIN
        // is searched for inside the text. Either hive is enough, and a hit here answers without
        // looking at processes.
        if (valueExists(hive, L"Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers", path,
                        hive == HKEY_LOCAL_MACHINE ? KEY_WOW64_64KEY : 0, &flags) &&
            flags.find(L"RUNASADMIN") != std::wstring::npos)
            return true;
    }
    const std::size_t slash = path.find_last_of(L"\\/");
    // The process list gives only file names, so running copies are matched by name without regard
    // to case, and a copy started from another folder counts too.
    const std::wstring exe = slash == std::wstring::npos ? path : path.substr(slash + 1);
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return std::nullopt;
    std::optional<bool> result;
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the structure's size is set beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (lstrcmpiW(entry.szExeFile, exe.c_str()) != 0)
            continue;
        HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
        bool elevated = false;
        if (process == nullptr || !tokenElevated(process, elevated))
            elevated = true;
        if (process != nullptr)
            CloseHandle(process);
        // One elevated copy settles the answer and ends the search. A copy that is not elevated
        // gives false only if no later one is elevated, and with no match the result stays empty.
        result = elevated;
        if (elevated)
            break;
    }
    CloseHandle(snapshot);
    // Not running and not set to: it may still be started as administrator.
    return result;
}

// The OpenXR loader iRacing ships beside its program, by its file version.
std::optional<doctor::LoaderRules> loaderRules(const std::string& program) {
    const std::size_t slash = program.find_last_of("\\/");
    if (slash == std::string::npos)
        return std::nullopt;
    // Keeps the slash, so C:\\sim\\app.exe leads to C:\\sim\\openxr_loader.dll. A program without
    // a folder part gives no place to look and returned above.
    const std::wstring loader = tools::wide(program.substr(0, slash + 1) + "openxr_loader.dll");
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(loader.c_str(), &ignored);
    if (size == 0)
        return std::nullopt;
    std::vector<BYTE> info(size);
    // Will point into info's buffer, not to a copy, so info has to outlive its use.
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (!GetFileVersionInfoW(loader.c_str(), 0, size, info.data()) ||
        !VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) || fixed == nullptr ||
        length < sizeof(VS_FIXEDFILEINFO))
        return std::nullopt;
    // The high word is the major version and the low word the minor: 0x00010000 is 1.0 and gives
    // Lenient, 0x00010001 is 1.1 and gives Strict. Any version other than 1.0 is taken as Strict.
    const unsigned major = HIWORD(fixed->dwFileVersionMS), minor = LOWORD(fixed->dwFileVersionMS);
    return major == 1 && minor == 0 ? doctor::LoaderRules::Lenient : doctor::LoaderRules::Strict;
}

}  // namespace

bool runningElevated() {
    bool elevated = false;
    // A token that cannot be queried counts as not elevated, the opposite of programElevated,
    // which takes a process it cannot query as elevated.
    return tokenElevated(GetCurrentProcess(), elevated) && elevated;
}

RegistrySnapshot readRegistry() {
    return registrySnapshot();
}

Machine thisMachine() {
    Machine machine;
    machine.readFile = readFile;
    machine.environment = environmentVariable;
    machine.variableScope = variableScope;
    machine.elevated = programElevated;
    // Asked once here and stored, as a process's elevation does not change while it runs. The
    // neighbouring members are functions and look afresh at each call.
    machine.selfElevated = runningElevated();
    machine.loaderRules = loaderRules;
    machine.supportUrl = TAMSELL_SUPPORT_URL;
    ourPaths(machine);
    return machine;
}

Report checkThisMachine() {
    // Neither argument depends on the other, so the order in which the compiler evaluates them
    // does not matter.
    return diagnose(readRegistry(), thisMachine());
}

}  // namespace doctor
