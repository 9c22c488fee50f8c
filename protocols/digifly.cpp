// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocols/digifly.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "protocols/byte_reader.h"
#include "protocols/flytec.h"
#include "protocols/igc_lines.h"
#include "protocols/nmea.h"
#include "protocols/track_result.h"

namespace kestrum {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kAirBaud = 115200, kProBaud = 38400;
constexpr uint32_t kGpsEpochToGarmin = 315100800;  // 1980-01-06 to 1989-12-31, seconds
constexpr size_t kMaxFlights = 255;
constexpr int kUserFirstPage = 230, kCompFirstPage = 228;
constexpr int kModeWaypoints = 1, kModeTrack = 2;

constexpr const char* kCapList = "Read GPS track list";
constexpr const char* kCapSend = "Send GPS waypoints";
constexpr std::string_view kWriteAck = "$PDGFWMM*42\r\n";

TimingsSlot<DigiflyTimings> timings;

bool is_air(const Session& s) { return s.parameter & 1; }
bool comp_set(const Session& s) { return s.parameter & 2; }

uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint32_t be24(const uint8_t* p) { return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]; }
int16_t be16s(const uint8_t* p) { return static_cast<int16_t>(uint16_t(p[0] << 8 | p[1])); }
int16_t le16s(const uint8_t* p) { return static_cast<int16_t>(uint16_t(p[1] << 8 | p[0])); }

// A float32 LE angle in radians; what no position can be counts as 0.
double radians_of(const uint8_t* p) {
    const float f = std::bit_cast<float>(le32(p));
    return std::isfinite(f) && std::fabs(f) <= 4.0f ? static_cast<double>(f) : 0.0;
}

void put_le32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// A received text field: control bytes and 0xFF filler become blanks,
// blank runs collapse.
std::string clean(const uint8_t* p, size_t n) {
    std::string out(reinterpret_cast<const char*>(p), n);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || static_cast<unsigned char>(c) == 0xFF) c = ' ';
    return collapse_blanks(out);
}

std::string cut(std::string t, size_t n) {
    if (t.size() > n) t.resize(n);
    return t;
}

// One line up to LF, each byte within `ms` of the one before. 0, or the
// ByteReader code of what stopped it.
int read_line(ByteReader& r, int ms, std::string& line, size_t max = 600) {
    line.clear();
    bool started = false;
    for (;;) {
        const int b = r.next_within(ms);
        if (b < 0) return b;
        if (!started) {
            if (b != '$') continue;
            started = true;
        }
        if (b == '\n') {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return 0;
        }
        if (line.size() < max) line.push_back(static_cast<char>(b));
    }
}

struct Product {
    std::string model, version, serial, pilot;
};

int read_product(Session& s, ByteReader& r, Product& p, const DigiflyTimings& t) {
    std::vector<std::string_view> f;
    return request_product(s, is_air(s) ? kAirBaud : kProBaud, false, [&] {
        if (serial_write_text(s, "$PDGFVID*4E\r\n") < 0) return fail(s, "Serial port write error", "Requesting GPS product data");
        const auto deadline = Clock::now() + std::chrono::milliseconds(t.productAttemptMs);
        DollarLine line(120);
        for (;;) {
            int b;
            const auto got = r.take(deadline, "Serial port read error", "Reading product data", b);
            if (got == ByteReader::Got::Failed) return -1;
            if (got == ByteReader::Got::Quiet) break;
            if (!line.feed(static_cast<uint8_t>(b))) continue;
            if (split_nmea_sentence(line.line(), f, 5) < 5 || f[0] != "$PDGFVID") continue;
            const auto text = [](std::string_view v) { return clean(reinterpret_cast<const uint8_t*>(v.data()), v.size()); };
            p.model = text(f[1]);
            for (char& c : p.model)
                if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            p.version = cut(text(f[2]), 16);
            p.serial = cut(text(f[3]), 16);
            p.pilot = cut(text(f[4]), 40);
            p.model = cut(p.model, 24);
            if (p.pilot.empty()) return fail(s, "Bad/missing user name", "Reading product data");
            const std::string maker = is_air(s) ? "DigiflyAir" : "LeonardoPro";
            report_status(s, "Product data read");
            report_product(s, p.model + ", SN" + p.serial + ", SW" + p.version);
            set_text(s.manufacturerText, maker, kManufacturerTextMax);
            set_text(s.productText, cut(p.model + " SN" + p.serial + " SW" + p.version, 80), kProductTextMax);
            set_text(s.productLine, cut(maker + ": " + p.serial, 50), kProductLineMax);
            if (!s.wait_ms(t.afterProductMs)) return s.fail(kTransferAborted);
            return 1;
        }
        return 0;
    });
}

