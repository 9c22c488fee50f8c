// SPDX-License-Identifier: GPL-3.0-or-later
#include "waypoints/waypoint_names.h"

#include <cstdint>

#include "core/records.h"
#include "trackfiles/xml.h"

namespace kestrum {

namespace {

// Bytes of the UTF-8 sequence that starts with `c` (1 for a stray byte).
size_t seq_len(unsigned char c) {
    if (c < 0xC0) return 1;
    if (c < 0xE0) return 2;
    if (c < 0xF0) return 3;
    return 4;
}

// The next character of `s` at `i` (a whole UTF-8 sequence, bounded by the text).
std::string_view next_char(std::string_view s, size_t i) {
    size_t n = seq_len(static_cast<unsigned char>(s[i]));
    if (i + n > s.size()) n = s.size() - i;
    return s.substr(i, n);
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Code points 0x80..0x9F of code page 1252; 0 where the page has a hole.
constexpr uint16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// Decodes one sequence of valid UTF-8; false on a bad one.
bool decode(std::string_view s, size_t& i, uint32_t& cp) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
        cp = c;
        ++i;
        return true;
    }
    size_t n;
    uint32_t min;
    if (c >= 0xC2 && c < 0xE0) n = 2, cp = c & 0x1F, min = 0x80;
    else if (c >= 0xE0 && c < 0xF0) n = 3, cp = c & 0x0F, min = 0x800;
    else if (c >= 0xF0 && c < 0xF5) n = 4, cp = c & 0x07, min = 0x10000;
    else return false;
    if (i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k) {
        const unsigned char d = static_cast<unsigned char>(s[i + k]);
        if ((d & 0xC0) != 0x80) return false;
        cp = (cp << 6) | (d & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) return false;
    i += n;
    return true;
}

}  // namespace

IdCheck normalize_waypoint_id(std::string_view name, bool modify, std::string& id) {
    size_t i = 0;
    while (i < name.size() && is_blank(name[i])) ++i;
    if (i >= name.size()) return IdCheck::Refused;
    bool needs = false;
    std::string out;
    size_t taken = 0;
    while (i < name.size() && !is_blank(name[i]) && taken < kWaypointIdMax) {
        const std::string_view ch = next_char(name, i);
        i += ch.size();
        ++taken;
        const char c = ch[0];
        if (ch.size() == 1 && ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) {
            out += c;
        } else if (ch.size() == 1 && c >= 'a' && c <= 'z') {
            needs = true;
            out += static_cast<char>(c - 'a' + 'A');
        } else {
            needs = true;
            out += '-';
        }
    }
    for (; i < name.size(); ++i)
        if (!is_blank(name[i])) needs = true;
    if (!needs || modify) id = out;
    return needs ? IdCheck::NeedsModify : IdCheck::Ok;
}

std::string normalize_waypoint_comment(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && is_blank(text[i])) ++i;
    std::string out;
    for (size_t taken = 0; i < text.size() && taken < kWaypointCommentMax; ++taken) {
        const std::string_view ch = next_char(text, i);
        i += ch.size();
        const char c = ch[0];
        const bool keep = ch.size() > 1 ? valid_utf8(ch)
                                        : ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                           (c >= '0' && c <= '9') || c == ' ' || c == '-');
        out += keep ? std::string(ch) : std::string("-");
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

namespace {
std::string clean_text(std::string_view text, size_t max) {
    std::string s;
    s.reserve(text.size());
    for (char c : text) s += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? ' ' : c;
    size_t a = 0, b = s.size();
    while (a < b && s[a] == ' ') ++a;
    while (b > a && s[b - 1] == ' ') --b;
    std::string out = utf8_prefix(std::string_view(s).substr(a, b - a), max);
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}
}  // namespace

std::string clean_waypoint_comment(std::string_view text) { return clean_text(text, kWaypointCommentMax); }
std::string clean_waypoint_description(std::string_view text) { return clean_text(text, SIZE_MAX); }

std::string utf8_prefix(std::string_view text, size_t max) {
    size_t i = 0;
    for (size_t n = 0; i < text.size() && n < max; ++n) i += next_char(text, i).size();
    return std::string(text.substr(0, i));
}

size_t utf8_length(std::string_view text) {
    size_t n = 0;
    for (size_t i = 0; i < text.size(); ++n) i += next_char(text, i).size();
    return n;
}

bool valid_utf8(std::string_view bytes) {
    uint32_t cp;
    for (size_t i = 0; i < bytes.size();)
        if (!decode(bytes, i, cp)) return false;
    return true;
}

std::string cp1252_to_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 8);
    for (char ch : bytes) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c >= 0x80 && c < 0xA0)
            append_utf8(out, kCp1252High[c - 0x80] ? kCp1252High[c - 0x80] : '?');
        else
            append_utf8(out, c);
    }
    return out;
}

std::string utf8_to_cp1252(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        uint32_t cp;
        if (!decode(text, i, cp)) {
            // Not UTF-8 after all: the byte stands for itself.
            out += text[i++];
            continue;
        }
        if (cp < 0x80 || (cp >= 0xA0 && cp < 0x100)) {
            out += static_cast<char>(cp);
            continue;
        }
        char c = '?';
        for (int k = 0; k < 32; ++k)
            if (kCp1252High[k] == cp) c = static_cast<char>(0x80 + k);
        out += c;
    }
    return out;
}

std::string file_text_to_utf8(std::string_view bytes) {
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
        bytes.remove_prefix(3);
        // Marked as UTF-8: bad sequences are taken byte by byte as 8-bit.
        if (valid_utf8(bytes)) return std::string(bytes);
    } else if (valid_utf8(bytes)) {
        return std::string(bytes);
    }
    return cp1252_to_utf8(bytes);
}

}  // namespace kestrum
