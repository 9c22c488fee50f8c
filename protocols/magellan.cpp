// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocols/magellan.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "protocols/flytec.h"
#include "protocols/byte_reader.h"
#include "protocols/nmea.h"
#include "protocols/track_result.h"

namespace kestrum {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kBaud = 9600;
constexpr size_t kBodyMax = 100;
// A receiver another program left with the handshake on waits for an
// acknowledge after every sentence: the handshake is switched off first,
// as other download programs do.
constexpr const char* kHandshakeOff = "$PMGNCMD,HANDOFF*3E\r\n";
constexpr const char* kVersionRequest = "$PMGNCMD,VERSION*28\r\n";
constexpr const char* kTrackRequest = "$PMGNCMD,TRACK,2*23\r\n";
constexpr const char* kWaypointRequest = "$PMGNCMD,WAYPOINT*71\r\n";
constexpr const char* kStop = "$PMGNCMD,STOP*6A\r\n";
constexpr const char* kEnd = "$PMGNCMD,END*3D\r\n";
constexpr const char* kCapUpload = "Upload GPS waypoints";

TimingsSlot<MagellanTimings> timings;

std::string_view skip_blanks(std::string_view f) {
    while (!f.empty() && f.front() == ' ') f.remove_prefix(1);
    return f;
}

// The next field with its leading blanks skipped; false when none is left.
bool next(std::string_view& rest, std::string_view& field, bool& last) {
    if (last) return false;
    if (!nmea_next_field(rest, field)) {
        field = rest;
        last = true;
    }
    field = skip_blanks(field);
    return true;
}

// Unsigned decimal with an optional fraction: false for anything else.
bool parse_decimal(std::string_view f, double& v) {
    if (f.empty()) return false;
    double whole = 0, frac = 0, scale = 0.1;
    bool dot = false, digits = false;
    for (char c : f) {
        if (c == '.' && !dot) {
            dot = true;
            continue;
        }
        if (c < '0' || c > '9') return false;
        digits = true;
        if (dot) frac += (c - '0') * scale, scale /= 10;
        else whole = whole * 10 + (c - '0');
        if (whole > 1e9) return false;
    }
    if (!digits) return false;
    v = whole + frac;
    return true;
}

bool parse_signed(std::string_view f, double& v) {
    const bool negative = !f.empty() && f.front() == '-';
    if (negative || (!f.empty() && f.front() == '+')) f.remove_prefix(1);
    if (!parse_decimal(f, v)) return false;
    if (negative) v = -v;
    return true;
}

// Position fields: DDMM.mmm, hemisphere, DDDMM.mmm, hemisphere. Degrees,
// signed. 0 or the line code of the field that fails (codes 1 to 10).
int parse_position(std::string_view& rest, bool& last, double& lat, double& lon) {
    std::string_view f;
    double v;
    if (!next(rest, f, last)) return 1;
    if (!parse_decimal(f, v)) return 2;
    lat = std::floor(v / 100) + std::fmod(v, 100) / 60;
    if (lat >= 90) return 3;
    if (!next(rest, f, last)) return 4;
    if (f != "N" && f != "S") return 5;
    if (f == "S") lat = -lat;
    if (!next(rest, f, last)) return 6;
    if (!parse_decimal(f, v)) return 7;
    lon = std::floor(v / 100) + std::fmod(v, 100) / 60;
    if (lon >= 180) return 8;
    if (!next(rest, f, last)) return 9;
    if (f != "E" && f != "W") return 10;
    if (f == "W") lon = -lon;
    return 0;
}

// Altitude and unit (codes 11 to 14): metres.
int parse_altitude(std::string_view& rest, bool& last, double& metres, bool& feet) {
    std::string_view f;
    if (!next(rest, f, last)) return 11;
    if (!parse_signed(f, metres) || std::fabs(metres) > 1e6) return 12;
    if (!next(rest, f, last)) return 13;
    if (f != "M" && f != "F") return 14;
    feet = f == "F";
    return 0;
}

// What track points and waypoints start with: the position, the altitude
// and its unit (codes 1 to 14).
struct Lead {
    double lat = 0, lon = 0, alt = 0;
    bool feet = false;
};
int parse_lead(std::string_view& rest, bool& last, Lead& x) {
    if (const int code = parse_position(rest, last, x.lat, x.lon)) return code;
    return parse_altitude(rest, last, x.alt, x.feet);
}

void set_position(double lat, double lon, int32_t& la, int32_t& lo) {
    constexpr double kDegToRad = 0.017453292519943295;
    const LatLonInt sc = radians_to_semicircles(lat * kDegToRad, lon * kDegToRad);
    la = sc.lat;
    lo = sc.lon;
}

// Thousandths of a minute of an angle in radians, rounded.
uint32_t milliminutes(double radians) { return static_cast<uint32_t>(std::fabs(radians) * 3437746.770785 + 0.5); }

// The bytes from the receiver, read 100 at a time; an abort sends the stop
// command before the status says so, read failures name the port.
ByteReader wire(Session& s) {
    return ByteReader(s, {.readMax = 100, .namePort = true, .onAbort = [&s] { serial_write_text(s, kStop); }});
}

struct Product {
    int model = 0;
    int version = 0;  // version x 100
};

int read_product(Session& s, ByteReader& w, Product& p, const MagellanTimings& t) {
    return request_product(s, kBaud, false, [&] {
        if (serial_write_text(s, kHandshakeOff) < 0 || serial_write_text(s, kVersionRequest) < 0)
            return fail(s, "Serial port write error", "Requesting GPS product data");
        MagellanSentenceParser parser;
        const auto deadline = Clock::now() + std::chrono::milliseconds(t.productAttemptMs);
        while (Clock::now() < deadline) {
            const int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count() + 1);
            int b;
            const ByteReader::Got got = w.take_within(left, "Serial port read error", "Reading product data", b);
            if (got == ByteReader::Got::Failed) return -1;
            if (got == ByteReader::Got::Quiet) break;
            if (parser.feed(b) != MagellanSentenceParser::kComplete) continue;
            std::string_view rest = parser.body(), f;
            bool last = false;
            if (!next(rest, f, last) || f != "PMGNVER") continue;
            int32_t model;
            double version;
            std::string_view versionText, description;
            if (!next(rest, f, last) || !nmea_parse_int(f, model)) continue;
            if (!next(rest, versionText, last) || !parse_decimal(versionText, version) || version > 1e6) continue;
            if (!next(rest, description, last)) description = {};
            if (!last) description = std::string_view(description.data(), rest.data() + rest.size() - description.data());
            p.model = model;
            p.version = static_cast<int>(std::lround(version * 100));
            std::string desc(description.substr(0, 60));
            for (char& c : desc)
                if (static_cast<unsigned char>(c) < 0x20) c = ' ';
            report_status(s, "Product data read");
            set_text(s.productText, desc + ", SW " + std::string(versionText), kProductTextMax);
            report_product(s, s.productText);
            set_text(s.manufacturerText, "Magellan", kManufacturerTextMax);
            char line[64];
            std::snprintf(line, sizeof line, "%s: %d", "Magellan", p.model);
            set_text(s.productLine, line, kProductLineMax);
            return 1;
        }
        return 0;
    });
}

