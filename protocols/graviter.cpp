// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocols/graviter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unordered_set>

#include "link/debug_log.h"
#include "protocols/byte_reader.h"
#include "protocols/track_result.h"

namespace kestrum {

namespace {

constexpr uint32_t kBaud = 38400;
constexpr uint32_t kNone = 0xFFFFFF;
constexpr uint32_t kRingSize = kGraviterRingEnd - kGraviterRingStart + 1;
constexpr size_t kBufferSize = 140000;
constexpr size_t kWordMax = 20;
constexpr uint32_t kNameAddress = 208;
constexpr size_t kNameLength = 20;
constexpr double kDeltaRadians = 1e-7;

constexpr const char* kCapProduct = "Get GPS product data";
constexpr const char* kCapName = "Upload user name";

TimingsSlot<GraviterTimings> timings;

// The dumped memory addressed by position; bytes past what arrived are missing.
class Memory {
public:
    explicit Memory(std::span<const uint8_t> m) : m_(m) {}
    // The byte at `position`, or -1 when the dump did not reach it.
    int at(uint32_t position) const {
        if (position < kGraviterFirstPosition) return -1;
        const size_t i = position - kGraviterFirstPosition;
        return i < m_.size() ? m_[i] : -1;
    }
    static uint32_t advance(uint32_t p, uint32_t k) { return kGraviterRingStart + (p - kGraviterRingStart + k) % kRingSize; }
    // Three bytes big-endian from `p` along the ring; false when missing.
    bool be24(uint32_t p, uint32_t& v) const {
        v = 0;
        for (uint32_t k = 0; k < 3; ++k) {
            const int b = at(p < kGraviterRingStart ? p + k : advance(p, k));
            if (b < 0) return false;
            v = v << 8 | static_cast<uint32_t>(b);
        }
        return true;
    }

private:
    std::span<const uint8_t> m_;
};

bool in_ring(uint32_t p) { return p >= kGraviterRingStart && p <= kGraviterRingEnd; }

// Bits least significant first from the ring bytes of one flight.
class BitReader {
public:
    BitReader(const Memory& m, uint32_t start, uint32_t length) : m_(m), start_(start), length_(length) {}
    bool get(int n, uint32_t& v) {
        v = 0;
        for (int i = 0; i < n; ++i) {
            if (byte_ >= length_) return false;
            const int b = m_.at(Memory::advance(start_, byte_));
            if (b < 0) return false;
            v |= static_cast<uint32_t>((b >> bit_) & 1) << i;
            if (++bit_ == 8) bit_ = 0, ++byte_;
        }
        return true;
    }
    void align() {
        if (bit_) bit_ = 0, ++byte_;
    }

private:
    const Memory& m_;
    uint32_t start_, length_;
    uint32_t byte_ = 0;
    int bit_ = 0;
};

struct RecordState {
    int64_t altitude = 0, second = 0, third = 0, fourth = 0, time = 0, fifth = 0;
    double lat = 0, lon = 0;
    bool latSet = false, lonSet = false;
};

// One field: a full value or a delta; the sign flag negates or subtracts.
// `code` is the full value's error code, code + 1 the delta's.
bool field(BitReader& br, uint32_t flags, int fullBit, int fullWidth, int deltaWidth, int signBit, int code, int64_t& v,
           int& failure) {
    const bool full = (flags >> fullBit) & 1;
    uint32_t x;
    if (!br.get(full ? fullWidth : deltaWidth, x)) {
        failure = full ? code : code + 1;
        return false;
    }
    const bool negative = signBit >= 0 && ((flags >> signBit) & 1);
    const int64_t value = negative ? -static_cast<int64_t>(x) : static_cast<int64_t>(x);
    v = full ? value : v + value;
    return true;
}

bool position(BitReader& br, uint32_t flags, int fullBit, int signBit, int code, double& v, bool& set, int& failure) {
    const bool full = (flags >> fullBit) & 1;
    const bool negative = (flags >> signBit) & 1;
    uint32_t x;
    if (!br.get(full ? 32 : 7, x)) {
        failure = full ? code : code + 1;
        return false;
    }
    if (full) {
        float f;
        std::memcpy(&f, &x, sizeof f);
        v = negative ? -static_cast<double>(f) : static_cast<double>(f);
        set = true;
    } else {
        v += (negative ? -1.0 : 1.0) * x * kDeltaRadians;
    }
    return true;
}

// The records of one flight into `out`: 0 or a code.
int decode_records(const Memory& m, uint32_t start, uint32_t length, int count, uint32_t date, GraviterDecoded& out) {
    BitReader br(m, start, length);
    RecordState st;
    bool stored = false;
    uint32_t lastFlags = 0;
    const size_t first = out.points.size();
    for (int r = 0; r < count; ++r) {
        uint32_t flags, more;
        if (!br.get(10, flags)) return 20;
        if ((flags >> 9) & 1) {
            if (!br.get(8, more)) return 21;
            flags |= more << 10;
        }
        int failure = 0;
        if (!field(br, flags, 0, 16, 3, 4, 22, st.altitude, failure) || !field(br, flags, 1, 8, 4, 5, 24, st.second, failure) ||
            !field(br, flags, 2, 8, 3, 6, 26, st.third, failure) || !field(br, flags, 3, 6, 2, 7, 28, st.fourth, failure) ||
            !field(br, flags, 8, 17, 3, -1, 30, st.time, failure))
            return failure;
        if ((flags >> 9) & 1) {
            if (!field(br, flags, 11, 8, 3, 14, 32, st.fifth, failure) ||
                !position(br, flags, 12, 15, 34, st.lat, st.latSet, failure) ||
                !position(br, flags, 13, 16, 36, st.lon, st.lonSet, failure))
                return failure;
        }
        br.align();
        // Only records with a real position become points.
        if (!st.latSet || !st.lonSet || !std::isfinite(st.lat) || !std::isfinite(st.lon) || std::fabs(st.lat) > M_PI / 2 ||
            std::fabs(st.lon) > M_PI)
            continue;
        const LatLonInt sc = radians_to_semicircles(st.lat, st.lon);
        TrackPoint p;
        p.time.seconds = date + static_cast<uint32_t>(std::clamp<int64_t>(st.time, 0, 0x7FFFFFFF));
        p.latitude = sc.lat;
        p.longitude = sc.lon;
        p.gpsHeight = static_cast<int32_t>(std::clamp<int64_t>(st.altitude * 10, INT32_MIN, INT32_MAX));
        // A record that repeats the one before (the logger writes one when
        // nothing moved) is not a new point.
        if (stored && flags == lastFlags) {
            const TrackPoint& q = out.points.back();
            if (q.time == p.time && q.latitude == p.latitude && q.longitude == p.longitude) continue;
        }
        p.flags = (out.points.size() == first || ((flags >> 17) & 1)) ? kSegmentStart : 0;
        if (out.points.size() == out.points.capacity()) out.points.reserve(std::max<size_t>(100, out.points.size() * 2));
        out.points.push_back(p);
        stored = true;
        lastFlags = flags;
    }
    return 0;
}

// Five blank-separated words, the fifth ended by CR or LF.
class WordParser {
public:
    bool feed(uint8_t b) {
        if (b == '\r' || b == '\n') {
            const bool done = words_.size() == 4 && !word_.empty();
            if (done) words_.push_back(word_);
            else words_.clear();
            word_.clear();
            return done;
        }
        if (b == ' ') {
            if (!word_.empty()) {
                words_.push_back(word_);
                word_.clear();
                if (words_.size() == 5) words_.clear();  // too many: not this answer
            }
            return false;
        }
        if (word_.size() < kWordMax) word_.push_back(static_cast<char>(b));
        return false;
    }
    const std::vector<std::string>& words() const { return words_; }

private:
    std::vector<std::string> words_;
    std::string word_;
};

int identify(Session& s, ByteReader& r, const GraviterTimings& t) {
    report_product(s, "");
    if (open_serial_port(s, kBaud, false) < 0) return -1;
    const int budget = s.openAttempts >= 1 ? s.openAttempts : kDefaultOpenAttempts;
    for (int attempt = 0; attempt < budget / 2 || attempt == 0; ++attempt) {
        report_status(s, format_progress("Requesting product info (%)", static_cast<uint32_t>(std::max(1, budget / 2) - attempt)));
        if (s.aborted()) return s.fail(kTransferAborted);
        if (serial_write_text(s, "V") < 0) return fail(s, "E100 serial port write error", "Requesting GPS product data");
        WordParser words;
        const auto deadline = ByteReader::Clock::now() + std::chrono::milliseconds(t.identAttemptMs);
        for (;;) {
            int b;
            const auto got = r.take(deadline, "Serial port read error", "Reading product data", b);
            if (got == ByteReader::Got::Failed) return -1;
            if (got == ByteReader::Got::Quiet) break;
            if (!words.feed(static_cast<uint8_t>(b))) continue;
            const auto& w = words.words();
            set_text(s.manufacturerText, "Graviter", kManufacturerTextMax);
            set_text(s.productText, w[1], kProductTextMax);
            set_text(s.productLine, ("Graviter: " + w[3]).substr(0, 50), kProductLineMax);
            report_product(s, w[1]);
            report_status(s, "Product data read");
            return 0;
        }
    }
    return fail(s, "No valid response from GPS", kCapProduct);
}

}  // namespace

void set_graviter_timings(const GraviterTimings& t) { timings.set(t); }
GraviterTimings graviter_timings() { return timings.get(); }

std::string graviter_write_command(uint32_t address, uint8_t value) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "W%06u%03u", address % 1000000, static_cast<unsigned>(value));
    return buf;
}

