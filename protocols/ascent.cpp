// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocols/ascent.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numeric>

#include "link/debug_log.h"
#include "protocols/igc_lines.h"
#include "protocols/track_result.h"

namespace kestrum {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kBaud = 128000;
constexpr size_t kProductReply = 18;
constexpr size_t kListMessage = 4 + 81, kTrackMessage = 4 + 255;
constexpr int kMaxRestarts = 5;
constexpr int kReplyTailMs = 50;
constexpr uint32_t kSourceAscent = 12;  // the track log's source code for this family
constexpr const char* kCapList = "Read track list";
constexpr const char* kCapProduct = "Read product data";

TimingsSlot<AscentTimings> timings;

class Link {
public:
    explicit Link(Session& s) : s_(s) {}
    AscentTimings t = ascent_timings();
    uint8_t serial[4] = {};
    int sectors = 0;

    int send(std::initializer_list<uint8_t> bytes, const char* caption) {
        const std::vector<uint8_t> v(bytes);
        if (serial_write(s_, v.data(), v.size()) < 0) return fail(s_, "E500 serial port write error", caption);
        return 0;
    }
    // Bytes until `silenceMs` without one or `want` bytes; -1 after a
    // read failure or an abort (with its message), else the count.
    int collect(std::vector<uint8_t>& out, size_t want, int silenceMs, const char* caption, const char* abortText) {
        out.clear();
        auto last = Clock::now();
        while (out.size() < want) {
            if (s_.aborted()) return s_.fail(abortText);
            if (Clock::now() - last >= std::chrono::milliseconds(silenceMs)) break;
            uint8_t buf[512];
            const int n = serial_read(s_, buf, std::min(sizeof buf, want - out.size()), kReadSliceMs);
            if (n < 0) return fail(s_, "E503 serial port read error (" + s_.portName + ")", caption);
            if (n == 0) continue;
            debug_log().append_hex(std::span<const uint8_t>(buf, static_cast<size_t>(n)));
            out.insert(out.end(), buf, buf + n);
            last = Clock::now();
        }
        return static_cast<int>(out.size());
    }
    // A product reply (to the product request or an erase): 1, 0 when
    // none came, -1 after a failure.
    int product_reply(const char* caption, const char* abortText) {
        std::vector<uint8_t> r, more;
        if (collect(r, kProductReply, t.replySilenceMs, caption, abortText) < 0) return -1;
        // A longer, wrong reply goes on at once (a byte is 78 us at 128000
        // baud; a USB adapter may hold it back for its 16 ms latency timer):
        // a short look for more, instead of the whole silence time after
        // every good reply.
        if (r.size() == kProductReply && collect(more, 1, std::min(t.replySilenceMs, kReplyTailMs), caption, abortText) < 0)
            return -1;
        if (r.size() != kProductReply || !more.empty() || r[0] != 2) return 0;
        std::copy(r.begin() + 1, r.begin() + 5, serial);
        hw = r[5] << 8 | r[6];
        sw = r[7] << 8 | r[8];
        sectors = r[10] << 8 | r[11];
        return 1;
    }
    int hw = 0, sw = 0;

