// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocols/mlr.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "protocols/byte_reader.h"
#include "protocols/flytec.h"
#include "protocols/nmea.h"
#include "protocols/track_result.h"

namespace kestrum {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kCommandBaud = 4800;
constexpr uint32_t kBinaryBaud = 38400;
constexpr uint32_t kGpsEpochToGarmin = kMlrGpsEpochToGarmin;
constexpr uint32_t kLeapSeconds = 14;
constexpr size_t kTrackRecord = 18, kWaypointRecord = 22;


TimingsSlot<MlrTimings> timings;

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

int32_t be24s(const uint8_t* p) {
    int32_t v = p[0] << 16 | p[1] << 8 | p[2];
    if (v & 0x800000) v -= 0x1000000;
    return v;
}

bool is_binary_protocol(const Session& s) { return s.protocolType != static_cast<uint32_t>(ProtocolType::Mlr); }
uint32_t command_baud(const Session& s) {
    return s.protocolType == static_cast<uint32_t>(ProtocolType::MlrTrackReader) ? kBinaryBaud : kCommandBaud;
}

// The end command, always at the command speed.
void send_end(Session& s) { serial_write_text(s, mlr_command("06,00")); }

int read_product(Session& s, ByteReader& r, MlrProduct& p, const MlrTimings& t) {
    const std::string request = mlr_command("26,01,01");
    return request_product(s, command_baud(s), false, [&] {
        if (serial_write_text(s, request) < 0) return fail(s, "Serial port write error", "Requesting GPS product data");
        const auto deadline = Clock::now() + std::chrono::milliseconds(t.identAttemptMs);
        std::string line;
        bool inLine = false;
        for (;;) {
            int b;
            const auto got = r.take(deadline, "Serial port read error", "Reading product data", b);
            if (got == ByteReader::Got::Failed) {
                send_end(s);
                return -1;
            }
            if (got == ByteReader::Got::Quiet) break;
            if (b == '$') {
                inLine = true, line = "$";
                continue;
            }
            if (!inLine) continue;
            if (b == '\n') {
                inLine = false;
                if (!line.empty() && line.back() == '\r') line.pop_back();
                if (!mlr_parse_identification(line, p)) continue;
                send_end(s);
                set_text(s.manufacturerText, p.manufacturer, kManufacturerTextMax);
                set_text(s.productText, p.model, kProductTextMax);
                set_text(s.productLine, (p.manufacturer + ": " + p.field3).substr(0, 50), kProductLineMax);
                report_product(s, p.description);
                report_status(s, "Product data read");
                return 1;
            }
            if (line.size() < 300) line.push_back(static_cast<char>(b));
        }
        return 0;
    }, [&s] { send_end(s); });
}

// One binary transfer, from the start command to the end command.
int binary_transfer(Session& s, ByteReader& r, const MlrTimings& t, MlrTransfer& x,
                    const PilotIdentification* identify = nullptr) {
    const bool wpts = x.waypointsMode;
    const char* cap = wpts ? kCapReadWaypoints : kCapReadTrack;
    report_status(s, wpts ? "Requesting waypoints" : "Requesting track log");
    if (s.aborted()) {
        send_end(s);
        return s.fail(kTransferAborted);
    }
    if (serial_write_text(s, mlr_command(wpts ? "24,02,0301" : "24,02,0101")) < 0)
        return fail(s, wpts ? "E301 serial port write error" : "E201 serial port write error", cap);
    const bool switchSpeed = command_baud(s) != kBinaryBaud;
    if (!s.wait_ms(t.binaryStartPauseMs)) {
        send_end(s);
        return s.fail(kTransferAborted);
    }
    if (switchSpeed && reconfigure_serial_port(s, kBinaryBaud) < 0) {
        send_end(s);
        return -1;
    }
    r.discard();
    report_status(s, format_progress(wpts ? "Waiting for the waypoints at % baud" : "Waiting for the track log at % baud",
                                     kBinaryBaud));
    // Whatever happens below, the instrument is told to stop at its speed.
    struct Closer {
        Session& s;
        bool switchSpeed;
        int pauseMs;
        ~Closer() {
            if (switchSpeed) reconfigure_serial_port(s, kCommandBaud);
            s.wait_ms(pauseMs);
            send_end(s);
        }
    } closer{s, switchSpeed, t.endPauseMs};
    MlrFrameParser parser(wpts);
    uint32_t frames = 0;
    for (;;) {
        const int b = r.next_within(t.frameSilenceMs);
        if (b == ByteReader::kAbort) return s.fail(kTransferAborted);
        if (b == ByteReader::kReadError)
            return fail(s, wpts ? "E302 serial port read error" : "E202 serial port read error", cap);
        if (b == ByteReader::kTimeout)
            return fail(s, wpts ? "E310 Waypoint data timeout" : "E210 Track log data timeout", cap);
        const int res = parser.feed(static_cast<uint8_t>(b));
        if (res == MlrFrameParser::kMore) continue;
        if (res < 0) {
            char text[48];
            std::snprintf(text, sizeof text, "%s Format error %d", wpts ? "E303" : "E208", -res);
            return fail(s, text, cap);
        }
        report_status(s, format_progress("Sentence number % received", ++frames));
        const size_t before = wpts ? x.waypoints.size() : x.points.size();
        if (const char* fault = x.apply(parser)) return fail(s, fault, cap);
        if (wpts) {
            for (size_t i = before; i < x.waypoints.size(); ++i) {
                notify_waypoint_count(s, static_cast<int>(i + 1));
                if (identify) identify->offer(s, x.waypoints[i].id, x.waypoints[i].latitude, x.waypoints[i].longitude);
            }
        } else {
            for (size_t i = before; i < x.points.size(); ++i) notify_position(s, x.points[i]);
            if (x.points.size() / 100 != before / 100)
                notify_text(s, format_progress("Progress %/?", static_cast<uint32_t>(x.points.size())));
        }
        if (x.done()) break;
    }
    const size_t n = wpts ? x.waypoints.size() : x.points.size();
    report_status(s, format_progress(wpts ? "% waypoints received" : "% points received", static_cast<uint32_t>(n)));
    return 0;
}

// Byte-wise "$GPWPL," collector: the line after the prefix up to LF.
struct GpwplLines {
    size_t matched = 0;
    std::string line;
    bool collecting = false;
    // 1 a line is complete, 0 more, -9 too long.
    int feed(uint8_t b) {
        static constexpr std::string_view kPrefix = "$GPWPL,";
        if (!collecting) {
            if (b == static_cast<uint8_t>(kPrefix[matched])) {
                if (++matched == kPrefix.size()) collecting = true, line.clear(), matched = 0;
            } else {
                matched = b == '$' ? 1 : 0;
            }
            return 0;
        }
        if (b == '\n') {
            collecting = false;
            return 1;
        }
        if (line.size() >= 120) {
            collecting = false;
            return -9;
        }
        line.push_back(static_cast<char>(b));
        return 0;
    }
};

// DDMM.mmm or DDDMM.mmm: degrees.
bool ddmm(std::string_view t, int maxDeg, double& deg) {
    const size_t dot = t.find('.');
    if (dot == std::string_view::npos || dot < 3) return false;
    int whole = 0;
    for (char c : t.substr(0, dot)) {
        if (c < '0' || c > '9') return false;
        whole = whole * 10 + (c - '0');
        if (whole > maxDeg * 100 + 59) return false;
    }
    double minutes = whole % 100, scale = 1;
    for (char c : t.substr(dot + 1)) {
        if (c < '0' || c > '9') return false;
        minutes += (c - '0') * (scale /= 10);
    }
    if (minutes >= 60) return false;
    deg = whole / 100 + minutes / 60;
    return deg <= maxDeg;
}

// One received $GPWPL line (after the prefix, CR included or not): 0, a
// format code, or 305/306 for the ID rules.
int parse_gpwpl(std::string line, Waypoint& wp) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t star = line.rfind('*');
    if (star == std::string::npos) return 1;
    if (star + 3 != line.size()) return 2;
    const int h1 = hex_digit(line[star + 1]), h2 = hex_digit(line[star + 2]);
    if (h1 < 0 || h2 < 0) return 2;
    const std::string body = line.substr(0, star);
    if (h1 * 16 + h2 != nmea_checksum("GPWPL," + body)) return 3;
    std::vector<std::string> f;
    size_t from = 0;
    while (f.size() < 4) {
        const size_t comma = body.find(',', from);
        if (comma == std::string::npos) return 4;
        f.push_back(body.substr(from, comma - from));
        from = comma + 1;
    }
    const std::string name = body.substr(from);
    double lat, lon;
    if (!ddmm(f[0], 90, lat)) return 5;
    if (f[1] != "N" && f[1] != "S") return 6;
    if (!ddmm(f[2], 180, lon)) return 7;
    if (f[3] != "E" && f[3] != "W") return 8;
    const std::string id = name.substr(0, 6);
    if (id.empty()) return 306;
    for (char c : id)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) return 305;
    // Behind the ID, the instrument's symbol digit, then the comment.
    std::string comment = name.size() > 7 ? name.substr(7) : "";
    for (char& c : comment)
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    wp.id = id;
    wp.comment = collapse_blanks(comment.substr(0, 22));
    wp.latitude = degrees_to_semicircles(f[1] == "S" ? -lat : lat);
    wp.longitude = degrees_to_semicircles(f[3] == "W" ? -lon : lon);
    wp.type = kWaypointPoint;
    return 0;
}