int graviter_decode_dump(std::span<const uint8_t> d, GraviterDecoded& out) {
    out = {};
    if (d.size() < 21) return 1;
    const size_t n = d.size();
    if (d[0] != 'y' || d[n - 4] != '*' || d[n - 2] != '\r' || d[n - 1] != '\n') return 2;
    const std::span<const uint8_t> mem = d.subspan(1, n - 5);
    uint8_t x = 0;
    for (uint8_t b : mem) x ^= b;
    if (x != d[n - 3]) return 3;
    const Memory m(mem);
    uint32_t first;
    if (!m.be24(kGraviterFirstPosition, first)) return 1;
    if (first == kNone) return 0;
    if (!in_ring(first)) return 4;
    std::unordered_set<uint32_t> seen;
    for (uint32_t p = first; p != kNone;) {
        if (!seen.insert(p).second) return 19;
        uint32_t next;
        if (!m.be24(p, next)) return 11;
        if (next != kNone && !in_ring(next)) return 10;
        // The last flight ends where the oldest begins: the ring's free part.
        const uint32_t end = next != kNone ? next : first;
        uint32_t length = (end + kRingSize - p) % kRingSize;
        if (length == 0) length = kRingSize;
        if (length < 13) return 11;
        uint8_t h[10];
        for (uint32_t k = 0; k < 10; ++k) {
            const int b = m.at(Memory::advance(p, 3 + k));
            if (b < 0) return 11;
            h[k] = static_cast<uint8_t>(b);
        }
        if (h[0] < 1 || h[0] > 31) return 12;
        if (h[1] < 1 || h[1] > 12) return 13;
        if (h[3] > 23) return 14;
        if (h[4] > 59) return 15;
        if (h[5] > 23) return 16;
        if (h[6] > 59) return 17;
        if (h[7] != 2 && h[7] != 3) return 18;
        GraviterFlight f;
        f.day = h[0], f.month = h[1], f.year = 2000 + h[2], f.hour = h[3], f.minute = h[4], f.type = h[7];
        f.position = p;
        f.firstPoint = out.points.size();
        if (f.type == 3) {
            CalendarTime c;
            c.year = static_cast<uint16_t>(f.year), c.month = static_cast<uint16_t>(f.month), c.day = static_cast<uint16_t>(f.day);
            const uint32_t date = calendar_to_garmin_time(c).seconds;
            if (const int code = decode_records(m, Memory::advance(p, 13), length - 13, h[8] << 8 | h[9], date, out))
                return code;
        }
        f.pointCount = out.points.size() - f.firstPoint;
        out.flights.push_back(f);
        p = next;
    }
    return 0;
}

