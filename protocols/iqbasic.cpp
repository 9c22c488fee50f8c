// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocols/iqbasic.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "protocols/byte_reader.h"
#include "protocols/flytec.h"
#include "protocols/igc_lines.h"
#include "protocols/nmea.h"

namespace kestrum {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kBaud = 57600;
constexpr size_t kLineMax = 1000;
constexpr const char* kCapPa = "Request PA data";
constexpr const char* kCapProduct = "Request product data";
constexpr const char* kCapList = "Read track list";

TimingsSlot<IqBasicTimings> timings;

std::string cut(std::string t, size_t n) {
    if (t.size() > n) t.resize(n);
    return t;
}

std::vector<std::string> split_semicolons(std::string_view line, size_t maxFields) {
    std::vector<std::string> f;
    while (f.size() + 1 < maxFields) {
        const size_t semi = line.find(';');
        if (semi == std::string_view::npos) break;
        f.push_back(collapse_blanks(line.substr(0, semi)));
        line.remove_prefix(semi + 1);
    }
    f.push_back(collapse_blanks(line));
    return f;
}

bool parse_number(std::string_view t, int& v) {
    if (t.empty() || t.size() > 9) return false;
    bool negative = t[0] == '-';
    if (negative) t.remove_prefix(1);
    if (t.empty()) return false;
    v = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (negative) v = -v;
    return true;
}

// "a.b.c" as three numbers.
bool parse_three(std::string_view t, char sep, int& a, int& b, int& c) {
    const size_t p1 = t.find(sep), p2 = p1 == std::string_view::npos ? p1 : t.find(sep, p1 + 1);
    if (p2 == std::string_view::npos) return false;
    return parse_number(t.substr(0, p1), a) && parse_number(t.substr(p1 + 1, p2 - p1 - 1), b) &&
           parse_number(t.substr(p2 + 1), c);
}

// "N 47'00.847" (blanks already collapsed): signed degrees.
bool parse_angle(std::string_view t, char pos, char neg, int maxDeg, double& deg) {
    if (t.empty() || (t[0] != pos && t[0] != neg)) return false;
    const bool negative = t[0] == neg;
    t.remove_prefix(1);
    while (!t.empty() && t[0] == ' ') t.remove_prefix(1);
    const size_t q = t.find('\'');
    if (q == std::string_view::npos) return false;
    int d;
    if (!parse_number(t.substr(0, q), d) || d < 0 || d > maxDeg) return false;
    std::string_view m = t.substr(q + 1);
    double minutes = 0, scale = 0;
    if (m.empty()) return false;
    for (char c : m) {
        if (c == '.') {
            if (scale != 0) return false;
            scale = 1;
            continue;
        }
        if (c < '0' || c > '9') return false;
        if (scale == 0) minutes = minutes * 10 + (c - '0');
        else minutes += (c - '0') * (scale /= 10);
    }
    if (minutes >= 60) return false;
    deg = d + minutes / 60;
    if (deg > maxDeg) return false;
    if (negative) deg = -deg;
    return true;
}

// Lines of the instrument: bytes up to CR kept (at most 1000), LF ends.
class LineReader {
public:
    explicit LineReader(ByteReader& r) : r_(r) {}
    // Got::Byte with a line in `line`, Quiet at the deadline, Failed reported.
    ByteReader::Got line(Clock::time_point deadline, std::string_view readError, std::string_view caption,
                         std::string& line) {
        for (;;) {
            int b;
            const auto got = r_.take(deadline, readError, caption, b);
            if (got != ByteReader::Got::Byte) return got;
            if (b == '\n') {
                line.swap(current_);
                current_.clear();
                cr_ = false;
                return ByteReader::Got::Byte;
            }
            if (b == '\r') cr_ = true;
            else if (!cr_ && current_.size() < kLineMax) current_.push_back(static_cast<char>(b));
        }
    }
    // The line as ByteReader::clear_input leaves it, with no part line kept.
    ByteReader::Got clear_input(int quietMs, int maxMs, std::string_view readError, std::string_view caption) {
        current_.clear();
        cr_ = false;
        return r_.clear_input(quietMs, maxMs, readError, caption);
    }
    ByteReader::Got line_within(int ms, std::string_view readError, std::string_view caption, std::string& l) {
        return line(Clock::now() + std::chrono::milliseconds(ms), readError, caption, l);
    }

private:
    ByteReader& r_;
    std::string current_;
    bool cr_ = false;
};

struct Product {
    uint64_t serial = 0, type = 0, version = 0;
    std::string typeText;
};

int send(Session& s, std::string_view text, std::string_view caption) {
    if (serial_write_text(s, text) < 0) return fail(s, "Serial port write error", caption);
    return 0;
}

// RPA_01 and RPA_02: one answer each within the answer time.
int ask_value(Session& s, LineReader& lines, const IqBasicTimings& t, int n, uint64_t& value) {
    const char* request = n == 1 ? "RPA_01\r\n" : "RPA_02\r\n";
    const std::string prefix = n == 1 ? "RPA_01_" : "RPA_02_";
    if (send(s, request, kCapPa) < 0) return -1;
    std::string line;
    const auto got = lines.line_within(t.answerMs, "Serial port read error", kCapPa, line);
    if (got == ByteReader::Got::Failed) return -1;
    if (got == ByteReader::Got::Quiet) return fail(s, "Response timeout", kCapPa);
    if (line.rfind(prefix, 0) != 0)
        return fail(s, n == 1 ? "Device type response error" : "Software version response error", kCapProduct);
    if (!iqbasic_parse_hex(std::string_view(line).substr(prefix.size()), value))
        return fail(s, n == 1 ? "Device type format error" : "Software version format error", kCapProduct);
    return s.wait_ms(t.afterAnswerMs) ? 0 : s.fail(kTransferAborted);
}

int read_product(Session& s, LineReader& lines, Product& p, const IqBasicTimings& t) {
    const int found = request_product(s, kBaud, false, [&] {
        if (send(s, "RPA_00\r\n", kCapPa) < 0) return -1;
        const auto deadline = Clock::now() + std::chrono::milliseconds(t.answerMs);
        for (;;) {
            std::string line;
            const auto got = lines.line(deadline, "Serial port read error", kCapPa, line);
            if (got == ByteReader::Got::Failed) return -1;
            if (got == ByteReader::Got::Quiet) return 0;
            if (line.rfind("RPA_00_", 0) == 0 && iqbasic_parse_hex(std::string_view(line).substr(7), p.serial)) return 1;
        }
    });
    if (found < 0) return -1;
    // An instrument that was busy finishing an interrupted transfer answers
    // every RPA_00 it queued meanwhile: those answers (and the rest of that
    // transfer) are read over before the next request.
    if (lines.clear_input(200, 3000, "Serial port read error", kCapPa) == ByteReader::Got::Failed) return -1;
    if (!s.wait_ms(t.afterAnswerMs)) return s.fail(kTransferAborted);
    if (ask_value(s, lines, t, 1, p.type) < 0 || ask_value(s, lines, t, 2, p.version) < 0) return -1;
    p.typeText = p.type == 0 ? "6015" : "IQ-BASIC";
    char text[128];
    std::snprintf(text, sizeof text, "%s, SW %d.%d.%02d, S/N %llu", p.typeText.c_str(), int(p.version / 1000),
                  int((p.version / 100) % 10), int(p.version % 100), static_cast<unsigned long long>(p.serial));
    set_text(s.manufacturerText, p.typeText, kManufacturerTextMax);
    set_text(s.productText, p.typeText, kProductTextMax);
    set_text(s.productLine, text, kProductLineMax);
    report_product(s, text);
    report_status(s, "Product data read");
    return 0;
}

// ---------------------------------------------------------------- lists

// Slot n of the flight table holds the n-th flight of the book; its
// number for the request is in flightUser[n].
int read_track_list(Session& s, LineReader& lines, const IqBasicTimings& t) {
    s.flightStart.fill(0);
    s.flightDuration.fill(0);
    s.flightUser.fill(0);
    report_status(s, "Requesting track list");
    if (s.aborted()) return s.fail(kTransferAborted);
    if (send(s, "ACT_20_00\r\n", kCapList) < 0) return -1;
    size_t count = 0;
    bool heard = false;
    for (;;) {
        std::string line;
        const auto got = lines.line_within(t.listEndMs, "Serial port read error", kCapList, line);
        if (got == ByteReader::Got::Failed) return -1;
        // The book ends with " Done": a silence before it, once the book
        // began, is an instrument that stopped, not a shorter book.
        if (got == ByteReader::Got::Quiet && heard)
            return fail(s,
                        format_progress("Transfer incomplete: the instrument fell silent after % flights of the "
                                        "flight book, before its end. Check the cable and read the track list again.",
                                        static_cast<uint32_t>(count)),
                        kCapList);
        if (got == ByteReader::Got::Quiet) break;
        heard = true;
        const std::string clean = collapse_blanks(line);
        if (clean == "Done" || clean == "No Data") break;  // the book's last line
        IqBasicFlight f;
        if (!iqbasic_parse_flight(line, f) || count == kFlightSlots) continue;
        s.flightStart[count] = f.start;
        s.flightDuration[count] = f.duration;
        s.flightUser[count] = static_cast<uint32_t>(f.number);
        ++count;
    }
    if (count == 0) return fail(s, "No tracks found", kCapList);
    report_status(s, format_progress("% tracks in track list found", static_cast<uint32_t>(count)));
    return 0;
}

int read_waypoint_list(Session& s, LineReader& lines, const IqBasicTimings& t,
                       const PilotIdentification* identify = nullptr) {
    WaypointIntake intake(s, identify, 50);
    report_status(s, "Requesting waypoints");
    if (s.aborted()) return s.fail(kTransferAborted);
    if (serial_write_text(s, "ACT_31_00\r\n") < 0) return fail(s, "E304 serial port write error", kCapReadWaypoints);
    bool heard = false;
    uint32_t taken = 0;
    for (;;) {
        std::string line;
        const auto got = lines.line_within(t.listEndMs, "Serial port read error", kCapReadWaypoints, line);
        if (got == ByteReader::Got::Failed) return -1;
        // The list ends with " Done" (or is "No Data"): a silence before it,
        // once the list began, is an instrument that stopped.
        if (got == ByteReader::Got::Quiet && heard)
            return fail(s,
                        format_progress("Transfer incomplete: the instrument fell silent after % waypoints, before "
                                        "the end of the list. Check the cable and download the waypoints again.",
                                        taken),
                        kCapReadWaypoints);
        if (got == ByteReader::Got::Quiet) break;
        heard = true;
        const std::string clean = collapse_blanks(line);
        if (clean == "No Data" || clean == "Done") break;
        Waypoint wp;
        if (const int code = iqbasic_parse_waypoint(line, wp)) {
            char text[64];
            std::snprintf(text, sizeof text, "Waypoint string parse error %d", code);
            return fail(s, text, kCapReadWaypoints);
        }
        intake.take(std::move(wp));
        ++taken;
    }
    return intake.finish(heard);
}

// ---------------------------------------------------------------- track

struct TrackReader {
    Session& s;
    ByteReader& r;
    const IqBasicTimings& t;
    IgcLineState st;
    uint32_t total = 0;

