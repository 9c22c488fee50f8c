// SPDX-License-Identifier: GPL-3.0-or-later
#include "trackfiles/track_text.h"

#include <algorithm>

#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace kestrum {

bool LineCursor::next(std::string_view& line) {
    if (rest.empty()) return false;
    if (read_tick(progress, size - rest.size())) {
        rest = {};
        return false;
    }
    size_t end = 0;
    while (end < rest.size() && rest[end] != '\n' && !(crAlone && rest[end] == '\r')) ++end;
    line = rest.substr(0, end);
    size_t skip = end;
    ended = end < rest.size();
    if (ended) {
        skip = end + 1;
        if (rest[end] == '\r' && skip < rest.size() && rest[skip] == '\n') ++skip;
    }
    if (!crAlone && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    rest.remove_prefix(skip);
    ++number;
    return true;
}

bool line_cut(const LineCursor& lines, std::string_view line, std::string_view previous, char sep) {
    if (lines.ended || previous.empty()) return false;
    return std::count(line.begin(), line.end(), sep) < std::count(previous.begin(), previous.end(), sep);
}

std::string cut_line_note(int line) {
    return "line " + std::to_string(line) + " is cut off: the file ends inside it, so it was left out";
}

bool fields_cut(size_t count, std::string_view last, size_t previousCount, std::string_view previousAtLast,
                bool digits) {
    if (previousCount == 0) return false;
    if (count < previousCount) return true;
    last = trim_blanks(last);
    previousAtLast = trim_blanks(previousAtLast);
    if (last.empty()) return !previousAtLast.empty();
    if (!digits) return false;
    double a, b;
    if (!parse_decimal_text(last, a) || !parse_decimal_text(previousAtLast, b)) return false;
    auto count_digits = [](std::string_view s) { return std::count_if(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }); };
    return count_digits(last) < count_digits(previousAtLast);
}

std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

namespace {
bool is_digit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

bool parse_decimal_text(std::string_view s, double& value) {
    s = trim_blanks(s);
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    // Only plain decimal notation: from_chars would also take exponents,
    // "inf" and "nan", none of which a track file has.
    size_t digits = 0, dots = 0;
    for (char c : s) {
        if (is_digit(c)) ++digits;
        else if (c == '.' && dots == 0) ++dots;
        else return false;
    }
    if (digits == 0) return false;
    double v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::fixed);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size() || !std::isfinite(v)) return false;
    value = negative ? -v : v;
    return true;
}

bool parse_integer_text(std::string_view s, int64_t& value) {
    s = trim_blanks(s);
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty() || !is_digit(s.front())) return false;
    uint64_t v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size() || v > uint64_t{INT64_MAX}) return false;
    value = negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
    return true;
}

bool calendar_seconds(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute, int64_t second,
                      uint32_t& seconds) {
    // GarminTime's calendar (its simple leap rule, its u32 count shifted to
    // 1989-01-01) holds up to 2099, as the ISO time reader says; a later year
    // came back as a date in 1989 and failed the file written from it.
    if (year < 1989 || year > 2099 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 ||
        hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59)
        return false;
    static constexpr int kDays[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    if (day > kDays[month] + (month == 2 && leap ? 1 : 0)) return false;
    // Days since 1970-01-01 (proleptic Gregorian), then shifted to the
    // GarminTime epoch 1989-12-31, 631065600 s after the Unix epoch.
    const int64_t y = month <= 2 ? year - 1 : year;
    const int64_t era = y / 400;
    const int64_t yoe = y - era * 400;
    const int64_t mp = (month + 9) % 12;
    const int64_t doy = (153 * mp + 2) / 5 + day - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const int64_t days = era * 146097 + doe - 719468;
    const int64_t t = days * 86400 + hour * 3600 + minute * 60 + second - 631065600;
    if (t < 0 || t > int64_t{UINT32_MAX}) return false;
    seconds = static_cast<uint32_t>(t);
    return true;
}

void append_fmt(std::string& out, const char* fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n < 0) return;
    if (static_cast<size_t>(n) < sizeof buf) {
        out.append(buf, static_cast<size_t>(n));
        return;
    }
    std::string big(static_cast<size_t>(n) + 1, '\0');
    va_start(ap, fmt);
    std::vsnprintf(big.data(), big.size(), fmt, ap);
    va_end(ap);
    out.append(big.data(), static_cast<size_t>(n));
}

}  // namespace kestrum
