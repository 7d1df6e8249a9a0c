// Presses and releases keys as a driver would, through SendInput, so that
// they reach the driver's program's keyboard reader: each argument a
// virtual-key code in hex (78 is F9), held for 150 ms.
//
//   tamsell_app_keys 78 [79 ...]
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "win_input.h"

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const auto key = static_cast<uint16_t>(std::strtoul(argv[i], nullptr, 16));
        keysDown({key});
        Sleep(150);
        keysUp({key});
        Sleep(150);
        std::printf("pressed %02X\n", unsigned(key));
    }
    return 0;
}
