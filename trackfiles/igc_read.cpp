// SPDX-License-Identifier: GPL-3.0-or-later
#include "trackfiles/igc_read.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "trackfiles/crc32.h"

namespace kestrum {
namespace {

// Longer lines are cut to this length before they are parsed.
constexpr size_t kMaxLine = 80;
// Semicircles per thousandth of an arc-minute: 2^31 semicircles in 180 degrees, divided by 60 000
// thousandths per degree.
constexpr double kMilliminutesToSemicircles = 198.8410785185;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Reads `n` digits at `pos` (0-based) of `line`; false when any is missing.
bool digits(std::string_view line, size_t pos, size_t n, int32_t& value) {
    // The first test keeps line.size() - pos from wrapping when pos lies beyond the end. value is
    // written only on success, e.g. "0734" with n 4 gives 734.
    if (pos > line.size() || line.size() - pos < n) return false;
    int32_t v = 0;
    for (size_t i = 0; i < n; ++i) {
        const char c = line[pos + i];
        if (!is_digit(c)) return false;
        v = v * 10 + (c - '0');
    }
    value = v;
    return true;
}

// Five columns: "-dddd" or "ddddd".
bool altitude(std::string_view line, size_t pos, int32_t& value) {
    // "-0123" gives -123, and "00161" gives 161.
    if (pos < line.size() && line[pos] == '-') {
        if (!digits(line, pos + 1, 4, value)) return false;
        value = -value;
        return true;
    }
    return digits(line, pos, 5, value);
}

// `m` in thousandths of an arc-minute, or in ten-thousandths when `tenths`.
int32_t milliminutes_to_semicircles(int64_t m, bool tenths) {
    // Rounds half away from zero, so 1 thousandth gives 199 and -1 gives -199. In tenths mode, 10
    // units equal 1 thousandth.
    const double v = static_cast<double>(m) * (tenths ? kMilliminutesToSemicircles / 10 : kMilliminutesToSemicircles);
    return static_cast<int32_t>(v >= 0 ? v + 0.5 : v - 0.5);
}

// HFDTEddmmyy, or the current loggers' HFDTEDATE:ddmmyy[,nn] (nn the flight
// of the day). Trailing blanks are tolerated.
bool parse_date(std::string_view line, uint32_t& base) {
    // The caller has already matched "HFDTE", so skipping 5 characters is in range. For example,
    // "HFDTEDATE:060321,01" leaves "060321,01", which gives day 6, month 3 and year 21. The ",01"
    // is then skipped, leaving nothing, as required.
    std::string_view rest = line.substr(5);
    if (rest.starts_with("DATE:")) {
        rest.remove_prefix(5);
        while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    }
    int32_t day = 0, month = 0, year = 0;
    if (!digits(rest, 0, 2, day) || !digits(rest, 2, 2, month) || !digits(rest, 4, 2, year)) return false;
    rest.remove_prefix(6);
    // A flight number after a comma is accepted only in the DATE: form; after the short form the
    // comma is left over and the line is refused.
    if (line.starts_with("HFDTEDATE:") && !rest.empty() && rest.front() == ',') {
        rest.remove_prefix(1);
        while (!rest.empty() && is_digit(rest.front())) rest.remove_prefix(1);
    }
    while (!rest.empty() && rest.back() == ' ') rest.remove_suffix(1);
    if (!rest.empty() || day < 1 || day > 31 || month < 1 || month > 12) return false;
    // Two-digit years: GarminTime starts at the end of 1989, so 90..99 are
    // the 1990s (files of that time exist) and the rest this century.
    CalendarTime c;
    // Year 21 gives 2021 and year 95 gives 1995.
    c.year = static_cast<uint16_t>(year >= 90 ? 1900 + year : 2000 + year);
    c.month = static_cast<uint16_t>(month);
    c.day = static_cast<uint16_t>(day);
    // base is the value that each B record's time of day in seconds is added to.
    base = calendar_to_garmin_time(c).seconds;
    return true;
}

struct Parser {
    IgcParsed& out;
    bool seenA = false, seenI = false, seenDate = false;
    uint32_t dateBase = 0;
    int tdsFirst = 0, tdsLast = 0;  // 1-based columns, 0 = no TDS
    size_t bLength = 35;            // a whole B record: the fix and every I extension
    int ladColumn = 0, lodColumn = 0;  // one more digit of the minutes, 0 = none
    int64_t base = 0;               // date base, grows at midnight
    int32_t lastTod = -1;           // time of day (s) of the last accepted fix
    uint16_t lastMs = 0;