// A transfer left running by an earlier download that was interrupted (a
// killed program, a pulled cable, a failure before the end) goes on until
// the receiver is told to stop, and its sentences would mix with the next
// transfer's. Before every request the receiver is told to stop and what
// it still sends is read over until it has been quiet for kQuietMs; a
// receiver with its NMEA output on never falls quiet, so this ends after
// kQuietMaxMs whatever comes (those sentences are skipped by kind).
constexpr int kQuietMs = 300;
constexpr int kQuietMaxMs = 1500;

int quiet_receiver(Session& s, ByteReader& w, const char* writeError, const char* readError, const char* caption) {
    if (serial_write_text(s, kStop) < 0) return fail(s, writeError, caption);
    const auto end = Clock::now() + std::chrono::milliseconds(kQuietMaxMs);
    for (;;) {
        int b;
        const ByteReader::Got got = w.take_within(kQuietMs, readError, caption, b);
        if (got == ByteReader::Got::Failed) return -1;
        if (got == ByteReader::Got::Quiet || Clock::now() >= end) return 0;
    }
}

// Reads sentences until "$PMGNCMD,END": 0 there, 1 when the receiver fell
// silent before it (the transfer is incomplete: every receiver ends its
// track and waypoint transfers with that sentence), -1 after a reported
// failure. `take` gets each sentence's body and returns 0 to go on or a
// negative value to end with failure (after its own message). Whatever
// ends a transfer before its end sentence tells the receiver to stop, so
// that it does not go on sending into the next download.
template <typename Take>
int read_transfer(Session& s, ByteReader& w, const MagellanTimings& t, const char* readError, const char* formatPrefix,
                  const char* caption, Take take) {
    MagellanSentenceParser parser;
    for (;;) {
        int b;
        const ByteReader::Got got = w.take_within(t.silenceMs, readError, caption, b);
        if (got == ByteReader::Got::Failed) {
            serial_write_text(s, kStop);  // an abort sent it already; a second one does no harm
            return -1;
        }
        if (got == ByteReader::Got::Quiet) {
            serial_write_text(s, kStop);
            return 1;
        }
        const int r = parser.feed(b);
        if (r == MagellanSentenceParser::kMore) continue;
        if (r > 0) {
            serial_write_text(s, kStop);
            return fail(s, format_progress(formatPrefix, static_cast<uint32_t>(r)), caption);
        }
        const std::string_view body = parser.body();
        if (body == "PMGNCMD,END") return 0;
        if (take(body) < 0) {
            serial_write_text(s, kStop);
            return -1;
        }
    }
}

