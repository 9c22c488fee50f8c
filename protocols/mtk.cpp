// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocols/mtk.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "analysis/geodesy.h"
#include "link/debug_log.h"
#include "protocols/nmea.h"
#include "protocols/track_result.h"

namespace kestrum {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kSectorSize = 0x10000;
constexpr uint32_t kHeaderSize = 0x200;
constexpr uint32_t kChunkSize = 0x100;
constexpr uint32_t kMaxMemory = 64u << 20;  // 64 MiB
constexpr uint32_t kUnixToGarmin = 631065600;
constexpr size_t kSentenceMax = 3000;
constexpr int kMaxFields = 20;
constexpr int kMaxSatellites = 32;

TimingsSlot<MtkTimings> timings;

// Expected answers (the command table's states).
enum Expect : int {
    kNone = 0, kProduct = 1, kStatus = 2, kLogOff = 3, kUsed = 4, kChunk = 5, kLogOn = 6, kErase = 7,
};

uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
float le_float(const uint8_t* p) {
    const uint32_t u = le32(p);
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}
double le_double(const uint8_t* p) {
    const uint64_t u = uint64_t(le32(p)) | uint64_t(le32(p + 4)) << 32;
    double d;
    std::memcpy(&d, &u, 8);
    return d;
}

// A whole field of hexadecimal digits (at most 8); false otherwise.
bool parse_hex32(std::string_view f, uint32_t& v) {
    if (f.empty() || f.size() > 8) return false;
    v = 0;
    for (char c : f) {
        const int d = hex_digit(c);
        if (d < 0) return false;
        v = v << 4 | uint32_t(d);
    }
    return true;
}

// Field sizes of the MTK layout by format bit (13 to 16: satellites, apart).
constexpr int kFieldSize[20] = {4, 2, 8, 8, 4, 4, 4, 2, 4, 2, 2, 2, 2, 0, 0, 0, 0, 2, 2, 8};

// The read thread and the worker's side of it: the worker says which answer
// it expects and waits; the thread collects sentences, matches the expected
// answer, stores its values and wakes the worker.
class Reader {
public:
    enum class Wait { Answer, Timeout, ReadError, Abort };

    explicit Reader(Session& s) : s_(s) {}
    ~Reader() { stop(); }

    bool start() {
        try {
            thread_ = std::thread([this] { run(); });
        } catch (...) {
            return false;
        }
        return true;
    }
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

    void expect(Expect e, uint32_t offset = 0) {
        std::lock_guard g(m_);
        expected_ = e;
        requestedOffset_ = offset;
        answered_ = false;
    }
    Wait wait(int ms) {
        std::unique_lock l(m_);
        const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            if (answered_) return Wait::Answer;
            if (readError_) return Wait::ReadError;
            if (s_.aborted()) return Wait::Abort;
            if (cv_.wait_until(l, std::min(deadline, Clock::now() + std::chrono::milliseconds(kReadSliceMs))) ==
                    std::cv_status::timeout &&
                Clock::now() >= deadline)
                return answered_ ? Wait::Answer : readError_ ? Wait::ReadError : Wait::Timeout;
        }
    }

    // Values of the answers (read after an Answer).
    std::string product1, product2;
    uint32_t status = 0, used = 0;
    std::vector<uint8_t> chunk;
    uint32_t chunkOffset = 0;

private:
    void run() {
        uint8_t buf[2000];
        std::string sentence;
        bool collecting = false, dropping = false, afterLf = true;
        while (!stop_ && !s_.aborted()) {
            const int n = serial_read(s_, buf, sizeof buf, kReadSliceMs);
            if (n < 0) {
                std::lock_guard g(m_);
                readError_ = true;
                cv_.notify_all();
                return;
            }
            for (int i = 0; i < n; ++i) {
                const char c = static_cast<char>(buf[i]);
                if (dropping) {
                    if (c == '\n') dropping = false, afterLf = true;
                    continue;
                }
                if (!collecting) {
                    if (c == '$' && afterLf) collecting = true, sentence.clear();
                    afterLf = c == '\n';
                    continue;
                }
                if (c == '\r' || c == '\n' || c == '\0') {
                    collecting = false;
                    afterLf = c == '\n';
                    handle(sentence);
                    continue;
                }
                if (sentence.size() == kSentenceMax) {
                    collecting = false;
                    dropping = true;
                    continue;
                }
                sentence.push_back(c);
            }
        }
        std::lock_guard g(m_);
        cv_.notify_all();
    }

