// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocols/dsx.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "protocols/byte_reader.h"
#include "protocols/igc_lines.h"

namespace kestrum {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kOpenBaud = 9600;
constexpr uint32_t kFastBaud = 38400;

constexpr const char* kCapConnect = "Opening connection to DSX";
constexpr const char* kCapList = "Read GPS track list";
constexpr const char* kCapPilot = "Set DSX pilot data";
constexpr const char* kCapRequest = "Request user data";

TimingsSlot<DsxTimings> timings;

// "V1" until the instrument answers, then "V4" and the switch to 38400.
int connect(Session& s, ByteReader& r, const DsxTimings& t) {
    if (open_serial_port(s, kOpenBaud, false) < 0) return -1;
    const int budget = s.openAttempts >= 1 ? s.openAttempts : kDefaultOpenAttempts;
    const int attempts = std::max(1, budget / 2);
    for (int attempt = 0; attempt < attempts; ++attempt) {
        report_status(s, format_progress("Opening connection (%)", static_cast<uint32_t>(attempts - attempt)));
        if (s.aborted()) return s.fail(kTransferAborted);
        if (serial_write_text(s, "V1\r") < 0) return fail(s, "E101 serial port write error", kCapConnect);
        const auto deadline = Clock::now() + std::chrono::milliseconds(t.connectAttemptMs);
        DsxConnectMatcher matcher;
        for (;;) {
            int b;
            const auto got = r.take(deadline, "E102 serial port read error", kCapConnect, b);
            if (got == ByteReader::Got::Failed) return -1;
            if (got == ByteReader::Got::Quiet) break;
            if (!matcher.feed(static_cast<uint8_t>(b))) continue;
            if (serial_write_text(s, "V4\r") < 0) return fail(s, "E103 serial port write error", kCapConnect);
            if (!s.wait_ms(t.afterV4Ms)) return s.fail(kTransferAborted);
            // The link reports its own failure ("Initialising serial port").
            if (reconfigure_serial_port(s, kFastBaud) < 0) return -1;
            r.discard();
            return 0;
        }
    }
    return fail(s, "No valid response from GPS", kCapConnect);
}

int read_track_list(Session& s, ByteReader& r, const DsxTimings& t, std::vector<std::pair<int, int>>& tracks) {
    report_status(s, "Requesting track list");
    if (s.aborted()) return s.fail(kTransferAborted);
    if (serial_write_text(s, "FL\r") < 0) return fail(s, "E500 serial port write error", kCapList);
    DsxTrackListParser parser;
    for (;;) {
        int b;
        const auto got = r.take_within(t.listSilenceMs, "E503 serial port read error", kCapList, b);
        if (got == ByteReader::Got::Failed) return -1;
        if (got == ByteReader::Got::Quiet && parser.inside_line())
            return fail(s,
                        format_progress("E504 Transfer incomplete: the instrument fell silent in the middle of line % "
                                        "of the track list. Check the cable and download again.",
                                        static_cast<uint32_t>(parser.entries().size() + 1)),
                        kCapList);
        if (got == ByteReader::Got::Quiet) break;
        if (const int code = parser.feed(static_cast<uint8_t>(b)))
            return fail(s, format_progress("E505 Format error %", static_cast<uint32_t>(code)), kCapList);
    }
    tracks = parser.entries();
    const std::string found = format_progress("% tracks in track list found", static_cast<uint32_t>(tracks.size()));
    report_status(s, found);
    if (tracks.empty()) return fail(s, found, kCapList);
    return 0;
}

// The track the user wants: a command line's first TRACK number picks the
// list row (0 = latest), else the single-track choice. -1: none.
int choose_track(Session& s, const std::vector<std::pair<int, int>>& tracks) {
    if (s.commandLine.active && !s.commandLine.trackList.empty()) {
        const int row = s.commandLine.trackList.front();
        return row >= 0 && static_cast<size_t>(row) < tracks.size() ? row : -1;
    }
    return select_single_track(s, tracks);
}

// Remaining seconds of a track of `records` records when `n` came in
// elapsedMs; capped at 99m 59s.
uint32_t remaining_seconds(uint64_t elapsedMs, uint32_t n, uint32_t records) {
    if (n == 0 || records <= n) return 0;
    const uint64_t left = elapsedMs * (records - n) / n / 1000;
    return static_cast<uint32_t>(std::min<uint64_t>(left, 5999));
}

int read_track(Session& s, ByteReader& r, const DsxTimings& t, int records, std::string& raw,
               IgcLineState& st, std::vector<TrackPoint>& pts) {
    IgcTrackStream::SecondsLeft left;
    if (records > 0)
        left = [records](uint64_t elapsedMs, const std::vector<TrackPoint>& got) {
            return remaining_seconds(elapsedMs, static_cast<uint32_t>(got.size()), static_cast<uint32_t>(records));
        };
    IgcTrackStream in(s, st, pts, {kCapReadTrack, true, 0, 0, left});
    bool started = false, ended = false;
    for (;;) {
        int b;
        const auto got = r.take_within(started ? t.trackFlowMs : t.trackFirstMs, "E203 serial port read error", kCapReadTrack, b);
        if (got == ByteReader::Got::Failed) return -1;
        if (got == ByteReader::Got::Quiet) break;
        if (!started) {
            started = b == '#';
            continue;
        }
        raw.push_back(static_cast<char>(b));
        if (b == '\r' && in.lines().line() == "ZZZZ") {
            raw.resize(raw.size() - 5);  // the end mark is not part of the file
            ended = true;
            break;
        }
        if (in.feed(static_cast<uint8_t>(b)) < 0) return -1;
    }
    if (in.finish() < 0) return -1;
    // Silence instead of the end mark: the file is complete only when its
    // security record came and no line was cut; anything else is a flight
    // the instrument or the line dropped, never handed on as whole.
    if (!ended && (st.gRecords == 0 || in.lines().inside_line()))
        return in.incomplete("the instrument fell silent before the end of the file");
    return 0;
}

// One field answer: the text up to CR (a leading prompt or LF skipped).
int read_field(Session& s, ByteReader& r, const DsxTimings& t, std::string& out) {
    out.clear();
    bool any = false;
    for (;;) {
        int b;
        const auto got = r.take_within(t.fieldAnswerMs, "Serial port read error", kCapRequest, b);
        if (got == ByteReader::Got::Failed) return -1;
        if (got == ByteReader::Got::Quiet) return fail(s, "Response timeout", kCapRequest);
        if (b == '\r') break;
        if (!any && (b == '\n' || b == '#')) continue;
        any = true;
        if (out.size() < kDsxFieldMax) out.push_back(static_cast<char>(b));
    }
    return s.wait_ms(t.fieldPauseMs) ? 0 : s.fail(kTransferAborted);
}

// A text for an H or C command: one line, no control bytes, cut.
std::string field_text(std::string_view text, size_t max) {
    std::string out(text.substr(0, max));
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    return out;
}

}  // namespace

