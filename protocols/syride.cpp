// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocols/syride.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "link/debug_log.h"
#include "link/hid.h"
#include "protocols/igc_lines.h"
#include "protocols/track_result.h"

namespace kestrum {

namespace {

using Clock = std::chrono::steady_clock;
using Report = std::array<uint8_t, 64>;

constexpr uint32_t kUnixToGarmin = 631065600;
constexpr size_t kMaxRead = 61;
constexpr size_t kMaxFill = 58;
constexpr size_t kRecord = 20;
constexpr uint32_t kSysNavWaypoints = 0x1A000;
constexpr size_t kSysNavWaypointRecords = 1228;
constexpr uint32_t kV3Waypoints = 0xE80000, kV3WaypointsEnd = 0xF00000;
constexpr uint32_t kV3FirstBlock = 29696;  // 0xE80000 / 512
constexpr size_t kV3RecordsPerBlock = 25;
constexpr size_t kV3WaypointBytes = 512000;
constexpr uint32_t kV3Flights = 0x110C000, kV3FlightStride = 0x130000;
constexpr size_t kSysNavSectorData = 65512;  // a 64 KiB sector after its 24-byte header
constexpr const char* kCapList = "Read track list";
constexpr const char* kCapUpload = "Upload GPS waypoints";

TimingsSlot<SyrideTimings> timings;

int32_t le32s(const uint8_t* p) { return static_cast<int32_t>(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24); }
int32_t be32s(const uint8_t* p) { return static_cast<int32_t>(uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]); }
int16_t be16s(const uint8_t* p) { return static_cast<int16_t>(p[0] << 8 | p[1]); }
void put_le32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint8_t report_sum(const Report& r) {
    uint8_t sum = 0;
    for (size_t i = 1; i <= 62; ++i) sum = static_cast<uint8_t>(sum + r[i]);
    return sum;
}

// The opened device and its model.
struct Device {
    Session& s;
    SyrideTimings t = syride_timings();
    std::unique_ptr<HidDevice> dev;
    bool v3 = false;
    std::string model;
    uint32_t serial = 0;

    // One command and its answer. `checked` answers must carry 23 in byte
    // 62 and the sum in byte 63; others are taken as they come. 0 or -1
    // after a message with `caption`.
    int ask(uint8_t cmd, std::span<const uint8_t> params, bool checked, Report& answer, const char* caption) {
        Report out{};
        out[0] = 1;
        out[1] = cmd;
        if (!params.empty()) std::memcpy(out.data() + 2, params.data(), std::min<size_t>(params.size(), 61));
        out[63] = report_sum(out);
        for (int attempt = 0;; ++attempt) {
            if (s.aborted()) return s.fail(kTransferAborted);
            if (dev->write(out) < 0) return fail(s, "USB device write error: is the instrument still connected?", caption);
            const int n = dev->read(answer.data(), answer.size(), t.answerMs);
            if (n < 0) return fail(s, "USB device read error: is the instrument still connected?", caption);
            if (n == 64 && (!checked || (answer[62] == 23 && answer[63] == report_sum(answer)))) return 0;
            debug_log().append_text("Bad USB answer\r\n");
            // The device repeats itself after a disturbed answer; one that
            // never answers properly is not waited for forever.
            if (attempt + 1 >= t.badAnswerRetries) return fail(s, "No valid USB response", caption);
        }
    }