constexpr const char* kFellSilent = "the receiver fell silent before the end of its ";

int read_waypoint_list(Session& s, ByteReader& w, const MagellanTimings& t, const PilotIdentification* identify) {
    s.waypoints.clear();
    s.waypoints.reserve(20);
    const uint32_t now = calendar_to_garmin_time(system_time_utc()).seconds;
    report_status(s, "Requesting waypoints");
    if (s.aborted()) return s.fail(kTransferAborted);
    if (quiet_receiver(s, w, "E302 serial port write error", "E303 serial port read error", kCapReadWaypoints) < 0) return -1;
    if (serial_write_text(s, kWaypointRequest) < 0) return fail(s, "E302 serial port write error", kCapReadWaypoints);
    int seen = 0;
    const int r = read_transfer(s, w, t, "E303 serial port read error", "E305 Format error %", kCapReadWaypoints,
                                [&](std::string_view body) {
                                    if (body.substr(0, 8) != "PMGNWPL,") return 0;
                                    Waypoint wp;
                                    const int code = magellan_waypoint(body.substr(8), wp);
                                    if (code != 0)
                                        return fail(s, format_progress("E304 Format error %", static_cast<uint32_t>(code)),
                                                     kCapReadWaypoints);
                                    wp.time = now;
                                    ++seen;
                                    notify_waypoint_count(s, seen);
                                    if (identify) {
                                        identify->offer(s, wp.comment.empty() ? wp.id : wp.comment, wp.latitude, wp.longitude);
                                    } else {
                                        s.waypoints.push_back(std::move(wp));
                                    }
                                    return 0;
                                });
    if (r < 0) return -1;
    if (r == 1)
        return fail(s, format_progress("Transfer incomplete: % waypoints, ", static_cast<uint32_t>(seen)) + kFellSilent +
                           "waypoint list. Download again.",
                    kCapReadWaypoints);
    report_status(s, format_progress("% waypoints received", static_cast<uint32_t>(seen)));
    if (seen == 0 && !identify) return fail(s, "No waypoints received", kCapReadWaypoints);
    return 0;
}

}  // namespace

void set_magellan_timings(const MagellanTimings& t) { timings.set(t); }
MagellanTimings magellan_timings() { return timings.get(); }

int MagellanSentenceParser::feed(uint8_t b) {
    switch (state_) {
    case St::Dollar:
        if (b == '$') state_ = St::Body, body_.clear(), sum_ = 0;
        return kMore;
    case St::Body:
        if (b == '*') {
            state_ = St::Hex1;
            received_ = 0;
            return kMore;
        }
        if (b == '$') {  // a new sentence before the end of this one: start over
            body_.clear(), sum_ = 0;
            return kMore;
        }
        sum_ ^= b;
        if (body_.size() < kBodyMax) body_.push_back(static_cast<char>(b));
        return kMore;
    case St::Hex1:
    case St::Hex2: {
        const int v = hex_digit(b);
        if (v < 0) {
            state_ = St::Dollar;
            return 2;
        }
        received_ = static_cast<uint8_t>(received_ * 16 + v);
        state_ = state_ == St::Hex1 ? St::Hex2 : St::Cr;
        return kMore;
    }
    case St::Cr:
        state_ = St::Dollar;
        if (b != '\r' || received_ != sum_) return 3;
        state_ = St::Lf;
        return kMore;
    case St::Lf:
        state_ = St::Dollar;
        return b == '\n' ? kComplete : 4;
    }
    state_ = St::Dollar;
    return 5;
}