    // For example, "AABC123" gives manufacturer "ABC" and serial "123". "AABC" alone, or "AABC"
    // followed by a blank, gives serial "000".
    int a_record(std::string_view l) {
        if (seenA) return kIgcMultipleA;
        if (l.size() < 4 || !is_alnum(l[1]) || !is_alnum(l[2]) || !is_alnum(l[3])) return kIgcFormatError;
        out.manufacturer = std::string(l.substr(1, 3));
        if (l.size() == 4 || l[4] == ' ') {
            out.frSerial = "000";
        } else {
            if (l.size() < 7 || !is_alnum(l[4]) || !is_alnum(l[5]) || !is_alnum(l[6])) return kIgcFormatError;
            out.frSerial = std::string(l.substr(4, 3));
        }
        seenA = true;
        return 0;
    }

    // Only the date header is checked; all other H lines are accepted unread.
    int h_record(std::string_view l) {
        if (!l.starts_with("HFDTE")) return 0;
        if (seenDate) return kIgcMultipleDate;
        if (!parse_date(l, dateBase)) return kIgcFormatError;
        seenDate = true;
        base = dateBase;
        return 0;
    }

    // Groups of 7 characters follow the count: first column, last column, code. For example,
    // "I023638FXA3940SIU" gives columns 36–38 FXA and 39–40 SIU, so bLength becomes 40. bLength is
    // never raised past 80, the length lines are cut to.
    int i_record(std::string_view l) {
        if (seenI) return kIgcMultipleI;
        seenI = true;
        int32_t n = 0;
        if (!digits(l, 1, 2, n)) return kIgcFormatError;
        for (int32_t g = 0; g < n; ++g) {
            const size_t pos = 3 + 7 * static_cast<size_t>(g);
            int32_t first = 0, last = 0;
            if (!digits(l, pos, 2, first) || !digits(l, pos + 2, 2, last) || last < first ||
                l.size() < pos + 7)
                return kIgcFormatError;
            const std::string_view code = l.substr(pos + 4, 3);
            bLength = std::max(bLength, std::min(static_cast<size_t>(last), kMaxLine));
            if (code == "TDS") {
                tdsFirst = first;
                tdsLast = last;
            } else if ((code == "LAD" || code == "LOD") && first == last && first >= 36) {
                (code == "LAD" ? ladColumn : lodColumn) = first;
            }
        }
        return 0;
    }

