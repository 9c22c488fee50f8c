// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocols/flymaster.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "protocols/byte_reader.h"
#include "protocols/flytec.h"
#include "protocols/igc_lines.h"
#include "protocols/nmea.h"
#include "protocols/track_result.h"

namespace kestrum {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kBaud = 57600;
constexpr const char* kNewProductRequest = "$PFMSNP,\n";
// The F1 document's request; a B1 Nav also answers the Flytec-style one,
// asked on every second attempt.
constexpr const char* kOldProductRequest = "$PFMSNP,*3A\r\n";
constexpr const char* kOldProductRequestAlt = "$PBRSNP,*21\r\n";
constexpr const char* kWaypointRequest = "$PFMWPL,*3c\r\n";
constexpr const char* kTrackListRequest = "$PFMDNL,LST,*56\r\n";
constexpr const char* kPowerOff = "$PFMOFF*14\r\n";
constexpr uint8_t kAck = 0xB1, kNak = 0xB2, kCancel = 0xB3;
constexpr int kMaxResends = 5;  // bad blocks in a row before we give up
constexpr int kDumpAttempts = 3;  // requests of one damaged memory dump
constexpr size_t kDumpCapacity = 1048576;
constexpr size_t kPage = 4096;

constexpr const char* kCapList = "Read GPS track data";

TimingsSlot<FlymasterTimings> timings;

std::string upper(std::string t) {
    for (char& c : t)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return t;
}

std::string cut(std::string t, size_t n) {
    if (t.size() > n) t.resize(n);
    return t;
}

// First word (up to a blank) of a name, at most 6 characters, upper case.
std::string id_of(const std::string& name) {
    return upper(name.substr(0, std::min<size_t>(name.find(' '), kWaypointIdMax)));
}

// Checks the "*HH" of a line without its "$": 0, or 4 no "*" (when
// required), 1 bad hex, 2 trailing bytes, 3 mismatch. `body` becomes the
// part before "*".
int check_line(std::string_view line, bool required, std::string_view& body) {
    const size_t star = line.find('*');
    if (star == std::string_view::npos) {
        body = line;
        return required ? 4 : 0;
    }
    body = line.substr(0, star);
    if (line.size() < star + 3) return 1;
    const int h1 = hex_digit(line[star + 1]), h2 = hex_digit(line[star + 2]);
    if (h1 < 0 || h2 < 0) return 1;
    if (line.size() > star + 3) return 2;
    return (h1 * 16 + h2) == nmea_checksum(body) ? 0 : 3;
}

std::vector<std::string_view> split_fields(std::string_view body, size_t maxFields) {
    std::vector<std::string_view> f;
    while (f.size() + 1 < maxFields) {
        const size_t comma = body.find(',');
        if (comma == std::string_view::npos) break;
        f.push_back(body.substr(0, comma));
        body.remove_prefix(comma + 1);
    }
    f.push_back(body);
    return f;
}

std::string trimmed(std::string_view t) { return collapse_blanks(t); }

// Unsigned decimal with "." or "," as decimal mark, blanks around allowed.
bool parse_decimal(std::string_view t, double& v) {
    std::string s = trimmed(t);
    if (s.empty()) return false;
    v = 0;
    double scale = 0;
    for (char c : s) {
        if (c == '.' || c == ',') {
            if (scale != 0) return false;
            scale = 1;
            continue;
        }
        if (c < '0' || c > '9') return false;
        if (scale == 0) v = v * 10 + (c - '0');
        else v += (c - '0') * (scale /= 10);
    }
    return true;
}

struct Product {
    std::string model, serial, version;
    bool newGeneration = false;
};

// Reads one product answer into `p`; false when the line does not qualify.
// Three layouts: the F1's "PFMSNP,Flymaster F1,HW:n,FW:k.kk,serial"; the
// later one with an empty third field ("PFMSNP,GpsSD,,02988,1.06j, 872.20,",
// a B1 Nav the same under PBRSNP); and "model,serial,version,..." where the
// third field is not empty.
bool accept_product(std::string_view line, bool newGeneration, Product& p) {
    std::string_view body;
    if (check_line(line, false, body) != 0) return false;
    const auto f = split_fields(body, 10);
    if (f.size() < 5) return false;
    std::string model = trimmed(f[1]);
    std::string_view serial = f[2], version = f[3];
    if (f[2].empty()) {
        serial = f[3], version = f[4];
    } else if (f[2].starts_with("HW:") && f[3].starts_with("FW:")) {
        serial = f[4], version = f[3].substr(3);
        if (model.starts_with("Flymaster ")) model = trimmed(model.substr(10));
    }
    if (newGeneration) {
        static constexpr std::string_view kModels[] = {"Live", "Nav", "Gps", "Vario", "GpsSD", "GpsSD+", "LiveSD",
                                                       "NavSD"};
        if (f[0] != "PFMSNP") return false;
        if (std::find(std::begin(kModels), std::end(kModels), model) == std::end(kModels)) return false;
        if (!(version > std::string_view("1.03n"))) return false;  // byte-wise, as the firmware's gate
    } else if (f[0] != "PBRSNP" && f[0] != "PFMSNP") {
        return false;
    }
    p.model = cut(model, 40);
    p.serial = cut(trimmed(serial), 40);
    p.version = cut(trimmed(version), 10);
    p.newGeneration = newGeneration;
    return true;
}

int read_product(Session& s, ByteReader& r, Product& p, bool newGeneration, const FlymasterTimings& t) {
    int attempt = 0;
    return request_product(s, kBaud, false, [&] {
        const auto start = Clock::now();
        const char* request = newGeneration ? kNewProductRequest
                              : attempt++ % 2 == 0 ? kOldProductRequest
                                                   : kOldProductRequestAlt;
        if (serial_write_text(s, request) < 0)
            return fail(s, "Serial port write error", "Requesting GPS product data");
        // A running instrument streams navigation sentences: lines with
        // another identifier are passed over until the answer comes.
        const auto lineEnd = start + std::chrono::milliseconds(t.productLineMs);
        std::string line;
        bool inLine = false, done = false;
        while (!done) {
            int b;
            const auto got = r.take(lineEnd, "Serial port read error", "Reading product data", b);
            if (got == ByteReader::Got::Failed) return -1;
            if (got == ByteReader::Got::Quiet) break;
            if (b == '$') {
                inLine = true, line.clear();
                continue;
            }
            if (!inLine || b == '\r') continue;
            if (b != '\n') {
                if (line.size() < 60) line.push_back(static_cast<char>(b));
                continue;
            }
            inLine = false;
            if (line.rfind("PFMSNP", 0) != 0 && line.rfind("PBRSNP", 0) != 0) continue;
            done = true;
            if (!accept_product(line, newGeneration, p)) break;
            set_text(s.manufacturerText, "Flymaster", kManufacturerTextMax);
            set_text(s.productLine, cut("Flymaster: " + p.serial, 50), kProductLineMax);
            set_text(s.productText, "Flymaster " + p.model + ", V" + p.version + ", S/N " + p.serial,
                     kProductTextMax);
            report_product(s, "Flymaster " + p.model + "  SN" + p.serial + "  SW" + p.version);
            report_status(s, "Product data read");
            if (!s.wait_ms(t.afterProductMs)) return s.fail(kTransferAborted);
            return 1;
        }
        const auto attemptEnd = start + std::chrono::milliseconds(t.productAttemptMs);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(attemptEnd - Clock::now()).count();
        if (left > 0 && !s.wait_ms(static_cast<int>(left))) return s.fail(kTransferAborted);
        r.discard();
        return 0;
    });
}

// ---------------------------------------------------------------- waypoints

// Matches "<prefix>" byte by byte, then collects up to `max` bytes until CR;
// the line (without "$", with "*HH") is complete at LF.
class PrefixLine {
public:
    PrefixLine(std::string_view prefix, size_t max) : prefix_(prefix), max_(max) {}
    bool feed(uint8_t b) {
        if (matched_ < prefix_.size()) {
            if (b == static_cast<uint8_t>(prefix_[matched_])) {
                if (++matched_ == prefix_.size()) line_ = prefix_.substr(1), cr_ = false;
            } else {
                matched_ = b == '$' ? 1 : 0;
            }
            return false;
        }
        if (b == '\n') {
            matched_ = 0;
            return true;
        }
        if (b == '\r') cr_ = true;
        else if (!cr_ && line_.size() < prefix_.size() + max_) line_.push_back(static_cast<char>(b));
        return false;
    }
    const std::string& line() const { return line_; }
    // True while a line is begun (its prefix matched, or part of it) and
    // not yet ended.
    bool inside() const { return matched_ > 0; }

private:
    std::string prefix_;
    size_t max_;
    size_t matched_ = 0;
    std::string line_;
    bool cr_ = false;
};

int read_waypoint_list(Session& s, ByteReader& r, const FlymasterTimings& t,
                       const PilotIdentification* identify = nullptr) {
    WaypointIntake intake(s, identify, 20);
    report_status(s, "Requesting waypoints");
    if (s.aborted()) return s.fail(kTransferAborted);
    if (serial_write_text(s, kWaypointRequest) < 0) return fail(s, "E304 serial port write error", kCapReadWaypoints);
    PrefixLine lines("$PFMWPL,", 199);
    bool heard = false;
    uint32_t taken = 0;
    for (;;) {
        int b;
        const auto got = r.take_within(t.waypointEndMs, "E301 serial port read error", kCapReadWaypoints, b);
        if (got == ByteReader::Got::Failed) return -1;
        // Silence between sentences is the list's end (see the header);
        // silence inside one is an instrument that stopped.
        if (got == ByteReader::Got::Quiet && lines.inside())
            return fail(s,
                        format_progress("E303 Transfer incomplete: the instrument fell silent in the middle of "
                                        "waypoint %. Check the cable and download the waypoints again.",
                                        taken + 1),
                        kCapReadWaypoints);
        if (got == ByteReader::Got::Quiet) break;
        heard = true;
        if (!lines.feed(static_cast<uint8_t>(b))) continue;
        Waypoint wp;
        std::string name;
        const int code = flymaster_parse_waypoint(lines.line(), wp, name);
        if (code == 1) break;  // the empty sentence that closes the list
        if (code < 0) return fail(s, format_progress("E302 Format error %", static_cast<uint32_t>(-code)), kCapReadWaypoints);
        intake.take(std::move(wp));
        ++taken;
    }
    return intake.finish(heard);
}

// ---------------------------------------------------------------- track list

int parse_list_line(Session& s, std::string_view line, int32_t& total) {
    std::string_view body;
    if (check_line(line, true, body) != 0) return fail(s, "NMEA line parse error", kCapList);
    const auto f = split_fields(body, 10);
    if (f.size() < 6) return fail(s, "Too few parameters", kCapList);
    int32_t count, index;
    int y, mo, d, h, mi, sec, dh, dm, ds;
    if (!nmea_parse_int(f[1], count)) return fail(s, "Bad track count parameter", kCapList);
    if (!nmea_parse_int(f[2], index)) return fail(s, "Bad track index parameter", kCapList);
    if (!nmea_parse_date(f[3], y, mo, d)) return fail(s, "Bad track date parameter", kCapList);
    if (!nmea_parse_time(f[4], h, mi, sec)) return fail(s, "Bad track time parameter", kCapList);
    if (!nmea_parse_time(f[5], dh, dm, ds)) return fail(s, "Bad track duration parameter", kCapList);
    total = count;
    if (index >= 0 && index < static_cast<int32_t>(kFlightSlots)) {
        CalendarTime c;
        c.year = uint16_t(y), c.month = uint16_t(mo), c.day = uint16_t(d);
        c.hour = uint16_t(h), c.minute = uint16_t(mi), c.second = uint16_t(sec);
        s.flightStart[static_cast<size_t>(index)] = calendar_to_garmin_time(c).seconds;
        s.flightDuration[static_cast<size_t>(index)] = static_cast<uint32_t>(dh * 3600 + dm * 60 + ds);
    }
    return 0;
}

int read_track_list(Session& s, ByteReader& r, const FlymasterTimings& t) {
    s.flightStart.fill(0);
    s.flightDuration.fill(0);
    report_status(s, "Requesting track list");
    if (s.aborted()) return s.fail(kTransferAborted);
    if (serial_write_text(s, kTrackListRequest) < 0) return fail(s, "E500 serial port write error", kCapList);
    PrefixLine lines("$PFMLST,", 80);
    int32_t total = -1, received = 0;
    // Every line says how many there are: the list ends with the last one;
    // a silence before it is an instrument that stopped.
    bool heard = false;
    while (received != total) {
        int b;
        const auto got = r.take_within(t.listEndMs, "E503 serial port read error", kCapList, b);
        if (got == ByteReader::Got::Failed) return -1;
        if (got == ByteReader::Got::Quiet && (received > 0 || lines.inside()))
            return fail(s,
                        format_progress("E502 Transfer incomplete: the instrument fell silent after % of % flights "
                                        "of the track list. Check the cable and read the track list again.",
                                        static_cast<uint32_t>(received),
                                        static_cast<uint32_t>(std::max(total, received + 1))),
                        kCapList);
        if (got == ByteReader::Got::Quiet) break;
        heard = true;
        if (!lines.feed(static_cast<uint8_t>(b))) continue;
        if (parse_list_line(s, lines.line(), total) < 0) return -1;
        ++received;
    }
    const auto found = std::count_if(s.flightStart.begin(), s.flightStart.end(), [](uint32_t v) { return v != 0; });
    report_status(s, format_progress("% tracks in track list found", static_cast<uint32_t>(found)));
    if (found > 0) return 0;
    return empty_list_failed(s, heard, "track list", "No tracks found: the instrument's track list is empty", kCapList);
}

// ---------------------------------------------------------------- track log

std::string track_request(uint32_t start, bool newGeneration) {
    const CalendarTime c = garmin_time_to_calendar(GarminTime{start, 0});
    char buf[96];
    std::snprintf(buf, sizeof buf, "$PFMDNL,%02d%02d%02d%02d%02d%02d,", (c.year - 2000) % 100, c.month, c.day, c.hour,
                  c.minute, c.second);
    if (newGeneration) return std::string(buf) + "2\n";
    return nmea_complete_lower(buf);
}

// After points [before, end) arrived: the live position, and every 200th
// point the status with the remaining time and the notify progress.
void progress(Session& s, const std::vector<TrackPoint>& pts, size_t before, uint32_t earlier,
              Clock::time_point firstTick, uint32_t expected) {
    const uint32_t n = static_cast<uint32_t>(pts.size());
    for (size_t i = before; i < pts.size(); ++i) notify_position(s, pts[i]);
    if (n / 200 == before / 200) return;
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - firstTick).count();
    const uint32_t left = remaining_download_seconds(static_cast<uint64_t>(elapsed), pts.front().time.seconds,
                                                     pts.back().time.seconds, expected);
    report_status(s, format_progress("Track position % (%m %s)", n, left / 60, left % 60));
    notify_text(s, format_progress("Progress %/?", earlier + n));
}

