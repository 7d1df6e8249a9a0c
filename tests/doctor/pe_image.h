// A minimal PE image, its headers only, with the fields tamsell-doctor reads.
#pragma once

#include <cstdint>
#include <vector>

// The defaults describe an unsigned x64 DLL, so a test names only the fields in which its image
// differs.
struct PeImageFields {
    std::uint16_t machine = 0x8664;
    std::uint16_t magic = 0x20B;  // PE32+; 0x10B is PE32
    bool dll = true;
    std::uint32_t securityOffset = 0;
    std::uint32_t securitySize = 0;
    std::uint32_t directoryCount = 16;
    std::uint32_t peOffset = 0x80;
};

inline std::vector<std::uint8_t> makePeImage(const PeImageFields& fields) {
    // Both sizes have room for exactly 16 directories of 8 bytes: 112 + 128 and 96 + 128. A larger
    // directoryCount changes the number written, not the room.
    const std::uint32_t optionalSize = fields.magic == 0x20B ? 240 : 224;
    std::vector<std::uint8_t> image(fields.peOffset + 4 + 20 + optionalSize + 64, 0);
    auto put16 = [&](std::size_t at, std::uint16_t v) {
        image[at] = std::uint8_t(v);
        image[at + 1] = std::uint8_t(v >> 8);
    };
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            image[at + i] = std::uint8_t(v >> (8 * i));
    };
    image[0] = 'M';
    image[1] = 'Z';
    put32(0x3C, fields.peOffset);
    put32(fields.peOffset, 0x00004550);
    const std::size_t coff = fields.peOffset + 4;
    put16(coff, fields.machine);
    put16(coff + 16, std::uint16_t(optionalSize));
    // 0x0002 marks an executable image and 0x2000 a DLL.
    put16(coff + 18, std::uint16_t(0x0002 | (fields.dll ? 0x2000 : 0)));
    const std::size_t optional = coff + 20;
    put16(optional, fields.magic);
    const std::size_t count = optional + (fields.magic == 0x20B ? 108 : 92);
    put32(count, fields.directoryCount);
    // Security is entry 4, after the count and four entries of 8 bytes. By default that is 0x104 +
    // 4 + 32 = 0x128. It is written even when directoryCount says that it doesn't exist.
    put32(count + 4 + 4 * 8, fields.securityOffset);
    put32(count + 4 + 4 * 8 + 4, fields.securitySize);
    return image;
}