    int b_record(std::string_view l) {
        // Times need the date, so a B record before HFDTE is a format error.
        if (!seenDate) return kIgcFormatError;
        uint16_t ms = 0;
        if (tdsFirst != 0) {
            if (tdsFirst < 36 || static_cast<size_t>(tdsLast) > l.size()) return kIgcFormatError;
            // Digits are weighted 100, 10, 1, then 0, so "45" gives 450 ms and "456" gives 456.
            // Any digit after the third counts for nothing but must still be a digit.
            int weight = 100;
            int sum = 0;
            for (int col = tdsFirst; col <= tdsLast; ++col) {
                const char c = l[static_cast<size_t>(col - 1)];
                if (!is_digit(c)) return kIgcFormatError;
                sum += (c - '0') * weight;
                weight /= 10;
            }
            ms = static_cast<uint16_t>(sum);
        }
        int32_t hh, mm, ss, latDeg, latMin, lonDeg, lonMin, pressure, gnss;
        // The fixed layout is: time at 1–6, latitude degrees and thousandths of minutes at 7–13,
        // N/S at 14, longitude at 15–22, E/W at 23, validity at 24, pressure altitude at 25–29 and
        // GNSS altitude at 30–34.
        if (!digits(l, 1, 2, hh) || !digits(l, 3, 2, mm) || !digits(l, 5, 2, ss) || hh > 23 || mm > 59 ||
            ss > 59)
            return kIgcFormatError;
        // Minutes are read as five digits holding thousandths, e.g. "12954" is 12.954', so 60000
        // is the largest accepted.
        if (!digits(l, 7, 2, latDeg) || !digits(l, 9, 5, latMin) || latDeg > 89 || latMin > 60000)
            return kIgcFormatError;
        if (l.size() < 35 || (l[14] != 'N' && l[14] != 'S')) return kIgcFormatError;
        if (!digits(l, 15, 3, lonDeg) || !digits(l, 18, 5, lonMin) || lonDeg > 179 || lonMin > 60000)
            return kIgcFormatError;
        if (l[23] != 'E' && l[23] != 'W') return kIgcFormatError;
        if (!altitude(l, 25, pressure) || !altitude(l, 30, gnss)) return kIgcFormatError;

        // For example, 50° 12.954' becomes 50 * 60000 + 12954 = 3012954 thousandths.
        int64_t lat = int64_t{latDeg} * 60000 + latMin;
        int64_t lon = int64_t{lonDeg} * 60000 + lonMin;
        // LAD/LOD: a fourth decimal of the minutes; optional, so a missing
        // or non-digit one leaves the thousandths as they are.
        int32_t lad = 0, lod = 0;
        const bool latTenths = ladColumn != 0 && digits(l, static_cast<size_t>(ladColumn - 1), 1, lad);
        const bool lonTenths = lodColumn != 0 && digits(l, static_cast<size_t>(lodColumn - 1), 1, lod);
        if (latTenths) lat = lat * 10 + lad;
        if (lonTenths) lon = lon * 10 + lod;
        if (l[14] == 'S') lat = -lat;
        if (l[23] == 'W') lon = -lon;

        const int32_t tod = hh * 3600 + mm * 60 + ss;
        const bool firstFix = out.points.empty();
        if (!firstFix) {
            if (tod == lastTod && ms == lastMs) return 0;  // logger repeated the fix
            // If this fix is an hour or more earlier in the day than the last one, a day is added.
            // For example, last 86398 (23:59:58) and now 2 give 86398 >= 3602. A smaller step
            // backwards keeps the same day.
            if (lastTod >= tod + 3600) base += 86400;       // midnight crossed
        }
        const int64_t seconds = base + tod;
        // The time must fit the 32-bit GarminTime seconds.
        if (seconds > int64_t{UINT32_MAX}) return kIgcFormatError;

        TrackPoint p;
        p.flags = firstFix ? kSegmentStart : 0;
        // Column 24 is the validity byte; 'V' marks the fix as invalid, but it is still kept.
        if (l[24] == 'V') p.flags |= kFixInvalid;
        p.time = GarminTime{static_cast<uint32_t>(seconds), ms};
        p.latitude = milliminutes_to_semicircles(lat, latTenths);
        p.longitude = milliminutes_to_semicircles(lon, lonTenths);
        p.pressureHeight = pressure;
        // GNSS metres are stored in tenths, like the GPX reader's heights.
        p.gpsHeight = gnss * 10;
        out.points.push_back(p);
        lastTod = tod;
        lastMs = ms;
        return 0;
    }