    // `count` bytes of memory from `address` into `out` (appended).
    int read(uint32_t address, size_t count, bool checked, std::vector<uint8_t>& out, const char* caption,
             bool progress = false) {
        auto last = Clock::now();
        while (count > 0) {
            const size_t n = std::min(count, kMaxRead);
            uint8_t p[5];
            put_le32(p, address);
            p[4] = static_cast<uint8_t>(n);
            Report a;
            if (ask(6, p, checked, a, caption) < 0) return -1;
            out.insert(out.end(), a.begin() + 1, a.begin() + 1 + static_cast<std::ptrdiff_t>(n));
            address += static_cast<uint32_t>(n);
            count -= n;
            if (progress && Clock::now() - last >= std::chrono::seconds(1)) {
                last = Clock::now();
                report_status(s, format_progress("Reading data (%)", static_cast<uint32_t>(count)));
            }
        }
        return 0;
    }
};

int open_device(Device& d) {
    Session& s = d.s;
    report_product(s, "");
    const std::shared_ptr<HidBackend> backend = hid_backend_for(s.portName);
    const int attempts = s.openAttempts > 0 ? s.openAttempts : 10;
    bool refused = false;
    for (int i = 0; i < attempts && !d.dev; ++i) {
        report_status(s, format_progress("Requesting product info (%)", static_cast<uint32_t>(attempts - i)));
        if (s.aborted()) return s.fail(kTransferAborted);
        for (const HidDeviceInfo& info : backend->enumerate(kSyrideVendor)) {
            if (info.product != kSyrideSysNav && info.product != kSyrideSysNavV3) continue;  // other devices of the vendor
            d.dev = backend->open(info.path);
            if (!d.dev) {
                refused = true;
                continue;
            }
            d.v3 = info.product == kSyrideSysNavV3;
            d.model = d.v3 ? "SYS-Nav V3" : "SYS-Nav";
            break;
        }
        if (!d.dev && !s.wait_ms(d.t.retryWaitMs)) return s.fail(kTransferAborted);
    }
    if (!d.dev) {
        if (refused)
            return fail(s,
                         "The Syride instrument was found but cannot be opened: install the udev rule "
                         "60-kestrum-syride.rules (scripts/deps.sh) and plug it in again",
                         "Get GPS product data");
        return fail(s, "No valid response from GPS: is the Syride instrument connected and switched on?",
                     "Get GPS product data");
    }
    Report a;
    if (d.ask(0, {}, true, a, "Get GPS product data") < 0) return -1;
    d.serial = static_cast<uint32_t>(le32s(a.data() + 1));
    char text[64];
    std::snprintf(text, sizeof text, "%s: %u", d.model.c_str(), d.serial);
    set_text(s.productLine, text, kProductLineMax);
    std::snprintf(text, sizeof text, "%s, SNR %u", d.model.c_str(), d.serial);
    set_text(s.productText, text, kProductTextMax);
    set_text(s.manufacturerText, "Syride", kManufacturerTextMax);
    report_product(s, text);
    report_status(s, "Product data read");
    if (!s.wait_ms(d.t.afterProductMs)) return s.fail(kTransferAborted);
    return 0;
}

int read_flight_list(Device& d) {
    Session& s = d.s;
    s.flightStart.fill(0);
    s.flightUser.fill(0);
    s.flightDuration.fill(0);
    Report a;
    if (d.ask(3, {}, true, a, kCapList) < 0) return -1;
    const size_t count = std::min<size_t>(a[1], kFlightSlots);
    if (count == 0) {
        report_status(s, "No tracklogs found");
        return fail(s, "No tracklogs found", kCapList);
    }
    for (size_t i = 0; i < count; ++i) {
        const uint8_t index = static_cast<uint8_t>(i);
        if (d.ask(5, std::span<const uint8_t>(&index, 1), true, a, kCapList) < 0) return -1;
        const uint32_t start = static_cast<uint32_t>(le32s(a.data() + 1));
        s.flightStart[i] = start > kUnixToGarmin ? start - kUnixToGarmin : 1;
        s.flightUser[i] = a[1 + 6];
        s.flightDuration[i] = static_cast<uint32_t>(a[1 + 8] | a[1 + 9] << 8);
    }
    report_status(s, format_progress("% tracks in track list read", static_cast<uint32_t>(count)));
    return 0;
}

int read_flight_bytes(Device& d, uint32_t slot, uint32_t expected, std::vector<uint8_t>& out) {
    if (d.v3) return d.read(kV3Flights + slot * kV3FlightStride, expected, true, out, kCapReadTrack, true);
    // SYS-Nav: a chain of 64 KiB sectors; byte 3 of each names the next.
    uint32_t sector = slot;
    for (int hops = 0; out.size() < expected && sector != 255 && hops < 256; ++hops) {
        std::vector<uint8_t> header;
        if (d.read(sector * 0x10000u, 24, true, header, kCapReadTrack) < 0) return -1;
        const size_t n = std::min<size_t>(kSysNavSectorData, expected - out.size());
        if (d.read(sector * 0x10000u + 24, n, true, out, kCapReadTrack, true) < 0) return -1;
        sector = header[3];
    }
    return 0;
}

// The waypoint memory's records up to the end mark.
int read_waypoint_records(Device& d, std::vector<std::array<uint8_t, kRecord>>& records, const char* caption) {
    const size_t blockRecords = d.v3 ? kV3RecordsPerBlock : 25;
    const size_t total = d.v3 ? (kV3WaypointsEnd - kV3Waypoints) / 512 * kV3RecordsPerBlock : kSysNavWaypointRecords;
    for (size_t first = 0; first < total; first += blockRecords) {
        const size_t n = std::min(blockRecords, total - first);
        const uint32_t address = d.v3 ? kV3Waypoints + static_cast<uint32_t>(first / kV3RecordsPerBlock) * 512
                                      : kSysNavWaypoints + static_cast<uint32_t>(first * kRecord);
        std::vector<uint8_t> bytes;
        if (d.read(address, n * kRecord, false, bytes, caption) < 0) return -1;
        for (size_t i = 0; i < n; ++i) {
            std::array<uint8_t, kRecord> r;
            std::memcpy(r.data(), bytes.data() + i * kRecord, kRecord);
            if (r[10] == 0xFF) return 0;
            records.push_back(r);
        }
    }
    return 0;
}

}  // namespace