    // One sentence without "$" and line end.
    void handle(std::string_view text) {
        {
            std::lock_guard g(m_);
            if (expected_ == kNone) return;
        }
        debug_log().append_text(text);
        debug_log().append_text("\r\n");
        const size_t star = text.rfind('*');
        if (star != std::string_view::npos && star + 3 == text.size() && hex_digit(text[star + 1]) >= 0 &&
            hex_digit(text[star + 2]) >= 0) {
            const int sum = hex_digit(text[star + 1]) * 16 + hex_digit(text[star + 2]);
            if (sum != nmea_checksum(text.substr(0, star))) {
                debug_log().append_text("Bad checksum\r\n");
                return;
            }
            text = text.substr(0, star);
        }
        std::vector<std::string_view> f;
        std::string_view rest = text, field;
        while (static_cast<int>(f.size()) < kMaxFields - 1 && nmea_next_field(rest, field)) f.push_back(field);
        f.push_back(rest);
        std::lock_guard g(m_);
        if (match(f)) {
            expected_ = kNone;
            answered_ = true;
            cv_.notify_all();
        }
    }

    // Called with m_ held.
    bool match(const std::vector<std::string_view>& f) {
        const auto is = [&](std::initializer_list<std::string_view> want) {
            if (f.size() < want.size()) return false;
            size_t i = 0;
            for (std::string_view w : want)
                if (f[i++] != w) return false;
            return true;
        };
        switch (expected_) {
        case kProduct:
            if (!is({"PMTK705"}) || f.size() < 3) return false;
            product1 = std::string(f[1]);
            product2 = std::string(f[2]);
            return true;
        case kStatus: {
            int32_t v;
            if (!is({"PMTK182", "3", "7"}) || f.size() < 4 || !nmea_parse_int(f[3], v) || v < 0) return false;
            status = static_cast<uint32_t>(v);
            return true;
        }
        case kLogOff: return is({"PMTK001", "182", "5", "3"});
        case kLogOn: return is({"PMTK001", "182", "4", "3"});
        case kErase: return is({"PMTK001", "182", "6", "3"});
        case kUsed: return is({"PMTK182", "3", "8"}) && f.size() >= 4 && parse_hex32(f[3], used);
        case kChunk: {
            uint32_t offset;
            if (!is({"PMTK182", "8"}) || f.size() < 4 || !parse_hex32(f[2], offset) || offset != requestedOffset_)
                return false;
            const std::string_view hex = f[3];
            if (hex.size() % 2 != 0 || hex.size() > 2 * kChunkSize) return false;
            std::vector<uint8_t> bytes(hex.size() / 2);
            for (size_t i = 0; i < bytes.size(); ++i) {
                const int hi = hex_digit(hex[2 * i]), lo = hex_digit(hex[2 * i + 1]);
                if (hi < 0 || lo < 0) return false;
                bytes[i] = static_cast<uint8_t>(hi * 16 + lo);
            }
            chunk = std::move(bytes);
            chunkOffset = offset;
            return true;
        }
        default: return false;
        }
    }

    Session& s_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex m_;
    std::condition_variable cv_;
    Expect expected_ = kNone;
    uint32_t requestedOffset_ = 0;
    bool answered_ = false;
    bool readError_ = false;
};

// Failure messages by code (code 1, an abort, shows nothing).
struct Failure {
    int code;
    const char* text;
    const char* caption;
};
constexpr Failure kFailures[] = {
    {2, "Serial port write error", "Get product information"},
    {3, "Serial port read error", "Get product information"},
    {4, "No product data received", "Get product information"},
    {5, "Waiting for the answer failed", "Get product information"},
    {6, "Serial port write error", "Get logging status"},
    {7, "Serial port read error", "Get logging status"},
    {8, "No logging status response", "Get logging status"},
    {9, "Waiting for the answer failed", "Get logging status"},
    {10, "Serial port write error", "Turn off logging"},
    {11, "Serial port read error", "Turn off logging"},
    {12, "No response received", "Turn off logging"},
    {13, "Waiting for the answer failed", "Turn off logging"},
    {14, "Serial port write error", "Get memory used"},
    {15, "Serial port read error", "Get memory used"},
    {16, "No response received", "Get memory used"},
    {17, "Waiting for the answer failed", "Get memory used"},
    {18, "Zero used memory", "Get memory used"},
    {19, "More than 64MB....", "Get memory used"},
    {20, "Could not allocate memory", "Get memory used"},
    {21, "Serial port write error", "Read log data"},
    {22, "Serial port read error", "Read log data"},
    {23, "No response for data chunk: the instrument fell silent", "Read log data"},
    {24, "Waiting for the answer failed", "Read log data"},
    {26, "Serial port write error", "Turn on logging"},
    {27, "Serial port read error", "Turn on logging"},
    {28, "No response received", "Turn on logging"},
    {29, "Waiting for the answer failed", "Turn on logging"},
    {30, "Serial port write error", "Erase log"},
    {31, "Serial port read error", "Erase log"},
    {32, "Waiting for the answer failed", "Erase log"},
    {33, "No response received", "Erase log"},
};