// Reads `length` bytes of memory: 0 or a failure code (see the header).
int read_memory(Session& s, ByteReader& r, const DigiflyTimings& t, int mode, int page, int offset, int length,
                std::vector<uint8_t>& out) {
    if (s.aborted()) return 11;
    if (serial_write_text(s, digifly_read_command(mode, page, offset, length)) < 0) return 10;
    std::string line;
    const int rc = read_line(r, t.readSilenceMs, line);
    if (rc == ByteReader::kAbort) return 11;
    if (rc == ByteReader::kTimeout) return 12;
    if (rc < 0) return 13;
    return digifly_parse_memory(line, static_cast<size_t>(length), out);
}

int memory_error(Session& s, int code, const char* what, const char* caption) {
    if (code == 11) return s.fail(kTransferAborted);
    char text[64];
    std::snprintf(text, sizeof text, "Error %d reading %s", code, what);
    return fail(s, text, caption);
}

int read_flight_list(Session& s, ByteReader& r, const DigiflyTimings& t, std::vector<DigiflyFlight>& flights) {
    s.flightStart.fill(0);
    s.flightDuration.fill(0);
    s.flightUser.fill(0);
    report_status(s, "Requesting track list");
    if (s.aborted()) return s.fail(kTransferAborted);
    if (serial_write_text(s, "$PDGFFLL*53\r\n") < 0) return fail(s, "Serial port write error", kCapList);
    std::string line;
    const int rc = read_line(r, t.listSilenceMs, line, 2 * 14 * 300 + 64);
    if (rc == ByteReader::kAbort) return s.fail(kTransferAborted);
    if (rc == ByteReader::kTimeout) return fail(s, "Timeout reading flight list data", kCapList);
    if (rc < 0) return fail(s, "Serial port read error", kCapList);
    std::vector<DigiflyFlight> found;
    if (const int code = digifly_parse_flight_list(line, found)) return fail(s, digifly_flight_list_message(code), kCapList);
    if (found.size() > kMaxFlights) found.resize(kMaxFlights);
    std::stable_sort(found.begin(), found.end(), [](const DigiflyFlight& a, const DigiflyFlight& b) { return a.start > b.start; });
    flights = found;
    for (size_t i = 0; i < found.size(); ++i) {
        // A start of 0 would read as "no flight": the instrument's epoch itself.
        s.flightStart[i] = std::max<uint32_t>(found[i].start, 1);
        s.flightDuration[i] = found[i].end - found[i].start;
        s.flightUser[i] = found[i].startAddress;
    }
    report_status(s, format_progress("% tracks found", static_cast<uint32_t>(found.size())));
    if (found.empty()) return fail(s, "0 tracks found", kCapList);
    return 0;
}

int read_one_track(Session& s, ByteReader& r, const DigiflyTimings& t, const DigiflyFlight& f, uint32_t total,
                   std::vector<TrackPoint>& pts) {
    std::vector<uint8_t> bytes;
    // The flight list's end address is the flight's last byte (another
    // decoder reads through it, end + 1); a list that names the byte after
    // the flight gives the same whole records.
    for (const DigiflyPiece& piece : digifly_track_pieces(f.startAddress, f.endAddress + 1)) {
        const int code = read_memory(s, r, t, kModeTrack, piece.page, piece.offset, piece.length, bytes);
        if (code) return memory_error(s, code, "track log", kCapReadTrack);
        for (size_t i = 0; i + kDigiflyTrackRecord <= bytes.size(); i += kDigiflyTrackRecord) {
            if (pts.size() == pts.capacity()) pts.reserve(pts.capacity() * 2);
            const TrackPoint p = digifly_track_point(bytes.data() + i);
            pts.push_back(p);
            notify_position(s, p);
            const uint32_t n = static_cast<uint32_t>(pts.size());
            if (n == 1) report_status(s, "Receiving track log");
            if (n % 30 == 0) {
                const uint32_t done = total + n;
                const uint32_t secs = p.time.seconds - pts.front().time.seconds;
                report_status(s, format_progress("Track position % (%m %s)", n, secs / 60, secs % 60));
                notify_text(s, format_progress("Progress %/?", done));
            }
        }
    }
    report_status(s, format_progress("% points received", static_cast<uint32_t>(pts.size())));
    if (pts.empty()) return fail(s, "No points detected", kCapReadTrack);
    return 0;
}

