// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocols/xctrainer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>

#include "protocols/byte_reader.h"
#include "protocols/nmea.h"
#include "protocols/track_result.h"

namespace kestrum {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint8_t kXon = 0x11, kXoff = 0x13;
constexpr size_t kLineMax = 100;
constexpr const char* kCapMxp = "Decode track log sentence";
constexpr const char* kCapUpload = "Upload GPS waypoints";
constexpr double kTextUnitToSemicircles = 1988.410785185;   // 1/6000 degree
constexpr double kMxpUnitToSemicircles = 497.1026962963;    // 1/24000 degree
constexpr double kSemicirclesToTextUnit = 0.0005029141902924;

TimingsSlot<XcTrainerTimings> timings;

bool hex_value(std::string_view t, size_t from, size_t count, uint32_t& v) {
    if (from + count > t.size()) return false;
    v = 0;
    for (size_t i = from; i < from + count; ++i) {
        const int d = hex_digit(t[i]);
        if (d < 0) return false;
        v = v << 4 | uint32_t(d);
    }
    return true;
}

bool all_hex(std::string_view t, size_t from, size_t to) {
    uint32_t v;
    for (size_t i = from; i <= to; ++i)
        if (!hex_value(t, i, 1, v)) return false;
    return true;
}

bool dec_value(std::string_view t, size_t from, size_t count, int& v) {
    if (from + count > t.size()) return false;
    v = 0;
    for (size_t i = from; i < from + count; ++i) {
        if (t[i] < '0' || t[i] > '9') return false;
        v = v * 10 + (t[i] - '0');
    }
    return true;
}

int32_t signed24(uint32_t v) { return v >= 0x800000 ? int32_t(v) - 0x1000000 : int32_t(v); }
int32_t signed16(uint32_t v) { return v >= 0x8000 ? int32_t(v) - 0x10000 : int32_t(v); }

int64_t date_seconds(int year, int month, int day) {
    CalendarTime c;
    c.year = static_cast<uint16_t>(year), c.month = static_cast<uint16_t>(month), c.day = static_cast<uint16_t>(day);
    return calendar_to_garmin_time(c).seconds;
}

// "HHMMSS" + 4 hex + a decimal digit + "AC" + one reserved character.
bool time_line(std::string_view t, int& seconds) {
    int h, m, s, d;
    if (t.size() != 14 || !dec_value(t, 0, 2, h) || !dec_value(t, 2, 2, m) || !dec_value(t, 4, 2, s)) return false;
    if (h > 23 || m > 59 || s > 59 || !all_hex(t, 6, 9) || !dec_value(t, 10, 1, d) || t.substr(11, 2) != "AC")
        return false;
    seconds = h * 3600 + m * 60 + s;
    return true;
}

// Lines from the instrument: XON/XOFF dropped, CR ends the text, LF
// completes the line, at most 100 bytes.
class LineCollector {
public:
    enum { kMore, kLine, kTooLong };
    int feed(uint8_t b) {
        if (b == '\n') {
            line_.swap(text_);
            text_.clear();
            ended_ = false;
            return kLine;
        }
        if (ended_) return kMore;
        if (b == '\r') {
            ended_ = true;
            return kMore;
        }
        if (text_.size() == kLineMax) {
            text_.clear();
            ended_ = false;
            return kTooLong;
        }
        text_.push_back(static_cast<char>(b));
        return kMore;
    }
    const std::string& line() const { return line_; }

private:
    std::string text_, line_;
    bool ended_ = false;
};

// Received bytes, XON/XOFF dropped, logged and (for track logs) kept raw;
// read failures name the port.
ByteReader wire(Session& s) { return ByteReader(s, {.flowControl = true, .readMax = 200, .namePort = true}); }

int32_t utc_offset(const Session& s) {
    const auto* o = std::any_cast<TopNavOptions>(&s.extra);
    return o ? o->utcOffsetS : 0;
}

// Without a window nobody can press Abort, so a command-line session waits
// a bounded time for the pilot to start the transfer.
int first_data_limit_ms(const Session& s) {
    if (!s.commandLine.active) return -1;
    return (s.openAttempts > 0 ? s.openAttempts : kDefaultOpenAttempts) * 2000;
}

const char* name_word(bool topNav) { return topNav ? "TopNav" : "XcTrainer"; }
const char* device_name(bool topNav) { return topNav ? "Top Navigator" : "XC Trainer"; }

void finish_track(Session& s, std::vector<TrackPoint>&& pts, std::string&& raw, bool topNav, uint32_t serial,
                  bool pressure) {
    if (!s.serverOwned) s.rawTopNavLog = std::move(raw);
    hand_over_track(s, std::move(pts), kSourceTopNav, false, pressure);
    char line[64];
    std::snprintf(line, sizeof line, "%s: %u", name_word(topNav), serial);
    set_text(s.productLine, line, kProductLineMax);
}

int read_text_log(Session& s, bool topNav) {
    const XcTrainerTimings t = xctrainer_timings();
    if (open_serial_port(s, topNav ? 9600 : 57600, !topNav) < 0) return -1;
    set_text(s.manufacturerText, name_word(topNav), kManufacturerTextMax);
    set_text(s.productText, name_word(topNav), kProductTextMax);
    report_product(s, device_name(topNav));
    report_status(s, "Waiting for data");
    std::string raw;
    raw.reserve(1000);
    ByteReader w = wire(s);
    w.capture = &raw;
    LineCollector lines;
    TopNavLogParser parser(topNav, utc_offset(s));
    size_t reported = 0;
    int limit = first_data_limit_ms(s);
    bool started = false;
    for (;;) {
        int b;
        const ByteReader::Got got = w.take_within(limit, "E201 serial port read error", kCapReadTrack, b);
        if (got == ByteReader::Got::Failed) return -1;
        if (got == ByteReader::Got::Quiet && started)
            return fail(s,
                        format_progress("Transfer incomplete: the instrument fell silent after % track positions. "
                                        "Start the transfer on the instrument again.",
                                        static_cast<uint32_t>(parser.points.size())),
                        kCapReadTrack);
        if (got == ByteReader::Got::Quiet)
            return fail(s, std::string("No data received: start the transfer on the ") + device_name(topNav), kCapReadTrack);
        started = true;
        limit = t.textSilenceMs;
        const int r = lines.feed(b);
        if (r == LineCollector::kTooLong) return fail(s, "E203 Too long sentence", kCapReadTrack);
        if (r != LineCollector::kLine) continue;
        const int code = parser.line(lines.line());
        if (code < 0) return fail(s, format_progress("E202 Format error %", static_cast<uint32_t>(-code)), kCapReadTrack);
        if (parser.points.size() != reported) {
            for (size_t i = reported; i < parser.points.size(); ++i) notify_position(s, parser.points[i]);
            reported = parser.points.size();
            report_status(s, format_progress("% points received", static_cast<uint32_t>(reported + 1)));
            notify_text(s, format_progress("Progress %/?", static_cast<uint32_t>(reported + 1)));
        }
        if (code == 1) break;
    }
    const uint32_t n = static_cast<uint32_t>(parser.points.size());
    report_status(s, format_progress("% points received", n));
    if (parser.erroneous_blocks() > 0)
        report_info(s, format_progress("Error(s) in % block(s) ignored", static_cast<uint32_t>(parser.erroneous_blocks())),
                    kCapReadTrack);
    if (n == 0) return fail(s, "No points detected", kCapReadTrack);
    finish_track(s, std::move(parser.points), std::move(raw), topNav, parser.serial(), parser.height_mode() != 1);
    return 0;
}

int read_mxp_log(Session& s, bool topNav) {
    const XcTrainerTimings t = xctrainer_timings();
    if (open_serial_port(s, 57600, !topNav) < 0) return -1;
    set_text(s.manufacturerText, name_word(topNav), kManufacturerTextMax);
    report_status(s, "Waiting for data");
    std::string raw;
    raw.reserve(1000);
    ByteReader w = wire(s);
    w.capture = &raw;
    LineCollector lines;
    MxpParser parser(topNav, topNav ? utc_offset(s) : 0);
    bool any = false;
    const auto t0 = Clock::now();
    for (;;) {
        int b;
        const auto got = w.take_within(any ? t.mxpSilenceMs : t.mxpFirstDataMs, "E201 serial port read error", kCapReadTrack, b);
        if (got == ByteReader::Got::Failed) return -1;
        if (got == ByteReader::Got::Quiet) break;
        any = true;
        const int r = lines.feed(b);
        if (r == LineCollector::kTooLong) return fail(s, std::string("E202 ") + xctrainer_mxp_message(1), kCapMxp);
        if (r != LineCollector::kLine) continue;
        const bool hadHeader = parser.header_seen();
        const int code = parser.line(lines.line());
        if (code > 1) return fail(s, std::string("E202 ") + xctrainer_mxp_message(code), kCapMxp);
        if (!hadHeader && parser.header_seen()) {
            set_text(s.productText, parser.description, kProductTextMax);
            report_product(s, parser.description);
        }
        const uint32_t n = static_cast<uint32_t>(parser.points.size());
        if (n > 0 && code == 0 && lines.line().size() > 0) notify_position(s, parser.points.back());
        if (n > 0 && n % 100 == 0 && code == 0) {
            const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
            const uint32_t left = parser.announced() > n ? static_cast<uint32_t>(elapsed * (parser.announced() - n) / n) : 0;
            report_status(s, format_progress("Track position % of % (%m %s)", n, parser.announced(), left / 60, left % 60));
            notify_text(s, format_progress("Progress %/%", n, parser.announced()));
        }
        if (code == 1) break;
    }
    const uint32_t n = static_cast<uint32_t>(parser.points.size());
    report_status(s, format_progress("% points received", n));
    // A silence before anything or before the header is no log at all.
    if (!parser.header_seen())
        return fail(s, std::string("No data received: start the MXP transfer on the ") + device_name(topNav), kCapReadTrack);
    // Fewer positions than the header announced: the transfer was cut (a
    // stall, a pulled cable), and a cut flight is no shorter flight.
    if (n < parser.announced())
        return fail(s,
                    format_progress("Transfer incomplete: the instrument fell silent after % of % track positions. "
                                    "Start the transfer on the instrument again.",
                                    n, parser.announced()),
                    kCapReadTrack);
    if (n == 0 && parser.announced() > 0) return fail(s, "No points detected", kCapReadTrack);
    finish_track(s, std::move(parser.points), std::move(raw), topNav, parser.serial, parser.heightMode != 1);
    return 0;
}

std::string trim_right(std::string t) {
    while (!t.empty() && t.back() == ' ') t.pop_back();
    return t;
}

}  // namespace