int fail(Session& s, int code) {
    if (code == 1) return s.fail(kTransferAborted);
    for (const Failure& f : kFailures)
        if (f.code == code) {
            std::string text = f.text;
            if (code == 3 || code == 7 || code == 11 || code == 15 || code == 22 || code == 27 || code == 31)
                text += " (" + s.portName + ")";
            return fail(s, text, f.caption);
        }
    return -1;
}

struct Exchange {
    Session& s;
    Reader& r;
    MtkTimings t;

    // Sends `command` and waits for its answer: 0, or the step's code
    // (base = write error, base+1 read error, base+2 no answer).
    int ask(Expect e, const char* command, const char* logText, int base, int waitMs) {
        if (s.aborted()) return 1;
        debug_log().append_text(logText);
        debug_log().append_text("\r\n");
        r.expect(e);
        if (serial_write_text(s, command) < 0) return base;
        switch (r.wait(waitMs)) {
        case Reader::Wait::Answer: return 0;
        case Reader::Wait::ReadError: return base + 1;
        case Reader::Wait::Abort: return 1;
        case Reader::Wait::Timeout: return base + 2;
        }
        return base + 3;
    }
    bool pause(int ms) { return s.wait_ms(ms) && !s.aborted(); }

    // Steps 1 to 3 of both routines: product data, logging status, logging off.
    int begin(uint32_t& status) {
        const int attempts = s.openAttempts > 0 ? s.openAttempts : kDefaultOpenAttempts;
        int code = 4;
        for (int i = 0; i < attempts; ++i) {
            code = ask(kProduct, "$PMTK605*31\r\n", "Get product data", 2, t.productWaitMs);
            if (code != 4) break;  // 4 = this attempt timed out
            report_status(s, format_progress("Get product information (%)", static_cast<uint32_t>(attempts - i - 1)));
        }
        if (code != 0) return code;
        report_status(s, "Product data read");
        set_text(s.manufacturerText, "Pentagram", kManufacturerTextMax);
        set_text(s.productText, "Pentagram", kProductTextMax);
        set_text(s.productLine, r.product1 + "," + r.product2, kProductLineMax);
        report_product(s, s.productLine);
        if (!pause(t.pauseAfterProductMs)) return 1;
        report_status(s, "Get logging status");
        if ((code = ask(kStatus, "$PMTK182,2,7*3C\r\n", "Get logging status", 6, t.answerWaitMs)) != 0) return code;
        status = r.status;
        if (!pause(t.pauseMs)) return 1;
        report_status(s, "Turn off logging");
        return ask(kLogOff, "$PMTK182,5*20\r\n", "Turn off logging", 10, t.answerWaitMs);
    }

    int logging_on_again(uint32_t status) {
        if (!(status & 2)) return 0;
        report_status(s, "Turn on logging");
        return ask(kLogOn, "$PMTK182,4*21\r\n", "Turn on logging", 26, t.answerWaitMs);
    }
};

// Opens the port, starts the read thread and runs `body`; the thread is
// stopped and the finishing pause kept whatever happened.
template <typename Body>
int with_reader(Session& s, Body body) {
    const uint32_t baud = s.parameter == 38400 ? 38400 : 115200;
    if (open_serial_port(s, baud, false) < 0) return -1;
    Reader r(s);
    if (!r.start()) return fail(s, "Error creating serial port read thread", "GPS access");
    Exchange x{s, r, mtk_timings()};
    const int result = body(x);
    r.stop();
    s.wait_ms(x.t.finishMs);
    return result;
}

}  // namespace

void set_mtk_timings(const MtkTimings& t) { timings.set(t); }
MtkTimings mtk_timings() { return timings.get(); }

std::string mtk_chunk_request(uint32_t offset) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "$PMTK182,7,%08X,%08X", offset, kChunkSize);
    return nmea_complete(buf);
}