bool DsxConnectMatcher::feed(uint8_t b) {
    static constexpr char kAnswer[] = {'C', 'o', 'n', 'n', '\n', '\r', '\r', '\n', '#'};
    if (b == static_cast<uint8_t>(kAnswer[matched_])) {
        if (++matched_ == sizeof kAnswer) {
            matched_ = 0;
            return true;
        }
        return false;
    }
    matched_ = b == 'C' ? 1 : 0;
    return false;
}

int DsxTrackListParser::feed(uint8_t b) {
    static constexpr std::string_view kRecs = "recs n.";
    const bool digit = b >= '0' && b <= '9';
    const bool lineEnd = b == '\r' || b == '\n';
    switch (st_) {
    case St::LineStart:
        if (b == '#' || lineEnd) return 0;
        if (!digit) return 1;
        number_ = b - '0', digits_ = 1, st_ = St::Number;
        return 0;
    case St::Number:
        if (!digit) return 1;
        number_ = number_ * 10 + (b - '0');
        if (++digits_ == 3) st_ = St::Blank;
        return 0;
    case St::Blank:
        if (b != ' ') return 2;
        recs_ = 0, st_ = St::Recs;
        return 0;
    case St::Recs:
        if (b != static_cast<uint8_t>(kRecs[recs_])) return 3;
        if (++recs_ == kRecs.size()) count_ = 0, digits_ = 0, st_ = St::Count;
        return 0;
    case St::Count:
        if (digit) {
            if (digits_ == 6) return 5;
            count_ = count_ * 10 + (b - '0'), ++digits_;
            return 0;
        }
        if (digits_ == 0 && b == ' ') return 0;  // blanks before the count
        if (lineEnd) {
            st_ = St::LineStart;  // no text behind the count: not an entry
            return 0;
        }
        if (b != ' ') return digits_ == 0 ? 4 : 5;
        st_ = St::Rest;
        return 0;
    case St::Rest:
        if (!lineEnd) return 0;
        if (entries_.size() >= kMaxEntries) return 6;
        entries_.emplace_back(number_, count_);
        st_ = St::LineStart;
        return 0;
    }
    return 7;
}