    // All blocks of one transfer (repeating `request` for each): the data
    // bytes joined, or -1 after a message.
    int transfer(std::initializer_list<uint8_t> request, uint8_t id, size_t length, const char* caption,
                 std::vector<std::vector<uint8_t>>& payloads, bool blockStatus) {
        payloads.clear();
        int expected = 1, restarts = 0;
        for (;;) {
            if (send(request, caption) < 0) return -1;
            std::vector<uint8_t> m;
            if (collect(m, length, t.blockSilenceMs, caption, kTransferAborted) < 0) return -1;
            if (m.size() < length) return fail(s_, "Timeout waiting for data", caption);
            if (m[0] != id) return fail(s_, "Data error (bad message ID)", caption);
            const int block = m[1] << 8 | m[2];
            if (expected == 1 && block != 1) {
                // Joined in the middle: let this transfer run out, then ask again.
                if (++restarts > kMaxRestarts) return fail(s_, "Data error (bad block number)", caption);
                if (block == 0) payloads.clear();
                continue;
            }
            if (block != expected && block != 0) return fail(s_, "Data error (bad block number)", caption);
            payloads.emplace_back(m.begin() + 3, m.end());
            if (blockStatus && (expected == 1 || expected % 5 == 0))
                report_status(s_, format_progress("Block %", static_cast<uint32_t>(expected)));
            if (block == 0) return 0;
            ++expected;
        }
    }

private:
    Session& s_;
};

int read_product(Session& s, Link& l) {
    report_product(s, "");
    if (open_serial_port(s, kBaud, false) < 0) return -1;
    const int attempts = s.openAttempts > 0 ? s.openAttempts : 10;
    for (int i = 0; i < attempts; ++i) {
        report_status(s, format_progress("Requesting product info (%)", static_cast<uint32_t>(attempts - i)));
        if (s.aborted()) return s.fail(kTransferAborted);
        if (l.send({0x01}, kCapProduct) < 0) return -1;
        const int r = l.product_reply(kCapProduct, kTransferAborted);
        if (r < 0) return -1;
        if (r == 0) continue;
        char text[96];
        std::snprintf(text, sizeof text, "Ascent: %02X%02X%02X%02X", l.serial[0], l.serial[1], l.serial[2], l.serial[3]);
        set_text(s.productLine, text, kProductLineMax);
        std::snprintf(text, sizeof text, "Ascent, SNR %02X%02X%02X%02X, SW %d.%d, HW %d", l.serial[0], l.serial[1],
                      l.serial[2], l.serial[3], l.sw / 1000, l.sw % 1000, l.hw);
        set_text(s.productText, text, kProductTextMax);
        set_text(s.manufacturerText, "Ascent", kManufacturerTextMax);
        report_product(s, text);
        report_status(s, "Product data read");
        return s.wait_ms(l.t.afterProductMs) ? 0 : s.fail(kTransferAborted);
    }
    return fail(s, "No valid response from GPS", "Get GPS product data");
}

int read_list(Session& s, Link& l) {
    s.flightStart.fill(0);
    s.flightUser.fill(0);
    s.flightDuration.fill(0);
    report_status(s, "Requesting track list");
    std::vector<std::vector<uint8_t>> blocks;
    if (l.transfer({0x03, 0x05}, 5, kListMessage, kCapList, blocks, false) < 0) return -1;
    struct Entry {
        uint32_t start, duration, log;
    };
    std::vector<Entry> entries;
    for (const auto& b : blocks) {
        const uint8_t* e = b.data() + 1;  // after the count byte
        if ((e[0] | e[1]) == 0) break;
        if (entries.size() == kFlightSlots) break;
        CalendarTime c;
        c.hour = e[4], c.minute = e[5], c.day = e[6], c.month = e[7], c.year = static_cast<uint16_t>(2000 + e[8]);
        if (c.month < 1 || c.month > 12 || c.day < 1 || c.day > 31 || c.hour > 23 || c.minute > 59) continue;
        entries.push_back({calendar_to_garmin_time(c).seconds, static_cast<uint32_t>(e[9] << 8 | e[10]) * 60,
                           static_cast<uint32_t>(e[2] << 8 | e[3])});
    }
    if (entries.empty()) {
        report_status(s, "No tracklogs found");
        return fail(s, "No tracklogs found", kCapList);
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.start > b.start; });
    for (size_t i = 0; i < entries.size(); ++i) {
        s.flightStart[i] = entries[i].start;
        s.flightDuration[i] = entries[i].duration;
        s.flightUser[i] = entries[i].log;
    }
    report_status(s, format_progress("% tracks in track list found", static_cast<uint32_t>(entries.size())));
    return 0;
}

}  // namespace

void set_ascent_timings(const AscentTimings& t) { timings.set(t); }
AscentTimings ascent_timings() { return timings.get(); }

const char* ascent_decode_message(int code) {
    static const char* const kText[] = {
        "Incomplete Log data flash header", "Bad Log data flash header type", "Bad flight number in Log data flash header",
        "Truncated time record", "Truncated location record", "Bad Log data record type",
    };
    return code >= 1 && code <= 6 ? kText[code - 1] : "Unknown error";
}

