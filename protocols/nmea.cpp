// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocols/nmea.h"

#include <cstdio>

namespace kestrum {

int hex_digit(int c, bool allowLower) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (allowLower && c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

namespace {

std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

// Two-digit number with blanks allowed around it (times).
bool parse_small(std::string_view s, int& v) {
    s = trim_blanks(s);
    if (s.empty() || s.size() > 2) return false;
    v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    return true;
}
}  // namespace

uint8_t nmea_checksum(std::string_view body) {
    uint8_t sum = 0;
    for (unsigned char c : body) sum ^= c;
    return sum;
}

std::string nmea_complete(std::string_view sentence) {
    std::string_view body = sentence;
    if (!body.empty() && body.front() == '$') body.remove_prefix(1);
    char tail[8];
    std::snprintf(tail, sizeof tail, "*%02X\r\n", nmea_checksum(body));
    std::string out(sentence);
    out += tail;
    return out;
}

int split_nmea_sentence(std::string_view text, std::vector<std::string_view>& fields, int maxFields) {
    fields.clear();
    if (text.empty() || text.front() != '$') return -1;
    const size_t star = text.find('*');
    if (star == std::string_view::npos) return -5;
    if (text.size() < star + 3) return -2;
    const int hi = hex_digit(text[star + 1], true), lo = hex_digit(text[star + 2], true);
    if (hi < 0 || lo < 0) return -2;
    if (text.size() != star + 3) return -3;
    const std::string_view body = text.substr(0, star);
    if (nmea_checksum(body.substr(1)) != hi * 16 + lo) return -4;
    size_t start = 0;
    while (static_cast<int>(fields.size()) < maxFields) {
        const size_t comma = body.find(',', start);
        fields.push_back(body.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return static_cast<int>(fields.size());
}

bool nmea_next_field(std::string_view& rest, std::string_view& field) {
    const size_t comma = rest.find(',');
    if (comma == std::string_view::npos) {
        field = {};
        return false;
    }
    field = rest.substr(0, comma);
    rest.remove_prefix(comma + 1);
    return true;
}

int NmeaCollector::feed(uint8_t b) {
    auto fail = [this](int code) {
        reset();
        return kCodeBase + code;
    };
    switch (state_) {
    case State::WaitDollar:
        if (b == '$') {
            line_.assign(1, '$');
            sum_ = 0;
            state_ = State::Body;
        }
        return kMore;
    case State::Body:
        if (b == '*') {
            state_ = State::Hex1;
            return kMore;
        }
        if (line_.size() >= 82) return fail(1);  // "$" + 81 bytes of body
        line_.push_back(static_cast<char>(b));
        sum_ ^= b;
        return kMore;
    case State::Hex1: {
        const int v = hex_digit(static_cast<char>(b), false);
        if (v < 0) return fail(2);
        received_ = static_cast<uint8_t>(v << 4);
        state_ = State::Hex2;
        return kMore;
    }
    case State::Hex2: {
        const int v = hex_digit(static_cast<char>(b), false);
        if (v < 0) return fail(3);
        received_ |= static_cast<uint8_t>(v);
        state_ = State::Cr;
        return kMore;
    }
    case State::Cr:
        if (b != '\r') return fail(4);
        state_ = State::Lf;
        return kMore;
    case State::Lf:
        if (b != '\n') return fail(6);
        if (received_ != sum_) return fail(5);
        state_ = State::WaitDollar;
        return kComplete;
    }
    return kMore;
}

bool DollarLine::feed(uint8_t b) {
    if (!inLine_) {
        if (b == '$') inLine_ = true, line_ = "$";
        return false;
    }
    if (b == '\r') return false;
    if (b != '\n') {
        if (line_.size() < max_) line_.push_back(static_cast<char>(b));
        return false;
    }
    inLine_ = false;
    return true;
}

bool nmea_parse_int(std::string_view f, int32_t& value) {
    size_t i = 0;
    while (i < f.size() && f[i] == ' ') ++i;
    int64_t v = 0;
    for (; i < f.size() && f[i] >= '0' && f[i] <= '9'; ++i) {
        if (v > 214748364) return false;
        v = v * 10 + (f[i] - '0');
    }
    if (v > 2147483647) return false;
    for (; i < f.size(); ++i)
        if (f[i] != ' ') return false;
    value = static_cast<int32_t>(v);
    return true;
}

bool nmea_parse_date(std::string_view f, int& year, int& month, int& day) {
    if (f.size() != 8 || f[2] != '.' || f[5] != '.') return false;
    for (size_t i : {0u, 1u, 3u, 4u, 6u, 7u})
        if (f[i] < '0' || f[i] > '9') return false;
    day = (f[0] - '0') * 10 + (f[1] - '0');
    month = (f[3] - '0') * 10 + (f[4] - '0');
    const int yy = (f[6] - '0') * 10 + (f[7] - '0');
    if (day < 1 || day > 31 || month < 1 || month > 12) return false;
    if (day == 31 && (month == 4 || month == 6 || month == 9 || month == 11)) return false;
    if (month == 2 && (day > 29 || (day == 29 && yy % 4 != 0))) return false;
    year = 2000 + yy;
    return true;
}

bool nmea_parse_time(std::string_view f, int& h, int& m, int& s) {
    const size_t c1 = f.find(':');
    if (c1 == std::string_view::npos) return false;
    const size_t c2 = f.find(':', c1 + 1);
    if (c2 == std::string_view::npos) return false;
    if (!parse_small(f.substr(0, c1), h) || !parse_small(f.substr(c1 + 1, c2 - c1 - 1), m) ||
        !parse_small(f.substr(c2 + 1), s))
        return false;
    return h < 24 && m < 60 && s < 60;
}

std::string nmea_clean_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        const bool bad = c < 0x20 || c == 0x7F || c == '$' || c == '*' || c == ',' || c == '!' || c == '\\' ||
                         c == '^' || c == '~';
        out.push_back(bad ? ' ' : static_cast<char>(c));
    }
    return out;
}

std::string collapse_blanks(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
        out.push_back(c);
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

}  // namespace kestrum