std::string dsx_track_request(int number) {
    if (number < 0 || number > 999) return {};
    char text[8];
    std::snprintf(text, sizeof text, "F%03d\r", number);
    return text;
}

std::array<const char*, 5> dsx_field_labels(uint32_t dataMode) {
    if (dataMode == 1) return {"Pilot name", "Comp. ID", "Comp. class", "Call sign", "Aircraft type"};
    return {"Pilot name", "Comp. ID", "CIVLID", "Glider", "Sponsor"};
}

void set_dsx_timings(const DsxTimings& t) { timings.set(t); }
DsxTimings dsx_timings() { return timings.get(); }

int dsx_read_track(Session& s) {
    const DsxTimings t = dsx_timings();
    ByteReader r(s);
    report_product(s, "DSX");
    set_text(s.manufacturerText, "DSX", kManufacturerTextMax);
    set_text(s.productText, "DSX", kProductTextMax);
    set_text(s.productLine, "DSX", kProductLineMax);
    s.compId = s.civlId = -1;
    if (connect(s, r, t) < 0) return -1;
    std::vector<std::pair<int, int>> tracks;
    if (read_track_list(s, r, t, tracks) < 0) return -1;
    const int row = choose_track(s, tracks);
    if (row < 0) return -1;
    const auto& [number, records] = tracks[tracks.size() - 1 - static_cast<size_t>(row)];
    report_status(s, "Requesting track log");
    if (s.aborted()) return s.fail(kTransferAborted);
    if (serial_write_text(s, dsx_track_request(number)) < 0) return fail(s, "E202 serial port write error", kCapReadTrack);
    std::string raw;
    raw.reserve(20000);
    IgcLineState st;
    igc_begin_track(st);
    std::vector<TrackPoint> pts;
    pts.reserve(1000);
    if (read_track(s, r, t, records, raw, st, pts) < 0) return -1;
    hand_over_igc_download(s, std::move(pts), std::move(raw), 1, kSourceDsx, st.gRecords > 0);
    return 0;
}

int dsx_write_pilot_data(Session& s) {
    const DsxTimings t = dsx_timings();
    auto* data = std::any_cast<DsxPilotData>(&s.extra);
    if (!data) return fail(s, "No pilot data to send", kCapPilot);
    ByteReader r(s);
    if (connect(s, r, t) < 0) return -1;
    for (size_t k = 0; k < 5; ++k) {
        if (s.aborted()) return s.fail(kTransferAborted);
        const std::string command = "E" + std::to_string(k + 1) + "\r";
        if (serial_write_text(s, command) < 0) return fail(s, "Serial port write error", kCapRequest);
        if (read_field(s, r, t, data->read[k]) < 0) return -1;
    }
    if (data->edit) {
        data->fields = data->read;
        data->sixth.clear();
        if (!data->edit(*data, s.abort)) return s.fail(s.aborted() ? kTransferAborted : "Pilot data not sent");
    }
    const size_t limits[5] = {kDsxPilotNameMax, kDsxCompIdMax, kDsxFieldMax, kDsxFieldMax, kDsxFieldMax};
    for (size_t k = 0; k < 5; ++k) {
        const std::string text = field_text(data->fields[k], limits[k]);
        if (text.empty() || text == data->read[k]) continue;
        if (!s.wait_ms(t.beforeWriteMs)) return s.fail(kTransferAborted);
        const std::string name = "H" + std::to_string(k + 1);
        report_status(s, "Sending " + name);
        if (serial_write_text(s, name + text + "\r") < 0) return fail(s, "Serial port write error", kCapPilot);
    }
    const std::string sixth = field_text(data->sixth, kDsxFieldMax);
    if (!sixth.empty()) {
        if (!s.wait_ms(t.beforeWriteMs)) return s.fail(kTransferAborted);
        report_status(s, "Sending C1");
        if (serial_write_text(s, "C1" + sixth + "\r") < 0) return fail(s, "Serial port write error", kCapPilot);
    }
    if (!s.wait_ms(t.beforeEndMs)) return s.fail(kTransferAborted);
    if (serial_write_text(s, "V0\r") < 0) return fail(s, "Serial port write error", kCapPilot);
    if (!s.wait_ms(t.afterEndMs)) return s.fail(kTransferAborted);
    report_status(s, "Data sent");
    return 0;
}

const ModuleEntry kDsxModule = {
    "dsx",
    {ProtocolType::Dsx},
    {
        {AccessType::ReadTrackLog, dsx_read_track},
        {AccessType::WriteSettings, dsx_write_pilot_data},
    },
};

}  // namespace kestrum