int ascent_decode_track(std::span<const uint8_t> d, uint16_t logNumber, std::vector<TrackPoint>& points) {
    if (d.size() < 9) return 1;
    if (d[0] != 0xFE) return 2;
    if ((d[1] << 8 | d[2]) != logNumber) return 3;
    size_t at = 9;
    bool timed = false;
    uint32_t next = 0;
    const auto value = [](const uint8_t* p) {
        const int dm = p[0] << 8 | p[1], tt = p[2] << 8 | p[3];
        return static_cast<int64_t>((dm / 100) * 60 + dm % 100) * 10000 + tt;
    };
    while (at < d.size()) {
        const uint8_t type = d[at];
        if (type == 0xFE) {
            if (at + 7 > d.size()) return 4;
            if (!timed) {
                const uint8_t* p = d.data() + at;
                CalendarTime c;
                c.hour = p[1], c.minute = p[2], c.second = p[3], c.day = p[4], c.month = p[5];
                c.year = static_cast<uint16_t>(2000 + p[6]);
                next = calendar_to_garmin_time(c).seconds;
                timed = true;
            }
            at += 7;
        } else if (type >= 0xF8 && type <= 0xFB) {
            if (at + 13 > d.size()) return 5;
            const uint8_t* p = d.data() + at;
            at += 13;
            if (!timed) continue;  // no time yet
            const int64_t lat = value(p + 1) * ((type & 1) ? -1 : 1);
            const int64_t lon = value(p + 5) * ((type & 2) ? 1 : -1);
            TrackPoint tp;
            tp.flags = points.empty() ? kSegmentStart : 0;
            tp.time.seconds = next++;
            // Ten-thousandths of a minute to semicircles, as the instrument's
            // maker rounds (half up, then truncated).
            const auto sc = [](int64_t v) {
                const double x = static_cast<double>(v) * 19.88410785185 + 0.5;
                return static_cast<int32_t>(std::clamp(x, -2147483648.0, 2147483647.0));
            };
            tp.latitude = sc(lat);
            tp.longitude = sc(lon);
            tp.gpsHeight = static_cast<int16_t>(p[9] << 8 | p[10]) * 10;
            points.push_back(tp);
        } else {
            return 6;
        }
    }
    return 0;
}

std::string ascent_track_doubt(std::span<const uint8_t> d, const std::vector<TrackPoint>& points) {
    char why[128];
    // Field ranges, record by record (the flash header's 9 bytes first).
    for (size_t at = 9; at < d.size();) {
        const uint8_t* p = d.data() + at;
        if (p[0] == 0xFE && at + 7 <= d.size()) {
            if (p[1] > 23 || p[2] > 59 || p[3] > 59 || p[4] < 1 || p[4] > 31 || p[5] < 1 || p[5] > 12) {
                std::snprintf(why, sizeof why, "a time record out of range at byte %zu", at);
                return why;
            }
            at += 7;
        } else if (p[0] >= 0xF8 && p[0] <= 0xFB && at + 13 <= d.size()) {
            const int latDm = p[1] << 8 | p[2], latT = p[3] << 8 | p[4], lonDm = p[5] << 8 | p[6], lonT = p[7] << 8 | p[8];
            if (latDm % 100 > 59 || lonDm % 100 > 59 || latT > 9999 || lonT > 9999 || latDm / 100 > 90 ||
                lonDm / 100 > 180) {
                std::snprintf(why, sizeof why, "a position out of range at byte %zu", at);
                return why;
            }
            at += 13;
        } else {
            break;  // the decoder names what else is wrong
        }
    }
    // Steps between fixes one second apart.
    constexpr double kMetresPerSemicircle = 40075016.686 / 4294967296.0;
    for (size_t i = 1; i < points.size(); ++i) {
        const TrackPoint &a = points[i - 1], &b = points[i];
        const int climb = (b.gpsHeight - a.gpsHeight) / 10;
        const double north = static_cast<double>(b.latitude - a.latitude) * kMetresPerSemicircle;
        const double east = static_cast<double>(b.longitude - a.longitude) * kMetresPerSemicircle *
                            std::cos(static_cast<double>(a.latitude) / 2147483648.0 * 3.141592653589793);
        const bool tooHigh = std::abs(climb) > kAscentMaxClimb;
        if (!tooHigh && std::hypot(north, east) <= kAscentMaxStep) continue;
        const uint32_t t = b.time.seconds % 86400;
        std::snprintf(why, sizeof why, "fix %zu (%02u:%02u:%02u UTC): %s %d m in one second", i + 1, t / 3600,
                      t / 60 % 60, t % 60, tooHigh ? "altitude changed by" : "moved",
                      tooHigh ? climb : static_cast<int>(std::hypot(north, east)));
        return why;
    }
    return {};
}