    // Reads one IGC file until the instrument falls silent. That silence
    // also ends a flight the line dropped, so a flight only counts when it
    // ends as the instrument ends its files: on a line end, at the end the
    // flight book gives, with its G record (the instrument signs every flight).
    int read(uint32_t listedStart, uint32_t expectedDuration, std::vector<TrackPoint>& pts, std::string& raw) {
        igc_begin_track(st);
        const int32_t gBefore = st.gRecords;
        IgcTrackStream in(s, st, pts, {kCapReadTrack, false, 0, total, IgcTrackStream::by_duration(expectedDuration)});
        for (;;) {
            int b;
            const auto got = r.take_within(t.trackEndMs, "Serial port read error", kCapReadTrack, b);
            if (got == ByteReader::Got::Failed) return -1;
            if (got == ByteReader::Got::Quiet) break;
            raw.push_back(static_cast<char>(b));
            if (in.feed(static_cast<uint8_t>(b)) < 0) return -1;
        }
        if (in.finish() < 0) return -1;
        if (in.lines().inside_line()) return in.incomplete("the flight ends inside a line");
        if (in.check_listed_end(listedStart, expectedDuration, "flight book") < 0) return -1;
        if (st.gRecords == gBefore) return in.incomplete("the G record is missing");
        return 0;
    }
};

struct Exchange {
    explicit Exchange(Session& s) : reader(s), lines(reader) {}
    int open(Session& s) { return read_product(s, lines, product, timings); }
    ByteReader reader;
    LineReader lines;
    Product product;
    IqBasicTimings timings = iqbasic_timings();
};

}  // namespace

