// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocols/igc_lines.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <utility>

#include "protocols/track_result.h"

namespace kestrum {

namespace {
constexpr double kRadiansPerDegree = 0.01745329251994;
constexpr double kRadiansPerMinute = 0.0002908882086657;
constexpr double kRadiansPerMilliminute = 2.908882086657e-7;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Unsigned decimal of exactly the given bytes.
bool digits(std::string_view s, int32_t& v) {
    v = 0;
    for (char c : s) {
        if (!is_digit(c)) return false;
        v = v * 10 + (c - '0');
    }
    return true;
}

// A 5-byte altitude: "-" allowed in front ("-0012"), blanks before it.
bool altitude(std::string_view s, int32_t& v) {
    size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    bool negative = false;
    if (i < s.size() && s[i] == '-') {
        negative = true;
        ++i;
    }
    if (i == s.size() || !digits(s.substr(i), v)) return false;
    if (negative) v = -v;
    return true;
}

int interpret_date(IgcLineState& st, std::string_view line) {
    // "HFDTEDDMMYY" (older files) or "HFDTEDATE:DDMMYY,NN" (current files).
    std::string_view d = line.substr(5);
    if (d.substr(0, 5) == "DATE:") d.remove_prefix(5);
    if (d.size() < 6) return -1;
    int32_t year, month, day;
    if (!digits(d.substr(4, 2), year)) return -1;
    if (!digits(d.substr(2, 2), month)) return -2;
    if (month < 1 || month > 12) return -3;
    if (!digits(d.substr(0, 2), day)) return -4;
    if (day < 1 || day > 31) return -5;
    CalendarTime c;
    c.year = static_cast<uint16_t>(2000 + year);
    c.month = static_cast<uint16_t>(month);
    c.day = static_cast<uint16_t>(day);
    st.dateBase = calendar_to_garmin_time(c).seconds;
    st.haveDate = true;
    st.dayOffset = 0;
    st.previousTimeOfDay = 0;
    return 0;
}

int interpret_fix(IgcLineState& st, std::string_view b, TrackPoint& p) {
    if (b.size() < 35) return -24;
    // Fixed columns (0-based here); checked from the altitudes towards the
    // time so that the first failing field gives the same code every time.
    int32_t gps, pressure;
    if (!altitude(b.substr(30, 5), gps)) return -7;
    if (!altitude(b.substr(25, 5), pressure)) return -7;
    const char ew = b[23];
    if (ew != 'E' && ew != 'W') return -12;
    int32_t lonThou, lonMin, lonDeg;
    if (!digits(b.substr(20, 3), lonThou)) return -8;
    if (!digits(b.substr(18, 2), lonMin)) return -9;
    if (!digits(b.substr(15, 3), lonDeg)) return -10;
    if (lonDeg >= 180) return -11;
    // Minutes are two digits and three decimals: 60.000 is the most a line may
    // hold (as in IGC files), so "5999999W" never reaches past the next degree.
    if (lonMin * 1000 + lonThou > 60000) return -9;
    const char ns = b[14];
    if (ns != 'N' && ns != 'S') return -17;
    int32_t latThou, latMin, latDeg;
    if (!digits(b.substr(11, 3), latThou)) return -13;
    if (!digits(b.substr(9, 2), latMin)) return -14;
    if (!digits(b.substr(7, 2), latDeg)) return -15;
    if (latDeg >= 90) return -16;
    if (latMin * 1000 + latThou > 60000) return -14;
    int32_t sec, min, hour;
    if (!digits(b.substr(5, 2), sec)) return -18;
    if (sec >= 60) return -19;
    if (!digits(b.substr(3, 2), min)) return -20;
    if (min >= 60) return -21;
    if (!digits(b.substr(1, 2), hour)) return -22;
    if (hour >= 24) return -23;

    double lat = latDeg * kRadiansPerDegree + latMin * kRadiansPerMinute + latThou * kRadiansPerMilliminute;
    double lon = lonDeg * kRadiansPerDegree + lonMin * kRadiansPerMinute + lonThou * kRadiansPerMilliminute;
    if (ns == 'S') lat = -lat;
    if (ew == 'W') lon = -lon;
    const LatLonInt s = radians_to_semicircles(lat, lon);

    const int32_t t = hour * 3600 + min * 60 + sec;
    p = TrackPoint{};
    if (st.firstFix) {
        if (!st.haveDate) return -25;
        st.firstFix = false;
        p.flags = kSegmentStart;
    } else if (st.previousTimeOfDay >= t + 3600) {
        st.dayOffset += 86400;  // the clock went back an hour or more: midnight passed
    }
    st.previousTimeOfDay = t;
    p.time.seconds = st.dateBase + st.dayOffset + static_cast<uint32_t>(t);
    p.latitude = s.lat;
    p.longitude = s.lon;
    p.gpsHeight = gps * 10;
    p.pressureHeight = pressure;
    return 1;
}
}  // namespace

void igc_begin_track(IgcLineState& st) {
    st.firstFix = true;
}

int igc_interpret_line(IgcLineState& st, std::string_view line, TrackPoint& point) {
    if (line.empty()) return 0;
    switch (line[0]) {
    case 'A': {
        // Real units write short A records or blanks in them ("AXSR",
        // "AXGD Flymaster F1"): whatever the line holds is taken, and a
        // serial without letters or digits reads "000". It never costs the
        // flight.
        st.manufacturer = std::string(line.substr(1, 3));
        st.frSerial.clear();
        for (char c : line.substr(std::min<size_t>(line.size(), 4), 3))
            if (std::isalnum(static_cast<unsigned char>(c))) st.frSerial.push_back(c);
        if (st.frSerial.empty()) st.frSerial = "000";
        return 0;
    }
    case 'H':
        if (line.size() < 11 || line.substr(0, 5) != "HFDTE") return 0;
        return interpret_date(st, line);
    case 'G':
        ++st.gRecords;
        return 0;
    case 'B':
        return interpret_fix(st, line, point);
    default:
        return 0;
    }
}

IgcLineAssembler::Result IgcLineAssembler::feed(uint8_t b) {
    if (complete_) {
        line_.clear();
        complete_ = false;
        inLine_ = false;
    }
    if (!inLine_) {
        if (b == '\r' || b == '\n') return kMore;
        if (b < 'A' || b > 'Z') {
            badByte_ = b;
            return kBadRecordType;
        }
        inLine_ = true;
    }
    if (b == '\n') {
        complete_ = true;
        return kLine;
    }
    if (b == '\r') return kMore;  // CR LF line ends; the CR is not part of the record
    if (line_.size() >= kMaxLine) return kTooLong;
    line_.push_back(static_cast<char>(b));
    return kMore;
}

IgcTrackStream::SecondsLeft IgcTrackStream::by_duration(uint32_t expectedDuration) {
    return [expectedDuration](uint64_t elapsedMs, const std::vector<TrackPoint>& pts) {
        return remaining_download_seconds(elapsedMs, pts.front().time.seconds, pts.back().time.seconds,
                                          expectedDuration);
    };
}

IgcTrackStream::IgcTrackStream(Session& s, IgcLineState& st, std::vector<TrackPoint>& pts, Setup setup)
    : s_(s), st_(st), pts_(pts), setup_(std::move(setup)) {}

std::string IgcTrackStream::coded(const char* code, std::string_view text) const {
    return setup_.errorCodes ? std::string(code) + " " + std::string(text) : std::string(text);
}

int IgcTrackStream::feed(uint8_t byte) {
    const auto r = lines_.feed(byte);
    if (r == IgcLineAssembler::kBadRecordType) {
        char text[32];
        std::snprintf(text, sizeof text, "Bad record type (%02X)", lines_.badByte());
        return fail(s_, coded("E205", text), setup_.caption);
    }
    if (r == IgcLineAssembler::kTooLong) return fail(s_, coded("E207", "Too long sentence"), setup_.caption);
    if (r != IgcLineAssembler::kLine) return 0;
    TrackPoint p;
    const int code = igc_interpret_line(st_, lines_.line(), p);
    if (code < 0)
        return fail(s_, coded("E206", format_progress("Format error %", static_cast<uint32_t>(-code))), setup_.caption);
    if (code == 0) return 0;
    pts_.push_back(p);
    notify_position(s_, p);
    const uint32_t n = static_cast<uint32_t>(pts_.size());
    if (n == 1) {
        firstTick_ = std::chrono::steady_clock::now();
        report_status(s_, "Receiving track log");
    } else if (n % 100 == setup_.progressPhase) {
        if (setup_.secondsLeft) {
            const auto elapsed =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - firstTick_);
            const uint32_t left = setup_.secondsLeft(static_cast<uint64_t>(elapsed.count()), pts_);
            report_status(s_, format_progress("Track position % (%m %s)", n, left / 60, left % 60));
        } else {
            report_status(s_, format_progress("Track position %", n));
        }
        notify_text(s_, format_progress("Progress %/?", setup_.earlierPoints + n));
    }
    return 0;
}