// One track as a block stream. Every failure after the request tells the
// instrument to leave its transfer (B3).
int read_block_track(Session& s, ByteReader& r, const FlymasterTimings& t, const Product& p, uint32_t expected,
                     uint32_t earlier, FlymasterTrackBuilder& b) {
    const auto cancel = [&](std::string_view text) {
        const uint8_t c = kCancel;
        serial_write(s, &c, 1);
        return fail(s, text, kCapReadTrack);
    };
    FlymasterBlockCollector blocks;
    const auto firstTick = Clock::now();
    int resends = 0;
    for (;;) {
        int v = r.next_within(t.blockSilenceMs);
        if (v == ByteReader::kAbort) {
            const uint8_t c = kCancel;
            serial_write(s, &c, 1);
            return s.fail(kTransferAborted);
        }
        if (v == ByteReader::kTimeout) {
            report_status(s, "Timeout receiving data");
            return cancel("E203 Timeout receiving data");
        }
        if (v == ByteReader::kReadError) return cancel("E204 serial port read error");
        const auto res = blocks.feed(static_cast<uint8_t>(v));
        if (res == FlymasterBlockCollector::kMore) continue;
        if (res == FlymasterBlockCollector::kBadCheck) {
            // The instrument sends the block again after B2.
            if (++resends > kMaxResends) return cancel("E205 Bad checksum in data block");
            const uint8_t nak = kNak;
            if (serial_write(s, &nak, 1) < 0) return fail(s, "E202 serial port write error", kCapReadTrack);
            continue;
        }
        resends = 0;
        if (res == FlymasterBlockCollector::kEnd) {
            if (!b.haveInfo) return cancel("E205 Missing flight info block");
            // The identification's version text ("1.16", "1.21k") rather than
            // the block's 16-bit firmware number, whose reading differs
            // between firmware generations.
            char firmware[16];
            std::snprintf(firmware, sizeof firmware, "%u.%02u", b.firmware / 100u, b.firmware % 100u);
            const std::string version = p.version.empty() ? firmware : p.version;
            set_text(s.productText,
                     "Flymaster " + (p.model.empty() ? std::string("F1") : p.model) + ", V" + version +
                         ", S/N " + std::to_string(b.serial),
                     kProductTextMax);
            report_status(s, format_progress("% points received", static_cast<uint32_t>(b.points.size())));
            return 0;
        }
        const size_t before = b.points.size();
        if (const char* fault = b.apply(blocks.id(), blocks.data())) return cancel(fault);
        if (b.points.size() > before) {
            if (before == 0) report_status(s, "Receiving track log");
            progress(s, b.points, before, earlier, firstTick, expected);
        }
        const uint8_t ack = kAck;
        if (serial_write(s, &ack, 1) < 0) return fail(s, "E202 serial port write error", kCapReadTrack);
    }
}