int ascent_track_list(Session& s) {
    Link l(s);
    if (read_product(s, l) < 0 || read_list(s, l) < 0) return -1;
    show_flight_list(s);
    return 0;
}

int ascent_read_track(Session& s) {
    Link l(s);
    if (read_product(s, l) < 0 || read_list(s, l) < 0) return -1;
    if (!select_tracks(s)) return s.fail(kTransferAborted);
    std::vector<TrackPoint> joined;
    for (size_t i = 0; i < kFlightSlots; ++i) {
        if (!s.trackSelection.test(i) || s.flightStart[i] == 0) continue;
        report_status(s, format_progress("Requesting track log %", static_cast<uint32_t>(i + 1)));
        const uint16_t log = static_cast<uint16_t>(s.flightUser[i]);
        // No checksum guards the data: a flight that looks damaged is read
        // again (see ascent.h for what this catches and what it cannot).
        std::vector<uint8_t> data, previous;
        std::vector<TrackPoint> pts;
        for (int reading = 1;; ++reading) {
            std::vector<std::vector<uint8_t>> blocks;
            if (l.transfer({0x03, 0x03, static_cast<uint8_t>(log >> 8), static_cast<uint8_t>(log)}, 4, kTrackMessage,
                           kCapReadTrack, blocks, true) < 0)
                return -1;
            data.clear();
            for (const auto& b : blocks)
                data.insert(data.end(), b.begin() + 1, b.begin() + 1 + std::min<size_t>(b[0], 255));
            pts.clear();
            const int code = ascent_decode_track(data, log, pts);
            const std::string doubt = code ? std::string(ascent_decode_message(code)) : ascent_track_doubt(data, pts);
            if (doubt.empty()) break;
            if (reading > 1 && data == previous) {
                // The same bytes twice: what the instrument stored.
                if (code) return fail(s, ascent_decode_message(code), kCapReadTrack);
                break;
            }
            if (reading == 3)
                return fail(s,
                            format_progress("Data error: track log % arrived damaged three times (",
                                            static_cast<uint32_t>(i + 1)) +
                                doubt + "). Check the cable and download again.",
                            kCapReadTrack);
            report_status(s, format_progress("Track log % looks damaged (", static_cast<uint32_t>(i + 1)) + doubt +
                                 "): reading it again");
            previous = data;
        }
        if (join_tracks_reported(s, joined, std::move(pts), kCapReadTrack) < 0) return -1;
    }
    report_status(s, format_progress("% points received", static_cast<uint32_t>(joined.size())));
    if (joined.empty()) return fail(s, "No points detected", kCapReadTrack);
    for (const TrackPoint& p : joined) notify_position(s, p);
    hand_over_track(s, std::move(joined), kSourceAscent, true, false);
    return 0;
}

int ascent_erase(Session& s) {
    Link l(s);
    if (read_product(s, l) < 0) return -1;
    int stalled = 0;
    while (l.sectors != 0) {
        report_status(s, format_progress("% non-empty sectors left", static_cast<uint32_t>(l.sectors)));
        if (s.aborted()) return s.fail("Operation aborted");
        const int before = l.sectors;
        if (l.send({0x03, 0x02}, "Erase tracklog data") < 0) return -1;
        const int r = l.product_reply("Erase tracklog data", "Operation aborted");
        if (r < 0) return -1;
        // An instrument whose count does not go down is not asked forever.
        if (r == 0 || l.sectors >= before) {
            if (++stalled == 5) return fail(s, "No valid response from GPS: the sectors are not being erased", "Erase tracklog data");
        } else {
            stalled = 0;
        }
    }
    report_status(s, "Tracklog data erased");
    return 0;
}

const ModuleEntry kAscentModule = {
    "ascent",
    {ProtocolType::Ascent},
    {
        {AccessType::ReadTrackLog, ascent_read_track},
        {AccessType::EraseTrackLog, ascent_erase},
        {AccessType::ReadFlightList, ascent_track_list},
    },
};

}  // namespace kestrum