void set_xctrainer_timings(const XcTrainerTimings& t) { timings.set(t); }
XcTrainerTimings xctrainer_timings() { return timings.get(); }

// ---------------------------------------------------------------- text log

bool TopNavLogParser::parse_point(std::string_view t, TrackPoint& p) {
    // The maker's line is 30 characters with one height, read as the GPS
    // height (as for every header whose character 4, the polar, is not 0
    // or 2, which earlier readings took for a height mode). Lines of 34
    // characters carry pressure and GPS height; the first point line sets
    // the form for the log.
    if (mode_ < 0 && (t.size() == 30 || t.size() == 34)) mode_ = t.size() == 34 ? 2 : 1;
    const size_t len = mode_ == 2 ? 34 : 30;
    if (t.size() != len) return false;
    const size_t reserved = len - 3;  // two characters the maker reserves, before the flag
    for (size_t i = 0; i < len; ++i) {
        if (i == reserved || i == reserved + 1) continue;
        if (hex_digit(t[i]) < 0) return false;
    }
    uint32_t la = 0, lo = 0, h1 = 0, h2 = 0;
    hex_value(t, 0, 6, la);
    hex_value(t, 6, 6, lo);
    hex_value(t, 12, 4, h1);
    if (mode_ == 2) hex_value(t, 16, 4, h2);
    const int32_t lat = signed24(la), lon = signed24(lo);
    if (lat < -540000 || lat > 540000 || lon < -1080000 || lon > 1080000) return false;
    p = TrackPoint{};
    p.latitude = round_half_away(lat * kTextUnitToSemicircles);
    p.longitude = round_half_away(lon * kTextUnitToSemicircles);
    if (mode_ == 0) p.pressureHeight = signed16(h1);
    else if (mode_ == 1) p.gpsHeight = signed16(h1) * 10;
    else p.pressureHeight = signed16(h1), p.gpsHeight = signed16(h2) * 10;
    return true;
}