// The 186 records of a waypoint set, in slot order. `countdown` shows
// "Reading waypoints (%)" (or the upload's "Reading current waypoints (%)").
int read_waypoint_table(Session& s, ByteReader& r, const DigiflyTimings& t, int firstPage, const char* countdown,
                        const char* caption, std::vector<std::array<uint8_t, kDigiflyWaypointRecord>>& table) {
    table.clear();
    std::vector<uint8_t> bytes;
    for (int slot = 0; slot < kDigiflyWaypointSlots; ++slot) {
        if (slot % 19 == 0) report_status(s, format_progress(countdown, static_cast<uint32_t>(10 - slot / 19)));
        const int code = read_memory(s, r, t, kModeWaypoints, firstPage + slot / kDigiflyWaypointsPerPage,
                                     (slot % kDigiflyWaypointsPerPage) * static_cast<int>(kDigiflyWaypointRecord),
                                     static_cast<int>(kDigiflyWaypointRecord), bytes);
        if (code) return memory_error(s, code, "waypoint data", caption);
        std::array<uint8_t, kDigiflyWaypointRecord> rec{};
        std::copy(bytes.begin(), bytes.end(), rec.begin());
        table.push_back(rec);
    }
    return 0;
}

int read_waypoints_into(Session& s, ByteReader& r, const DigiflyTimings& t, int firstPage,
                        const PilotIdentification* identify) {
    std::vector<std::array<uint8_t, kDigiflyWaypointRecord>> table;
    if (read_waypoint_table(s, r, t, firstPage, "Reading waypoints (%)", kCapReadWaypoints, table) < 0) return -1;
    const uint32_t now = calendar_to_garmin_time(system_time_utc()).seconds;
    for (const auto& rec : table) {
        Waypoint wp;
        if (!digifly_waypoint(rec.data(), now, wp)) continue;
        if (identify) identify->offer(s, wp.comment, wp.latitude, wp.longitude);
        else s.waypoints.push_back(std::move(wp)), notify_waypoint_count(s, static_cast<int>(s.waypoints.size()));
    }
    return 0;
}

struct Exchange {
    explicit Exchange(Session& s) : reader(s) {}
    int open(Session& s) { return read_product(s, reader, product, timings); }
    ByteReader reader;
    Product product;
    DigiflyTimings timings = digifly_timings();
};

}  // namespace

std::string digifly_read_command(int mode, int page, int offset, int length) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "$PDGFRMM,%d,%d,%d,%d", mode, page, offset, length);
    return nmea_complete(buf);
}

std::string digifly_write_command(int page, int offset, const std::vector<uint8_t>& bytes) {
    char head[64];
    std::snprintf(head, sizeof head, "$PDGFWMM,%d,%d,%d,%d,", 1, page, offset, static_cast<int>(bytes.size()));
    std::string out = head;
    for (uint8_t b : bytes) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X", b);
        out += hex;
    }
    return nmea_complete(out);
}

int digifly_parse_memory(std::string_view line, size_t length, std::vector<uint8_t>& out) {
    static constexpr std::string_view kId = "$PDGFRMM";
    out.clear();
    const size_t comma = line.find(',');
    const std::string_view id = line.substr(0, comma);
    if (id.size() < kId.size()) return 14;
    if (id != kId || comma == std::string_view::npos) return 15;
    const size_t star = line.find('*', comma);
    if (star == std::string_view::npos) return 20;
    const std::string_view hex = line.substr(comma + 1, star - comma - 1);
    if (hex.size() % 2) return 16;
    if (hex.size() / 2 > kDigiflyMaxRead) return 17;
    if (star + 3 != line.size()) return 20;
    const int c1 = hex_digit(line[star + 1]), c2 = hex_digit(line[star + 2]);
    if (c1 < 0 || c2 < 0 || c1 * 16 + c2 != nmea_checksum(line.substr(1, star - 1))) return 20;
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int hi = hex_digit(hex[i]), lo = hex_digit(hex[i + 1]);
        if (hi < 0) return 18;
        if (lo < 0) return 19;
        out.push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
    if (out.size() != length) return 21;
    return 0;
}