// One track as a memory dump: everything until the instrument falls silent.
// A dump is whole pages and 8 check bytes, so a short silence ends it only
// there; elsewhere the instrument may be pausing and gets dumpStallMs.
int read_dump(Session& s, ByteReader& r, const FlymasterTimings& t, std::vector<uint8_t>& dump) {
    dump.clear();
    int wait = t.dumpFirstByteMs;
    bool stalled = false;
    for (;;) {
        int b;
        const auto got = r.take_within(wait, "E204 serial port read error", kCapReadTrack, b);
        if (got == ByteReader::Got::Failed) return -1;
        if (got == ByteReader::Got::Quiet) {
            if (!dump.empty() && !stalled && dump.size() % kPage != 8) {
                stalled = true;
                wait = std::max(0, t.dumpStallMs - t.dumpEndMs);
                continue;
            }
            return 0;
        }
        if (dump.empty()) report_status(s, "Receiving track log");
        stalled = false;
        wait = t.dumpEndMs;
        if (kDumpCapacity - dump.size() < 200) return fail(s, "E203 Allocated buffer full", kCapReadTrack);
        dump.push_back(static_cast<uint8_t>(b));
        if (dump.size() % 40960 == 0) notify_byte_count(s, static_cast<int>(dump.size()));
    }
}