bool iqbasic_parse_hex(std::string_view t, uint64_t& value) {
    while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\r')) t.remove_suffix(1);
    if (t.empty() || t.size() % 2 != 0 || t.size() > 16) return false;
    value = 0;
    for (size_t i = 0; i < t.size(); i += 2) {
        int v = 0;
        for (size_t k = 0; k < 2; ++k) {
            const int d = hex_digit(t[i + k]);
            if (d < 0) return false;
            v = v * 16 + d;
        }
        value |= static_cast<uint64_t>(v) << (4 * i);
    }
    return true;
}

bool iqbasic_parse_flight(std::string_view line, IqBasicFlight& f) {
    const auto fields = split_semicolons(line, 20);
    if (fields.size() < 4) return false;
    int number, a, b, c, h, mi, sec, dh, dm, ds;
    if (!parse_number(fields[0], number) || number < 0) return false;
    if (!parse_three(fields[2], ':', h, mi, sec)) return false;
    if (!parse_three(fields[1], '.', a, b, c)) return false;
    int year, month, day;
    int utcOffset;
    if (fields[3].find(':') != std::string::npos) {
        // nr;DD.MM.YY;hh:mm:ss;HH:MM:SS
        day = a, month = b, year = c;
        if (!parse_three(fields[3], ':', dh, dm, ds)) return false;
    } else {
        // nr;YY.MM.DD;hh:mm:ss;utc offset;HH:MM:SS;... (the maker's layout)
        if (fields.size() < 5 || !parse_number(fields[3], utcOffset)) return false;
        year = a, month = b, day = c;
        if (!parse_three(fields[4], ':', dh, dm, ds)) return false;
    }
    if (year < 100) year += 2000;
    static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1990 || year > 2100 || month < 1 || month > 12 || day < 1 || day > kDays[month - 1]) return false;
    if (month == 2 && day == 29 && year % 4 != 0) return false;
    if (h > 23 || mi > 59 || sec > 59 || h < 0 || mi < 0 || sec < 0) return false;
    if (dh < 0 || dh > 99 || dm < 0 || dm > 59 || ds < 0 || ds > 59) return false;
    CalendarTime ct;
    ct.year = uint16_t(year), ct.month = uint16_t(month), ct.day = uint16_t(day);
    ct.hour = uint16_t(h), ct.minute = uint16_t(mi), ct.second = uint16_t(sec);
    f.number = number;
    f.start = calendar_to_garmin_time(ct).seconds;
    f.duration = static_cast<uint32_t>(dh * 3600 + dm * 60 + ds);
    return true;
}