int digifly_parse_flight_list(std::string_view line, std::vector<DigiflyFlight>& out) {
    static constexpr std::string_view kId = "$PDGFFLL,";
    out.clear();
    if (line.substr(0, kId.size()) != kId) return -1;
    const size_t star = line.find('*');
    if (star == std::string_view::npos || star + 3 != line.size()) return -5;
    const int c1 = hex_digit(line[star + 1]), c2 = hex_digit(line[star + 2]);
    if (c1 < 0 || c2 < 0 || c1 * 16 + c2 != nmea_checksum(line.substr(1, star - 1))) return -5;
    std::string_view rest = line.substr(kId.size(), star - kId.size());
    const size_t comma = rest.find(',');
    const std::string_view countText = rest.substr(0, comma);
    if (countText.empty() || countText.size() > 4) return -2;
    int count = 0;
    for (char c : countText) {
        if (c < '0' || c > '9') return -2;
        count = count * 10 + (c - '0');
    }
    const std::string_view hex = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (hex.size() % 28) return -3;
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int hi = hex_digit(hex[i]), lo = hex_digit(hex[i + 1]);
        if (hi < 0 || lo < 0) return -3;
        bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
    for (size_t i = 0; i + 14 <= bytes.size(); i += 14) {
        const uint8_t* e = bytes.data() + i;
        DigiflyFlight f;
        f.start = le32(e) - kGpsEpochToGarmin;
        f.startAddress = be24(e + 4);
        f.end = le32(e + 7) - kGpsEpochToGarmin;
        f.endAddress = be24(e + 11);
        if (le32(e + 7) < le32(e)) return -4;
        out.push_back(f);
    }
    if (static_cast<size_t>(count) != out.size()) return -6;
    return 0;
}

const char* digifly_flight_list_message(int code) {
    switch (code) {
    case -1: return "Bad NMEA sentence";
    case -2: return "Bad track count format";
    case -3: return "Bad sentence format";
    case -4: return "End time before start time";
    case -5: return "Bad NMEA checksum";
    default: return "Number of tracks detected unequal to track count indication";
    }
}

TrackPoint digifly_track_point(const uint8_t* r) {
    TrackPoint p;
    p.flags = (r[0] & 1) ? kSegmentStart : 0;
    p.time.seconds = le32(r + 1) - kGpsEpochToGarmin;
    const LatLonInt sc = radians_to_semicircles(radians_of(r + 5), radians_of(r + 9));
    p.latitude = sc.lat;
    p.longitude = sc.lon;
    p.pressureHeight = be16s(r + 13);
    p.gpsHeight = be16s(r + 21) * 10;
    return p;
}

bool digifly_waypoint(const uint8_t* r, uint32_t downloadTime, Waypoint& out) {
    if (r[0] == 0xFF) return false;
    std::string id = clean(r, 6);
    if (id.empty()) return false;
    out = Waypoint{};
    out.id = cut(id, kWaypointIdMax);
    out.comment = clean(r + 17, 16);
    const LatLonInt sc = radians_to_semicircles(radians_of(r + 6), radians_of(r + 10));
    out.latitude = sc.lat;
    out.longitude = sc.lon;
    out.height = le16s(r + 14);
    out.type = r[16] == 1 ? kWaypointAirfield : kWaypointPoint;
    out.time = downloadTime;
    return true;
}

std::array<uint8_t, kDigiflyWaypointRecord> digifly_encode_waypoint(const Waypoint& wp) {
    std::array<uint8_t, kDigiflyWaypointRecord> rec{};
    const auto text = [&](std::string_view t, size_t at, size_t n) {
        std::string v = nmea_clean_text(t);
        v.resize(n, ' ');
        for (size_t i = 0; i < n; ++i) rec[at + i] = static_cast<uint8_t>(v[i]);
    };
    text(wp.id, 0, 6);
    const LatLonRadians rad = semicircles_to_radians(wp.latitude, wp.longitude);
    put_le32(rec.data() + 6, std::bit_cast<uint32_t>(static_cast<float>(rad.lat)));
    put_le32(rec.data() + 10, std::bit_cast<uint32_t>(static_cast<float>(rad.lon)));
    const int16_t h = static_cast<int16_t>(std::clamp(wp.height, -32768, 32767));
    rec[14] = static_cast<uint8_t>(h & 0xFF);
    rec[15] = static_cast<uint8_t>((h >> 8) & 0xFF);
    rec[16] = wp.type == kWaypointAirfield ? 1 : 3;
    text(wp.comment, 17, 16);
    return rec;
}

