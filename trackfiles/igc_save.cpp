// SPDX-License-Identifier: GPL-3.0-or-later
#include "trackfiles/igc_save.h"

#include <algorithm>
#include <climits>
#include <cstdio>

#include "trackfiles/igc_write.h"
#include "trackfiles/write_file.h"

namespace kestrum {
namespace {

// Letters and digits of plain ASCII only. It does not depend on the locale, so a byte of 0x80 or
// more is never taken as a letter.
bool is_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::string_view trim(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

// Longest path the file system takes.
constexpr size_t kMaxPath = PATH_MAX - 1;

}  // namespace

// Leading and trailing spaces are ignored. Only ASCII digits are accepted, so a sign is refused.
// For "  07 " the result is 7.
const char* igc_check_flight_number(std::string_view text, int& flight) {
    text = trim(text);
    if (text.empty()) return "Missing flight number";
    int v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return "Bad flight number input";
        // Digits stop adding once the value passes the maximum, so a long input cannot overflow.
        // For "1234" the steps are 1, 12, 123, and the value then stays at 123, which the range
        // check refuses.
        if (v <= kIgcMaxFlightNumber) v = v * 10 + (c - '0');
    }
    if (v < 1 || v > kIgcMaxFlightNumber) return "Flight number out of range";
    flight = v;
    return nullptr;
}

const char* igc_check_fr_serial(std::string_view text) {
    if (text.empty()) return "Missing FR serial number";
    if (text.size() < 3) return "FR serial number string too short";
    for (char c : text)
        if (!is_alnum(c)) return "FR serial number not alpha-numeric";
    return nullptr;
}

// Negative values give '0' and values above 35 all give 'Z'. Day 30 gives 'A' + 20 = 'U'.
char igc_name_char(int value) {
    if (value < 0) value = 0;
    if (value < 10) return static_cast<char>('0' + value);
    return static_cast<char>('A' + std::min(value - 10, 25));
}

// Characters other than letters and digits are dropped, not replaced, so "A-B" becomes "AB".
std::string igc_name_code(std::string_view code, std::string_view fallback) {
    std::string out;
    for (char c : code)
        if (is_alnum(c)) out += c;
    return out.empty() ? std::string(fallback) : out;
}

std::string igc_long_file_name(const CalendarTime& d, std::string_view maker, std::string_view serial, int flight) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%d-%02d-%02d-", d.year, d.month, d.day);
    char tail[16];
    // %02d keeps every flight number from 1 to 35 at two digits, so all long names for one date,
    // maker and serial have the same length.
    std::snprintf(tail, sizeof tail, "-%02d.igc", flight);
    return buf + igc_name_code(maker, "xxx") + "-" + igc_name_code(serial) + tail;
}

// For 2023-11-30, serial "ABC" and flight 12, the name is "3BUXABCC.igc". Only the last digit of
// the year is kept.
std::string igc_short_file_name(const CalendarTime& d, std::string_view serial, int flight) {
    std::string s;
    s += static_cast<char>('0' + d.year % 10);
    s += igc_name_char(d.month);
    s += igc_name_char(d.day);
    s += 'X';
    s += igc_name_code(serial);
    s += igc_name_char(flight);
    return s + ".igc";
}

// Only the first line is read, cut at LF and then at CR. For "AXKMABC ..." the maker is "XKM" and
// the serial is "ABC". "AXKM" alone, or "AXKM" followed by a space, gives serial "000". "AXKMAB"
// is refused because a serial must have three characters.
bool igc_a_record_codes(std::string_view text, std::string& maker, std::string& serial) {
    std::string_view l = text.substr(0, text.find('\n'));
    l = l.substr(0, l.find('\r'));
    if (l.size() < 4 || l[0] != 'A' || !is_alnum(l[1]) || !is_alnum(l[2]) || !is_alnum(l[3])) return false;
    if (l.size() == 4 || l[4] == ' ') {
        serial = "000";
    } else {
        if (l.size() < 7 || !is_alnum(l[4]) || !is_alnum(l[5]) || !is_alnum(l[6])) return false;
        serial = std::string(l.substr(4, 3));
    }
    maker = std::string(l.substr(1, 3));
    return true;
}