int read_nmea_waypoints(Session& s, ByteReader& r, const MlrTimings& t) {
    s.waypoints.clear();
    const uint32_t now = calendar_to_garmin_time(system_time_utc()).seconds;
    report_status(s, "Searching for sentences");
    GpwplLines lines;
    for (;;) {
        int b;
        const int wait = s.waypoints.empty() ? t.nmeaFirstMs : t.nmeaEndMs;
        const auto got = r.take_within(wait, "E301 serial port read error", kCapReadWaypoints, b);
        if (got == ByteReader::Got::Failed) return -1;
        if (got == ByteReader::Got::Quiet) break;
        const int res = lines.feed(static_cast<uint8_t>(b));
        if (res == 0) continue;
        Waypoint wp;
        const int code = res < 0 ? -res : parse_gpwpl(lines.line, wp);
        if (code == 305) return fail(s, "E305 Bad waypoint ID character", kCapReadWaypoints);
        if (code == 306) return fail(s, "E306 Missing waypoint ID", kCapReadWaypoints);
        if (code) return fail(s, format_progress("E302 Format error %", static_cast<uint32_t>(code)), kCapReadWaypoints);
        wp.time = now;
        s.waypoints.push_back(std::move(wp));
        report_status(s, format_progress("Waypoint % read", static_cast<uint32_t>(s.waypoints.size())));
        notify_waypoint_count(s, static_cast<int>(s.waypoints.size()));
    }
    report_status(s, format_progress("Waypoints read (%)", static_cast<uint32_t>(s.waypoints.size())));
    if (s.waypoints.empty()) return fail(s, "No waypoints received: send them from the instrument", kCapReadWaypoints);
    return 0;
}