std::vector<DigiflyPiece> digifly_track_pieces(uint32_t start, uint32_t end) {
    std::vector<DigiflyPiece> out;
    uint32_t page = start >> 16, offset = start & 0xFFFF;
    const uint32_t endPage = end >> 16, endOffset = end & 0xFFFF;
    while (page < endPage || (page == endPage && offset < endOffset)) {
        if (offset + kDigiflyTrackRecord > kDigiflyPageSize) {
            ++page, offset = 0;
            continue;
        }
        uint32_t records = std::min<uint32_t>(4, (kDigiflyPageSize - offset) / kDigiflyTrackRecord);
        if (page == endPage) records = std::min<uint32_t>(records, (endOffset - offset) / kDigiflyTrackRecord);
        if (records == 0) break;
        out.push_back({static_cast<int>(page), static_cast<int>(offset), static_cast<int>(records * kDigiflyTrackRecord)});
        offset += records * kDigiflyTrackRecord;
    }
    return out;
}

void set_digifly_timings(const DigiflyTimings& t) { timings.set(t); }
DigiflyTimings digifly_timings() { return timings.get(); }

int digifly_read_track(Session& s) {
    Exchange x(s);
    if (x.open(s) < 0) return -1;
    if (const auto* identify = std::any_cast<PilotIdentification>(&s.extra); identify && identify->take) {
        // Competition mode: the pilot's IDs may sit in either waypoint set.
        if (read_waypoints_into(s, x.reader, x.timings, kUserFirstPage, identify) < 0) return -1;
        if (read_waypoints_into(s, x.reader, x.timings, kCompFirstPage, identify) < 0) return -1;
    }
    std::vector<DigiflyFlight> flights;
    if (read_flight_list(s, x.reader, x.timings, flights) < 0) return -1;
    if (!select_tracks(s)) return -1;
    std::vector<TrackPoint> joined;
    for (size_t i = 0; i < flights.size(); ++i) {
        if (!s.trackSelection.test(i)) continue;
        report_status(s, format_progress("Requesting track log %", static_cast<uint32_t>(i + 1)));
        if (!s.wait_ms(x.timings.beforeTrackMs)) return s.fail(kTransferAborted);
        std::vector<TrackPoint> pts;
        pts.reserve(2000);
        if (read_one_track(s, x.reader, x.timings, flights[i], static_cast<uint32_t>(joined.size()), pts) < 0) return -1;
        if (join_tracks_reported(s, joined, std::move(pts), kCapReadTrack, OverlapText::StartStop) < 0) return -1;
    }
    if (joined.empty()) return fail(s, "No points detected", kCapReadTrack);
    hand_over_track(s, std::move(joined), kSourceDigiflyAir, true, true);
    return 0;
}

int digifly_track_list(Session& s) {
    Exchange x(s);
    if (x.open(s) < 0) return -1;
    std::vector<DigiflyFlight> flights;
    if (read_flight_list(s, x.reader, x.timings, flights) < 0) return -1;
    show_flight_list(s);
    return 0;
}

int digifly_read_waypoints(Session& s) {
    Exchange x(s);
    if (x.open(s) < 0) return -1;
    s.waypoints.clear();
    s.waypoints.reserve(20);
    if (read_waypoints_into(s, x.reader, x.timings, comp_set(s) ? kCompFirstPage : kUserFirstPage, nullptr) < 0)
        return -1;
    const std::string done = format_progress("% waypoints received", static_cast<uint32_t>(s.waypoints.size()));
    report_status(s, done);
    if (s.waypoints.empty()) return fail(s, done, kCapReadWaypoints);
    return 0;
}

