// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The security record (G record) of the IGC files Kestrum writes.
//
// c  = CRC-32 (start 0xFFFFFFFF, no final inversion) over every byte of the
//      file before the G line, line ends included;
// c1 = c updated with the salt byte;
// c2 = CRC-32 from 0xFFFFFFFF over c1's bytes, most significant first,
//      then the salt byte four times;
// block = c1 then c2, each least significant byte first (8 bytes);
// out bit j of out byte i = bit (p & 7) of block byte (p >> 3), p = table[8i + j];
// G line = "G" + out bytes 7..0 as upper-case hex.
//
// The salt and the table are settings (a site may keep its own), never
// written into a log or shown; their defaults are the values below and must
// match between writer and verifier.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrum {

struct IgcSecurityKey {
    uint8_t salt = 'K';  // one printable ASCII character
    std::array<uint8_t, 64> permutation{};  // a permutation of bit indices 0..63
};

inline constexpr IgcSecurityKey kDefaultIgcSecurityKey{
    'K',
    {51, 29, 10, 45, 5,  0,  1,  9,  60, 44, 7,  19, 57, 4,  41, 11, 25, 55, 3,  47, 30, 14,
     33, 40, 59, 52, 12, 34, 20, 61, 39, 28, 32, 46, 6,  49, 58, 63, 42, 35, 31, 17, 53, 18,
     13, 24, 37, 15, 16, 36, 50, 8,  48, 54, 27, 56, 23, 2,  22, 62, 21, 38, 26, 43}};

// True when the salt is printable ASCII and the table holds each of 0..63 once.
bool igc_security_key_valid(const IgcSecurityKey& key);

// Reads a key from its settings texts: the salt as one character, the table
// as 64 decimal numbers separated by commas or spaces. Returns 0, or -1 (and
// leaves `key` unchanged) when the texts do not form a valid key.
int igc_security_key_from_text(std::string_view salt, std::string_view table, IgcSecurityKey& key);

// The 16 hexadecimal digits of the G record for the running CRC `c` over the
// bytes before the G line.
std::string igc_security_record(uint32_t c, const IgcSecurityKey& key = kDefaultIgcSecurityKey);

}  // namespace kestrum
