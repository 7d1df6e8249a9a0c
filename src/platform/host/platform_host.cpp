// Placeholder until this part is built.
#include "platform/platform.h"
#include "platform/host/host_control.h"

namespace platform {
SectionHandle openSection(const wchar_t*, bool) { return nullptr; }
void* mapSection(SectionHandle, bool, std::size_t) { return nullptr; }
void unmapSection(const void*) {}
void closeSection(SectionHandle) {}
int16_t asyncKeyState(int) { return 0; }
bool cursorPosition(int32_t&, int32_t&) { return false; }
uint64_t tickCount64() { return 0; }
LocalTime localTime() { return {}; }
std::string executablePath() { return {}; }
bool documentsFolder(std::string&) { return false; }
bool expandEnvironment(const char*, std::string&, std::size_t) { return false; }
void createFolder(const std::string&) {}
bool readFile(const std::string&, std::string&) { return false; }
bool appendFile(const std::string&, const char*, std::size_t) { return false; }
WriteResult replaceFile(const std::string&, const char*, std::size_t) { return WriteResult::CannotOpen; }
}  // namespace platform
namespace hostctl {
void reset() {}
std::string root() { return {}; }
std::string hostPath(const std::string& p) { return p; }
void setExecutablePath(const std::string&) {}
void setDocumentsFolder(const std::string&) {}
void setEnvironment(const std::string&, const std::string&) {}
void clearEnvironment(const std::string&) {}
void setKey(int, bool) {}
void releaseAllKeys() {}
void setCursor(int32_t, int32_t) {}
void setTick(uint64_t) {}
void advanceTick(uint64_t) {}
void setLocalTime(uint16_t, uint16_t, uint16_t, uint16_t) {}
void failCall(Call, bool) {}
uint64_t callCount(Call) { return 0; }
uint8_t* createSection(const std::wstring&, std::size_t) { return nullptr; }
void destroySection(const std::wstring&) {}
}  // namespace hostctl