int digifly_write_waypoints(Session& s) {
    Exchange x(s);
    if (x.open(s) < 0) return -1;
    const int firstPage = comp_set(s) ? kCompFirstPage : kUserFirstPage;
    std::vector<std::array<uint8_t, kDigiflyWaypointRecord>> table;
    if (read_waypoint_table(s, x.reader, x.timings, firstPage, "Reading current waypoints (%)", kCapSend, table) < 0)
        return -1;
    std::vector<std::array<uint8_t, kDigiflyWaypointRecord>> used;
    int lastUsed = -1;
    for (int i = 0; i < kDigiflyWaypointSlots; ++i)
        if (table[static_cast<size_t>(i)][0] != 0xFF) used.push_back(table[static_cast<size_t>(i)]), lastUsed = i;
    const int freeSlots = kDigiflyWaypointSlots - static_cast<int>(used.size());
    if (freeSlots == 0) return fail(s, "Waypoint buffer in GPS full", kCapSend);
    const int fresh = std::min(freeSlots, static_cast<int>(s.waypoints.size()));
    std::vector<std::array<uint8_t, kDigiflyWaypointRecord>> records;
    for (int i = 0; i < fresh; ++i) records.push_back(digifly_encode_waypoint(s.waypoints[static_cast<size_t>(i)]));
    records.insert(records.end(), used.begin(), used.end());
    const int written = static_cast<int>(records.size());
    // Packing may leave old records behind the new end; they are cleared so
    // that no waypoint appears twice.
    std::array<uint8_t, kDigiflyWaypointRecord> empty;
    empty.fill(0xFF);
    while (static_cast<int>(records.size()) <= lastUsed) records.push_back(empty);

    int errors = 0;
    auto lastStatus = Clock::now() - std::chrono::seconds(2);
    const uint32_t total = static_cast<uint32_t>(records.size());
    for (size_t slot = 0; slot < records.size();) {
        if (s.aborted()) return s.fail(format_progress("% waypoints sent", static_cast<uint32_t>(slot)));
        const size_t inPage = kDigiflyWaypointsPerPage - slot % kDigiflyWaypointsPerPage;
        const size_t n = std::min<size_t>({2, records.size() - slot, inPage});
        std::vector<uint8_t> bytes;
        for (size_t k = 0; k < n; ++k) bytes.insert(bytes.end(), records[slot + k].begin(), records[slot + k].end());
        const int page = firstPage + static_cast<int>(slot) / kDigiflyWaypointsPerPage;
        const int offset = static_cast<int>((slot % kDigiflyWaypointsPerPage) * kDigiflyWaypointRecord);
        if (serial_write_text(s, digifly_write_command(page, offset, bytes)) < 0) {
            report_error(s, "Serial port write error", kCapSend);
            return s.fail(format_progress("% waypoints sent", static_cast<uint32_t>(slot)));
        }
        std::string line;
        const int rc = read_line(x.reader, x.timings.readSilenceMs, line);
        if (rc == ByteReader::kAbort) return s.fail(format_progress("% waypoints sent", static_cast<uint32_t>(slot)));
        if (rc != 0 || line + "\r\n" != kWriteAck) ++errors;
        slot += n;
        if (Clock::now() - lastStatus >= std::chrono::seconds(1) || slot == records.size()) {
            lastStatus = Clock::now();
            report_status(s, format_progress("Waypoint % of % sent", static_cast<uint32_t>(slot), total));
            notify_text(s, format_progress("Sent wpt %/%", static_cast<uint32_t>(slot), total));
        }
    }
    const std::string done = format_progress("% wpts sent (% new, % errors)", static_cast<uint32_t>(written),
                                             static_cast<uint32_t>(fresh), static_cast<uint32_t>(errors));
    report_status(s, done);
    // Unacknowledged writes may have left the table half written: not a success.
    if (errors) return fail(s, done + ": the instrument did not confirm every write; read its waypoints to check",
                             kCapSend);
    return 0;
}

const ModuleEntry kDigiflyAirModule = {
    "digiflyair",
    {ProtocolType::DigiflyAir},
    {
        {AccessType::ReadWaypoints, digifly_read_waypoints},
        {AccessType::ReadTrackLog, digifly_read_track},
        {AccessType::WriteWaypoints, digifly_write_waypoints},
        {AccessType::ReadFlightList, digifly_track_list},
    },
};

}  // namespace kestrum
