// SPDX-License-Identifier: GPL-3.0-or-later
#include "competition/station.h"

#include <cstdio>

#include "core/records.h"

namespace kestrum {

namespace {

// Upper bound on how many consecutive seconds free_competition_stem tries: with 3600 tries, k runs
// from 0 to 3599, so the saved time can move on by at most 3599 seconds.
constexpr int64_t kMaxStemTries = 3600;  // seconds the time of saving may move on

// Offset subtracted from Unix seconds to get GarminTime seconds; parse_competition_time relies on
// it to turn a calendar time into the value the time window compares.
constexpr int64_t kGarminEpochUnix = 631065600;  // 1989-12-31 00:00:00 UTC

// Cursor over one text: `i` only moves forward, and each helper either consumes what it matched or
// leaves `i` where it failed, so parse_competition_time can chain the helpers with && and stop at
// the first miss.
struct Scanner {
    std::string_view s;
    size_t i = 0;
    void blanks() {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    }
    // 1..maxDigits digits.
    bool number(int maxDigits, int64_t& out) {
        // Digits are read at most maxDigits at a time, so with maxDigits 4 the value stays small
        // and no overflow check is needed.
        out = 0;
        int n = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9' && n < maxDigits) {
            out = out * 10 + (s[i++] - '0');
            ++n;
        }
        // A digit right after the limit fails the field instead of starting the next one:
        // "20231-01-01" read with maxDigits 4 takes 2023, sees '1' and returns false, so a
        // five-digit year is rejected rather than split.
        return n > 0 && !(i < s.size() && s[i] >= '0' && s[i] <= '9');
    }
    bool expect(char c) {
        if (i < s.size() && s[i] == c) {
            ++i;
            return true;
        }
        return false;
    }
};

}  // namespace

// Steps run in a fixed order: blanks, date, blanks, time, blanks, end of text, then the range
// checks, then conversion. Each field must match exactly, so "2024-1-5 7:03:09" is accepted (one
// digit is enough) but "2024/01/05" fails at the first expect.
int parse_competition_time(std::string_view text, uint32_t& garminSeconds) {
    Scanner sc{text};
    sc.blanks();
    // A text that is empty or only spaces and tabs means "no limit" and sets 0 without reading any
    // field.
    if (sc.i == text.size()) {
        garminSeconds = 0;
        return 0;
    }
    int64_t y, mo, d, h, mi, se;
    if (!sc.number(4, y) || !sc.expect('-') || !sc.number(2, mo) || !sc.expect('-') || !sc.number(2, d)) return -1;
    sc.blanks();
    if (!sc.number(2, h) || !sc.expect(':') || !sc.number(2, mi) || !sc.expect(':') || !sc.number(2, se)) return -1;
    sc.blanks();
    // Anything left after the trailing blanks, such as a fractional second, rejects the whole
    // text.
    if (sc.i != text.size()) return -1;
    if (y >= 3000 || mo < 1 || mo > 12 || d < 1 || d > 31 || h >= 24 || mi >= 60 || se >= 60) return -1;
    const int64_t unix = days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60 + se;
    const int64_t g = unix - kGarminEpochUnix;
    // 0 means "no limit": the epoch itself cannot be a window edge.
    if (g <= 0 || g > 0xFFFFFFFELL) return -1;
    garminSeconds = static_cast<uint32_t>(g);
    return 0;
}

// Writes two blanks between the date and the time. parse_competition_time skips any run of blanks
// there, so the text it produces parses back to the same seconds.
std::string format_competition_time(uint32_t garminSeconds, std::string_view none) {
    if (garminSeconds == 0) return std::string(none);
    const CalendarTime c = garmin_time_to_calendar(GarminTime{garminSeconds, 0});
    char buf[48];
    std::snprintf(buf, sizeof buf, "%d-%02d-%02d  %02d:%02d:%02d", c.year, c.month, c.day, c.hour, c.minute, c.second);
    return buf;
}

// A point is checked for a bad timestamp before the window is applied, so a point that is both out
// of the window and stamped 0 counts only toward badTimestamp. Kept points keep their input order,
// and the reserve covers the case where none is dropped.
CompetitionPoints competition_points(std::span<const TrackPoint> points, uint32_t windowStart, uint32_t windowStop) {
    CompetitionPoints r;
    r.points.reserve(points.size());
    for (const TrackPoint& p : points) {
        const uint32_t t = p.time.seconds;
        if (t == 0 || t == 0x7FFFFFFFu || t == 0xFFFFFFFFu) {
            r.badTimestamp = true;
            continue;
        }
        if (!in_competition_window(t, windowStart, windowStop)) {
            r.timeFiltered = true;
            continue;
        }
        r.points.push_back(p);
    }
    return r;
}

// The reason lines are joined with CR LF. Both can appear, first the bad-timestamp line and then
// the time-filtering line, and with neither flag set only the first sentence remains.
std::string no_positions_message(const CompetitionPoints& r) {
    std::string m = "No positions found";
    if (r.badTimestamp) m += "\r\nSome removed due to bad timestamp";
    if (r.timeFiltered) m += "\r\nSome removed due to time filtering";
    return m;
}

// The comment joins the name and the decimal ID with one space, for example "COMPID 12". The
// position comes from encode_pilot_id_position, so decode_pilot_id_position can read the ID back
// from the latitude and longitude.
Waypoint pilot_id_waypoint(const char* name, int32_t id, uint32_t now) {
    const PilotIdPosition p = encode_pilot_id_position(id);
    Waypoint w;
    w.id = name;
    w.comment = std::string(name) + " " + std::to_string(id);
    w.latitude = p.latitude;
    w.longitude = p.longitude;
    w.time = now;
    return w;
}

