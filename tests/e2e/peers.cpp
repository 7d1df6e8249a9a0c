/*
 * Starts child processes with their output sent to a file, waits for them or ends them, and reads
 * named shared memory. A Peer holds an open process handle from startPeer until waitForPeer sees
 * the end or stopPeer closes it; both then set it to null, so a later call on the same object does
 * nothing. A copied Peer carries the same handle, so only one of the copies may be used to close
 * it.
 */
#include "peers.h"

#include <windows.h>

#include <cstring>

bool startPeer(const std::string& exe, const std::string& arguments, const std::string& outputPath, Peer& peer,
               std::string& error) {
    // The TRUE makes the file handle inheritable; without it the child could not write to it.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE output = CreateFileA(outputPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (output == INVALID_HANDLE_VALUE) {
        error = "cannot create " + outputPath;
        return false;
    }
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = output;
    startup.hStdError = output;
    PROCESS_INFORMATION info{};
    // The quotes keep a path with spaces together as the child's first argument.
    std::string commandLine = "\"" + exe + "\" " + arguments;
    std::vector<char> writable(commandLine.begin(), commandLine.end());
    writable.push_back('\0');
    const BOOL started =
        CreateProcessA(exe.c_str(), writable.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info);
    // The child has its own inherited handle by now, so this one is closed whether or not the
    // start worked.
    CloseHandle(output);
    if (!started) {
        error = "cannot start " + commandLine + " (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    CloseHandle(info.hThread);
    peer.process = info.hProcess;
    peer.commandLine = commandLine;
    return true;
}

bool waitForPeer(Peer& peer, uint32_t milliseconds, uint32_t& exitCode) {
    if (peer.process == nullptr)
        return false;
    // After a timeout the handle stays open, so the caller can wait again or call stopPeer.
    if (WaitForSingleObject(peer.process, milliseconds) != WAIT_OBJECT_0)
        return false;
    DWORD code = 0;
    GetExitCodeProcess(peer.process, &code);
    exitCode = code;
    CloseHandle(peer.process);
    peer.process = nullptr;
    return true;
}

void stopPeer(Peer& peer) {
    if (peer.process == nullptr)
        return;
    if (WaitForSingleObject(peer.process, 0) != WAIT_OBJECT_0) {
        TerminateProcess(peer.process, 1);
        // TerminateProcess returns before the process is gone; the wait gives it up to five
        // seconds to let go of its files and sections.
        WaitForSingleObject(peer.process, 5000);
    }
    CloseHandle(peer.process);
    peer.process = nullptr;
}

bool readSection(const wchar_t* name, std::size_t bytes, std::vector<uint8_t>& contents) {
    HANDLE section = OpenFileMappingW(FILE_MAP_READ, FALSE, name);
    if (section == nullptr)
        return false;
    const void* view = MapViewOfFile(section, FILE_MAP_READ, 0, 0, bytes);
    if (view == nullptr) {
        CloseHandle(section);
        return false;
    }
    contents.resize(bytes);
    std::memcpy(contents.data(), view, bytes);
    UnmapViewOfFile(view);
    CloseHandle(section);
    return true;
}

bool sectionExists(const wchar_t* name) {
    HANDLE section = OpenFileMappingW(FILE_MAP_READ, FALSE, name);
    if (section == nullptr)
        return false;
    // Closed at once, because an open handle would itself keep the section alive.
    CloseHandle(section);
    return true;
}
