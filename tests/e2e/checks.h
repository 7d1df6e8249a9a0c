// The test's verdicts: one line per check, counted.
#pragma once

#include <string>

void check(bool ok, const std::string& name, const std::string& detail = {});
void heading(const std::string& text);
void note(const std::string& text);
int passedChecks();
int failedChecks();
// Quiet mode prints only failures (the demo).
void setQuiet(bool quiet);
