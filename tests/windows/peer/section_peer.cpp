// Peer process for the Windows tests: creates a named section, fills it with
// a known pattern, signals that it is ready, then waits for the test to say
// it is done. Exits 0 when the test's byte at the end of the section arrived.
//
//   tamsell_section_peer SECTION_NAME SIZE READY_EVENT DONE_EVENT
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

std::wstring widen(const char* text) {
    std::wstring wide;
    for (; *text != '\0'; ++text)
        wide += static_cast<wchar_t>(static_cast<unsigned char>(*text));
    return wide;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5)
        return 2;
    const std::size_t size = std::strtoull(argv[2], nullptr, 10);
    HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, widen(argv[3]).c_str());
    HANDLE done = OpenEventW(SYNCHRONIZE, FALSE, widen(argv[4]).c_str());
    if (size == 0 || ready == nullptr || done == nullptr)
        return 2;

    HANDLE section =
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, static_cast<DWORD>(uint64_t{size} >> 32),
                           static_cast<DWORD>(size), widen(argv[1]).c_str());
    if (section == nullptr)
        return 2;
    auto* view = static_cast<uint8_t*>(MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, size));
    if (view == nullptr)
        return 2;
    // The same pattern the test expects: it tells a wrong offset from a right one.
    for (std::size_t i = 0; i < size; ++i)
        view[i] = static_cast<uint8_t>(i * 31 + i / 4096);

    SetEvent(ready);
    if (WaitForSingleObject(done, 60000) != WAIT_OBJECT_0)
        return 4;
    const int result = view[size - 1] == 0xA5 ? 0 : 3;
    UnmapViewOfFile(view);
    CloseHandle(section);
    return result;
}