void set_syride_timings(const SyrideTimings& t) { timings.set(t); }
SyrideTimings syride_timings() { return timings.get(); }

uint32_t syride_flight_bytes(uint32_t d) { return 5 * (59 * d / 60 + 2 * (d / 60)) + 9 * d + 18; }

bool syride_decode_flight(std::span<const uint8_t> bytes, uint32_t seconds, uint32_t start,
                          std::vector<TrackPoint>& points) {
    size_t at = 8;
    int64_t lat = 0, lon = 0, alt = 0;
    for (uint32_t i = 0; i < seconds; ++i) {
        const bool key = i % 60 == 0;
        const size_t size = key ? 19 : 14;
        if (at + size > bytes.size()) return false;
        const uint8_t* p = bytes.data() + at;
        if (key) {
            // Erased flash where a minute's fix should be: the duration runs
            // past what was recorded.
            if (std::all_of(p, p + size, [](uint8_t b) { return b == 0xFF; })) return false;
            lat = be32s(p), lon = be32s(p + 4), alt = be16s(p + 8);
        } else {
            lat -= be16s(p), lon -= be16s(p + 2), alt -= static_cast<int8_t>(p[4]);
        }
        at += size;
        // Deltas that walk off the globe are not a recording.
        if (lat <= -900000000 || lat >= 900000000 || lon <= -1800000000 || lon >= 1800000000 || alt < -100000 ||
            alt > 100000)
            return false;
        TrackPoint tp;
        tp.flags = i == 0 ? kSegmentStart : 0;
        tp.time.seconds = start + i;
        tp.latitude = round_half_away(static_cast<double>(lat) * 1.1930464711111);
        tp.longitude = round_half_away(static_cast<double>(lon) * 1.1930464711111);
        tp.gpsHeight = static_cast<int32_t>(alt * 10);
        points.push_back(tp);
    }
    return true;
}

int syride_decode_waypoint(std::span<const uint8_t, 20> r, Waypoint& w) {
    if (r[10] == 0xFF) return -1;
    const int32_t lat = le32s(r.data()), lon = le32s(r.data() + 4);
    if (r[10] == 0 || lat <= -900000000 || lat >= 900000000 || lon <= -1800000000 || lon >= 1800000000) return 0;
    std::string name;
    for (size_t i = 10; i < 20 && r[i] != 0; ++i) name.push_back(r[i] < 0x20 ? ' ' : static_cast<char>(r[i]));
    w = Waypoint{};
    w.latitude = round_half_away(lat * 1.1930464711111);
    w.longitude = round_half_away(lon * 1.1930464711111);
    w.height = static_cast<int16_t>(r[8] | r[9] << 8);
    w.comment = name;
    std::string id = name.substr(0, std::min(name.find(' '), kWaypointIdMax));
    for (char& c : id)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    w.id = id;
    w.type = kWaypointPoint;
    return 1;
}

int syride_track_list(Session& s) {
    Device d{s};
    if (open_device(d) < 0 || read_flight_list(d) < 0) return -1;
    show_flight_list(s);
    return 0;
}

int syride_read_track(Session& s) {
    Device d{s};
    if (open_device(d) < 0 || read_flight_list(d) < 0) return -1;
    if (!select_tracks(s)) return s.fail(kTransferAborted);
    std::vector<TrackPoint> joined;
    for (size_t i = 0; i < kFlightSlots; ++i) {
        if (!s.trackSelection.test(i) || s.flightStart[i] == 0) continue;
        report_status(s, format_progress("Reading track log %", static_cast<uint32_t>(i + 1)));
        const uint32_t duration = s.flightDuration[i], expected = syride_flight_bytes(duration);
        std::vector<uint8_t> bytes;
        bytes.reserve(expected);
        if (read_flight_bytes(d, s.flightUser[i], expected, bytes) < 0) return -1;
        std::vector<TrackPoint> pts;
        pts.reserve(duration);
        if (bytes.size() < expected || !syride_decode_flight(bytes, duration, s.flightStart[i], pts))
            return fail(s, "Flight memory / duration inconsistency", kCapReadTrack);
        if (join_tracks_reported(s, joined, std::move(pts), kCapReadTrack) < 0) return -1;
    }
    report_status(s, format_progress("% points received", static_cast<uint32_t>(joined.size())));
    if (joined.empty()) return fail(s, "No points detected", kCapReadTrack);
    for (const TrackPoint& p : joined) notify_position(s, p);
    hand_over_track(s, std::move(joined), kSourceSyride, true, false);
    return 0;
}