struct Exchange {
    explicit Exchange(Session& s) : reader(s) {}
    int open(Session& s) { return read_product(s, reader, product, timings); }
    ByteReader reader;
    MlrProduct product;
    MlrTimings timings = mlr_timings();
};

}  // namespace

std::string mlr_command(std::string_view body) {
    const std::string text = "$PMLR," + std::string(body) + ",";
    unsigned sum = 0;
    for (char c : text) sum += static_cast<uint8_t>(c);
    char tail[16];
    std::snprintf(tail, sizeof tail, "%04X\r\n", sum & 0xFFFF);
    return text + tail;
}

MlrTrackRecord mlr_track_record(const uint8_t* r) {
    MlrTrackRecord rec;
    rec.number = static_cast<uint16_t>(r[0] << 8 | r[1]);
    rec.gpsSeconds = be32(r + 2);
    rec.latitude = static_cast<int32_t>(be32(r + 6));
    rec.longitude = static_cast<int32_t>(be32(r + 10));
    rec.altitudeDm = be24s(r + 14);
    rec.mark = r[17];
    return rec;
}

bool mlr_parse_identification(std::string_view line, MlrProduct& p) {
    static constexpr std::string_view kPrefix = "$PMLR,IDGPS,01,";
    if (line.rfind(kPrefix, 0) != 0) return false;
    const size_t star = line.rfind('*');
    if (star == std::string_view::npos || star + 3 != line.size() || star < kPrefix.size()) return false;
    const int h1 = hex_digit(line[star + 1]), h2 = hex_digit(line[star + 2]);
    if (h1 < 0 || h2 < 0) return false;
    if (h1 * 16 + h2 != nmea_checksum(line.substr(1, star - 1))) return false;
    std::string_view rest = line.substr(kPrefix.size(), star - kPrefix.size());
    std::vector<std::string> f;
    while (f.size() < 5) {
        const size_t comma = rest.find(',');
        std::string_view field = rest.substr(0, comma);
        // Blank-padded to the document's widths (model 6, name 9 characters).
        while (!field.empty() && field.front() == ' ') field.remove_prefix(1);
        while (!field.empty() && field.back() == ' ') field.remove_suffix(1);
        std::string v(field.substr(0, 40));
        for (char& c : v)
            if (static_cast<unsigned char>(c) < 0x20) return false;
        f.push_back(v);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    f.resize(5);
    p.model = f[0], p.field2 = f[1], p.field3 = f[2], p.field5 = f[4];
    // "d.dd" at the front of the fourth field; letters may follow at once.
    p.versionMajor = p.versionMinor = 0;
    size_t i = 0;
    while (i < f[3].size() && std::isdigit(static_cast<unsigned char>(f[3][i])) && p.versionMajor < 1000)
        p.versionMajor = p.versionMajor * 10 + (f[3][i++] - '0');
    if (i < f[3].size() && f[3][i] == '.') {
        ++i;
        int digits = 0;
        while (i < f[3].size() && std::isdigit(static_cast<unsigned char>(f[3][i])) && digits < 2)
            p.versionMinor = p.versionMinor * 10 + (f[3][i++] - '0'), ++digits;
        if (digits == 1) p.versionMinor *= 10;
    }
    const int version = p.versionMajor * 100 + p.versionMinor;
    p.leapSeconds = p.model.rfind("SP24", 0) == 0 && (version < 272 || version >= 990);
    const char* format;
    if (p.model.rfind("DGIFLY ", 0) == 0) p.manufacturer = "Digifly", format = "Digifly %s SW%d.%02d";
    else if (p.model.rfind("CPILOT ", 0) == 0) p.manufacturer = "CPilot", format = "CPilot %s SW%d.%02d";
    else if (p.model.rfind("COMO", 0) == 0) p.manufacturer = "CoMo", format = "CoMo %s SW%d.%02d";
    else p.manufacturer = "MLR", format = "MLR %s SW%d.%02d";
    // The maker's layout has no fifth field: the model names the unit then.
    const std::string& shown = p.field5.empty() ? p.model : p.field5;
    char text[128];
    std::snprintf(text, sizeof text, format, shown.c_str(), p.versionMajor, p.versionMinor);
    p.description = text;
    return true;
}

int MlrFrameParser::feed(uint8_t b) {
    const auto add = [&] { sum_ = static_cast<uint16_t>(sum_ + b); };
    switch (st_) {
    case St::Sync:
        if (b == 0x8B) sum_ = b, st_ = St::Number;
        return kMore;
    case St::Number:
        number_ = b, add(), st_ = St::Type;
        return kMore;
    case St::Type:
        // Anything but the expected letter: not a frame start after all.
        if (b != (waypoints_ ? 'W' : 'T')) return fail(kMore);
        add(), st_ = St::Sub;
        return kMore;
    case St::Sub:
        if (b != (waypoints_ ? 2 : 1)) return fail(kMore);
        add(), st_ = St::Letters, letters_.clear();
        return kMore;
    case St::Letters:
        add();
        if (letters_.empty() && b == 0) {
            st_ = St::Count;
            return kMore;
        }
        letters_.push_back(static_cast<char>(b));
        if (letters_ == "DEBUT") kind_ = kStart, st_ = St::Sum1;
        else if (letters_ == "FIN") kind_ = kEnd, st_ = St::Sum1;
        else if (std::string_view("DEBUT").rfind(letters_, 0) != 0 && std::string_view("FIN").rfind(letters_, 0) != 0)
            return fail(-1);
        if (st_ == St::Sum1) count_ = 0, data_.clear();
        return kMore;
    case St::Count:
        add();
        count_ = b;
        if (count_ < 1 || count_ > (waypoints_ ? 23 : 27)) return fail(-1);
        kind_ = kData;
        data_.clear();
        data_.reserve(static_cast<size_t>(count_) * (waypoints_ ? kWaypointRecord : kTrackRecord));
        st_ = St::Records;
        return kMore;
    case St::Records:
        add();
        data_.push_back(b);
        if (data_.size() == static_cast<size_t>(count_) * (waypoints_ ? kWaypointRecord : kTrackRecord)) st_ = St::Sum1;
        return kMore;
    case St::Sum1:
        received_ = static_cast<uint16_t>(b << 8), st_ = St::Sum2;
        return kMore;
    case St::Sum2:
        received_ = static_cast<uint16_t>(received_ | b);
        if (received_ != sum_) return fail(-2);
        st_ = St::Cr;
        return kMore;
    case St::Cr:
        if (b != '\r') return fail(-3);
        st_ = St::Lf;
        return kMore;
    case St::Lf:
        st_ = St::Sync;
        return b == '\n' ? kFrame : -4;
    }
    return kMore;
}

const char* MlrTransfer::apply(const MlrFrameParser& f) {
    const bool w = waypointsMode;
    const bool first = frames_++ == 0;
    if (finished_) return w ? "E305 Bad sentence sequence" : "E205 Bad sentence sequence";
    if (first) {
        if (f.kind() != MlrFrameParser::kStart) return w ? "E303 Bad sentence type sequence" : "E203 Bad sentence type sequence";
        last_ = f.number();
        return nullptr;
    }
    // Frame numbers count modulo 256: a long track wraps past 255.
    const bool next = f.number() == static_cast<uint8_t>(last_ + 1);
    last_ = f.number();
    switch (f.kind()) {
    case MlrFrameParser::kStart: return w ? "E303 Bad sentence type sequence" : "E203 Bad sentence type sequence";
    case MlrFrameParser::kEnd:
        if (!next) return w ? "E305 Bad sentence sequence" : "E205 Bad sentence sequence";
        finished_ = true;
        return nullptr;
    case MlrFrameParser::kData: break;
    }
    if (!next) return w ? "E304 Bad sentence sequence" : "E204 Bad sentence sequence";
    const auto& d = f.records();
    if (w) {
        for (size_t i = 0; i + kWaypointRecord <= d.size(); i += kWaypointRecord) {
            const uint8_t* r = d.data() + i;
            Waypoint wp;
            std::string id(reinterpret_cast<const char*>(r), 6);
            for (char& c : id)
                if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) c = ' ';
            while (!id.empty() && id.back() == ' ') id.pop_back();
            wp.id = id;
            wp.latitude = static_cast<int32_t>(be32(r + 10));
            wp.longitude = static_cast<int32_t>(be32(r + 14));
            const int32_t dm = be24s(r + 18);
            wp.height = dm >= 0 ? (dm + 5) / 10 : -((-dm + 5) / 10);
            wp.time = downloadTime;
            waypoints.push_back(std::move(wp));
        }
        return nullptr;
    }
    for (size_t i = 0; i + kTrackRecord <= d.size(); i += kTrackRecord) {
        const MlrTrackRecord rec = mlr_track_record(d.data() + i);
        if (rec.number != nextPoint_) return "E206 Bad track point sequence";
        nextPoint_ = static_cast<uint16_t>(rec.number + 1);
        TrackPoint p;
        p.time.seconds = rec.gpsSeconds - kGpsEpochToGarmin - (leap ? kLeapSeconds : 0);
        p.latitude = rec.latitude;
        p.longitude = rec.longitude;
        p.gpsHeight = rec.altitudeDm;
        p.flags = (points.empty() || rec.mark == 1) ? kSegmentStart : 0;
        points.push_back(p);
    }
    return nullptr;
}