    int line(std::string_view l) {
        const char kind = l.empty() ? '\0' : l.front();
        if (kind == 'A') return a_record(l);
        if (!seenA) return kIgcMissingA;
        switch (kind) {
            case 'H': return h_record(l);
            case 'I': return i_record(l);
            case 'B': return b_record(l);
            default: return 0;
        }
    }
};

}  // namespace

int igc_parse(std::string_view text, IgcParsed& out, ReadProgress* progress) {
    out = IgcParsed{};
    Parser p{out};
    int lineNo = 0;
    int rc = 0;
    const size_t size = text.size();
    try {
        out.points.reserve(1000);
        while (!text.empty()) {
            // Progress counts the bytes consumed so far. A stop request is returned as
            // kIgcNoPositions.
            if (read_tick(progress, size - text.size())) {
                rc = kIgcNoPositions;
                break;
            }
            const size_t lf = text.find('\n');
            std::string_view l = text.substr(0, lf);
            text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
            ++lineNo;
            // The line ends at the first CR; anything after a CR on the same line is dropped.
            const size_t cr = l.find('\r');
            // No LF and no CR after it: the file ends inside this line (a
            // logger that lost power, a copy cut short). Such a line is read
            // when it is whole and left out when it is not.
            const bool unterminated = lf == std::string_view::npos && cr == std::string_view::npos;
            l = l.substr(0, cr);
            if (l.size() > kMaxLine) l = l.substr(0, kMaxLine);
            // A cut B record shorter than a whole record stops the parse without an error. The
            // positions read so far are kept, and the line number is recorded for
            // igc_incomplete_note.
            if (unterminated && !l.empty() && l.front() == 'B' && p.seenA && l.size() < p.bLength) {
                out.incompleteLine = lineNo;
                break;
            }
            rc = p.line(l);
            // A whole-length B record that does not read is a bad record,
            // not a cut one; any other cut line reads as nonsense.
            if (rc == kIgcFormatError && unterminated && (l.empty() || l.front() != 'B')) {
                out.incompleteLine = lineNo;
                rc = 0;
            }
            if (rc < 0) break;
        }
    } catch (const std::bad_alloc&) {
        rc = kIgcNoMemory;
    }
    if (rc == 0) {
        if (!p.seenA) rc = kIgcNoARecord;
        else if (out.points.empty()) rc = kIgcNoPositions;
    }
    if (rc < 0) {
        out.points = {};
        // Only format errors carry a line number; all other failures set errorLine to 0.
        out.errorLine = rc == kIgcFormatError ? lineNo : 0;
        return rc;
    }
    return static_cast<int>(out.points.size());
}

std::string igc_incomplete_note(int line) {
    // Zero or a negative value means no cut line was found, so there is no note.
    if (line <= 0) return {};
    return "the file ends inside line " + std::to_string(line) + ": that incomplete line is left out";
}

std::string igc_parse_message(int code, int line) {
    switch (code) {
        case kIgcNoMemory: return "Memory allocation error";
        case kIgcMultipleA: return "Multiple A-records";
        case kIgcMissingA: return "Missing A-record";
        case kIgcMultipleDate: return "Multiple HFDTE-records";
        case kIgcMultipleI: return "Multiple I-records";
        case kIgcFormatError: return "Format error on line " + std::to_string(line);
        case kIgcNoPositions: return "No positions found";
        case kIgcNoARecord: return "No A-record found";
        default: return "IGC file error";
    }
}

// Computes a CRC over each signed line, including its LF. Other H and L lines are skipped together
// with any blank line ends after them, and any other record kind fails. At the first line that
// starts with 'G', the security record built from the CRC and the key must follow, with nothing
// after it but CR and LF.
IgcVerifyResult igc_verify(std::string_view text, const IgcSecurityKey& key) {
    uint32_t c = 0xFFFFFFFFu;
    size_t pos = 0;
    const size_t n = text.size();
    while (true) {
        if (pos == n) return IgcVerifyResult::NoSecurityRecord;
        const char kind = text[pos];
        if (kind == 'G') break;
        const size_t lf = text.find('\n', pos);
        // A line before the G record that has no LF cannot be hashed as a whole line, so the check
        // fails.
        if (lf == std::string_view::npos) return IgcVerifyResult::Failed;  // file ends inside a line
        const std::string_view l = text.substr(pos, lf + 1 - pos);
        const bool signedLine = kind == 'A' || kind == 'B' || kind == 'C' || kind == 'I' ||
                                l.starts_with("HF") || l.starts_with("LX");
        if (signedLine) {
            c = crc32_update(c, l);
            pos = lf + 1;
        } else if (kind == 'H' || kind == 'L') {
            pos = lf + 1;
            while (pos < n && (text[pos] == '\r' || text[pos] == '\n')) ++pos;
        } else {
            return IgcVerifyResult::Failed;
        }
    }
    const std::string expected = igc_security_record(c, key);
    // Skips the 'G' itself.
    std::string_view g = text.substr(pos + 1);
    if (!g.starts_with(expected)) return IgcVerifyResult::Failed;
    g.remove_prefix(expected.size());
    while (!g.empty() && (g.front() == '\r' || g.front() == '\n')) g.remove_prefix(1);
    // Any further text, such as a second G line, fails the check.
    return g.empty() ? IgcVerifyResult::Passed : IgcVerifyResult::Failed;
}

const char* igc_verify_message(IgcVerifyResult r) {
    switch (r) {
        case IgcVerifyResult::Passed: return "Security check PASSED";
        case IgcVerifyResult::NoSecurityRecord: return "No security record";
        // Failed reaches the shared return below.
        case IgcVerifyResult::Failed: break;
    }
    return "Security check FAILED";
}

}  // namespace kestrum
