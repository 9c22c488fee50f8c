// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Reading IGC flight-recorder files into track points, and checking the
// security record of the files Kestrum wrote.
//
// Only A (logger), HFDTE (date), I (extensions: TDS decimal seconds, LAD/LOD
// fourth decimal of the minutes) and B (fixes) are read; the A record must be the first line. Lines are cut
// at the first CR and at 80 characters; the last line needs no line end.
// A file that ends inside a line (no LF or CR after it) keeps every whole
// record: a last B record shorter than the fix and the I record's
// extensions, or another last line that does not read as its record, is
// left out and `incompleteLine` names it.
//
//   B HHMMSS DDMMmmmN DDDMMmmmE V PPPPP GGGGG ...
//   columns 2-7 time, 8-15 latitude, 16-24 longitude, 25 validity,
//   26-30 pressure altitude m, 31-35 GNSS altitude m (leading '-' allowed)
//
// Fixes repeating the previous fix's time (to the millisecond) are dropped;
// a step back of an hour or more is a crossing of midnight.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/read_progress.h"
#include "core/records.h"
#include "trackfiles/igc_security.h"

namespace kestrum {

enum IgcParseError : int {
    kIgcNoMemory = -1,         // "Memory allocation error"
    kIgcMultipleA = -2,        // "Multiple A-records"
    kIgcMissingA = -3,         // "Missing A-record"
    kIgcMultipleDate = -4,     // "Multiple HFDTE-records"
    kIgcMultipleI = -5,        // "Multiple I-records"
    kIgcFormatError = -6,      // "Format error on line %d"
    kIgcNoPositions = -7,      // "No positions found"
    kIgcNoARecord = -8,        // "No A-record found"
};

struct IgcParsed {
    std::vector<TrackPoint> points;
    std::string manufacturer;  // 3 letters/digits of the A record
    std::string frSerial;      // 3 letters/digits, "000" when the A record has none
    int errorLine = 0;         // line of a format error, counting from 1
    int incompleteLine = 0;    // the last line, cut short and left out (0: none)
};

// Returns the number of positions (> 0) or an IgcParseError. On failure
// `out.points` is empty.
// `progress` (optional) hears the bytes parsed every few thousand lines;
// told to stop, the parse ends with kIgcNoPositions.
int igc_parse(std::string_view text, IgcParsed& out, ReadProgress* progress = nullptr);

// What the status adds when the last line was cut short ("" for 0).
std::string igc_incomplete_note(int line);

// The user's text for a parse failure.
std::string igc_parse_message(int code, int line);

enum class IgcVerifyResult {
    Passed,            // "Security check PASSED"
    Failed,            // "Security check FAILED"
    NoSecurityRecord,  // "No security record"
};

// Recomputes the security record over the A, B, C, I, HF and LX lines (other
// H and L lines are comments and may be added freely) and compares it with
// the G line, which must be the last line.
IgcVerifyResult igc_verify(std::string_view text, const IgcSecurityKey& key = kDefaultIgcSecurityKey);
const char* igc_verify_message(IgcVerifyResult r);

}  // namespace kestrum