int TopNavLogParser::close_block(bool last) {
    if (block_.empty()) return 0;
    const int64_t start = date_ + dayOffset_ + timeOfDay_ - utcOffset_;
    const int64_t n = static_cast<int64_t>(block_.size());
    bool clean = true, goodAfterError = false;
    for (int64_t i = 0; i < n; ++i) {
        Entry& e = block_[static_cast<size_t>(i)];
        int64_t time;
        if (clean) {
            if (!e.good) {
                ++errorBlocks_;
                clean = false;
                continue;
            }
            if (i >= 30) return 13;
            time = start + i;
        } else {
            if (!e.good) {
                if (goodAfterError) return 11;
                continue;
            }
            if (last) return 10;
            goodAfterError = true;
            time = start + 30 - (n - i);
            if (time < start) return 14;
        }
        e.p.time.seconds = static_cast<uint32_t>(std::max<int64_t>(time, 0));
        e.p.flags = points.empty() ? kSegmentStart : 0;
        points.push_back(e.p);
    }
    block_.clear();
    return 0;
}

int TopNavLogParser::line(std::string_view t) {
    ++lineNumber;
    blockError = false;
    if (t.empty() || state_ == St::Done) return state_ == St::Done ? 1 : 0;
    switch (state_) {
    case St::Header: {
        int yy, mm, dd, digits;
        uint32_t serial;
        if (t.size() != 78 || t.substr(0, 3) != "@TN" || !hex_value(t, 5, 4, serial) || !dec_value(t, 15, 2, yy) ||
            !dec_value(t, 17, 2, mm) || !dec_value(t, 19, 2, dd) || mm < 1 || mm > 12 || dd < 1 || dd > 31 ||
            !dec_value(t, 21, 8, digits) || !all_hex(t, 29, 30) || !all_hex(t, 42, 69) || !all_hex(t, 72, 77))
            return 0;  // lines before a valid header are skipped
        serial_ = serial;
        // Character 4 is the polar ('0'..'7'), not a height mode.
        mode_ = -1;
        // Two-digit years: the instruments date from 1995 ("95-07-29").
        date_ = date_seconds(yy >= 80 ? 1900 + yy : 2000 + yy, mm, dd);
        // Characters 30-31: local time minus UTC in hours, a signed byte in
        // hexadecimal ("02", "0D" = +13, "F3" = -13). The header's own offset
        // wins; the UtcOffsetForTN setting serves headers that say 0.
        if (uint32_t offset; hex_value(t, 29, 2, offset) && offset != 0)
            utcOffset_ = static_cast<int8_t>(offset) * 3600;
        state_ = St::FirstTime;
        return 0;
    }
    case St::FirstTime:
        if (!time_line(t, timeOfDay_)) return -1;
        state_ = St::Body;
        return 0;
    default: break;
    }
    if (t == "@EOF") {
        blockError = true;
        const int code = close_block(true);
        if (code) return -code;
        blockError = false;
        state_ = St::Done;
        return 1;
    }
    int tod;
    if (time_line(t, tod)) {
        blockError = true;
        const int code = close_block(false);
        if (code) return -(code + 10);
        blockError = false;
        const int step = tod >= timeOfDay_ ? tod - timeOfDay_ : tod + 86400 - timeOfDay_;
        if (tod < timeOfDay_) dayOffset_ += 86400;
        if (step < 30) return -2;
        timeOfDay_ = tod;
        return 0;
    }
    if (block_.size() == 40) return -3;
    Entry e{false, {}};
    e.good = parse_point(t, e.p);
    block_.push_back(e);
    return 0;
}