int iqbasic_parse_waypoint(std::string_view line, Waypoint& wp) {
    const auto f = split_semicolons(line, 5);
    if (f.size() < 3) return 2;
    if (f[0].empty()) return 1;
    int alt = 0;
    if (f.size() > 3 && !f[3].empty()) {
        double v = 0;
        int whole;
        const size_t dot = f[3].find('.');
        if (!parse_number(std::string_view(f[3]).substr(0, dot), whole)) return 3;
        v = whole;
        if (dot != std::string::npos) {
            int frac;
            const std::string_view fs = std::string_view(f[3]).substr(dot + 1);
            if (fs.empty() || fs.size() > 6 || !parse_number(fs, frac) || frac < 0) return 3;
            v += (v < 0 ? -1 : 1) * frac / std::pow(10.0, static_cast<double>(fs.size()));
        }
        alt = static_cast<int>(std::floor(v + 0.5));
    }
    double lat, lon;
    if (!parse_angle(f[1], 'N', 'S', 90, lat)) return 4;
    if (!parse_angle(f[2], 'E', 'W', 180, lon)) return 5;
    wp.latitude = degrees_to_semicircles(lat);
    wp.longitude = degrees_to_semicircles(lon);
    wp.height = alt;
    wp.comment = cut(f[0], kWaypointCommentMax);
    std::string id = f[0].substr(0, std::min(f[0].find(' '), kWaypointIdMax));
    for (char& c : id)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    wp.id = id;
    wp.type = kWaypointPoint;
    return 0;
}