std::string mlr_waypoint_sentence(const Waypoint& wp) {
    const LatLonRadians r = semicircles_to_radians(wp.latitude, wp.longitude);
    const auto mm = [](double rad) { return static_cast<uint32_t>(std::fabs(rad) * 3437746.770785 + 0.5); };
    const uint32_t la = mm(r.lat), lo = mm(r.lon);
    std::string id = nmea_clean_text(wp.id).substr(0, 6), comment = nmea_clean_text(wp.comment).substr(0, 22);
    id.resize(6, ' ');
    comment.resize(22, ' ');
    char buf[160];
    std::snprintf(buf, sizeof buf, "$GPWPL,%04u.%03u,%c,%05u.%03u,%c,%s0%s", (la / 1000 / 60) * 100 + (la / 1000) % 60,
                  la % 1000, r.lat < 0 ? 'S' : 'N', (lo / 1000 / 60) * 100 + (lo / 1000) % 60, lo % 1000,
                  r.lon < 0 ? 'W' : 'E', id.c_str(), comment.c_str());
    return nmea_complete(buf);
}

void set_mlr_timings(const MlrTimings& t) { timings.set(t); }
MlrTimings mlr_timings() { return timings.get(); }

int mlr_read_waypoints(Session& s) {
    Exchange x(s);
    if (x.open(s) < 0) return -1;
    if (!is_binary_protocol(s)) return read_nmea_waypoints(s, x.reader, x.timings);
    MlrTransfer t(true, x.product.leapSeconds);
    t.downloadTime = calendar_to_garmin_time(system_time_utc()).seconds;
    if (binary_transfer(s, x.reader, x.timings, t) < 0) return -1;
    s.waypoints = std::move(t.waypoints);
    return s.waypoints.empty() ? fail(s, "No waypoints received", kCapReadWaypoints) : 0;
}

