// The host tests press keys through the same constants the product polls, so
// a wrong code would pass all of them and only fail on a driver's keyboard.
// Here each constant meets the code Windows gives the key, written out.
#include <gtest/gtest.h>

#include "panel/input.h"

namespace {

struct KeyCode {
    const char* name;
    int product;
    int windows;
};

TEST(KeyCodes, MatchTheWindowsVirtualKeyCodes) {
    const KeyCode table[] = {
        {"VK_LBUTTON", vk::LButton, 0x01},
        {"VK_RBUTTON", vk::RButton, 0x02},
        {"VK_MBUTTON", vk::MButton, 0x04},
        {"VK_SHIFT", vk::Shift, 0x10},
        {"VK_CONTROL", vk::Control, 0x11},
        {"VK_PRIOR", vk::Prior, 0x21},
        {"VK_NEXT", vk::Next, 0x22},
        {"VK_LEFT", vk::Left, 0x25},
        {"VK_UP", vk::Up, 0x26},
        {"VK_RIGHT", vk::Right, 0x27},
        {"VK_DOWN", vk::Down, 0x28},
        {"E", vk::E, 'E'},
        {"F", vk::F, 'F'},
        {"M", vk::M, 'M'},
        {"Q", vk::Q, 'Q'},
        {"R", vk::R, 'R'},
        {"S", vk::S, 'S'},
        {"V", vk::V, 'V'},
        {"W", vk::W, 'W'},
    };
    for (const KeyCode& key : table) {
        EXPECT_EQ(key.product, key.windows) << key.name;
    }
}

}  // namespace