std::string iqbasic_waypoint_line(const Waypoint& wp, uint32_t naming) {
    std::string name;
    switch (naming) {
    case kFlytecOnlyId: name = wp.id; break;
    case kFlytecIdAndName: name = wp.id + " " + wp.comment; break;
    default: name = wp.comment.empty() ? wp.id : wp.comment;
    }
    name = nmea_clean_text(name);
    for (char& c : name)
        if (c == ';' || static_cast<unsigned char>(c) > 0x7E) c = ' ';  // the field separator; 7-bit names only
    name = cut(name, 16);
    name.resize(16, ' ');
    const LatLonRadians r = semicircles_to_radians(wp.latitude, wp.longitude);
    const auto mm = [](double rad) { return static_cast<uint32_t>(std::lround(std::fabs(rad) * 3437746.770785)); };
    const uint32_t la = mm(r.lat), lo = mm(r.lon);
    char buf[160];
    // Degrees blank-padded, as the maker's example ("E                8'18.466").
    std::snprintf(buf, sizeof buf, "%s;%c  %2u'%02u.%03u;%c %3u'%02u.%03u;%6d;   400\r\n", name.c_str(),
                  r.lat < 0 ? 'S' : 'N', la / 60000, (la / 1000) % 60, la % 1000, r.lon < 0 ? 'W' : 'E', lo / 60000,
                  (lo / 1000) % 60, lo % 1000, std::clamp(wp.height, -2000, 10000));
    return buf;
}

void set_iqbasic_timings(const IqBasicTimings& t) { timings.set(t); }
IqBasicTimings iqbasic_timings() { return timings.get(); }

int iqbasic_read_waypoints(Session& s) {
    Exchange x(s);
    if (x.open(s) < 0) return -1;
    return read_waypoint_list(s, x.lines, x.timings);
}

int iqbasic_track_list(Session& s) {
    Exchange x(s);
    if (x.open(s) < 0) return -1;
    if (read_track_list(s, x.lines, x.timings) < 0) return -1;
    show_flight_list(s);
    return 0;
}

