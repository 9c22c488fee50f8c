// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// CRC-32 in its reflected form (polynomial 0xEDB88320), updated one byte at a
// time: c = table[(c ^ byte) & 0xFF] ^ (c >> 8). Callers choose the start
// value and whether to invert at the end; the IGC security record starts at
// 0xFFFFFFFF and does not invert.
#include <array>
#include <cstdint>
#include <string_view>

namespace kestrum {

constexpr std::array<uint32_t, 256> make_crc32_table() {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[i] = c;
    }
    return t;
}
inline constexpr std::array<uint32_t, 256> kCrc32Table = make_crc32_table();

constexpr uint32_t crc32_update(uint32_t c, uint8_t byte) {
    return kCrc32Table[(c ^ byte) & 0xFFu] ^ (c >> 8);
}

constexpr uint32_t crc32_update(uint32_t c, std::string_view bytes) {
    for (char ch : bytes) c = crc32_update(c, static_cast<uint8_t>(ch));
    return c;
}

// The usual CRC-32 of a whole buffer (start 0xFFFFFFFF, final inversion),
// as zlib and `crc32` compute it.
constexpr uint32_t crc32(std::string_view bytes) { return ~crc32_update(0xFFFFFFFFu, bytes); }

}  // namespace kestrum