int graviter_read_track(Session& s) {
    const GraviterTimings t = graviter_timings();
    ByteReader r(s);
    if (identify(s, r, t) < 0) return -1;
    report_status(s, "Requesting track log");
    if (!s.wait_ms(t.commandPauseMs)) return s.fail(kTransferAborted);
    r.discard();
    if (serial_write_text(s, "y") < 0) return fail(s, "E201 serial port write error", kCapReadTrack);
    std::vector<uint8_t> buf;
    buf.reserve(kBufferSize);
    size_t shown = 0;
    uint8_t chunk[4096];
    auto last = ByteReader::Clock::now();
    for (;;) {
        if (s.aborted()) return s.fail(kTransferAborted);
        // A whole memory has a known size: no need to wait for the silence.
        if (buf.size() == kGraviterDumpSize && buf[buf.size() - 4] == '*' && buf[buf.size() - 2] == '\r' &&
            buf.back() == '\n')
            break;
        if (ByteReader::Clock::now() - last >= std::chrono::milliseconds(t.dumpSilenceMs)) break;
        const int got = serial_read(s, chunk, sizeof chunk);
        if (got < 0) return fail(s, "E203 serial port read error", kCapReadTrack);
        if (got == 0) continue;
        debug_log().append_hex(std::span<const uint8_t>(chunk, static_cast<size_t>(got)));
        if (buf.size() + static_cast<size_t>(got) > kBufferSize) return fail(s, "E206 Serial data buffer overflow", kCapReadTrack);
        buf.insert(buf.end(), chunk, chunk + got);
        last = ByteReader::Clock::now();
        if (buf.size() - shown >= 8192 || shown == 0) {
            shown = buf.size();
            report_status(s, format_progress("% bytes received", static_cast<uint32_t>(buf.size())));
            notify_byte_count(s, static_cast<int>(buf.size()));
        }
    }
    report_status(s, format_progress("% bytes received", static_cast<uint32_t>(buf.size())));
    GraviterDecoded dump;
    if (const int code = graviter_decode_dump(buf, dump))
        return fail(s, format_progress("E205 Format error %", static_cast<uint32_t>(code)), kCapReadTrack);
    int empty = 0;
    for (const GraviterFlight& f : dump.flights) {
        if (f.pointCount > 0) continue;
        // Shown once; the rest of the download does not ask again.
        if (empty++ > 0) continue;
        char text[160];
        std::snprintf(text, sizeof text,
                      "The track log starting at %d-%02d-%02d  %02d:%02d does not contain any valid GPS positions",
                      f.year, f.month, f.day, f.hour, f.minute);
        report_info(s, text, kCapReadTrack);
    }
    report_status(s, format_progress("% points received", static_cast<uint32_t>(dump.points.size())));
    if (dump.points.empty()) {
        // Nothing to install: the track log on screen stays.
        report_info(s, dump.flights.empty() ? "The instrument's memory holds no flight."
                                            : "The instrument's flights hold no GPS positions.",
                    kCapReadTrack);
        return -1;
    }
    for (const TrackPoint& p : dump.points) notify_position(s, p);
    hand_over_track(s, std::move(dump.points), kSourceGraviter, false, false);
    return 0;
}