int iqbasic_read_track(Session& s) {
    Exchange x(s);
    if (x.open(s) < 0) return -1;
    const IqBasicTimings& t = x.timings;
    if (const auto* identify = std::any_cast<PilotIdentification>(&s.extra); identify && identify->take) {
        if (read_waypoint_list(s, x.lines, t, identify) < 0) return -1;
    }
    if (read_track_list(s, x.lines, t) < 0) return -1;
    if (!select_tracks(s)) return -1;
    std::string raw;
    raw.reserve(20000);
    TrackReader reader{s, x.reader, t, {}, 0};
    std::vector<TrackPoint> joined;
    int32_t logs = 0;
    for (size_t index = 0; index < kFlightSlots; ++index) {
        if (!s.trackSelection.test(index) || s.flightStart[index] == 0) continue;
        report_status(s, format_progress("Requesting track log %", static_cast<uint32_t>(index + 1)));
        if (!s.wait_ms(t.beforeTrackMs) || s.aborted()) return s.fail(kTransferAborted);
        char request[32];
        std::snprintf(request, sizeof request, "ACT_21_%02X\r\n", s.flightUser[index] & 0xFF);
        if (serial_write_text(s, request) < 0) return fail(s, "Serial port write error", kCapReadTrack);
        std::vector<TrackPoint> pts;
        pts.reserve(2000);
        if (reader.read(s.flightStart[index], s.flightDuration[index], pts, raw) < 0) return -1;
        ++logs;
        if (join_tracks_reported(s, joined, std::move(pts), kCapReadTrack) < 0) return -1;
        reader.total = static_cast<uint32_t>(joined.size());
    }
    report_status(s, format_progress("% points received", static_cast<uint32_t>(joined.size())));
    // Every flight came with its G record (the instrument signs them all).
    hand_over_igc_download(s, std::move(joined), std::move(raw), logs, kSourceIqBasic, true);
    return 0;
}

int iqbasic_write_waypoints(Session& s) {
    Exchange x(s);
    if (x.open(s) < 0) return -1;
    const uint32_t total = static_cast<uint32_t>(s.waypoints.size());
    uint32_t good = 0;
    std::string firstError;
    bool failed = false;
    for (uint32_t i = 0; i < total; ++i) {
        if (s.aborted()) return s.fail(format_progress("% waypoints sent", i));
        x.reader.discard();
        if (serial_write_text(s, "ACT_32_00\r\n" + iqbasic_waypoint_line(s.waypoints[i], s.parameter)) < 0)
            return fail(s, "Serial port write error", "Write GPS waypoints");
        report_status(s, format_progress("Waypoint % sent", i + 1));
        notify_text(s, format_progress("Sent wpt %/%", i + 1, total));
        std::string answer;
        const auto got = x.lines.line_within(x.timings.uploadAnswerMs, "Serial port read error",
                                             "Read waypoint upload response", answer);
        if (got == ByteReader::Got::Failed) return -1;
        if (got == ByteReader::Got::Quiet) return fail(s, "Missing response", "Read waypoint upload response");
        // "already exist": the instrument holds a waypoint of that name, so
        // it is there (other download programs take it as done too).
        if (answer == " Done" || answer == " already exist") {
            ++good;
        } else if (!failed) {
            failed = true;
            firstError = cut(answer, 39);
        }
    }
    if (failed) {
        char text[160];
        std::snprintf(text, sizeof text, "%u of %u waypoints ok. First error was \"%s\"", good, total,
                      firstError.c_str());
        return fail(s, text, "Waypoint upload response error");
    }
    report_status(s, format_progress("% waypoints sent", total));
    return 0;
}

const ModuleEntry kIqBasicModule = {
    "iqbasic",
    {ProtocolType::IqBasic},
    {
        {AccessType::ReadWaypoints, iqbasic_read_waypoints},
        {AccessType::ReadTrackLog, iqbasic_read_track},
        {AccessType::WriteWaypoints, iqbasic_write_waypoints},
        {AccessType::ReadFlightList, iqbasic_track_list},
    },
};

}  // namespace kestrum