int magellan_track_point(std::string_view fields, TrackPoint& p) {
    std::string_view rest = fields, f;
    bool last = false;
    Lead x;
    if (const int code = parse_lead(rest, last, x)) return code;
    if (!next(rest, f, last)) return 15;
    double t;
    if (!parse_decimal(f, t) || f.size() < 6) return 16;
    const int hms = static_cast<int>(t);
    const int h = hms / 10000, mi = hms / 100 % 100, sec = hms % 100;
    if (h > 23 || mi > 59 || sec > 59) return 16;
    const bool roundUp = t - hms >= 0.5;
    if (!next(rest, f, last)) return 17;
    if (f != "A") return 1;  // no fix
    if (!next(rest, f, last)) return 18;
    if (!next(rest, f, last)) return 19;
    double date;
    if (!parse_decimal(f, date) || f.find('.') != std::string_view::npos) return 20;
    if (date > 999999) return 21;
    const int dmy = static_cast<int>(date);
    const int d = dmy / 10000, mo = dmy / 100 % 100, y = dmy % 100;
    if (d < 1 || d > 31 || mo < 1 || mo > 12) return 20;
    CalendarTime c;
    c.year = static_cast<uint16_t>(2000 + y), c.month = static_cast<uint16_t>(mo), c.day = static_cast<uint16_t>(d);
    c.hour = static_cast<uint16_t>(h), c.minute = static_cast<uint16_t>(mi), c.second = static_cast<uint16_t>(sec);
    p = TrackPoint{};
    p.time.seconds = calendar_to_garmin_time(c).seconds + (roundUp ? 1 : 0);
    set_position(x.lat, x.lon, p.latitude, p.longitude);
    p.gpsHeight = static_cast<int32_t>(x.feet ? std::lround(x.alt * 3.048) : std::lround(x.alt * 10));
    return 0;
}

int magellan_waypoint(std::string_view fields, Waypoint& w) {
    std::string_view rest = fields, f;
    bool last = false;
    Lead x;
    if (const int code = parse_lead(rest, last, x)) return code;
    w = Waypoint{};
    set_position(x.lat, x.lon, w.latitude, w.longitude);
    w.height = static_cast<int32_t>(x.feet ? std::lround(x.alt * 0.3048) : std::lround(x.alt));
    if (!next(rest, f, last)) return 15;
    std::string id;
    for (char c : f.substr(0, std::min(f.find(' '), kWaypointIdMax))) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) return 16;
        id.push_back(c);
    }
    w.id = id;
    if (!next(rest, f, last)) return 17;
    std::string comment(f.substr(0, kWaypointCommentMax));
    for (char& c : comment)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' || c == '-'))
            c = '-';
    w.comment = comment;
    w.type = kWaypointPoint;
    return 0;
}

std::string magellan_waypoint_sentence(const Waypoint& w) {
    const LatLonRadians r = semicircles_to_radians(w.latitude, w.longitude);
    const uint32_t la = milliminutes(r.lat), lo = milliminutes(r.lon);
    char buf[160];
    std::snprintf(buf, sizeof buf, "$PMGNWPL,%04u.%03u,%c,%05u.%03u,%c,%04d,M,%s,%s",
                  (la / 1000 / 60) * 100 + (la / 1000) % 60, la % 1000, r.lat < 0 ? 'S' : 'N',
                  (lo / 1000 / 60) * 100 + (lo / 1000) % 60, lo % 1000, r.lon < 0 ? 'W' : 'E', std::max(w.height, 0),
                  nmea_clean_text(w.id).c_str(), nmea_clean_text(w.comment).c_str());
    return nmea_complete(buf);
}

