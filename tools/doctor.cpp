// tamsell-doctor: for the driver whose VR broke. Reads the OpenXR registry
// (HKLM's 64-bit view and HKCU), checks every registered API layer and the
// active runtime the way the loader will meet them, then this overlay's
// version, files and last run. Exits 0 when nothing is wrong, 1 otherwise.
//
// The gathering (registry values, file bytes, environment variables, all
// through the wide Windows functions) is doctor_machine_win32.cpp, shared
// with the driver's program; what they mean is decided in doctor_checks.cpp
// and doctor_report.cpp. Here: the command line, the fixes and the console.
#include <conio.h>
#include <windows.h>
// After windows.h, which they need.
#include <shellapi.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "cli.h"
#include "doctor_checks.h"
#include "doctor_machine.h"
#include "tamsell_version.h"
#include "utf16.h"

namespace {

constexpr const char* kTool = "tamsell-doctor";

constexpr const char* kUsage =
    "Usage: tamsell-doctor [--fix] [--help] [--version]\n"
    "\n"
    "Checks what decides whether iRacing can enter VR with Tamsell Overlay:\n"
    "every OpenXR API layer registered under\n"
    "  HKLM\\SOFTWARE\\Khronos\\OpenXR\\1\\ApiLayers\\Implicit and \\Explicit (64-bit view)\n"
    "  HKCU\\SOFTWARE\\Khronos\\OpenXR\\1\\ApiLayers\\Implicit and \\Explicit\n"
    "(read as the OpenXR loader reads them: value data, manifest, 64-bit DLL,\n"
    "signature, disable variable), the active OpenXR runtime, and then this\n"
    "overlay: installed version, where its log and configuration are, and what\n"
    "its last run in iRacing logged.\n"
    "\n"
    "Prints one line per entry and one piece of advice per problem found.\n"
    "A PROBLEM is what keeps VR or the overlay from starting; a WARNING is\n"
    "something the loader skips, with how to clean it up.\n"
    "Exits 0 when no problem is found, 1 when one is, 2 on a usage error.\n"
    "\n"
    "  --fix            offer each fix the advice names, one at a time, and apply\n"
    "                   the ones you accept (asking for an administrator's\n"
    "                   approval where one is needed)\n"
    "  --help, -h, /?   this text\n"
    "  --version        the version of this tool\n";

// Runs one fix through cmd.exe, elevated when it must be (the UAC prompt
// appears), and waits for it. Its exit code, or -1 when it did not start.
int runFix(const std::string& command, bool needsAdmin) {
    const std::wstring parameters = L"/d /c " + tools::wide(command);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NO_CONSOLE;
    info.lpVerb = needsAdmin && !doctor::runningElevated() ? L"runas" : L"open";
    info.lpFile = L"cmd.exe";
    info.lpParameters = parameters.c_str();
    info.nShow = SW_HIDE;
    if (!ShellExecuteExW(&info) || info.hProcess == nullptr)
        return -1;
    WaitForSingleObject(info.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(info.hProcess, &code);
    CloseHandle(info.hProcess);
    return int(code);
}

// "y" or "yes", any case; anything else, end of input included, is no.
bool askYes(const std::string& question) {
    std::fputs((question + " [y/N] ").c_str(), stdout);
    std::fflush(stdout);
    char answer[64] = {};
    if (std::fgets(answer, sizeof answer, stdin) == nullptr) {
        std::fputs("\n", stdout);
        return false;
    }
    std::string text(answer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text == "y" || text == "yes";
}

void offerFixes(const doctor::Report& report) {
    int offered = 0, applied = 0;
    for (const doctor::Problem& problem : report.problems) {
        if (problem.fix.empty())
            continue;
        ++offered;
        tools::say("");
        tools::say(std::string(problem.serious ? "PROBLEM: " : "WARNING: ") + problem.what);
        tools::say("  Fix: " + problem.fix +
                   (problem.fixNeedsAdmin ? "  (needs an administrator: Windows will ask for approval)" : ""));
        if (!askYes("  Apply this fix?"))
            continue;
        const int code = runFix(problem.fix, problem.fixNeedsAdmin);
        if (code == 0) {
            ++applied;
            tools::say("  Done.");
        } else {
            tools::say(code < 0 ? "  Not applied: it could not be started (approval refused?)."
                                : "  Not applied: the command failed (exit code " + std::to_string(code) + ").");
        }
    }
    tools::say("");
    tools::say(offered == 0 ? "Nothing to fix by command."
                            : "Fixes applied: " + std::to_string(applied) + " of " + std::to_string(offered) +
                                  ". Run tamsell-doctor again to check.");
}

// Started by a double-click, the doctor has a console of its own, which
// closes with it: the driver would see nothing. Then it waits for a key.
void waitIfOwnConsole() {
    DWORD processes[4] = {};
    DWORD mode = 0;
    const DWORD count = GetConsoleProcessList(processes, DWORD(std::size(processes)));
    if (doctor::ownsConsole(count, GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != FALSE)) {
        std::fputs("\nPress any key to close this window.", stdout);
        std::fflush(stdout);
        (void)_getch();
    }
}

}  // namespace

int main(int argc, char** argv) {
    bool fix = false;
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
        if (arg == "--fix") {
            fix = true;
            continue;
        }
        return tools::usageError(kTool, "unknown option " + doctor::printable(arg));
    }

    doctor::Report report;
    try {
        report = doctor::checkThisMachine();
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "%s: the computer ran out of memory before the checks were done.\n", kTool);
        waitIfOwnConsole();
        return 1;
    } catch (...) {
        std::fprintf(stderr, "%s: the checks could not be finished.\n", kTool);
        waitIfOwnConsole();
        return 1;
    }
    for (const std::string& line : doctor::reportText(report))
        tools::say(line);
    const int serious = report.seriousCount();
    if (fix)
        offerFixes(report);
    else if (std::any_of(report.problems.begin(), report.problems.end(),
                         [](const doctor::Problem& p) { return !p.fix.empty(); }))
        tools::say("tamsell-doctor --fix offers each of these fixes, one at a time.");
    waitIfOwnConsole();
    return serious == 0 ? 0 : 1;
}