int graviter_write_name(Session& s) {
    const GraviterTimings t = graviter_timings();
    ByteReader r(s);
    if (identify(s, r, t) < 0) return -1;
    const std::string* given = std::any_cast<std::string>(&s.extra);
    std::string name = given ? given->substr(0, kNameLength) : std::string();
    name.resize(kNameLength, '\0');
    if (!s.wait_ms(t.commandPauseMs)) return s.fail(kTransferAborted);
    r.discard();
    if (serial_write_text(s, "T") < 0) return fail(s, "E300 serial port write error", kCapName);
    int b;
    const auto got = r.take_within(t.ackMs, "E301 serial port read error", kCapName, b);
    if (got == ByteReader::Got::Failed) return -1;
    if (got == ByteReader::Got::Quiet) return fail(s, "E302 Missing command acknowledge", kCapName);
    if (b != '!') return fail(s, "E303 Bad command acknowledge", kCapName);
    for (size_t i = 0; i < kNameLength; ++i) {
        if (s.aborted()) return s.fail(kTransferAborted);
        if (serial_write_text(s, graviter_write_command(kNameAddress + static_cast<uint32_t>(i), static_cast<uint8_t>(name[i]))) < 0)
            return fail(s, "E304 serial port write error", kCapName);
    }
    report_status(s, "Name sent");
    return 0;
}

const ModuleEntry kGraviterModule = {
    "graviter",
    {ProtocolType::Graviter},
    {
        {AccessType::ReadTrackLog, graviter_read_track},
        {AccessType::WriteSettings, graviter_write_name},
    },
};

}  // namespace kestrum