// ---------------------------------------------------------------- MXP

const char* xctrainer_mxp_message(int code) {
    static const char* const kMessages[] = {
        "Too long line", "Too short line", "Bad checksum format", "Bad checksum", "Bad identifier",
        "Bad start time entry", "Bad start time value", "Bad geodetic ID", "Bad track positions entry",
        "Bad interval entry", "Bad record number entry", "Bad record number sequence", "Bad position time entry",
        "Bad position value entry", "Bad height entry", "Memory allocation error", "Bad S/N entry",
        "Bad GPS pos. valid entry",
    };
    return code >= 1 && code <= 18 ? kMessages[code - 1] : "Unknown error";
}

namespace {
// 0, or 2 (too short), 3 (checksum not hex), 4 (checksum mismatch).
int mxp_checksum(std::string_view t, size_t minimum) {
    if (t.size() < minimum) return 2;
    uint32_t sum;
    if (!hex_value(t, t.size() - 2, 2, sum)) return 3;
    uint8_t x = 0;
    for (size_t i = 0; i + 2 < t.size(); ++i) x ^= static_cast<uint8_t>(t[i]);
    return x == sum ? 0 : 4;
}
}  // namespace

int MxpParser::line(std::string_view t) {
    if (!headerSeen_) {
        if (const int c = mxp_checksum(t, 38)) return c;
        if (t.substr(0, 3) != (topNav_ ? "@tn" : "@xc")) return 5;
        if (!hex_value(t, 7, 4, serial)) return 17;
        int yy, mo, dd, hh, mi, ss;
        if (!dec_value(t, 13, 2, yy) || !dec_value(t, 15, 2, mo) || !dec_value(t, 17, 2, dd) ||
            !dec_value(t, 19, 2, hh) || !dec_value(t, 21, 2, mi) || !dec_value(t, 23, 2, ss))
            return 6;
        if (mo < 1 || mo > 12 || dd < 1 || dd > 31 || hh > 24 || mi > 59 || ss > 59) return 7;
        if (t.substr(25, 2) != "01") return 8;
        uint32_t interval;
        if (!hex_value(t, 27, 4, announced_)) return 9;
        if (!hex_value(t, 31, 2, interval)) return 10;
        heightMode = t[33] == '1' ? 1 : t[33] == '2' ? 2 : 0;
        start_ = date_seconds(2000 + yy, mo, dd) + hh * 3600 + mi * 60 + ss - utcOffset_;
        const std::string v(t.substr(3, 4));
        description = topNav_ ? "Top Navigator V" + v.substr(0, 1) + "." + v.substr(1) :
                                "XC Trainer V" + v.substr(0, 1) + "." + v.substr(1, 1) + "-" + v.substr(2);
        description += ", S/N " + std::to_string(serial);
        if (description.size() > 80) description.resize(80);
        headerSeen_ = true;
        return announced_ == 0 ? 1 : 0;
    }
    if (const int c = mxp_checksum(t, heightMode == 2 ? 32 : 28)) return c;
    uint32_t record, time, valid, la, lo, h1, h2 = 0;
    if (!hex_value(t, 0, 4, record)) return 11;
    if (lastRecord_ < 0 ? record > 1 : record != uint32_t(lastRecord_) + 1) return 12;
    if (!hex_value(t, 4, 4, time)) return 13;
    if (!hex_value(t, 8, 2, valid)) return 18;
    if (!hex_value(t, 10, 6, la) || !hex_value(t, 16, 6, lo)) return 14;
    const int32_t lat = signed24(la), lon = signed24(lo);
    if (lat < -2160000 || lat > 2160000 || lon < -4320000 || lon > 4320000) return 14;
    // Mode 2 carries the GPS height first, then the pressure height (as the
    // independent MXP reader of the gipsy project reads them).
    if (!hex_value(t, 22, 4, h1) || (heightMode == 2 && !hex_value(t, 26, 4, h2))) return 15;
    lastRecord_ = static_cast<int>(record);
    if (lastTime_ >= 0 && static_cast<int>(time) < lastTime_) dayOffset_ += 86400;
    lastTime_ = static_cast<int>(time);
    TrackPoint p;
    p.flags = points.empty() ? kSegmentStart : 0;
    p.time.seconds = static_cast<uint32_t>(std::max<int64_t>(start_ + dayOffset_ + time, 0));
    p.latitude = round_half_away(lat * kMxpUnitToSemicircles);
    p.longitude = round_half_away(lon * kMxpUnitToSemicircles);
    if (heightMode == 0) p.pressureHeight = signed16(h1);
    else if (heightMode == 1) p.gpsHeight = signed16(h1) * 10;
    else p.gpsHeight = signed16(h1) * 10, p.pressureHeight = signed16(h2);
    points.push_back(p);
    return points.size() >= announced_ ? 1 : 0;
}