struct Exchange {
    explicit Exchange(Session& s) : reader(s) {}
    int open(Session& s, bool newGeneration) { return read_product(s, reader, product, newGeneration, timings); }
    ByteReader reader;
    Product product;
    FlymasterTimings timings = flymaster_timings();
};

std::string position_text(const Waypoint& wp) {
    const LatLonRadians rad = semicircles_to_radians(wp.latitude, wp.longitude);
    const auto mm = [](double r) { return static_cast<uint32_t>(std::fabs(r) * 3437746.770785 + 0.5); };
    const uint32_t la = mm(rad.lat), lo = mm(rad.lon);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04u.%03u,%c,%05u.%03u,%c", (la / 1000 / 60) * 100 + (la / 1000) % 60, la % 1000,
                  rad.lat < 0 ? 'S' : 'N', (lo / 1000 / 60) * 100 + (lo / 1000) % 60, lo % 1000,
                  rad.lon < 0 ? 'W' : 'E');
    return buf;
}

std::string upload_name(const Waypoint& wp, uint32_t naming) {
    std::string name;
    switch (naming) {
    case kFlytecOnlyId: name = wp.id; break;
    case kFlytecIdAndName: name = wp.id + " " + wp.comment; break;
    default: name = wp.comment.empty() ? wp.id : wp.comment;
    }
    name = cut(nmea_clean_text(name), 16);
    name.resize(16, ' ');
    return name;
}