int IgcTrackStream::finish() {
    report_status(s_, format_progress("% points received", static_cast<uint32_t>(pts_.size())));
    if (pts_.empty()) return fail(s_, "No points detected", setup_.caption);
    if (st_.frSerial.empty()) return fail(s_, "Bad or missing A-record", setup_.caption);
    return 0;
}

int IgcTrackStream::incomplete(std::string_view why) {
    const uint32_t last = pts_.back().time.seconds % 86400;
    char head[96];
    std::snprintf(head, sizeof head, "Transfer incomplete: %zu fixes to %02u:%02u:%02u UTC, ", pts_.size(), last / 3600,
                  last / 60 % 60, last % 60);
    return fail(s_, std::string(head) + std::string(why), setup_.caption);
}

int IgcTrackStream::check_listed_end(uint32_t listedStart, uint32_t listedDuration, std::string_view list) {
    const uint32_t end = listedStart + listedDuration;
    if (listedStart == 0 || pts_.back().time.seconds + kListedEndSlackS >= end) return 0;
    const uint32_t e = end % 86400;
    char buf[32];
    std::snprintf(buf, sizeof buf, " gives %02u:%02u:%02u", e / 3600, e / 60 % 60, e % 60);
    return incomplete("the " + std::string(list) + buf);
}