// ---------------------------------------------------------------- waypoints

std::array<uint8_t, 31> xctrainer_waypoint_frame(const Waypoint& w) {
    std::array<uint8_t, 31> f{};
    f[0] = '@', f[1] = '@', f[2] = 'W', f[3] = 'P', f[4] = 0x81;
    const int h = std::clamp(w.height, 0, 65535);
    f[5] = static_cast<uint8_t>(h >> 8), f[6] = static_cast<uint8_t>(h);
    std::string name = w.id.substr(0, 11);
    for (char& c : name)
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    name.resize(11, ' ');
    std::copy(name.begin(), name.end(), f.begin() + 7);
    f[18] = 'N', f[19] = 'O', f[20] = 6, f[21] = 0;
    const auto put24 = [&](size_t at, int32_t semicircles) {
        const int32_t v = round_half_away(semicircles * kSemicirclesToTextUnit);
        f[at] = static_cast<uint8_t>(v), f[at + 1] = static_cast<uint8_t>(v >> 8), f[at + 2] = static_cast<uint8_t>(v >> 16);
    };
    put24(22, w.latitude);
    put24(25, w.longitude);
    uint8_t x = 0;
    for (size_t i = 2; i <= 27; ++i) x ^= f[i];
    f[28] = x, f[29] = '\r', f[30] = '\n';
    return f;
}

