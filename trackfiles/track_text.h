// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the track file readers and writers other than IGC share: the result
// of a read, bounded line and field cursors over the whole file text, the
// number parsers they agree on, and printf-style appending to an output
// text.
//
// Readers take the whole file as a string_view and never look past it; a
// NUL byte inside the text is an ordinary (bad) character. They return the
// number of positions, 0 with an empty message when the file simply holds
// none, or -1 with the user's text in `message` (the caller adds the
// caption of its operation).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/read_progress.h"
#include "core/records.h"

namespace kestrum {

struct TrackFileRead {
    std::vector<TrackPoint> points;
    int signature = 0;             // 2 when a KML hash matched, else 0
    uint32_t timeValid = 0;        // 1: times are known to be UTC
    uint32_t pressurePresent = 0;  // 1: pressureHeight holds data
    std::string message;           // why the read failed
    std::string note;              // on success: what was left out, for the status
};

// Degrees <-> semicircles through radians, as every text format does it.
constexpr double kRadiansToDegrees = 57.29577951308;
constexpr double kDegreesToRadiansText = 0.01745329251994;
inline double semicircles_to_degrees_text(int32_t s) {
    return semicircles_to_radians(s, 0).lat * kRadiansToDegrees;
}

// Lines ended by LF, CR LF or (with `crAlone`) a lone CR. The last line
// needs no end. `number` counts from 1.
struct LineCursor {
    std::string_view rest;
    bool crAlone = false;
    int number = 0;
    bool ended = true;  // the line last returned had its line end (false: the file stops inside it)
    // With `progress` watching (see watch), next() reports the bytes read
    // so far and, once told to stop, ends the lines.
    ReadProgress* progress = nullptr;
    size_t size = 0;
    bool next(std::string_view& line);
    void watch(ReadProgress* p) {
        progress = p;
        size = rest.size();
    }
};

// A last line without its line end that has fewer fields (`sep`) than the
// line before it was cut (a copy or download that stopped): its last field
// is not a value. The note a reader gives when it leaves such a line out
// ("line 9 is cut off: ...").
bool line_cut(const LineCursor& lines, std::string_view line, std::string_view previous, char sep);
std::string cut_line_note(int line);

// The same judgement from fields already split: the last line (no line
// end) has `count` fields and `last` is its last one; the record before it
// had `previousCount` and `previousAtLast` in that place (count 0: there
// was none). Cut when it has fewer fields, when its last field is empty
// where the line before had a value, or, with `digits` (consecutive track
// fixes, whose numbers keep their width), when both are numbers and the
// last has fewer digits ("12" of "1234").
bool fields_cut(size_t count, std::string_view last, size_t previousCount, std::string_view previousAtLast,
                bool digits);

// Blanks and tabs off both ends.
std::string_view trim_blanks(std::string_view s);

// "[+-]digits[.digits]" or "[+-].digits" with blanks around allowed; no
// exponent, no "inf"/"nan". Returns false for anything else.
bool parse_decimal_text(std::string_view s, double& value);
// "[+-]digits" with blanks around allowed, within int64.
bool parse_integer_text(std::string_view s, int64_t& value);

// GarminTime seconds of a UTC calendar time given as plain numbers, or
// false when a field is out of range or the time lies outside what
// GarminTime can show as a date (1989-12-31 to 2099-12-31).
bool calendar_seconds(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute, int64_t second,
                      uint32_t& seconds);

// printf into the end of `out`.
void append_fmt(std::string& out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

}  // namespace kestrum
