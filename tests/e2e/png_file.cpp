/*
 * Encodes a BGRA picture as a complete PNG in memory, then writes it to disk in one call. The
 * pixels become filtered rows, the rows a zlib stream, and the stream the one IDAT chunk between
 * IHDR and IEND. putChunk frames each chunk with its length and checksum. The target file is not
 * touched until the encoding is done.
 */
#include "png_file.h"

#include <windows.h>

#include <algorithm>
#include <array>

namespace {

// The table is built once, on the first call. Inverting before and after lets an earlier result be
// passed as `crc` to continue over more data.
uint32_t crc32(const uint8_t* data, std::size_t size, uint32_t crc = 0) {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    crc = ~crc;
    for (std::size_t i = 0; i < size; ++i)
        crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

void putBig32(std::vector<uint8_t>& out, uint32_t value) {
    // PNG stores numbers with the highest byte first: 0x01020304 becomes 01 02 03 04.
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}

void putChunk(std::vector<uint8_t>& out, const char type[5], const std::vector<uint8_t>& data) {
    putBig32(out, static_cast<uint32_t>(data.size()));
    // Taken after the length field, because the checksum covers the type and the data but not the
    // length.
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    putBig32(out, crc32(&out[start], out.size() - start));
}

}  // namespace

bool writePng(const std::string& path, const std::vector<uint8_t>& bgra, uint32_t width, uint32_t height) {
    if (bgra.size() != static_cast<std::size_t>(width) * height * 4 || width == 0 || height == 0)
        return false;

    // Each row: filter type 0, then the pixels as RGBA.
    std::vector<uint8_t> raw;
    raw.reserve((static_cast<std::size_t>(width) * 4 + 1) * height);
    for (uint32_t y = 0; y < height; ++y) {
        raw.push_back(0);
        const uint8_t* row = &bgra[static_cast<std::size_t>(y) * width * 4];
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t* p = row + x * 4;
            raw.insert(raw.end(), {p[2], p[1], p[0], p[3]});
        }
    }

    // The zlib header: deflate with a 32 KB window. Read as one big-endian number, the two bytes
    // must be a multiple of 31.
    std::vector<uint8_t> zlib = {0x78, 0x01};
    // A stored block gives its length in 16 bits, so this is the largest one possible.
    constexpr std::size_t kBlock = 65535;
    for (std::size_t offset = 0; offset < raw.size(); offset += kBlock) {
        const std::size_t length = std::min(kBlock, raw.size() - offset);
        // The lowest bit marks the last block, and the zero bits above it mean stored. 100000
        // bytes make a block of 65535 marked 0 and one of 34465 marked 1.
        zlib.push_back(offset + length == raw.size() ? 1 : 0);
        zlib.push_back(static_cast<uint8_t>(length));
        zlib.push_back(static_cast<uint8_t>(length >> 8));
        // The length is repeated with its bits inverted, as deflate demands for stored blocks.
        zlib.push_back(static_cast<uint8_t>(~length));
        zlib.push_back(static_cast<uint8_t>(~length >> 8));
        zlib.insert(zlib.end(), raw.begin() + static_cast<std::ptrdiff_t>(offset),
                    raw.begin() + static_cast<std::ptrdiff_t>(offset + length));
    }
    // Adler-32 over the uncompressed rows, which ends the zlib stream. Reducing at each step keeps
    // both sums from overflowing.
    uint32_t a = 1, b = 0;
    for (uint8_t byte : raw) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    putBig32(zlib, (b << 16) | a);

    std::vector<uint8_t> header;
    putBig32(header, width);
    putBig32(header, height);
    // 8 bits per channel, colour type 6 (RGBA), then the standard compression and filter methods
    // and no interlacing.
    header.insert(header.end(), {8, 6, 0, 0, 0});

    std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    putChunk(file, "IHDR", header);
    putChunk(file, "IDAT", zlib);
    putChunk(file, "IEND", {});

    HANDLE handle = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    // A short write counts as a failure too.
    const bool ok =
        WriteFile(handle, file.data(), static_cast<DWORD>(file.size()), &written, nullptr) && written == file.size();
    CloseHandle(handle);
    return ok;
}