int mlr_read_track(Session& s) {
    Exchange x(s);
    if (x.open(s) < 0) return -1;
    const auto* identify = std::any_cast<PilotIdentification>(&s.extra);
    const bool skipIdentify = x.product.model.rfind("DGIFLY", 0) == 0 || x.product.model.rfind("COMO", 0) == 0;
    if (identify && identify->take && !skipIdentify) {
        MlrTransfer w(true, false);
        if (binary_transfer(s, x.reader, x.timings, w, identify) < 0) return -1;
    }
    MlrTransfer t(false, x.product.leapSeconds);
    t.points.reserve(100);
    if (binary_transfer(s, x.reader, x.timings, t) < 0) return -1;
    if (t.points.empty()) return fail(s, "No points detected", kCapReadTrack);
    hand_over_track(s, std::move(t.points), kSourceMlr, true, false);
    return 0;
}

int mlr_write_waypoints(Session& s) {
    Exchange x(s);
    if (x.open(s) < 0) return -1;
    const uint32_t total = static_cast<uint32_t>(s.waypoints.size());
    for (uint32_t i = 0; i < total; ++i) {
        if (s.aborted()) return s.fail(format_progress("% waypoints sent", i));
        if (serial_write_text(s, mlr_waypoint_sentence(s.waypoints[i])) < 0)
            return fail(s, "Serial port write error", "Write GPS waypoints");
        report_status(s, format_progress("Waypoint % sent", i + 1));
        notify_text(s, format_progress("Sent wpt %/%", i + 1, total));
        if (!s.wait_ms(x.timings.uploadPauseMs) && i + 1 < total) return s.fail(format_progress("% waypoints sent", i + 1));
    }
    report_status(s, format_progress("% waypoints sent", total));
    return 0;
}

const ModuleEntry kMlrModule = {
    "mlr",
    {ProtocolType::Mlr, ProtocolType::MlrFastWaypoints, ProtocolType::MlrTrackReader},
    {
        {AccessType::ReadWaypoints, mlr_read_waypoints},
        {AccessType::ReadTrackLog, mlr_read_track},
        {AccessType::WriteWaypoints, mlr_write_waypoints},
    },
};

}  // namespace kestrum