void take_pilot_id_waypoint(std::string_view name, int32_t latitude, int32_t longitude, bool special,
                            int32_t& compId, int32_t& civlId) {
    if (special) {
        // With the special flag, the name must be '-' followed by one to nine characters, so at
        // most nine digits reach `v` and the int64 cannot overflow. For example, "-0042" sets
        // compId to 42. civlId is never changed on this path.
        if (name.size() < 2 || name[0] != '-' || name.size() > 10) return;
        int64_t v = 0;
        for (size_t i = 1; i < name.size(); ++i) {
            if (name[i] < '0' || name[i] > '9') return;
            v = v * 10 + (name[i] - '0');
        }
        // A nine-digit value above the int32 range is dropped silently and compId keeps its old
        // value.
        if (v <= 0x7FFFFFFF) compId = static_cast<int32_t>(v);
        return;
    }
    // substr clamps to the name's length, so a short name such as "CIV" just fails the comparison.
    // Any suffix is allowed, for example "COMPID7".
    const bool civl = name.substr(0, 6) == "CIVLID";
    const bool comp = name.substr(0, 6) == "COMPID";
    if (!civl && !comp) return;
    const int32_t id = decode_pilot_id_position(latitude, longitude);
    // A position that carries no ID decodes to -1 and leaves both IDs as they were.
    if (id < 0) return;
    (civl ? civlId : compId) = id;
}

int find_pilot_by_comp_id(const PilotList& list, int32_t compId) {
    // A negative ID is refused before the scan because entries hold -1 when their ID is unknown;
    // without this check, looking up -1 would return the first pilot with no ID.
    if (compId < 0) return -1;
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].compId == compId) return static_cast<int>(i);
    return -1;
}

int find_pilot_by_civl_id(const PilotList& list, int32_t civlId) {
    if (civlId < 0) return -1;
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].civlId == civlId) return static_cast<int>(i);
    return -1;
}

// The CIVL ID is tried only when the competition ID finds no entry, including when compId is set
// but absent from the list. A comp match wins even if its CIVL ID differs from the one given.
int find_pilot(const PilotList& list, int32_t compId, int32_t civlId) {
    const int byComp = find_pilot_by_comp_id(list, compId);
    return byComp >= 0 ? byComp : find_pilot_by_civl_id(list, civlId);
}

// The name is always replaced, cut to kCurrentPilotNameMax bytes, while each ID is filled only
// where it was negative. A known ID is never overwritten, even when it differs from the matched
// entry.
int complete_pilot(const PilotList& list, int32_t& compId, int32_t& civlId, std::string& name) {
    const int known = find_pilot(list, compId, civlId);
    if (known < 0) return -1;
    const PilotEntry& p = list[static_cast<size_t>(known)];
    name = p.name.substr(0, kCurrentPilotNameMax);
    if (compId < 0) compId = p.compId;
    if (civlId < 0) civlId = p.civlId;
    return known;
}

// Only spaces are trimmed, not tabs. For example, "  " gives -1, " 12 " gives 12, "12a" gives -2,
// and "2147483648" gives -2 at the last digit.
int32_t parse_id_field(std::string_view text) {
    size_t a = 0, b = text.size();
    while (a < b && text[a] == ' ') ++a;
    while (b > a && text[b - 1] == ' ') --b;
    if (a == b) return -1;
    int64_t v = 0;
    for (size_t i = a; i < b; ++i) {
        if (text[i] < '0' || text[i] > '9') return -2;
        v = v * 10 + (text[i] - '0');
        // The check runs after each digit, so `v` never grows past ten times the int32 limit plus
        // 9 and the int64 cannot overflow.
        if (v > 0x7FFFFFFF) return -2;
    }
    return static_cast<int32_t>(v);
}

// The inverse of parse_id_field for the values it accepts: any negative ID shows as an empty
// field, which parses back as -1.
std::string id_field_text(int32_t id) { return id >= 0 ? std::to_string(id) : std::string(); }

// `taken` is asked about the ".igc" path first, and about ".kml" only when withKml is set and the
// IGC name is free. firstChoice records the k = 0 stem even when it is taken. If every second up
// to the limit is taken, the result keeps an empty stem with moved false.
FreeStem free_competition_stem(std::string_view folder, std::string_view pilotName, int64_t utcSeconds,
                               int32_t civlId, int32_t compId, bool withKml,
                               const std::function<bool(const std::string&)>& taken) {
    FreeStem r;
    for (int64_t k = 0; k < kMaxStemTries; ++k) {
        const std::string stem = competition_file_stem(folder, pilotName, utcSeconds + k, civlId, compId);
        if (k == 0) r.firstChoice = stem;
        if (taken(stem + ".igc") || (withKml && taken(stem + ".kml"))) continue;
        r.stem = stem;
        r.moved = k > 0;
        return r;
    }
    return r;
}

bool add_pilot_device(PilotEntry& pilot, std::string_view productLine) {
    if (productLine.empty()) return false;
    // The product line is cut to kPilotDeviceMax bytes before the duplicate check, so a longer
    // line whose first 50 bytes equal a stored device counts as already present.
    const std::string line(productLine.substr(0, kPilotDeviceMax));
    for (const std::string& d : pilot.devices)
        if (d == line) return false;
    // Slots fill in order, and when all four hold other devices the line is dropped and false is
    // returned, the same as for a duplicate.
    for (std::string& d : pilot.devices)
        if (d.empty()) {
            d = line;
            return true;
        }
    return false;
}

}  // namespace kestrum
