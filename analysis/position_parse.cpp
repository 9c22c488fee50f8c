// SPDX-License-Identifier: GPL-3.0-or-later
// Parsers for position text typed by the user or read from files. They
// return codes only; the dialogs and readers word the messages.
#include <cctype>
#include <cstdint>

#include "analysis/geodesy.h"

namespace kestrum {

namespace {

// A bounded cursor over the text: every read checks what is left.
struct Cursor {
    std::string_view s;
    size_t i = 0;
    bool end() const { return i >= s.size(); }
    char peek() const { return end() ? '\0' : s[i]; }
    bool digit() const { return !end() && std::isdigit(static_cast<unsigned char>(s[i])); }
    bool blank() const { return !end() && (s[i] == ' ' || s[i] == '\t'); }
    void skip_blanks() {
        while (blank()) ++i;
    }
    bool only_blanks_left() {
        skip_blanks();
        return end();
    }
    bool take(char c) {
        if (peek() != c) return false;
        ++i;
        return true;
    }
    bool take_point() { return take('.') || take(','); }
    // Whole number; false when no digit or the value reaches `limit`.
    bool whole(uint64_t limit, uint64_t& v) {
        if (!digit()) return false;
        v = 0;
        while (digit()) {
            v = v * 10 + static_cast<uint64_t>(s[i++] - '0');
            if (v >= limit) return false;
        }
        return true;
    }
    // Digits after a decimal point, accumulated with factors 0.1, 0.01, ...
    double fraction() {
        double f = 0, scale = 0.1;
        while (digit()) {
            f += (s[i++] - '0') * scale;
            scale *= 0.1;
        }
        return f;
    }
};

// +1 north/east, -1 south/west, 0 not a sign of this axis.
int sign_char(char c, int axis) {
    switch (c) {
    case '+': return 1;
    case '-': return -1;
    case 'N': case 'n': return axis == 1 ? 1 : 0;
    case 'S': case 's': return axis == 1 ? -1 : 0;
    case 'E': case 'e': return axis == 1 ? 0 : 1;
    case 'W': case 'w': return axis == 1 ? 0 : -1;
    default: return 0;
    }
}

int hemisphere_letter(char c, int axis) {
    return (c == '+' || c == '-') ? 0 : sign_char(c, axis);
}

uint64_t degree_limit(int axis) { return axis == 1 ? 90 : 180; }

}  // namespace

int parse_latlon(std::string_view text, int axis, double& radians) {
    Cursor c{text};
    c.skip_blanks();
    int sign = 1;
    if (const int sg = sign_char(c.peek(), axis); sg != 0) {
        sign = sg;
        ++c.i;
        c.skip_blanks();
    }
    uint64_t deg = 0, min = 0, sec = 0;
    if (!c.whole(degree_limit(axis), deg)) return -1;
    double value = static_cast<double>(deg);
    if (c.take_point()) {
        value += c.fraction();
        if (!c.only_blanks_left()) return -1;
    } else if (!c.only_blanks_left()) {
        if (!c.whole(60, min)) return -1;
        value += min / 60.0;
        if (c.take_point()) {
            value += c.fraction() / 60.0;
            if (!c.only_blanks_left()) return -1;
        } else if (!c.only_blanks_left()) {
            if (!c.whole(60, sec)) return -1;
            double s = static_cast<double>(sec);
            if (c.take_point()) s += c.fraction();
            if (!c.only_blanks_left()) return -1;
            value += s / 3600.0;
        }
    }
    radians = sign * value * kDegreesToRadians;
    return 0;
}

int parse_utm_zone(std::string_view text, int32_t& zone, char& letter) {
    Cursor c{text};
    c.skip_blanks();
    uint64_t z = 0;
    if (!c.digit()) return -2;
    while (c.digit()) {
        z = z * 10 + static_cast<uint64_t>(c.s[c.i++] - '0');
        if (z > 60) return -1;
    }
    if (z == 0) return -2;
    c.skip_blanks();
    const char l = static_cast<char>(std::toupper(static_cast<unsigned char>(c.peek())));
    if (l < 'B' || l > 'X' || l == 'I' || l == 'O') return -3;
    ++c.i;
    if (!c.only_blanks_left()) return -4;
    zone = static_cast<int32_t>(z);
    letter = l;
    return 0;
}

int parse_decimal(std::string_view text, double& value) {
    Cursor c{text};
    c.skip_blanks();
    double sign = 1;
    if (c.take('-')) sign = -1;
    else c.take('+');
    if (!c.digit()) return -1;
    uint64_t whole = 0;
    while (c.digit()) {
        whole = whole * 10 + static_cast<uint64_t>(c.s[c.i++] - '0');
        if (whole > 0xFFFFFFFFu) return -2;
    }
    double v = static_cast<double>(whole);
    if (c.take_point()) v += c.fraction();
    if (!c.only_blanks_left()) return -4;
    value = sign * v;
    return 0;
}

namespace {

// "DDDMM.mmmm": integer part below `limit`, "." required.
bool nmea_minutes(Cursor& c, uint64_t limit, double& degrees) {
    c.skip_blanks();
    uint64_t v = 0;
    if (!c.whole(limit, v) || !c.take('.')) return false;
    const double minutes = static_cast<double>(v % 100) + c.fraction();
    degrees = static_cast<double>(v / 100) + minutes / 60.0;
    return true;
}

}  // namespace

int parse_nmea_minutes_hemisphere(std::string_view text, int axis, double& radians) {
    Cursor c{text};
    double deg = 0;
    if (!nmea_minutes(c, axis == 1 ? 9000 : 18000, deg)) return -1;
    const int sign = hemisphere_letter(c.peek(), axis);
    if (sign == 0) return -1;
    ++c.i;
    if (!c.only_blanks_left()) return -1;
    radians = sign * deg * kDegreesToRadians;
    return 0;
}

int parse_nmea_minutes(std::string_view text, double& radians) {
    Cursor c{text};
    double deg = 0;
    if (!nmea_minutes(c, 18000, deg) || !c.only_blanks_left()) return -1;
    radians = deg * kDegreesToRadians;
    return 0;
}

int parse_nmea_time(std::string_view text, uint32_t& secondsOfDay, double& fraction) {
    Cursor c{text};
    c.skip_blanks();
    const size_t start = c.i;
    uint64_t v = 0;
    if (!c.whole(1000000, v) || c.i - start != 6 || v > 235959) return -1;
    double f = 0;
    if (c.take('.')) f = c.fraction();
    if (!c.only_blanks_left()) return -1;
    secondsOfDay = static_cast<uint32_t>(v / 10000 * 3600 + v / 100 % 100 * 60 + v % 100);
    fraction = f;
    return 0;
}

size_t parse_hemisphere_degrees(std::string_view text, int axis, double& radians) {
    Cursor c{text};
    c.skip_blanks();
    const int sign = hemisphere_letter(c.peek(), axis);
    if (sign == 0) return 0;
    ++c.i;
    c.skip_blanks();
    uint64_t field = 0;
    if (!c.whole(degree_limit(axis), field)) return 0;
    double value = static_cast<double>(field);
    double scale = 1;  // degrees per unit of the field just read
    for (int extra = 0; extra < 2; ++extra) {
        // A blank-separated minutes or seconds field follows, or we stop.
        Cursor look = c;
        look.skip_blanks();
        if (look.i == c.i || !look.digit()) break;
        c = look;
        if (!c.whole(60, field)) return 0;
        scale /= 60;
        value += field * scale;
    }
    if (c.take_point()) value += c.fraction() * scale;
    radians = sign * value * kDegreesToRadians;
    return c.i;
}

}  // namespace kestrum