// `result` is reset first, so every return leaves only what this call set. The caller must pass a
// non-null `req.log`.
int igc_auto_save(const IgcAutoSaveRequest& req, IgcAutoSaveResult& result) {
    namespace fs = std::filesystem;
    result = IgcAutoSaveResult{};
    const TrackLog& log = *req.log;
    std::string data;
    CalendarTime date;
    std::string maker, serial;
    // The raw file is written byte for byte. Only its A record's serial goes into the name, and
    // the maker part is always "xxx".
    if (req.useRawLog) {
        if (log.rawIgcLog.empty()) {
            result.message = "No log stored";
            return -1;
        }
        data = log.rawIgcLog.text;
        date = garmin_time_to_calendar(GarminTime{log.rawIgcLog.firstFixTime, 0});
        std::string m;
        if (!igc_a_record_codes(data, m, serial)) serial = "000";
        maker = "xxx";
    } else {
        if (log.empty()) {
            result.message = "No positions";
            return -1;
        }
        IgcEncodeRequest enc;
        enc.points = log.points;
        enc.sourceFlag = log.sourceFlag;
        enc.pilot = req.pilot;
        enc.gliderId = req.gliderId;
        enc.instrumentText = log.productText;
        enc.frSerial = "000";
        enc.downloadTime = log.downloadTime;
        enc.securityWanted = true;
        enc.taskWanted = true;
        enc.task = log.task ? &*log.task : nullptr;
        enc.key = req.key;
        enc.versionNumber = req.versionNumber;
        IgcEncoded out;
        // The log is not empty here, so a result below 1 can only come from the memory or size
        // failure of igc_encode.
        if (igc_encode(enc, out) < 1) {
            result.message = "Memory allocation error";
            return -1;
        }
        data = std::move(out.text);
        date = garmin_time_to_calendar(log.points.front().time);
        maker = "xkm";
        serial = "000";
        result.positions = log.count();
    }

    const std::string target = req.target.string();
    // Only a trailing '/' marks a folder. Any other target is used as the exact file path, and the
    // flight number is then ignored.
    const bool folder = !target.empty() && target.back() == '/';
    auto path_for = [&](int flight) {
        return folder ? fs::path(target + igc_long_file_name(date, maker, serial, flight)) : req.target;
    };
    // Checking flight 1 is enough because every flight number gives a name of the same length.
    if (path_for(1).string().size() > kMaxPath) {
        result.message = "Too long file name";
        return -1;
    }
    std::string sysError;
    // Overwrite mode never searches for a free number. It always replaces the flight-1 name in a
    // folder, or the given file.
    if (req.overwrite) {
        const fs::path p = path_for(1);
        const int rc = write_file_atomic(p, data, WriteMode::Replace, &sysError);
        if (rc != kWriteOk) {
            result.message = (rc == kWriteError ? "File write error: " : "File open error: ") + sysError;
            return -1;
        }
        result.path = p;
        return 0;
    }
    // A file target gets one attempt. A folder target tries 1 to 35 in order. Only kWriteExists
    // moves on to the next number, and any other failure ends the save with the system's error
    // text.
    for (int flight = 1; flight <= (folder ? kIgcMaxFlightNumber : 1); ++flight) {
        const fs::path p = path_for(flight);
        const int rc = write_file_atomic(p, data, WriteMode::CreateNew, &sysError);
        if (rc == kWriteOk) {
            result.path = p;
            return 0;
        }
        if (rc != kWriteExists) {
            result.message = (rc == kWriteError ? "File write error: " : "File open error: ") + sysError;
            return -1;
        }
    }
    // A file name (not a folder) that is taken: say so, and (after a blank
    // line, so that a long path never cuts it off) which file and what to do.
    result.message = folder ? "No free flight number available"
                            : "File already exists:\n\n" + req.target.string() +
                                  " (add /OVERWRITE to replace it, or give another name)";
    return -1;
}

}  // namespace kestrum