int mtk_decode_log(std::span<const uint8_t> image, std::vector<TrackPoint>& points, MtkDecodeError* error) {
    MtkDecodeError scratch;
    MtkDecodeError& e = error ? *error : scratch;
    bool holux = false;
    static constexpr uint8_t kHoluxMark[] = "HOLUXGR241LOGGER";
    for (size_t base = 0; base + kHeaderSize <= image.size(); base += kSectorSize) {
        const uint8_t* h = image.data() + base;
        if (std::all_of(h, h + kHeaderSize, [](uint8_t b) { return b == 0xFF; })) continue;  // unused sector
        if (h[10] || h[11] || h[14] || h[15] || h[18] || h[19] || h[506] != '*' || h[508] != 0xBB ||
            h[509] != 0xBB || h[510] != 0xBB || h[511] != 0xBB) {
            e.offset = base;
            return kMtkBadHeader;
        }
        const uint32_t count = le16(h);
        uint32_t format = le32(h + 2);
        const size_t end = std::min<size_t>(base + kSectorSize, image.size());
        size_t pos = base + kHeaderSize;
        for (uint32_t n = 0; count == 0xFFFF || n < count;) {
            if (pos >= end) break;
            const uint8_t* p = image.data() + pos;
            const size_t left = end - pos;
            if (left >= 4 && le32(p) == 0xFFFFFFFF) break;
            if (left >= 16 && std::memcmp(p, kHoluxMark, 16) == 0) {
                holux = true;
                pos += 20;
                continue;
            }
            if (left >= 16 && std::all_of(p, p + 7, [](uint8_t b) { return b == 0xAA; }) &&
                std::all_of(p + 12, p + 16, [](uint8_t b) { return b == 0xBB; })) {
                if (p[7] == 0) format = le32(p + 8);  // types 1 to 3: logger settings, not used
                pos += 16;
                continue;
            }
            // A data record.
            const auto broken = [&](int detail) {
                e.detail = detail;
                e.offset = pos;
                return kMtkBadRecord;
            };
            size_t at = 0;
            bool hasTime = false, hasLat = false, hasLon = false, noFix = false, bad = false;
            uint32_t utc = 0;
            double lat = 0, lon = 0, height = 0;
            for (int bit = 0; bit < 20; ++bit) {
                if (!(format & (1u << bit)) || (bit >= 14 && bit <= 16)) continue;
                size_t size = static_cast<size_t>(kFieldSize[bit]);
                if (holux && (bit == 2 || bit == 3)) size = 4;
                if (holux && bit == 4) size = 3;
                if (bit == 13) {
                    if (at + 4 > left) return broken(1);
                    int sats = le16(p + at + 2);
                    if (sats > kMaxSatellites) return broken(4);
                    if (sats == 0) sats = 1;
                    size_t each = 4;
                    for (int extra = 14; extra <= 16; ++extra)
                        if (format & (1u << extra)) each += 2;
                    size = each * static_cast<size_t>(sats);
                }
                if (at + size > left) return broken(1);
                const uint8_t* v = p + at;
                switch (bit) {
                case 0: utc = le32(v), hasTime = true; break;
                case 1: noFix = (le16(v) & 1) != 0; break;
                case 2: lat = holux ? le_float(v) : le_double(v), hasLat = true; break;
                case 3: lon = holux ? le_float(v) : le_double(v), hasLon = true; break;
                case 4: {
                    if (holux) {
                        const uint8_t f4[4] = {0, v[0], v[1], v[2]};
                        height = le_float(f4);
                    } else {
                        height = le_float(v);
                    }
                    break;
                }
                default: break;
                }
                at += size;
            }
            uint8_t sum = 0;
            for (size_t i = 0; i < at; ++i) sum ^= p[i];
            if (!holux) {
                if (at + 1 > left) return broken(1);
                if (p[at] != '*') return broken(2);
                ++at;
            }
            if (at + 1 > left) return broken(1);
            if (p[at] != sum) return broken(3);
            ++at;
            pos += at;
            ++n;
            // A logger holds positions in range and heights of a few
            // kilometres; anything else (NaN from a worn flash) is no fix.
            bad = !hasLat || !hasLon || !std::isfinite(lat) || !std::isfinite(lon) || std::fabs(lat) > 90 ||
                  std::fabs(lon) > 180 || !std::isfinite(height) || std::fabs(height) > 100000;
            if (noFix || bad) continue;
            TrackPoint tp;
            tp.flags = points.empty() ? kSegmentStart : 0;
            tp.time.seconds = hasTime && utc >= kUnixToGarmin ? utc - kUnixToGarmin : 0;
            const LatLonInt sc = radians_to_semicircles(lat * kDegreesToRadians, lon * kDegreesToRadians);
            tp.latitude = sc.lat;
            tp.longitude = sc.lon;
            tp.gpsHeight = static_cast<int32_t>(std::trunc(height * 10));
            points.push_back(tp);
        }
    }
    return 0;
}