int magellan_read_track(Session& s) {
    const MagellanTimings t = magellan_timings();
    ByteReader w = wire(s);
    Product p;
    if (read_product(s, w, p, t) < 0) return -1;
    if (p.model == 24 && p.version < 314) return fail(s, "E200 Model does not support time in track log", kCapReadTrack);
    if (p.model == 30 && p.version < 201) return fail(s, "E200 Model does not support date in track log", kCapReadTrack);
    if (const auto* identify = std::any_cast<PilotIdentification>(&s.extra); identify && identify->take) {
        if (read_waypoint_list(s, w, t, identify) < 0) return -1;
    }
    std::vector<TrackPoint> pts;
    pts.reserve(200);
    report_status(s, "Requesting track log");
    if (s.aborted()) return s.fail(kTransferAborted);
    if (quiet_receiver(s, w, "E203 serial port write error", "E204 serial port read error", kCapReadTrack) < 0) return -1;
    if (serial_write_text(s, kTrackRequest) < 0) return fail(s, "E203 serial port write error", kCapReadTrack);
    const int r = read_transfer(s, w, t, "E204 serial port read error", "E206 Format error %", kCapReadTrack,
                                [&](std::string_view body) {
                                    if (body.substr(0, 8) != "PMGNTRK,") return 0;
                                    TrackPoint tp;
                                    const int code = magellan_track_point(body.substr(8), tp);
                                    if (code == 1) return 0;
                                    if (code != 0)
                                        return fail(s, format_progress("E205 Format error %", static_cast<uint32_t>(code)),
                                                     kCapReadTrack);
                                    tp.flags = pts.empty() ? kSegmentStart : 0;
                                    pts.push_back(tp);
                                    notify_position(s, tp);
                                    const uint32_t n = static_cast<uint32_t>(pts.size());
                                    if (n % 10 == 0) {
                                        report_status(s, format_progress("% points received", n));
                                        notify_text(s, format_progress("Progress %/?", n));
                                    }
                                    return 0;
                                });
    if (r < 0) return -1;
    if (r == 1) {
        // A cut track is no shorter flight: nothing is handed on.
        char head[96] = "Transfer incomplete: no fixes, ";
        if (!pts.empty()) {
            const uint32_t last = pts.back().time.seconds % 86400;
            std::snprintf(head, sizeof head, "Transfer incomplete: %zu fixes to %02u:%02u:%02u UTC, ", pts.size(),
                          last / 3600, last / 60 % 60, last % 60);
        }
        return fail(s, std::string(head) + kFellSilent + "track log. Download again.", kCapReadTrack);
    }
    report_status(s, format_progress("% points received", static_cast<uint32_t>(pts.size())));
    if (pts.empty()) return fail(s, "No track points received", kCapReadTrack);
    hand_over_track(s, std::move(pts), kSourceMagellan, false, false);
    return 0;
}

int magellan_read_waypoints(Session& s) {
    const MagellanTimings t = magellan_timings();
    ByteReader w = wire(s);
    Product p;
    if (read_product(s, w, p, t) < 0) return -1;
    return read_waypoint_list(s, w, t, nullptr);
}

int magellan_write_waypoints(Session& s) {
    const MagellanTimings t = magellan_timings();
    ByteReader w = wire(s);
    Product p;
    if (read_product(s, w, p, t) < 0) return -1;
    const uint32_t total = static_cast<uint32_t>(s.waypoints.size());
    uint32_t sent = 0;
    for (; sent < total; ++sent) {
        if (s.aborted()) {
            report_status(s, format_progress("% waypoints sent", sent));
            serial_write_text(s, kEnd);
            return -1;
        }
        if (serial_write_text(s, magellan_waypoint_sentence(s.waypoints[sent])) < 0) {
            report_status(s, format_progress("% waypoints sent", sent));
            return fail(s, "Serial port write error (" + s.portName + ")", kCapUpload);
        }
        report_status(s, format_progress("Waypoint % sent", sent + 1));
        notify_text(s, format_progress("Sent wpt %/%", sent + 1, total));
        s.wait_ms(t.waypointPauseMs);
    }
    report_status(s, format_progress("% waypoints sent", sent));
    if (serial_write_text(s, kEnd) < 0) return fail(s, "Serial port write error (" + s.portName + ")", kCapUpload);
    return 0;
}

const ModuleEntry kMagellanModule = {
    "magellan",
    {ProtocolType::Magellan},
    {
        {AccessType::ReadWaypoints, magellan_read_waypoints},
        {AccessType::ReadTrackLog, magellan_read_track},
        {AccessType::WriteWaypoints, magellan_write_waypoints},
    },
};

}  // namespace kestrum
