// Placeholder until this part is built.
#include "config/number_text.h"

std::string formatG(double) { return {}; }
double parseAtof(const char*, std::size_t) { return 0; }
