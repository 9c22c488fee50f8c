// SPDX-License-Identifier: GPL-3.0-or-later
// The LogIt module end to end against the simulated LogIt and Tracklogger
// on a pseudo-terminal (every AccessType it serves, the transfer speeds of
// the menu, the faults), and its byte parsers on hand-made input.
#include "protocols/logit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <thread>

#include "protocols/mlr.h"
#include "protocols/modules.h"
#include "sim/logit_sim.h"
#include "sim/mlr_sim.h"
#include "tests/link/test_host.h"
#include "tests/support/instrument_session.h"
#include "tests/support/paths.h"

namespace kestrum {
namespace {

using test::RecordingHost;

constexpr uint32_t kReadTrack = 1, kReadData = 2, kErase = 4, kWriteSettings = 5;
constexpr int64_t kUnixToGarmin = 631065600;
const std::string kEnd = "$PMLR,06,00,02A9\r\n";

// One simulated logger on its own pty with its own host (the shared
// instrument fixture), so that the cases of a table do not see each other.
struct LogItRun : test::PtyInstrument {
    std::shared_ptr<sim::LogItSim> instrument;

    void start(sim::LogItSimConfig c, sim::Faults f = {}) {
        c.programListening = listening_gate();  // frames once we listen at the new speed
        instrument = serve(std::make_shared<sim::LogItSim>(std::move(c)), sim::install_logit_sim, f);
    }
    SessionRequest req(uint32_t access, uint32_t parameter = 57600, std::any extra = {}) {
        SessionRequest r = request(access, static_cast<uint32_t>(ProtocolType::LogIt));
        r.parameter = parameter;
        r.extra = std::move(extra);
        return r;
    }
    SessionResult& go(sim::LogItSimConfig c, uint32_t access, uint32_t parameter = 57600, sim::Faults f = {},
                      std::any extra = {}) {
        start(std::move(c), f);
        return run(req(access, parameter, std::move(extra)));
    }
    // The session is over before the harness has read its last command.
    bool last_request_is_end() {
        for (int i = 0; i < 200; ++i) {
            const auto req = h().requests();
            if (!req.empty() && req.back() == kEnd) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    bool saw_status(const std::string& text) {
        for (const auto& s : host.statuses())
            if (s == text) return true;
        return false;
    }
};

class LogIt : public ::testing::Test {
protected:
    void SetUp() override {
        register_protocol_modules();
        LogItTimings t;
        t.identAttemptMs = 500;
        t.afterEndMs = 5;
        t.countAnswerMs = 1000;
        t.afterCountMs = 5;
        t.startPauseMs = 20;
        t.frameSilenceMs = 1500;
        t.restartPauseMs = 5;
        t.commandPauseMs = 20;
        set_logit_timings(t);
    }
    void TearDown() override { set_logit_timings(LogItTimings{}); }
};

int32_t semicircles_of(int32_t milliminutes) {
    return static_cast<int32_t>(std::lround(milliminutes / 60000.0 * 2147483648.0 / 180.0));
}

void expect_fixes(const std::vector<TrackPoint>& got, const std::vector<sim::SimFix>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        ASSERT_EQ(got[i].latitude, semicircles_of(want[i].latMm)) << i;
        ASSERT_EQ(got[i].longitude, semicircles_of(want[i].lonMm)) << i;
        ASSERT_EQ(got[i].gpsHeight, want[i].gpsAlt * 10) << i;
        ASSERT_EQ(int64_t(got[i].time.seconds), want[i].unixTime - kUnixToGarmin) << i;
        const bool segment = i == 0 || want[i].unixTime - want[i - 1].unixTime > 60;
        ASSERT_EQ(got[i].flags, segment ? kSegmentStart : 0u) << i;
    }
}

TEST_F(LogIt, RealFlightWithTheSameFixes) {
    const auto dir = test::shared_dir();
    if (dir.empty()) GTEST_SKIP() << "shared flights folder absent";
    sim::LogItSimConfig c;
    c.track = sim::igc_sim_fixes(test::read_file(dir / "flights" / "discontinuity.igc"));
    LogItRun x;
    SessionResult& r = x.go(c, kReadTrack, 57600);
    ASSERT_EQ(r.status, 0) << x.last_error();
    expect_fixes(r.track.points, c.track);
    EXPECT_EQ(r.track.sourceKind, kSourceLogIt);
    EXPECT_EQ(r.track.timeValid, 0u);
    EXPECT_EQ(r.track.sourceFlag, kSourceFlagDownload);
    EXPECT_EQ(r.track.hasPressureHeight, 0u);
    EXPECT_EQ(r.track.productText, "LOGIT");
    EXPECT_EQ(r.track.productLine, ": 0000012345");  // the module sets no manufacturer
    EXPECT_EQ(x.host.products().back(), "LOGIT 1.05 (SAM PILOT)");
    EXPECT_TRUE(x.saw_status(format_progress("% points received", static_cast<uint32_t>(c.track.size()))));
    EXPECT_TRUE(x.saw_status("1 points received"));  // progress without a known count
    ASSERT_TRUE(x.last_request_is_end());
    const auto req = x.h().requests();
    ASSERT_GE(req.size(), 5u);
    EXPECT_EQ(req[0], kEnd);
    EXPECT_EQ(req[1], "$PMLR,26,01,01,0339\r\n");
    EXPECT_EQ(req[2], kEnd);
    EXPECT_EQ(req[3], "$PMLR,24,02,0102,039A\r\n");  // no count request for a LogIt
}

// The menu's speeds, and any other rate as code 10.
TEST_F(LogIt, EachTransferSpeedHasItsStartCommand) {
    const auto track = sim::sim_generated_fixes(2024, 5, 1, 10, 0, 0, 100);
    const std::pair<uint32_t, const char*> speeds[] = {
        {115200, "0103"}, {57600, "0102"}, {38400, "0101"}, {19200, "0100"}, {9600, "0110"}};
    for (const auto& [baud, code] : speeds) {
        SCOPED_TRACE(baud);
        EXPECT_EQ(logit_start_command(baud).substr(0, 16), std::string("$PMLR,24,02,") + code);
        sim::LogItSimConfig c;
        c.track = track;
        LogItRun x;
        SessionResult& r = x.go(c, kReadTrack, baud);
        ASSERT_EQ(r.status, 0) << x.last_error();
        EXPECT_EQ(r.track.points.size(), 100u);
        EXPECT_EQ(x.instrument->startCommands(), std::vector<std::string>{code});
    }
    // The sum of "0110" is that of "0101".
    EXPECT_EQ(logit_start_command(9600), "$PMLR,24,02,0110,0399\r\n");
}

// The Tracklogger answers its point count and resumes a broken transfer at
// the next point; a LogIt ends with the frame's code.
TEST_F(LogIt, FrameFaultsRestartATrackloggerAndEndALogIt) {
    const auto track = sim::sim_generated_fixes(2024, 5, 1, 10, 0, 0, 600);
    struct Case {
        const char* what;
        std::string model;
        std::function<void(sim::LogItSimConfig&)> fault;
        std::string error;          // empty: the whole track arrives
        std::vector<int> restarts;  // the points the restart commands asked for
    };
    const Case cases[] = {
        {"Tracklogger, checksum off in frame 5", "TRACKLOGGER", [](sim::LogItSimConfig& c) { c.badChecksumFrame = 5; }, "", {65}},
        {"Tracklogger, 17 records in frame 3", "TRACKLOGGER", [](sim::LogItSimConfig& c) { c.oversizedFrame = 3; }, "", {33}},
        {"LogIt, 17 records in frame 3", "LOGIT", [](sim::LogItSimConfig& c) { c.oversizedFrame = 3; },
         "E204 Format error 8 | Read LogIt track log", {}},
        {"LogIt, checksum off", "LOGIT", [](sim::LogItSimConfig& c) { c.badChecksumFrame = 2; },
         "E204 Format error 9 | Read LogIt track log", {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        sim::LogItSimConfig c;
        c.model = k.model;
        c.track = track;
        k.fault(c);
        LogItRun x;
        SessionResult& r = x.go(c, kReadTrack, 115200);
        EXPECT_EQ(x.instrument->restarts(), k.restarts);
        if (k.error.empty()) {
            ASSERT_EQ(r.status, 0) << x.last_error();
            expect_fixes(r.track.points, track);
            EXPECT_TRUE(x.saw_status(format_progress("RESTART at point %", static_cast<uint32_t>(k.restarts[0]))));
            EXPECT_TRUE(x.saw_status("1 points of 600 received"));
            EXPECT_TRUE(x.saw_status("500 points of 600 received"));
        } else {
            EXPECT_LT(r.status, 0);
            EXPECT_EQ(x.last_error(), k.error);
            EXPECT_TRUE(r.track.points.empty());
        }
        EXPECT_TRUE(x.last_request_is_end());
    }
}

// Nothing the logger does (or fails to do) leaves the session hanging or
// hands over a track: the one on screen stays.
TEST_F(LogIt, SilenceAndAbortEndWithTheirMessage) {
    const auto track = sim::sim_generated_fixes(2024, 5, 1, 10, 0, 0, 400);
    {
        SCOPED_TRACE("a silent logger");
        sim::LogItSimConfig c;
        c.track = track;
        sim::Faults f;
        f.silent = true;
        LogItRun x;
        SessionResult& r = x.go(c, kReadTrack, 57600, f);
        EXPECT_LT(r.status, 0);
        EXPECT_EQ(x.last_error(), "No valid response from GPS | Get GPS product data");
        EXPECT_TRUE(r.track.points.empty());
    }
    {
        SCOPED_TRACE("a transfer that stops");
        sim::LogItSimConfig c;
        c.track = track;
        c.silentAfterFrames = 4;
        LogItRun x;
        SessionResult& r = x.go(c, kReadTrack);
        EXPECT_LT(r.status, 0);
        EXPECT_EQ(x.last_error(), "E206 Track log data timeout: the logger stopped sending | Read LogIt track log");
        EXPECT_TRUE(r.track.points.empty());
        EXPECT_TRUE(x.last_request_is_end());
    }
    {
        SCOPED_TRACE("a logger that hears commands at another speed only is deaf");
        sim::LogItSimConfig c;
        c.track = track;
        c.commandBaud = 9600;
        LogItRun x;
        SessionResult& r = x.go(c, kReadTrack);
        EXPECT_LT(r.status, 0);
        EXPECT_EQ(x.last_error(), "No valid response from GPS | Get GPS product data");
        EXPECT_TRUE(r.track.points.empty());
        EXPECT_GT(x.instrument->noise(), 0);
    }
    {
        SCOPED_TRACE("an empty memory");
        sim::LogItSimConfig c;
        LogItRun x;
        SessionResult& r = x.go(c, kReadTrack);
        EXPECT_LT(r.status, 0);
        EXPECT_EQ(x.last_error(), "No points detected: the logger's track memory is empty | Read LogIt track log");
    }
    {
        SCOPED_TRACE("the user aborts during the transfer");
        sim::LogItSimConfig c;
        c.track = track;
        c.silentAfterFrames = 3;
        LogItRun x;
        x.start(c);
        SessionResult& r = x.run(x.req(kReadTrack), [&] {
            EXPECT_TRUE(x.host.wait_status("1 points received"));
            abort_gps_access(x.host);
        });
        EXPECT_LT(r.status, 0);
        EXPECT_TRUE(r.track.points.empty());
        EXPECT_TRUE(x.host.errors().empty());
        EXPECT_TRUE(x.host.wait_status("Transfer aborted"));
        EXPECT_TRUE(x.last_request_is_end());
    }
}

TEST_F(LogIt, ProductDataEraseAndOwnerName) {
    const auto track = sim::sim_generated_fixes(2024, 5, 1, 10, 0, 0, 50);
    {
        SCOPED_TRACE("product data");
        sim::LogItSimConfig c;
        c.model = "TRACKLOGGER";
        LogItRun x;
        SessionResult& r = x.go(c, kReadData);
        ASSERT_EQ(r.status, 0) << x.last_error();
        ASSERT_EQ(x.host.infos().size(), 1u);
        EXPECT_EQ(x.host.infos()[0].caption, "Product Data");
        EXPECT_EQ(x.host.infos()[0].text,
                  "Model: TRACKLOGGER\nUser name: SAM PILOT\nSerial No.: 0000012345\nSoftware: 1.05FR     01/06/08");
    }
    {
        SCOPED_TRACE("erase");
        sim::LogItSimConfig c;
        c.track = track;
        LogItRun x;
        SessionResult& r = x.go(c, kErase);
        ASSERT_EQ(r.status, 0) << x.last_error();
        ASSERT_TRUE(x.h().wait_for_requests(2, 2000));
        EXPECT_EQ(x.h().requests(), (std::vector<std::string>{kEnd, "$PMLR,99,00,02B5\r\n"}));
        EXPECT_EQ(x.host.statuses().back(), "Command sent (no verification)");
        EXPECT_TRUE(x.host.wait_until([&] { return x.instrument->erases() == 1; }));
    }
    {
        SCOPED_TRACE("owner name, cleaned of what would break the sentence");
        sim::LogItSimConfig c;
        LogItRun x;
        SessionResult& r = x.go(c, kWriteSettings, 0, {}, std::any(std::string("JO*ANNA,$K")));
        ASSERT_EQ(r.status, 0) << x.last_error();
        ASSERT_TRUE(x.h().wait_for_requests(2, 2000));
        EXPECT_EQ(x.h().requests()[1], "$PMLR,IDGPS,01,JO ANNA  K,       *00\r\n");
        EXPECT_TRUE(x.host.wait_until([&] { return x.instrument->config().user == "JO ANNA  K"; }));
        EXPECT_EQ(x.host.statuses().back(), "Name sent (no verification)");
    }
    {
        SCOPED_TRACE("no port");
        RecordingHost host;
        SessionRequest r;
        r.host = &host;
        r.accessType = kErase;
        r.protocolType = static_cast<uint32_t>(ProtocolType::LogIt);
        r.portName = "/dev/kestrum-no-such-port";
        r.openAttempts = 1;
        r.retryWaitMs = 1;
        ASSERT_GT(start_gps_access(std::move(r)), 0);
        ASSERT_TRUE(host.wait_ended(1));
        EXPECT_LT(host.result(0).status, 0);
        EXPECT_EQ(host.statuses().back(), "No serial port");
        shutdown_gps_access();
    }
}

// Identification answers byte by byte: codes, and firmware 1.02's checksum.
TEST(LogItDecode, IdentificationAndCount) {
    const auto feed = [](const std::string& text, int& last) {
        LogItIdentParser p;
        last = 0;
        bool complete = false;
        for (char ch : text) {
            const int r = p.feed(static_cast<uint8_t>(ch));
            if (r == LogItIdentParser::kComplete) complete = true;
            else if (r != LogItIdentParser::kMore) last = r;
        }
        return complete ? p.product() : LogItProduct{};
    };
    const auto sentence = [](const std::string& body, int xorWith = 0) {
        uint8_t x = 0;
        for (char ch : body) x ^= static_cast<uint8_t>(ch);
        char tail[8];
        std::snprintf(tail, sizeof tail, "*%02x\r\n", x ^ xorWith);
        return "$" + body + tail;
    };
    int code;
    LogItProduct p = feed(sentence("PMLR,IDGPS,01,  LOGIT,  ANNA,42,1.03 FR 01/06/08"), code);
    EXPECT_EQ(p.model, "LOGIT");
    EXPECT_EQ(p.user, "ANNA");
    EXPECT_EQ(p.serial, "42");
    EXPECT_EQ(p.software, "1.03 FR 01/06/08");
    EXPECT_EQ(feed(sentence("PMLR,IDGPS,01,LOGIT,A,1,1.02", 1), code).software, "1.02");  // not checked
    EXPECT_EQ(feed(sentence("PMLR,IDGPS,01,LOGIT,A,1,1.03", 1), code).model, "");
    EXPECT_EQ(code, 13);
    const std::pair<std::string, int> broken[] = {
        {"$PMLX,IDGPS", 1},
        {"$PMLR,IDGPS,01,LOG\r", 2},
        {"$PMLR,IDGPS,01," + std::string(21, 'M') + ",", 3},
        {"$PMLR,IDGPS,01,L,A\n", 4},
        {"$PMLR,IDGPS,01,L,A," + std::string(21, '9') + ",", 7},
        {"$PMLR,IDGPS,01,L,A,1,1.0\r", 8},
        {"$PMLR,IDGPS,01,L,A,1," + std::string(41, 'v'), 9},
        {"$PMLR,IDGPS,01,L,A,1,1.0*\r", 10},
        {"$PMLR,IDGPS,01,L,A,1,1.0*G", 11},
        {"$PMLR,IDGPS,01,L,A,1,1.0*00\n", 12},
    };
    for (const auto& [text, want] : broken) {
        feed(text, code);
        EXPECT_EQ(code, want) << text;
    }
    // A code waits for the next "$": the good sentence behind it counts.
    EXPECT_EQ(feed("$PMLR,IDGPS,01,L\r" + sentence("PMLR,IDGPS,01,TRACKLOGGER,B,7,2.00"), code).model, "TRACKLOGGER");

    const auto count = [](const std::string& text, uint32_t& n) {
        LogItCountParser p;
        for (char ch : text) {
            const int r = p.feed(static_cast<uint8_t>(ch));
            if (r == LogItCountParser::kComplete) {
                n = p.count();
                return 0;
            }
            if (r != LogItCountParser::kMore) return r;
        }
        return -2;
    };
    uint32_t n = 0;
    EXPECT_EQ(count(sentence("PMLR,NUMTRACKPOINTS,1234"), n), 0);
    EXPECT_EQ(n, 1234u);
    EXPECT_EQ(count("$PMLR,NUMTRACKPOINTS,12x", n), 2);
    EXPECT_EQ(count("$PMLR,NUMTRACKPOINTS,1234567890", n), 3);
    EXPECT_EQ(count(sentence("PMLR,NUMTRACKPOINTS,5", 1), n), 7);
    EXPECT_EQ(count("$PMLR,NUMTRACKPOINTS,5*4Z", n), 5);
}

// Frames: the kind letters, the record count and the sequence rules.
TEST(LogItDecode, FramesAndSequence) {
    const auto track = sim::sim_generated_fixes(2024, 5, 1, 10, 0, 0, 40);
    const auto run = [](const std::vector<std::string>& frames, LogItTransfer& x) {
        LogItFrameParser p;
        for (const std::string& f : frames)
            for (char ch : f) {
                int r = p.feed(static_cast<uint8_t>(ch));
                if (r == LogItFrameParser::kFrame) r = x.apply(p);
                if (r != LogItFrameParser::kMore) return r;
            }
        return 0;
    };
    auto frames = sim::logit_sim_frames(track, 0);
    ASSERT_EQ(frames.size(), 5u);  // DEBUT, 16, 16, 8, FIN
    LogItTransfer ok;
    EXPECT_EQ(run(frames, ok), 0);
    EXPECT_TRUE(ok.done());
    EXPECT_EQ(ok.points.size(), 40u);

    const auto with = [&](size_t at, const std::string& f) {
        auto v = frames;
        v[at] = f;
        return v;
    };
    const std::string record = sim::mlr_sim_track_record(1, track[0], 0, 1);
    struct Case {
        const char* what;
        std::vector<std::string> frames;
        int code;
    };
    const Case cases[] = {
        {"data before the start", {frames[1]}, 50},
        {"'W' for 'T'", {"\x8b\x01W"}, 2},
        {"kind letter X", {sim::mlr_sim_frame(1, false, "X")}, 4},
        {"DEBIT", {sim::mlr_sim_frame(1, false, "DEBIT")}, 5},
        {"FIX", with(4, sim::mlr_sim_frame(5, false, "FIX")), 6},
        {"RESTORE", {sim::mlr_sim_frame(1, false, "RESTORE")}, 7},
        {"an empty data frame", with(1, sim::mlr_sim_frame(2, false, std::string(2, '\0'))), 8},
        {"a frame number skipped", with(2, sim::mlr_sim_frame(4, false, frames[2].substr(4, frames[2].size() - 8))), 53},
        {"the end out of turn", with(4, sim::mlr_sim_frame(9, false, "FIN")), 54},
        {"a second start", with(2, sim::mlr_sim_frame(3, false, "DEBUT")), 55},
        {"point 1 twice", with(2, sim::mlr_sim_frame(3, false, std::string("\0\x01", 2) + record)), 52},
    };
    for (const Case& k : cases) {
        LogItTransfer x;
        EXPECT_EQ(run(k.frames, x), k.code) << k.what;
    }
    // A restart request wants a restart frame; numbers count from 1 after it.
    LogItTransfer x;
    EXPECT_EQ(run({frames[0], frames[1]}, x), 0);
    x.expect_restart();
    LogItTransfer y = x;
    EXPECT_EQ(run({frames[2]}, y), 51);
    auto resumed = sim::logit_sim_frames(track, 17);
    EXPECT_EQ(run(resumed, x), 0);
    EXPECT_TRUE(x.done());
    ASSERT_EQ(x.points.size(), 40u);
    EXPECT_EQ(x.points[16].time.seconds + kUnixToGarmin, static_cast<uint32_t>(track[16].unixTime));
}

}  // namespace
}  // namespace kestrum
