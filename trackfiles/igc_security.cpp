// SPDX-License-Identifier: GPL-3.0-or-later
#include "trackfiles/igc_security.h"

#include <charconv>

#include "trackfiles/crc32.h"

namespace kestrum {

static_assert(kDefaultIgcSecurityKey.salt >= 0x21 && kDefaultIgcSecurityKey.salt <= 0x7E);

// `seen` is a 64-bit mask with one bit per index. An index above 63 or a second use of an index
// fails. With 64 entries that are all distinct, the table is a permutation of 0..63.
bool igc_security_key_valid(const IgcSecurityKey& key) {
    if (key.salt < 0x20 || key.salt > 0x7E) return false;
    uint64_t seen = 0;
    for (uint8_t p : key.permutation) {
        if (p > 63 || (seen >> p) & 1u) return false;
        seen |= uint64_t{1} << p;
    }
    return true;
}

// The key is built in a local copy and stored only after every check passes, so any failure leaves
// the caller's `key` as it was.
int igc_security_key_from_text(std::string_view salt, std::string_view table, IgcSecurityKey& key) {
    if (salt.size() != 1) return -1;
    IgcSecurityKey k;
    k.salt = static_cast<uint8_t>(salt[0]);
    size_t n = 0;
    const char* p = table.data();
    const char* end = p + table.size();
    while (p < end) {
        if (*p == ',' || *p == ' ' || *p == '\t') {
            ++p;
            continue;
        }
        unsigned v = 0;
        // Commas, spaces and tabs are skipped. from_chars then refuses a sign or any other
        // character.
        auto [next, ec] = std::from_chars(p, end, v);
        // The count check stops a 65th number before it would be written past the end of the
        // array.
        if (ec != std::errc{} || v > 63 || n == 64) return -1;
        k.permutation[n++] = static_cast<uint8_t>(v);
        p = next;
    }
    if (n != 64 || !igc_security_key_valid(k)) return -1;
    key = k;
    return 0;
}

std::string igc_security_record(uint32_t c, const IgcSecurityKey& key) {
    const uint32_t c1 = crc32_update(c, key.salt);
    uint32_t c2 = 0xFFFFFFFFu;
    for (int shift : {24, 16, 8, 0}) c2 = crc32_update(c2, static_cast<uint8_t>(c1 >> shift));
    for (int i = 0; i < 4; ++i) c2 = crc32_update(c2, key.salt);

    uint8_t block[8];
    for (int i = 0; i < 4; ++i) {
        block[i] = static_cast<uint8_t>(c1 >> (8 * i));
        block[4 + i] = static_cast<uint8_t>(c2 >> (8 * i));
    }
    uint8_t out[8] = {};
    for (int i = 0; i < 8; ++i) {
        for (int j = 0; j < 8; ++j) {
            // The mask keeps the index inside the 8-byte block even for a key that was never
            // validated.
            const uint8_t p = key.permutation[8 * i + j] & 63u;
            if ((block[p >> 3] >> (p & 7)) & 1u) out[i] = static_cast<uint8_t>(out[i] | (1u << j));
        }
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string s;
    s.reserve(16);
    // Hex digits are written from out byte 7 down to byte 0, high nibble first, which always gives
    // 16 characters.
    for (int i = 7; i >= 0; --i) {
        s += kHex[out[i] >> 4];
        s += kHex[out[i] & 15];
    }
    return s;
}

}  // namespace kestrum
