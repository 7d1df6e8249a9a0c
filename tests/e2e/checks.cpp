/*
 * Counts each verdict and prints it to stdout, flushing every time so that printed lines survive a
 * later crash. Quiet mode drops passes and headings, while failures and notes still print and both
 * counters keep running.
 */
#include "checks.h"

#include <cstdio>

namespace {
int passed = 0;
int failed = 0;
bool quietMode = false;
}  // namespace

void check(bool ok, const std::string& name, const std::string& detail) {
    if (ok) {
        ++passed;
        if (!quietMode)
            std::printf("PASS: %s\n", name.c_str());
    } else {
        ++failed;
        // The detail gets an indented line of its own, only when it is not empty.
        std::printf("FAIL: %s%s%s\n", name.c_str(), detail.empty() ? "" : "\n      ", detail.c_str());
    }
    std::fflush(stdout);
}

void heading(const std::string& text) {
    if (!quietMode)
        std::printf("== %s\n", text.c_str());
    std::fflush(stdout);
}

void note(const std::string& text) {
    std::printf("   %s\n", text.c_str());
    std::fflush(stdout);
}

int passedChecks() {
    return passed;
}
int failedChecks() {
    return failed;
}
void setQuiet(bool quiet) {
    quietMode = quiet;
}
