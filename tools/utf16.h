// UTF-8 and UTF-16 for the tools' Windows parts: their own texts are UTF-8,
// Windows' are UTF-16. A byte or unit that does not convert becomes U+FFFD:
// the tools show and pass on texts, where the layer's own pair refuses a bad
// path instead.
#pragma once

#ifdef _WIN32

#include <string>
#include <string_view>

namespace tools {

std::wstring wide(std::string_view utf8);
std::string utf8(std::wstring_view text);

}  // namespace tools

#endif