int xctrainer_parse_waypoint_frame(std::span<const uint8_t, 31> f, Waypoint& w) {
    uint8_t x = 0;
    for (size_t i = 2; i <= 27; ++i) x ^= f[i];
    if (x != f[28]) return 2;
    if (f[0] != '@') return 3;
    if (f[1] != '@') return 4;
    if (f[2] != 'W') return 5;
    if (f[3] != 'P') return 6;
    w = Waypoint{};
    w.height = f[5] << 8 | f[6];
    std::string name(reinterpret_cast<const char*>(f.data() + 7), 11);
    for (char& c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    w.comment = name;
    w.id = trim_right(name.substr(0, 6));
    const auto get24 = [&](size_t at) { return signed24(uint32_t(f[at]) | uint32_t(f[at + 1]) << 8 | uint32_t(f[at + 2]) << 16); };
    w.latitude = round_half_away(std::clamp(get24(22), -540000, 540000) * kTextUnitToSemicircles);
    w.longitude = round_half_away(std::clamp(get24(25), -1080000, 1080000) * kTextUnitToSemicircles);
    w.type = kWaypointPoint;
    return 0;
}

bool topnav_parse_waypoint_line(std::string_view line, Waypoint& w) {
    if (line.empty() || line.front() == ';') return false;
    std::vector<std::string_view> f;
    size_t start = 0;
    while (start <= line.size()) {
        const size_t sp = line.find(' ', start);
        f.push_back(line.substr(start, sp == std::string_view::npos ? std::string_view::npos : sp - start));
        if (sp == std::string_view::npos) break;
        start = sp + 1;
    }
    if (f.size() != 13 || f[2] != "TPT" || f[12] != "m") return false;
    int v[6];
    const size_t at[6] = {4, 5, 6, 8, 9, 10};
    const int max[6] = {89, 59, 59, 179, 59, 59};
    for (int i = 0; i < 6; ++i) {
        const std::string_view n = f[at[i]];
        if (n.empty() || n.size() > 3 || !dec_value(n, 0, n.size(), v[i]) || v[i] > max[i]) return false;
    }
    if ((f[3] != "N" && f[3] != "S") || (f[7] != "E" && f[7] != "W")) return false;
    std::string_view hText = f[11];
    const bool negative = !hText.empty() && hText.front() == '-';
    if (negative) hText.remove_prefix(1);
    int height;
    if (hText.empty() || hText.size() > 5 || !dec_value(hText, 0, hText.size(), height)) return false;
    std::string id(f[0]);
    // Underscores that pad the first six characters are dropped.
    std::string head = id.substr(0, 6);
    while (!head.empty() && head.back() == '_') head.pop_back();
    id = head + (id.size() > 6 ? id.substr(6) : "");
    constexpr double kArcSecond = 4.848136811095e-6;  // radians
    const double lat = (v[0] * 3600 + v[1] * 60 + v[2]) * kArcSecond * (f[3] == "S" ? -1 : 1);
    const double lon = (v[3] * 3600 + v[4] * 60 + v[5]) * kArcSecond * (f[7] == "W" ? -1 : 1);
    w = Waypoint{};
    const LatLonInt sc = radians_to_semicircles(lat, lon);
    w.latitude = sc.lat, w.longitude = sc.lon;
    w.height = negative ? 0 : height;
    w.id = id.substr(0, kWaypointIdMax);
    w.type = kWaypointPoint;
    return true;
}

int topnav_read_saved_log(std::string_view text, int32_t utcOffsetS, std::vector<TrackPoint>& points,
                          std::string& err, ReadProgress* progress) {
    TopNavLogParser parser(false, utcOffsetS);
    // A saved MXP download ("@tn"/"@xc" header) holds its own bytes too;
    // Top Navigator MXP times are local like its text log's, XC Trainer's UTC.
    std::optional<MxpParser> mxp;
    int mxpLine = 0;
    LineCollector lines;
    char buf[120];
    size_t consumed = 0;
    for (char c : text) {
        ++consumed;
        const uint8_t b = static_cast<uint8_t>(c);
        if (b == kXon || b == kXoff) continue;
        const int r = lines.feed(b);
        if (r == LineCollector::kTooLong) {
            if (mxp) std::snprintf(buf, sizeof buf, "%s on line %d", xctrainer_mxp_message(1), mxpLine + 1);
            else std::snprintf(buf, sizeof buf, "Error %d on line %d", 3, parser.lineNumber + 1);
            err = buf;
            return -1;
        }
        if (r != LineCollector::kLine) continue;
        if (read_tick(progress, consumed)) {
            err = "Reading halted";  // dropped by the caller
            return -1;
        }
        const std::string_view l = lines.line();
        if (!mxp && !parser.header_seen() && parser.lineNumber == 0 && (l.starts_with("@tn") || l.starts_with("@xc"))) {
            const bool topNav = l.starts_with("@tn");
            mxp.emplace(topNav, topNav ? utcOffsetS : 0);
        }
        if (mxp) {
            ++mxpLine;
            const int code = mxp->line(l);
            if (code > 1) {
                std::snprintf(buf, sizeof buf, "%s on line %d", xctrainer_mxp_message(code), mxpLine);
                err = buf;
                return -1;
            }
            if (code == 1) break;
            continue;
        }
        const int code = parser.line(l);
        if (code < 0) {
            std::snprintf(buf, sizeof buf, parser.blockError ? "Error %d on block line %d" : "Error %d on line %d", -code,
                          parser.lineNumber);
            err = buf;
            return -1;
        }
        if (code == 1) {
            points = std::move(parser.points);
            return 0;
        }
    }
    if (mxp && mxp->header_seen()) {
        // A download the instrument ended early was kept as it arrived:
        // the file gives back what it holds.
        points = std::move(mxp->points);
        return 0;
    }
    err = parser.header_seen() ? "Missing end-of-file record" : "Missing start record";
    return -1;
}

// ---------------------------------------------------------------- routines

int xctrainer_read_track(Session& s) {
    const auto p = static_cast<ProtocolType>(s.protocolType);
    const bool topNav = p == ProtocolType::TopNavigator || p == ProtocolType::TopNavigatorMxp;
    if (p == ProtocolType::TopNavigatorMxp || p == ProtocolType::XcTrainerMxp) return read_mxp_log(s, topNav);
    return read_text_log(s, topNav);
}

int xctrainer_read_waypoints(Session& s) {
    const bool topNav = static_cast<ProtocolType>(s.protocolType) == ProtocolType::TopNavigator;
    const XcTrainerTimings t = xctrainer_timings();
    if (open_serial_port(s, 9600, false) < 0) return -1;
    set_text(s.manufacturerText, device_name(topNav), kManufacturerTextMax);
    set_text(s.productLine, s.manufacturerText, kProductLineMax);
    report_product(s, device_name(topNav));
    report_status(s, "Waiting for data");
    const uint32_t now = calendar_to_garmin_time(system_time_utc()).seconds;
    ByteReader w = wire(s);
    s.waypoints.clear();
    s.waypoints.reserve(30);
    const auto received = [&] {
        report_status(s, format_progress("% waypoints received", static_cast<uint32_t>(s.waypoints.size())));
        notify_waypoint_count(s, static_cast<int>(s.waypoints.size()));
    };
    if (topNav) {
        LineCollector lines;
        int limit = first_data_limit_ms(s);
        bool started = false;
        for (;;) {
            int b;
            const ByteReader::Got got = w.take_within(limit, "E301 serial port read error", kCapReadWaypoints, b);
            if (got == ByteReader::Got::Failed) return -1;
            if (got == ByteReader::Got::Quiet && started)
                return fail(s,
                            format_progress("Transfer incomplete: the instrument fell silent after % waypoints. "
                                            "Start the transfer on the instrument again.",
                                            static_cast<uint32_t>(s.waypoints.size())),
                            kCapReadWaypoints);
            if (got == ByteReader::Got::Quiet)
                return fail(s, "No data received: start the transfer on the Top Navigator", kCapReadWaypoints);
            started = true;
            limit = t.textSilenceMs;
            const int r = lines.feed(b);
            if (r == LineCollector::kTooLong) return fail(s, "E302 Format error 1", kCapReadWaypoints);
            if (r != LineCollector::kLine) continue;
            if (serial_write_text(s, "@@OK") < 0) return fail(s, "E304 serial port write error", kCapReadWaypoints);
            if (lines.line() == "@EOF") break;
            Waypoint wp;
            if (!topnav_parse_waypoint_line(lines.line(), wp)) continue;
            wp.time = now;
            s.waypoints.push_back(std::move(wp));
            received();
        }
        report_status(s, format_progress("% waypoints received", static_cast<uint32_t>(s.waypoints.size())));
        return s.waypoints.empty() ? fail(s, "No waypoints received", kCapReadWaypoints) : 0;
    }
    std::array<uint8_t, 31> frame{};
    size_t have = 0;
    for (;;) {
        int b;
        const ByteReader::Got got = w.take_within(t.waypointSilenceMs, "E301 serial port read error", kCapReadWaypoints, b);
        if (got == ByteReader::Got::Failed) {
            if (!s.aborted() || s.waypoints.empty()) return -1;
            break;  // aborted after waypoints arrived: keep them
        }
        if (got == ByteReader::Got::Quiet) break;
        frame[have++] = b;
        if (have < frame.size()) continue;
        have = 0;
        Waypoint wp;
        const int code = xctrainer_parse_waypoint_frame(frame, wp);
        if (code != 0) return fail(s, format_progress("E302 Format error %", static_cast<uint32_t>(code)), kCapReadWaypoints);
        wp.time = now;
        s.waypoints.push_back(std::move(wp));
        received();
        if (serial_write_text(s, "@@OK") < 0) return fail(s, "E304 serial port write error", kCapReadWaypoints);
    }
    report_status(s, format_progress("% waypoints received", static_cast<uint32_t>(s.waypoints.size())));
    if (s.waypoints.empty()) return fail(s, "No waypoints received: start the transfer on the XC Trainer", kCapReadWaypoints);
    return 0;
}

int xctrainer_write_waypoints(Session& s) {
    const bool topNav = static_cast<ProtocolType>(s.protocolType) == ProtocolType::TopNavigator;
    const XcTrainerTimings t = xctrainer_timings();
    if (open_serial_port(s, 9600, !topNav) < 0) return -1;
    set_text(s.productLine, "TopNav", kProductLineMax);
    const uint32_t total = static_cast<uint32_t>(s.waypoints.size());
    for (uint32_t i = 0; i < total; ++i) {
        if (s.aborted()) {
            report_status(s, format_progress("% waypoints sent", i));
            return -1;
        }
        const auto frame = xctrainer_waypoint_frame(s.waypoints[i]);
        if (serial_write(s, frame.data(), frame.size()) < 0) {
            report_status(s, format_progress("% waypoints sent", i));
            return fail(s, "Serial port write error (" + s.portName + ")", kCapUpload);
        }
        report_status(s, format_progress("Waypoint % sent", i + 1));
        notify_text(s, format_progress("Sent wpt %/%", i + 1, total));
        s.wait_ms(t.waypointPauseMs);
    }
    report_status(s, format_progress("% waypoints sent", total));
    return 0;
}

const ModuleEntry kXcTrainerModule = {
    "xctrainer",
    {ProtocolType::TopNavigator, ProtocolType::XcTrainer},
    {
        {AccessType::ReadWaypoints, xctrainer_read_waypoints},
        {AccessType::ReadTrackLog, xctrainer_read_track},
        {AccessType::WriteWaypoints, xctrainer_write_waypoints},
    },
};

const ModuleEntry kXcTrainerMxpModule = {
    "xctrainer-mxp",
    {ProtocolType::TopNavigatorMxp, ProtocolType::XcTrainerMxp},
    {
        {AccessType::ReadTrackLog, xctrainer_read_track},
    },
};

}  // namespace kestrum