int syride_read_waypoints(Session& s) {
    Device d{s};
    if (open_device(d) < 0) return -1;
    report_status(s, "Reading waypoints");
    std::vector<std::array<uint8_t, kRecord>> records;
    if (read_waypoint_records(d, records, kCapReadWaypoints) < 0) return -1;
    const uint32_t now = calendar_to_garmin_time(system_time_utc()).seconds;
    s.waypoints.clear();
    s.waypoints.reserve(100);
    for (const auto& r : records) {
        Waypoint w;
        if (syride_decode_waypoint(r, w) != 1) continue;
        w.time = now;
        s.waypoints.push_back(std::move(w));
    }
    report_status(s, format_progress("% waypoints received", static_cast<uint32_t>(s.waypoints.size())));
    return 0;
}

int syride_write_waypoints(Session& s) {
    Device d{s};
    if (open_device(d) < 0) return -1;
    report_status(s, "Writing waypoints");
    std::vector<std::array<uint8_t, kRecord>> stored, records;
    if (read_waypoint_records(d, stored, kCapUpload) < 0) return -1;
    for (const auto& r : stored) {
        Waypoint w;
        if (syride_decode_waypoint(r, w) == 1) records.push_back(r);  // what the instrument holds stays
    }
    const size_t room = d.v3 ? kV3WaypointBytes / kRecord : kSysNavWaypointRecords;
    uint32_t added = 0;
    for (const Waypoint& w : s.waypoints) {
        if (w.id.empty() && w.comment.empty()) continue;
        if (records.size() >= room) break;
        std::array<uint8_t, kRecord> r{};
        const double k = 0.8381903171539;
        put_le32(r.data(), static_cast<uint32_t>(round_half_away(w.latitude * k)));
        put_le32(r.data() + 4, static_cast<uint32_t>(round_half_away(w.longitude * k)));
        const int16_t alt = static_cast<int16_t>(std::clamp(w.height, -32768, 32767));
        r[8] = static_cast<uint8_t>(alt), r[9] = static_cast<uint8_t>(static_cast<uint16_t>(alt) >> 8);
        const std::string name = !w.id.empty() ? w.id : w.comment.substr(0, 9);
        std::memcpy(r.data() + 10, name.data(), std::min<size_t>(name.size(), 10));
        records.push_back(r);
        ++added;
    }
    std::vector<uint8_t> bytes;
    for (const auto& r : records) bytes.insert(bytes.end(), r.begin(), r.end());
    if (records.size() < room) bytes.insert(bytes.end(), kRecord, 0xFF);  // the end mark
    Report a;
    // Fills the device's 512-byte buffer from `data`, then has it written.
    const auto write_buffer = [&](std::span<const uint8_t> data, uint32_t target) {
        for (size_t off = 0; off < data.size(); off += kMaxFill) {
            const size_t n = std::min(kMaxFill, data.size() - off);
            uint8_t p[3 + kMaxFill];
            p[0] = static_cast<uint8_t>(off), p[1] = static_cast<uint8_t>(off >> 8), p[2] = static_cast<uint8_t>(n);
            std::memcpy(p + 3, data.data() + off, n);
            if (d.ask(11, std::span<const uint8_t>(p, 3 + n), false, a, kCapUpload) < 0) return -1;
        }
        uint8_t t[4];
        put_le32(t, target);
        return d.ask(13, t, false, a, kCapUpload);
    };
    if (d.v3) {
        const size_t perBlock = kV3RecordsPerBlock * kRecord;
        for (size_t b = 0; b * perBlock < bytes.size(); ++b) {
            std::vector<uint8_t> block(512, 0xFF);
            std::memcpy(block.data(), bytes.data() + b * perBlock, std::min(perBlock, bytes.size() - b * perBlock));
            if (write_buffer(block, kV3FirstBlock + static_cast<uint32_t>(b)) < 0) return -1;
        }
    } else {
        for (uint32_t sector = 0; sector < 6; ++sector) {
            uint8_t p[4];
            put_le32(p, kSysNavWaypoints + sector * 0x1000);
            if (d.ask(29, p, false, a, kCapUpload) < 0) return -1;
        }
        for (size_t page = 0; page * 256 < bytes.size(); ++page) {
            std::vector<uint8_t> data(256, 0xFF);
            std::memcpy(data.data(), bytes.data() + page * 256, std::min<size_t>(256, bytes.size() - page * 256));
            if (write_buffer(data, kSysNavWaypoints + static_cast<uint32_t>(page * 256)) < 0) return -1;
        }
    }
    report_status(s, format_progress("% waypoints added", added));
    return 0;
}

const ModuleEntry kSyrideModule = {
    "syride",
    {ProtocolType::Syride},
    {
        {AccessType::ReadWaypoints, syride_read_waypoints},
        {AccessType::ReadTrackLog, syride_read_track},
        {AccessType::WriteWaypoints, syride_write_waypoints},
        {AccessType::ReadFlightList, syride_track_list},
    },
};

}  // namespace kestrum