// What instruments after version 1.14 answer with: upper case, letters and
// digits kept, everything else a blank.
std::string normalised(const std::string& name) {
    std::string out = name;
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        else if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) c = ' ';
    }
    return out;
}

// Checks one $PFMWPR answer: 0 or an error type 1..7.
int check_upload_answer(std::string_view line, const std::string& sent, const std::string& version) {
    std::string_view body;
    if (const int c = check_line(line, true, body)) return c;
    const auto f = split_fields(body, 10);
    // A B1 Nav echoes the whole sentence back.
    if (f.size() >= 7 && f[6] == sent) return 0;
    if (version == "1.14") {
        if (f.size() < 2) return 5;
        return f[1] == sent ? 0 : 7;
    }
    if (f.size() < 3) return 5;
    if (f[1] != "ACK") return 6;
    return f[2] == normalised(sent) ? 0 : 7;
}

}  // namespace

// ---------------------------------------------------------------- decoders

int32_t flymaster_semicircles(int64_t milliminutes) {
    const double v = static_cast<double>(milliminutes) * 198.8410785185;
    const double r = v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5);
    return static_cast<int32_t>(std::clamp(r, -2147483648.0, 2147483647.0));
}

int32_t flymaster_pressure_height(int32_t tenthsHpa) {
    const double ratio = std::fabs(tenthsHpa * 0.1 * 0.0009869232667160128);
    return static_cast<int32_t>(std::trunc((1 - std::pow(ratio, 0.190284)) * 44307.69 + 0.5));
}

FlymasterBlockCollector::Result FlymasterBlockCollector::feed(uint8_t b) {
    const bool isId = b >= 0xA0 && b <= 0xA3;
    switch (st_) {
    case St::Id:
        if (isId) id_ = b, st_ = St::Repeat;
        return kMore;
    case St::Repeat:
        if (b == id_) {
            if (id_ == 0xA3) {
                st_ = St::Id;
                return kEnd;
            }
            st_ = St::Length;
        } else if (isId) {
            id_ = b;
        } else {
            st_ = St::Id;
        }
        return kMore;
    case St::Length:
        length_ = b, sum_ = b;
        data_.clear();
        st_ = length_ == 0 ? St::Check : St::Data;
        return kMore;
    case St::Data:
        data_.push_back(b);
        sum_ ^= b;
        if (data_.size() == length_) st_ = St::Check;
        return kMore;
    case St::Check:
        st_ = St::Id;
        return b == sum_ ? kBlock : kBadCheck;
    }
    return kMore;
}

