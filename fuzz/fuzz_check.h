// The fuzzers' own assertion: it names the broken expectation on stderr
// before the abort that libFuzzer records as a crash, and it stays on in
// every build (assert would vanish under NDEBUG).
#pragma once

#include <cstdio>
#include <cstdlib>

#define check(condition)                                                                              \
    do {                                                                                              \
        if (!(condition)) {                                                                           \
            std::fprintf(stderr, "expectation failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__); \
            std::abort();                                                                             \
        }                                                                                             \
    } while (false)