void hand_over_igc_download(Session& s, std::vector<TrackPoint>&& pts, std::string&& raw, int32_t logs,
                            uint32_t sourceKind, bool signedData) {
    if (!s.serverOwned) {
        s.rawIgcLog.text = std::move(raw);
        s.rawIgcLog.firstFixTime = pts.empty() ? 0 : pts.front().time.seconds;
        s.rawIgcLog.logCount = logs;
    }
    hand_over_track(s, std::move(pts), sourceKind, true, true);
    if (!signedData) s.sourceFlag = kSourceFlagNone;
    if (!signedData && !s.serverOwned) report_info(s, "No G-records found", kCapReadTrack);
}

int join_tracks(std::vector<TrackPoint>& joined, std::vector<TrackPoint>&& next, uint32_t maxGap) {
    if (next.empty()) return 0;
    if (joined.empty()) {
        joined = std::move(next);
        return 0;
    }
    const uint32_t earlierStart = joined.front().time.seconds, earlierEnd = joined.back().time.seconds;
    const uint32_t newStart = next.front().time.seconds, newEnd = next.back().time.seconds;
    if (newStart > earlierEnd) {
        if (newStart - earlierEnd > maxGap) return -2;
        next.front().flags &= ~kSegmentStart;
        joined.insert(joined.end(), next.begin(), next.end());
        return 0;
    }
    if (newEnd >= earlierStart) return -1;
    if (earlierStart - newEnd > maxGap) return -2;
    joined.front().flags &= ~kSegmentStart;
    next.insert(next.end(), joined.begin(), joined.end());
    joined = std::move(next);
    return 0;
}

int join_tracks_reported(Session& s, std::vector<TrackPoint>& joined, std::vector<TrackPoint>&& next,
                         std::string_view caption, OverlapText overlap) {
    if (next.empty()) return 0;
    uint32_t a = 0, b = 0;
    if (!joined.empty()) a = joined.front().time.seconds, b = joined.back().time.seconds;
    const uint32_t c = next.front().time.seconds, d = next.back().time.seconds;
    const int res = join_tracks(joined, std::move(next), kMaxTrackGapSeconds);
    char text[96];
    if (res == -1) {
        if (overlap == OverlapText::StartStop) return fail(s, "Overlapping track start/stop times", caption);
        std::snprintf(text, sizeof text, "Overlapping tracks (%08X,%08X)(%08X,%08X)", a, b, c, d);
        return fail(s, text, caption);
    }
    if (res == -2) {
        std::snprintf(text, sizeof text, "Time gap between tracks greater than %u", kMaxTrackGapSeconds);
        return fail(s, text, caption);
    }
    return 0;
}

uint32_t remaining_download_seconds(uint64_t elapsedMs, uint32_t firstFix, uint32_t latestFix,
                                    uint32_t expectedDuration) {
    constexpr uint32_t kCap = 5999;
    if (latestFix <= firstFix) return kCap;
    const int64_t remaining = std::max<int64_t>(0, int64_t(firstFix) + expectedDuration - latestFix);
    const double done = double(latestFix - firstFix);
    const double estimate = double(elapsedMs) / 1000.0 * double(remaining) / done;
    return estimate >= kCap ? kCap : static_cast<uint32_t>(estimate);
}

}  // namespace kestrum