namespace {
int32_t le32(const uint8_t* p) {
    return static_cast<int32_t>(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}
int16_t le16(const uint8_t* p) { return static_cast<int16_t>(uint16_t(p[0] | p[1] << 8)); }
}  // namespace

void FlymasterTrackBuilder::add_point() {
    TrackPoint p;
    p.flags = points.empty() ? kSegmentStart : 0;
    p.latitude = flymaster_semicircles(lat_);
    p.longitude = flymaster_semicircles(-lon_);  // west positive on the wire; negated before the clamp
    p.gpsHeight = static_cast<int32_t>(std::clamp<int64_t>(alt_ * 10, INT32_MIN, INT32_MAX));
    p.pressureHeight = flymaster_pressure_height(static_cast<int32_t>(std::clamp<int64_t>(pressure_, -65536, 65535)));
    p.time.seconds = static_cast<uint32_t>(time_ + kGarminTimeOf2000);
    points.push_back(p);
}

const char* FlymasterTrackBuilder::apply(uint8_t id, const std::vector<uint8_t>& d) {
    switch (id) {
    case 0xA0:
        // The F1 document's field table adds up to 61 bytes (its length
        // byte says 63); later firmware sends two bytes more.
        if (d.size() < 61) return "E205 Bad flight info block length";
        firmware = static_cast<uint16_t>(le16(&d[0]));
        serial = static_cast<uint32_t>(le32(&d[4]));
        haveInfo = true;
        return nullptr;
    case 0xA1: {
        if (d.size() < 17) return "E205 Bad key track position block length";
        const int32_t lat = le32(&d[1]), lon = le32(&d[5]);
        if (lat < -5400000 || lat > 5400000) return "E205 Latitude outside valid range";
        if (lon < -10800000 || lon > 10800000) return "E205 Longitude value outside valid range";
        lat_ = lat, lon_ = lon, alt_ = le16(&d[9]), pressure_ = le16(&d[11]);
        time_ = static_cast<uint32_t>(le32(&d[13]));
        haveKey = true;
        add_point();
        return nullptr;
    }
    case 0xA2:
        if (!haveKey) return "E205 Missing key track position block";
        if (d.empty() || d.size() % 6 != 0) return "E205 Bad track position block length";
        for (size_t i = 0; i < d.size(); i += 6) {
            lat_ += static_cast<int8_t>(d[i + 1]);
            lon_ += static_cast<int8_t>(d[i + 2]);
            alt_ += static_cast<int8_t>(d[i + 3]);
            pressure_ += static_cast<int8_t>(d[i + 4]);
            time_ += d[i + 5];
            add_point();
        }
        return nullptr;
    default: return nullptr;  // A3 is the collector's
    }
}

int flymaster_decode_dump(std::span<const uint8_t> dump, std::vector<TrackPoint>& points,
                          std::optional<TaskDeclaration>& task, uint32_t downloadTime) {
    if (dump.size() < kPage + 8 || dump.size() % kPage != 8) return -1;
    uint8_t fold[8] = {};
    for (size_t i = 0; i + 8 < dump.size(); ++i) fold[i % 8] ^= dump[i];
    if (!std::equal(fold, fold + 8, dump.end() - 8)) return -2;
    points.reserve(2000);
    const size_t pages = (dump.size() - 8) / kPage;
    bool haveKey = false;
    int64_t lat = 0, lon = 0, alt = 0, pressure = 0, time = 0;
    TaskDeclaration found;
    const auto sign24 = [](const uint8_t* p) {
        int64_t v = p[0] | p[1] << 8 | p[2] << 16;
        if (p[3] & 0x80) v -= 1 << 24;
        return v;
    };
    const auto add = [&] {
        TrackPoint p;
        p.flags = points.empty() ? kSegmentStart : 0;
        p.latitude = flymaster_semicircles(lat);
        p.longitude = flymaster_semicircles(-lon);  // west positive on the wire; negated before the clamp
        p.gpsHeight = static_cast<int32_t>(alt * 10);
        p.pressureHeight = flymaster_pressure_height(static_cast<int32_t>(std::clamp<int64_t>(pressure, 0, 65535 + 255 * 4096)));
        p.time.seconds = static_cast<uint32_t>(time + kGarminTimeOf2000);
        points.push_back(p);
    };
    for (size_t page = 0; page < pages; ++page) {
        const uint8_t* base = dump.data() + page * kPage;
        size_t off = 12;
        bool first = page == 0;
        while (off < kPage) {
            const uint8_t* rec = base + off;
            // The type byte: its low five bits are the record's length. 0x20
            // marks sensor records (heart rate, airspeed) and the 0x3F pilot
            // record, passed over; 0x40 marks the position records of later
            // firmware (0x53/0x55 key, 0x48/0x4A delta; the longer forms
            // carry two bytes more), read like the plain ones. Erased flash
            // (0xFF) ends the page.
            const size_t len = rec[0] & 0x1F;
            if (rec[0] == 0xFF || len == 0 || off + len > kPage) break;
            off += len;
            if (first) {
                first = false;
                continue;
            }
            if (rec[0] & 0x20) continue;
            if (len == 19 || len == 21) {
                lat = sign24(rec + 2), lon = sign24(rec + 6);
                alt = le16(rec + 10);
                pressure = uint16_t(rec[12] | rec[13] << 8);
                time = static_cast<uint32_t>(le32(rec + 14));
                haveKey = true;
                add();
            } else if ((len == 8 || len == 10) && haveKey) {
                lat += static_cast<int8_t>(rec[1]);
                lon += static_cast<int8_t>(rec[2]);
                alt += static_cast<int8_t>(rec[3]);
                pressure += static_cast<int8_t>(rec[4]);
                time += rec[5];
                add();
            } else if (len == 30 && !(rec[0] & 0x40)) {
                TaskPoint tp;
                tp.latitude = flymaster_semicircles(sign24(rec + 6));
                tp.longitude = flymaster_semicircles(sign24(rec + 10));
                std::string name(reinterpret_cast<const char*>(rec + 14), 16);
                name = name.substr(0, name.find('\0'));
                for (char& c : name)
                    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
                tp.name = cut(collapse_blanks(name), 16);
                found.points.push_back(std::move(tp));
            }
        }
    }
    if (!found.points.empty()) {
        TaskPoint takeoff, landing;
        takeoff.name = "TAKEOFF";
        landing.name = "LANDING";
        found.points.insert(found.points.begin(), takeoff);
        found.points.push_back(landing);
        const uint32_t when = points.empty() ? downloadTime : points.front().time.seconds;
        found.declarationTime = GarminTime{when, 0};
        found.flightDate = GarminTime{when, 0};
        found.taskNumber = 1;
        task = std::move(found);
    }
    return 0;
}

int flymaster_parse_waypoint(std::string_view line, Waypoint& wp, std::string& name) {
    std::string_view body;
    if (const int c = check_line(line, true, body)) return -c;
    const auto f = split_fields(body, 10);
    if (f.size() == 2 && f[1].empty()) return 1;  // "$PFMWPL,*3C": end of the list
    if (f.size() < 7) return -5;
    double lat, lon, alt;
    if (!parse_decimal(f[1], lat) || lat > 90) return -6;
    if (f[2] != "N" && f[2] != "S") return -7;
    if (!parse_decimal(f[3], lon) || lon > 180) return -8;
    if (f[4] != "E" && f[4] != "W") return -9;
    if (!parse_decimal(f[5], alt) || alt > 99999) return -10;
    name = collapse_blanks(f[6]);
    if (name.empty()) return -11;
    wp.latitude = degrees_to_semicircles(f[2] == "S" ? -lat : lat);
    wp.longitude = degrees_to_semicircles(f[4] == "W" ? -lon : lon);
    wp.height = static_cast<int32_t>(alt + 0.5);
    wp.id = id_of(name);
    wp.comment = cut(name, kWaypointCommentMax);
    wp.type = f.size() > 7 && trimmed(f[7]) == "1" ? kWaypointAirfield : kWaypointPoint;
    return 0;
}

std::string flymaster_settings_sentence(const FlymasterSettings& f) {
    const auto clean = [](const std::string& t, size_t n) { return cut(nmea_clean_text(t), n); };
    std::string body;
    switch (f.kind) {
    case FlymasterSettings::PilotData:
        body = "$PFMPLT," + clean(f.pilotName, 14) + "," + clean(f.compNumber, 7) + "," + clean(f.gliderBrand, 14) +
               "," + clean(f.gliderModel, 14) + ",";
        break;
    case FlymasterSettings::AltitudeAlarm: body = "$PFMALT," + std::to_string(f.altitude) + ","; break;
    case FlymasterSettings::Ids:
    case FlymasterSettings::Pilot:
        body = "$PFMIDS," + clean(f.compId, 7) + "," + clean(f.civlId, 7) + "," + clean(f.pilotName, 14);
        break;
    }
    return nmea_complete_lower(body);
}

void set_flymaster_timings(const FlymasterTimings& t) { timings.set(t); }
FlymasterTimings flymaster_timings() { return timings.get(); }

// ---------------------------------------------------------------- routines

int flymaster_read_waypoints(Session& s) {
    Exchange x(s);
    if (x.open(s, s.parameter & kFlymasterNewGeneration) < 0) return -1;
    return read_waypoint_list(s, x.reader, x.timings);
}

int flymaster_track_list(Session& s) {
    Exchange x(s);
    if (x.open(s, s.parameter & kFlymasterNewGeneration) < 0) return -1;
    if (read_track_list(s, x.reader, x.timings) < 0) return -1;
    show_flight_list(s);
    return 0;
}

int flymaster_read_track(Session& s) {
    Exchange x(s);
    const bool newGeneration = s.parameter & kFlymasterNewGeneration;
    if (x.open(s, newGeneration) < 0) return -1;
    auto& [r, p, t] = x;
    if (const auto* identify = std::any_cast<PilotIdentification>(&s.extra); identify && identify->take) {
        if (read_waypoint_list(s, r, t, identify) < 0) return -1;
    }
    if (read_track_list(s, r, t) < 0) return -1;
    if (!select_tracks(s)) return -1;
    std::vector<TrackPoint> joined;
    uint32_t serial = 0;
    const uint32_t now = calendar_to_garmin_time(system_time_utc()).seconds;
    for (size_t index = 0; index < kFlightSlots; ++index) {
        if (!s.trackSelection.test(index) || s.flightStart[index] == 0) continue;
        std::vector<TrackPoint> pts;
        // A dump whose check bytes fail was damaged on the line (the
        // instrument's memory is whole): it is asked for again, as the F1's
        // block stream asks a damaged block again with B2.
        for (int attempt = 1;; ++attempt) {
            const auto flight = static_cast<uint32_t>(index + 1);
            report_status(s, attempt == 1 ? format_progress("Requesting track log %", flight)
                                          : format_progress("Track log % came damaged: asking again (%)", flight,
                                                            static_cast<uint32_t>(attempt)));
            if (s.aborted()) return s.fail(kTransferAborted);
            r.discard();
            if (serial_write_text(s, track_request(s.flightStart[index], p.newGeneration)) < 0)
                return fail(s, "E202 serial port write error", kCapReadTrack);
            if (!p.newGeneration) {
                FlymasterTrackBuilder b;
                b.points.reserve(1000);
                if (read_block_track(s, r, t, p, s.flightDuration[index], static_cast<uint32_t>(joined.size()), b) < 0)
                    return -1;
                serial = b.serial;
                pts = std::move(b.points);
            } else {
                std::vector<uint8_t> dump;
                dump.reserve(65536);
                if (read_dump(s, r, t, dump) < 0) return -1;
                std::optional<TaskDeclaration> task;
                pts.clear();
                const int res = flymaster_decode_dump(dump, pts, task, now);
                if (res == -2 && attempt < kDumpAttempts) continue;
                if (res == -1) {
                    report_error(s,
                                 format_progress(dump.empty() ? "E205 Bad length (%): the instrument sent nothing"
                                                              : "E205 Bad length (%): the instrument fell silent mid-page",
                                                 static_cast<uint32_t>(dump.size())),
                                 "Parsing track log data");
                    return -1;  // a flight missing from the joined track is no success
                }
                if (res == -2) {
                    report_error(s, format_progress("E205 Bad checksum: the track log came damaged % times",
                                                    static_cast<uint32_t>(kDumpAttempts)),
                                 "Parsing track log data");
                    return -1;
                }
                if (task && !s.task) s.task = std::move(task);
                report_status(s, format_progress("% points received", static_cast<uint32_t>(pts.size())));
            }
            break;
        }
        if (join_tracks_reported(s, joined, std::move(pts), kCapReadTrack) < 0) return -1;
    }
    report_status(s, format_progress("% points received", static_cast<uint32_t>(joined.size())));
    if (joined.empty()) {
        report_error(s, "No points detected", kCapReadTrack);
        return -1;
    }
    if (s.parameter & kFlymasterPowerOff) serial_write_text(s, kPowerOff);
    if (!p.newGeneration) set_text(s.productLine, "Flymaster: " + std::to_string(serial), kProductLineMax);
    hand_over_track(s, std::move(joined), kSourceFlymaster, true, true);
    return 0;
}

int flymaster_write_waypoints(Session& s) {
    Exchange x(s);
    if (x.open(s, s.parameter & kFlymasterNewGeneration) < 0) return -1;
    auto& [r, p, t] = x;
    const uint32_t total = static_cast<uint32_t>(s.waypoints.size());
    uint32_t errors = 0;
    int firstError = 0;
    for (uint32_t i = 0; i < total; ++i) {
        if (s.aborted()) return s.fail(format_progress("% waypoints sent", i));
        const Waypoint& wp = s.waypoints[i];
        const std::string name = upload_name(wp, s.parameter);
        char tail[16];
        std::snprintf(tail, sizeof tail, ",%04d", std::clamp(wp.height, 0, 9999));
        std::string sentence = "$PFMWPR," + position_text(wp) + ",," + name + tail;
        if (wp.type == kWaypointAirfield) sentence += ",1";
        r.discard();
        if (serial_write_text(s, nmea_complete(sentence)) < 0)
            return fail(s, "Serial port write error", "Write GPS waypoints");
        report_status(s, format_progress("Waypoint % sent", i + 1));
        notify_text(s, format_progress("Sent wpt %/%", i + 1, total));
        PrefixLine answer("$PFMWPR,", 49);
        for (;;) {
            const int b = r.next_within(t.uploadAnswerMs);
            if (b == ByteReader::kAbort) return s.fail(format_progress("% waypoints sent", i + 1));
            if (b == ByteReader::kReadError)
                return fail(s, format_progress("% waypoints sent, % errors, serial port read error", i + 1, errors),
                             "Waypoint upload error");
            if (b == ByteReader::kTimeout)
                return fail(s, format_progress("% waypoints sent, % errors, response timeout", i + 1, errors),
                             "Waypoint upload error");
            if (answer.feed(static_cast<uint8_t>(b))) break;
        }
        if (const int code = check_upload_answer(answer.line(), name, p.version)) {
            if (errors++ == 0) firstError = code;
        }
        if (!s.wait_ms(t.uploadPauseMs) && i + 1 < total) return s.fail(format_progress("% waypoints sent", i + 1));
    }
    if (errors) {
        char text[128];
        std::snprintf(text, sizeof text, "%u waypoints sent, %u errors, first error was type %d", total, errors,
                      firstError);
        return fail(s, text, "Waypoint upload response error");
    }
    report_status(s, format_progress("% waypoints sent", total));
    return 0;
}

int flymaster_write_settings(Session& s) {
    const auto* f = std::any_cast<FlymasterSettings>(&s.extra);
    if (!f) return fail(s, "Nothing to send", "Set Flymaster data");
    Exchange x(s);
    if (x.open(s, s.parameter & kFlymasterNewGeneration) < 0) return -1;
    const bool b1nav = x.product.model == "B1NAV";
    FlymasterSettings adapted;
    if (f->kind == FlymasterSettings::Pilot) {
        adapted = *f;
        adapted.kind = b1nav ? FlymasterSettings::Ids : FlymasterSettings::PilotData;
        if (!b1nav) adapted.compNumber = f->compId;
        f = &adapted;
    }
    if (f->kind == FlymasterSettings::Ids && !b1nav)
        return fail(s, "Command available for B1 NAV only", "Set pilot data");
    if (f->kind == FlymasterSettings::PilotData && b1nav)
        return fail(s, "Command not available for B1 NAV", "Set pilot data");
    if (f->kind == FlymasterSettings::AltitudeAlarm && b1nav)
        return fail(s, "Command not available for B1 NAV", "Set altitude alarm");
    if (serial_write_text(s, flymaster_settings_sentence(*f)) < 0)
        return fail(s, "E401 serial port write error", "Set Flymaster data");
    if (!s.wait_ms(x.timings.afterSettingsMs)) return s.fail(kTransferAborted);
    report_status(s, "Data sent");
    return 0;
}

const ModuleEntry kFlymasterModule = {
    "flymaster",
    {ProtocolType::Flymaster},
    {
        {AccessType::ReadWaypoints, flymaster_read_waypoints},
        {AccessType::ReadTrackLog, flymaster_read_track},
        {AccessType::WriteWaypoints, flymaster_write_waypoints},
        {AccessType::WriteSettings, flymaster_write_settings},
        {AccessType::ReadFlightList, flymaster_track_list},
    },
};

}  // namespace kestrum