int mtk_read_track(Session& s) {
    return with_reader(s, [&s](Exchange& x) {
        uint32_t status = 0;
        int code = x.begin(status);
        if (code != 0) return fail(s, code);
        if (!x.pause(x.t.pauseMs)) return fail(s, 1);
        report_status(s, "Get memory used");
        if ((code = x.ask(kUsed, "$PMTK182,2,8*33\r\n", "Get memory used", 14, x.t.answerWaitMs)) != 0)
            return fail(s, code);
        const uint32_t used = x.r.used;
        if (used == 0) return fail(s, 18);
        if (used > kMaxMemory) return fail(s, 19);
        std::vector<uint8_t> image;
        try {
            image.assign((used + kSectorSize - 1) / kSectorSize * kSectorSize, 0xFF);
        } catch (...) {
            return fail(s, 20);
        }
        const auto t0 = Clock::now();
        auto lastReport = t0;
        for (uint32_t offset = 0; offset < used; offset += kChunkSize) {
            const std::string request = mtk_chunk_request(offset);
            char logText[32];
            std::snprintf(logText, sizeof logText, "Request chunk %08X", offset);
            int tries = 0;
            for (;;) {
                if (s.aborted()) return fail(s, 1);
                debug_log().append_text(logText);
                debug_log().append_text("\r\n");
                x.r.expect(kChunk, offset);
                if (serial_write_text(s, request) < 0) return fail(s, 21);
                const Reader::Wait w = x.r.wait(x.t.chunkWaitMs);
                if (w == Reader::Wait::Answer) break;
                if (w == Reader::Wait::ReadError) return fail(s, 22);
                if (w == Reader::Wait::Abort) return fail(s, 1);
                if (++tries == 3) return fail(s, 23);
            }
            const size_t n = std::min<size_t>(x.r.chunk.size(), image.size() - offset);
            std::copy_n(x.r.chunk.begin(), n, image.begin() + offset);
            const auto now = Clock::now();
            if (now - lastReport >= std::chrono::seconds(1)) {
                lastReport = now;
                const double elapsed = std::chrono::duration<double, std::milli>(now - t0).count();
                const double done = offset + kChunkSize, left = used > done ? used - done : 0;
                const auto text = format_progress("Time left (s): %", static_cast<uint32_t>(elapsed * left * 0.001 / done));
                report_status(s, text);
                notify_text(s, text);
            }
        }
        if (!x.pause(x.t.pauseMs)) return fail(s, 1);
        if ((code = x.logging_on_again(status)) != 0) return fail(s, code);
        std::vector<TrackPoint> points;
        points.reserve(2000);
        MtkDecodeError e;
        const int decoded = mtk_decode_log(image, points, &e);
        if (decoded == kMtkBadHeader) return fail(s, "Bad header block", "Parse log data");
        if (decoded == kMtkBadRecord)
            return fail(s, format_progress("Bad data block (%)", static_cast<uint32_t>(e.detail)), "Parse log data");
        report_status(s, format_progress("% points received", static_cast<uint32_t>(points.size())));
        if (points.empty()) return fail(s, "No points detected", "Parse log data");
        for (const TrackPoint& p : points) notify_position(s, p);
        hand_over_track(s, std::move(points), kSourceMtk, true, false);
        return 0;
    });
}

int mtk_erase(Session& s) {
    return with_reader(s, [&s](Exchange& x) {
        uint32_t status = 0;
        int code = x.begin(status);
        if (code != 0) return fail(s, code);
        if (!x.pause(x.t.pauseMs)) return fail(s, 1);
        report_status(s, "Erasing (30)");
        debug_log().append_text("Erasing\r\n");
        x.r.expect(kErase);
        if (serial_write_text(s, "$PMTK182,6,1*3E\r\n") < 0) return fail(s, 30);
        for (int left = 29;; --left) {
            const Reader::Wait w = x.r.wait(x.t.eraseStepMs);
            if (w == Reader::Wait::Answer) break;
            if (w == Reader::Wait::ReadError) return fail(s, 31);
            if (w == Reader::Wait::Abort) return fail(s, 1);
            if (left == 0) return fail(s, 33);
            report_status(s, format_progress("Erasing (%)", static_cast<uint32_t>(left)));
        }
        if (!x.pause(x.t.pauseMs)) return fail(s, 1);
        if ((code = x.logging_on_again(status)) != 0) return fail(s, code);
        report_status(s, "Erase completed");
        return 0;
    });
}

const ModuleEntry kMtkModule = {
    "mtk",
    {ProtocolType::Mtk},
    {
        {AccessType::ReadTrackLog, mtk_read_track},
        {AccessType::EraseTrackLog, mtk_erase},
    },
};

}  // namespace kestrum
