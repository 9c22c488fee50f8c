// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocols/logit.h"

#include <algorithm>
#include <cstdio>

#include "protocols/byte_reader.h"
#include "protocols/mlr.h"
#include "protocols/nmea.h"
#include "protocols/track_result.h"

namespace kestrum {

namespace {

constexpr uint32_t kCommandBaud = 4800;
constexpr uint32_t kDefaultTransferBaud = 57600;
constexpr size_t kMaxRecordsPerFrame = 16;
constexpr size_t kFieldMax = 20, kSoftwareMax = 40;
// A Tracklogger that keeps failing at the same place is not asked forever.
constexpr int kMaxRestartsWithoutProgress = 5;

constexpr const char* kCapTrack = "Read LogIt track log";
constexpr const char* kCapProduct = "Get GPS product data";
constexpr const char* kCapCount = "Read track point count";
constexpr std::string_view kIdentPrefix = "$PMLR,IDGPS,01,";
constexpr std::string_view kCountPrefix = "$PMLR,NUMTRACKPOINTS,";

TimingsSlot<LogItTimings> timings;

bool is_line_end(uint8_t b) { return b == '\r' || b == '\n'; }

void send_end(Session& s) { serial_write_text(s, mlr_command("06,00")); }

uint32_t transfer_baud(const Session& s) { return s.parameter ? s.parameter : kDefaultTransferBaud; }

// The identification exchange; fills `p` and the session's texts.
int identify(Session& s, ByteReader& r, const LogItTimings& t, LogItProduct& p) {
    report_product(s, "");
    if (open_serial_port(s, kCommandBaud, false) < 0) return -1;
    send_end(s);
    if (!s.wait_ms(t.afterEndMs)) return s.fail(kTransferAborted);
    const int budget = s.openAttempts >= 1 ? s.openAttempts : kDefaultOpenAttempts;
    const std::string request = mlr_command("26,01,01");
    for (int attempt = 0; attempt < budget; attempt += 2) {
        report_status(s, format_progress("Requesting product info (%)", static_cast<uint32_t>((budget - attempt + 1) / 2)));
        if (s.aborted()) {
            send_end(s);
            return s.fail(kTransferAborted);
        }
        if (serial_write_text(s, request) < 0) return fail(s, "Serial port write error", "Requesting GPS product data");
        LogItIdentParser parser;
        bool complete = false;
        const auto deadline = ByteReader::Clock::now() + std::chrono::milliseconds(t.identAttemptMs);
        while (!complete) {
            int b;
            const auto got = r.take(deadline, "Serial port read error", "Reading product data", b);
            if (got == ByteReader::Got::Failed) {
                send_end(s);
                return -1;
            }
            if (got == ByteReader::Got::Quiet) break;
            complete = parser.feed(static_cast<uint8_t>(b)) == LogItIdentParser::kComplete;
        }
        send_end(s);
        if (!s.wait_ms(t.afterEndMs)) return s.fail(kTransferAborted);
        if (!complete) continue;
        p = parser.product();
        set_text(s.productText, p.model, kProductTextMax);
        set_text(s.productLine, (s.manufacturerText + ": " + p.serial).substr(0, 50), kProductLineMax);
        report_product(s, p.model + " " + p.software.substr(0, 4) + " (" + p.user + ")");
        report_status(s, "Product data read");
        return 0;
    }
    return fail(s, "No valid response from GPS", kCapProduct);
}

// The Tracklogger's point count: 0 with `count` set, or -1 after a message.
int read_count(Session& s, ByteReader& r, const LogItTimings& t, uint32_t& count) {
    report_status(s, "Requesting track point count");
    if (serial_write_text(s, mlr_command("58,00")) < 0) return fail(s, "E500 serial port write error", kCapCount);
    LogItCountParser parser;
    const auto deadline = ByteReader::Clock::now() + std::chrono::milliseconds(t.countAnswerMs);
    for (;;) {
        int b;
        const auto got = r.take(deadline, "E502 serial port read error", kCapCount, b);
        if (got == ByteReader::Got::Failed) return -1;
        if (got == ByteReader::Got::Quiet) return fail(s, "E501 Track point count request timeout", kCapCount);
        const int res = parser.feed(static_cast<uint8_t>(b));
        if (res == LogItCountParser::kMore) continue;
        if (res == LogItCountParser::kComplete) break;
        // A wrong prefix byte is a late identification line: wait for the next "$".
        if (res == 1) continue;
        return fail(s, format_progress("E503 Format error %", static_cast<uint32_t>(res)), kCapCount);
    }
    count = parser.count();
    report_status(s, "Track point count read");
    return s.wait_ms(t.afterCountMs) ? 0 : s.fail(kTransferAborted);
}

// Back to the command speed, a pause, and the end command.
void close_transfer(Session& s, const LogItTimings& t) {
    reconfigure_serial_port(s, kCommandBaud);
    s.wait_ms(t.startPauseMs);
    send_end(s);
}

void progress(Session& s, size_t n, bool known, uint32_t count) {
    const auto received = static_cast<uint32_t>(n);
    if (known) {
        report_status(s, format_progress("% points of % received", received, count));
        notify_text(s, format_progress("Progress %/%", received, count));
    } else {
        report_status(s, format_progress("% points received", received));
        notify_text(s, format_progress("Progress %/?", received));
    }
}

}  // namespace

void set_logit_timings(const LogItTimings& t) { timings.set(t); }
LogItTimings logit_timings() { return timings.get(); }

std::string logit_start_command(uint32_t baud) {
    const char* code = baud == 115200 ? "0103" : baud == 57600 ? "0102" : baud == 38400 ? "0101" : baud == 19200 ? "0100" : "0110";
    return mlr_command(std::string("24,02,") + code);
}

std::string logit_product_text(const LogItProduct& p) {
    return "Model: " + p.model + "\nUser name: " + p.user + "\nSerial No.: " + p.serial + "\nSoftware: " + p.software;
}

int LogItIdentParser::feed(uint8_t b) {
    switch (st_) {
    case St::Dollar:
        if (b != '$') return kMore;
        st_ = St::Prefix, matched_ = 1, sum_ = 0;
        return kMore;
    case St::Prefix:
        if (b != static_cast<uint8_t>(kIdentPrefix[matched_])) {
            if (b == '$') {
                matched_ = 1, sum_ = 0;
                return 1;
            }
            return fail(1);
        }
        sum_ ^= b;
        if (++matched_ == kIdentPrefix.size()) {
            st_ = St::Field, field_ = 0, leading_ = true;
            for (auto& f : fields_) f.clear();
        }
        return kMore;
    case St::Field: {
        std::string& f = fields_[field_];
        if (is_line_end(b)) return fail(2 * (field_ + 1));
        if (field_ < 3 && b == ',') {
            sum_ ^= b;
            ++field_, leading_ = true;
            return kMore;
        }
        if (field_ == 3 && b == '*') {
            st_ = St::Hex1;
            return kMore;
        }
        sum_ ^= b;
        if (leading_ && b == ' ') return kMore;
        leading_ = false;
        if (f.size() == (field_ < 3 ? kFieldMax : kSoftwareMax)) return fail(field_ < 3 ? 2 * field_ + 3 : 9);
        f.push_back(static_cast<char>(b));
        return kMore;
    }
    case St::Hex1:
    case St::Hex2: {
        if (is_line_end(b)) return fail(10);
        const int d = hex_digit(b);
        if (d < 0) return fail(11);
        if (st_ == St::Hex1) {
            hex_ = d << 4, st_ = St::Hex2;
            return kMore;
        }
        hex_ |= d;
        st_ = St::Cr;
        return kMore;
    }
    case St::Cr:
        if (b != '\r') return fail(12);
        st_ = St::Dollar;
        // Firmware 1.02 computes its checksum wrongly.
        if (hex_ != sum_ && fields_[3].compare(0, 4, "1.02") != 0) return 13;
        product_ = {fields_[0], fields_[1], fields_[2], fields_[3]};
        return kComplete;
    }
    return kMore;
}

int LogItCountParser::feed(uint8_t b) {
    switch (st_) {
    case St::Dollar:
        if (b == '$') st_ = St::Prefix, matched_ = 1, sum_ = 0;
        return kMore;
    case St::Prefix:
        if (b != static_cast<uint8_t>(kCountPrefix[matched_])) {
            st_ = b == '$' ? St::Prefix : St::Dollar;
            matched_ = 1, sum_ = 0;
            return 1;
        }
        sum_ ^= b;
        if (++matched_ == kCountPrefix.size()) st_ = St::Digits, digits_ = 0, count_ = 0;
        return kMore;
    case St::Digits:
        if (b == '*') {
            if (digits_ == 0) return st_ = St::Dollar, 8;
            st_ = St::Hex1;
            return kMore;
        }
        if (b < '0' || b > '9') return st_ = St::Dollar, 2;
        if (++digits_ > 9) return st_ = St::Dollar, 3;
        sum_ ^= b;
        count_ = count_ * 10 + static_cast<uint32_t>(b - '0');
        return kMore;
    case St::Hex1:
    case St::Hex2: {
        const int d = hex_digit(b);
        if (d < 0) return st_ == St::Hex1 ? (st_ = St::Dollar, 4) : (st_ = St::Dollar, 5);
        if (st_ == St::Hex1) {
            hex_ = d << 4, st_ = St::Hex2;
            return kMore;
        }
        hex_ |= d, st_ = St::Cr;
        return kMore;
    }
    case St::Cr:
        st_ = St::Dollar;
        if (b != '\r') return 6;
        if (hex_ != sum_) return 7;
        return kComplete;
    }
    return kMore;
}

int LogItFrameParser::feed(uint8_t b) {
    const auto add = [&] { sum_ = static_cast<uint16_t>(sum_ + b); };
    switch (st_) {
    case St::Sync:
        if (b == 0x8B) sum_ = b, st_ = St::Number;
        return kMore;
    case St::Number:
        number_ = b, add(), st_ = St::Type;
        return kMore;
    case St::Type:
        if (b != 'T') return fail(2);
        add(), st_ = St::Sub;
        return kMore;
    case St::Sub:
        if (b != 1) return fail(3);
        add(), st_ = St::Kind;
        return kMore;
    case St::Kind:
        add();
        data_.clear();
        switch (b) {
        case 0: kind_ = kData, st_ = St::Count; return kMore;
        case 'D': kind_ = kStart, word_ = "EBUT"; break;
        case 'F': kind_ = kEnd, word_ = "IN"; break;
        case 'R': kind_ = kRestart, word_ = "ESTART"; break;
        default: return fail(4);
        }
        letter_ = 0, st_ = St::Letters;
        return kMore;
    case St::Letters:
        if (b != static_cast<uint8_t>(word_[letter_])) return fail(kind_ == kStart ? 5 : kind_ == kEnd ? 6 : 7);
        add();
        if (++letter_ == word_.size()) st_ = St::Sum1;
        return kMore;
    case St::Count:
        add();
        count_ = b;
        if (count_ < 1 || count_ > kMaxRecordsPerFrame) return fail(8);
        data_.reserve(count_ * kMlrTrackRecordSize);
        st_ = St::Records;
        return kMore;
    case St::Records:
        add();
        data_.push_back(b);
        if (data_.size() == count_ * kMlrTrackRecordSize) st_ = St::Sum1;
        return kMore;
    case St::Sum1:
        received_ = static_cast<uint16_t>(b << 8), st_ = St::Sum2;
        return kMore;
    case St::Sum2:
        received_ = static_cast<uint16_t>(received_ | b);
        if (received_ != sum_) return fail(9);
        st_ = St::Cr;
        return kMore;
    case St::Cr:
        if (b != '\r') return fail(10);
        st_ = St::Lf;
        return kMore;
    case St::Lf:
        st_ = St::Sync;
        return b == '\n' ? kFrame : 10;
    }
    return kMore;
}

int LogItTransfer::apply(const LogItFrameParser& f) {
    using K = LogItFrameParser;
    if (finished_) return 55;
    if (!started_) {
        if (f.kind() != K::kStart) return 50;
        started_ = true;
        last_ = f.number();
        return 0;
    }
    if (restartAsked_) {
        if (f.kind() != K::kRestart) return 51;
        restartAsked_ = false;
        last_ = f.number();
        nextPoint_ = 1;
        return 0;
    }
    // Frame numbers count modulo 256.
    const bool next = f.number() == static_cast<uint8_t>(last_ + 1);
    switch (f.kind()) {
    case K::kStart:
    case K::kRestart: return 55;
    case K::kEnd:
        if (!next) return 54;
        finished_ = true;
        last_ = f.number();
        return 0;
    case K::kData: break;
    }
    if (!next) return 53;
    const auto& d = f.records();
    // Check the whole frame before taking any of it, so that a restart
    // resumes after the last point really kept.
    uint16_t expect = nextPoint_;
    for (size_t i = 0; i + kMlrTrackRecordSize <= d.size(); i += kMlrTrackRecordSize)
        if (mlr_track_record(d.data() + i).number != expect++) return 52;
    for (size_t i = 0; i + kMlrTrackRecordSize <= d.size(); i += kMlrTrackRecordSize) {
        const MlrTrackRecord rec = mlr_track_record(d.data() + i);
        TrackPoint p;
        p.time.seconds = rec.gpsSeconds - kMlrGpsEpochToGarmin;
        p.latitude = rec.latitude;
        p.longitude = rec.longitude;
        p.gpsHeight = rec.altitudeDm;
        p.flags = (points.empty() || (rec.mark & 0x0F) == 1) ? kSegmentStart : 0;
        points.push_back(p);
    }
    nextPoint_ = expect;
    last_ = f.number();
    return 0;
}

int logit_read_product(Session& s) {
    ByteReader r(s);
    LogItProduct p;
    if (identify(s, r, logit_timings(), p) < 0) return -1;
    report_info(s, logit_product_text(p), "Product Data");
    return 0;
}

int logit_read_track(Session& s) {
    const LogItTimings t = logit_timings();
    ByteReader r(s);
    LogItProduct product;
    if (identify(s, r, t, product) < 0) return -1;
    const bool tracklogger = product.model == "TRACKLOGGER";
    uint32_t count = 0;
    if (tracklogger && read_count(s, r, t, count) < 0) {
        send_end(s);
        return -1;
    }
    const bool known = tracklogger;
    const uint32_t baud = transfer_baud(s);
    const std::string start = logit_start_command(baud);

    LogItTransfer x;
    x.points.reserve(200);
    report_status(s, "Requesting track log");
    if (s.aborted()) {
        send_end(s);
        return s.fail(kTransferAborted);
    }
    if (serial_write_text(s, start) < 0) return fail(s, "E201 serial port write error", kCapTrack);
    if (!s.wait_ms(t.startPauseMs)) {
        send_end(s);
        return s.fail(kTransferAborted);
    }
    if (reconfigure_serial_port(s, baud) < 0) {
        send_end(s);
        return -1;
    }
    r.discard();
    const std::string listening = format_progress("Waiting for the track log at % baud", baud);
    report_status(s, listening);
    LogItFrameParser parser;
    int restarts = 0;
    size_t pointsAtRestart = 0;
    for (;;) {
        const int b = r.next_within(t.frameSilenceMs);
        if (b == ByteReader::kAbort) {
            close_transfer(s, t);
            return s.fail(kTransferAborted);
        }
        if (b == ByteReader::kReadError) {
            close_transfer(s, t);
            return fail(s, "E202 serial port read error", kCapTrack);
        }
        if (b == ByteReader::kTimeout) {
            close_transfer(s, t);
            return fail(s, "E206 Track log data timeout: the logger stopped sending", kCapTrack);
        }
        int code = parser.feed(static_cast<uint8_t>(b));
        if (code == LogItFrameParser::kMore) continue;
        const size_t before = x.points.size();
        if (code == LogItFrameParser::kFrame) code = x.apply(parser);
        if (code == 0) {
            for (size_t i = before; i < x.points.size(); ++i) {
                notify_position(s, x.points[i]);
                if (i == 0 || (i + 1) % 250 == 0) progress(s, i + 1, known, count);
            }
            if (!x.done()) continue;
            close_transfer(s, t);
            report_status(s, format_progress("% points received", static_cast<uint32_t>(x.points.size())));
            break;
        }
        // A Tracklogger resumes where the fault happened.
        if (tracklogger && x.started()) {
            restarts = x.points.size() > pointsAtRestart ? 1 : restarts + 1;
            pointsAtRestart = x.points.size();
            if (restarts <= kMaxRestartsWithoutProgress) {
                const auto resume = static_cast<uint32_t>(x.points.size() + 1);
                reconfigure_serial_port(s, kCommandBaud);
                report_status(s, format_progress("RESTART at point %", resume));
                if (serial_write_text(s, mlr_command("59," + std::to_string(resume))) < 0 || !s.wait_ms(t.restartPauseMs) ||
                    serial_write_text(s, start) < 0) {
                    send_end(s);
                    if (s.aborted()) return s.fail(kTransferAborted);
                    return fail(s, "E205 serial port write error", kCapTrack);
                }
                if (!s.wait_ms(t.startPauseMs) || reconfigure_serial_port(s, baud) < 0) {
                    close_transfer(s, t);
                    return s.aborted() ? s.fail(kTransferAborted) : -1;
                }
                r.discard();
                report_status(s, listening);
                parser.reset();
                x.expect_restart();
                continue;
            }
        }
        close_transfer(s, t);
        return fail(s, format_progress("E204 Format error %", static_cast<uint32_t>(code)), kCapTrack);
    }
    if (x.points.empty()) return fail(s, "No points detected: the logger's track memory is empty", kCapTrack);
    hand_over_track(s, std::move(x.points), kSourceLogIt, false, false);
    return 0;
}

int logit_erase(Session& s) {
    static constexpr const char* kCap = "Sending erase command";
    if (open_serial_port(s, kCommandBaud, false) < 0) return s.fail("No serial port");
    if (serial_write_text(s, mlr_command("06,00")) < 0) {
        report_error(s, "E301 serial port write error", kCap);
        return s.fail("Serial port rite error");
    }
    if (!s.wait_ms(logit_timings().commandPauseMs)) return s.fail(kTransferAborted);
    if (serial_write_text(s, mlr_command("99,00")) < 0) {
        report_error(s, "E300 serial port write error", kCap);
        return s.fail("Write error");
    }
    report_status(s, "Command sent (no verification)");
    return 0;
}

int logit_write_name(Session& s) {
    static constexpr const char* kCap = "Sending name";
    const std::string* given = std::any_cast<std::string>(&s.extra);
    // The name travels in a sentence field: nothing that ends or splits it.
    std::string name = nmea_clean_text(given ? *given : std::string());
    if (name.size() > kFieldMax) name.resize(kFieldMax);
    if (open_serial_port(s, kCommandBaud, false) < 0) return s.fail("No serial port");
    if (serial_write_text(s, mlr_command("06,00")) < 0) {
        report_error(s, "E401 serial port write error", kCap);
        return s.fail("Serial port rite error");
    }
    if (!s.wait_ms(logit_timings().commandPauseMs)) return s.fail(kTransferAborted);
    if (serial_write_text(s, std::string(kIdentPrefix) + name + ",       *00\r\n") < 0) {
        report_error(s, "E400 serial port write error", kCap);
        return s.fail("Write error");
    }
    report_status(s, "Name sent (no verification)");
    return 0;
}

const ModuleEntry kLogItModule = {
    "logit",
    {ProtocolType::LogIt},
    {
        {AccessType::ReadTrackLog, logit_read_track},
        {AccessType::ReadData, logit_read_product},
        {AccessType::EraseTrackLog, logit_erase},
        {AccessType::WriteSettings, logit_write_name},
    },
};

}  // namespace kestrum
