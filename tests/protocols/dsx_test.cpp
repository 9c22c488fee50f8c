// SPDX-License-Identifier: GPL-3.0-or-later
// The DSX module end to end against the simulated recorder on a pseudo-
// terminal (which answers only at the speed it listens at: 9600 until "V4",
// then 38400), and its list and connection decoders.
#include "protocols/dsx.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "protocols/modules.h"
#include "sim/dsx_sim.h"
#include "tests/support/instrument_session.h"
#include "tests/support/paths.h"

namespace kestrum {
namespace {

using test::InstrumentTest;

constexpr uint32_t kReadTrack = 1, kWriteSettings = 5, kDsx = 13;

class Dsx : public InstrumentTest {
protected:
    void SetUp() override {
        InstrumentTest::SetUp();
        DsxTimings t;
        // Generous where a slow answer would change the exchange (a second
        // "V1", a list cut short): the machine may be loaded.
        t.connectAttemptMs = 2000;
        // The instrument's own pause: the simulator hears "V4" at the speed
        // its line has when it reads it, which on a busy machine may be
        // after a shorter pause has already switched the line to 38400.
        t.afterV4Ms = 200;
        t.listSilenceMs = 1000;
        t.trackFirstMs = 2000;
        t.trackFlowMs = 1500;
        t.fieldAnswerMs = 2000;
        t.fieldPauseMs = 1;
        t.beforeWriteMs = 1;
        t.beforeEndMs = 1;
        t.afterEndMs = 1;
        set_dsx_timings(t);
        choose_rows({0});  // the latest track unless a test answers otherwise
    }
    void TearDown() override {
        InstrumentTest::TearDown();
        set_dsx_timings(DsxTimings{});
    }
    // A fresh recorder on its own pty for every session.
    std::shared_ptr<sim::DsxSim> start(sim::DsxSimConfig c, sim::Faults f = {}) {
        return serve(std::make_shared<sim::DsxSim>(std::move(c)), sim::install_dsx_sim, f);
    }
    SessionRequest request(uint32_t access) { return InstrumentTest::request(access, kDsx); }
};

int32_t semicircles_of(int32_t milliminutes) {
    return static_cast<int32_t>(std::lround(milliminutes / 60000.0 * 2147483648.0 / 180.0));
}

// A real flight, chosen from the list as the latest of two, arrives with the
// same fixes; every request after "V4" went out at 38400 (else the recorder
// would not have heard it).
TEST_F(Dsx, RealFlightAfterTheSpeedChange) {
    const auto dir = test::shared_dir();
    if (dir.empty()) GTEST_SKIP() << "shared flights folder absent";
    const auto fixes = sim::igc_sim_fixes(test::read_file(dir / "flights" / "d3p.igc"));
    sim::DsxSimConfig c;
    c.flights = {sim::sim_generated_fixes(2024, 6, 14, 12, 0, 0, 300), fixes};
    auto instrument = start(c);
    SessionResult& r = run(request(kReadTrack));
    ASSERT_EQ(r.status, 0) << last_error();
    ASSERT_EQ(r.track.points.size(), fixes.size());
    for (size_t i = 0; i < fixes.size(); ++i) {
        ASSERT_LE(std::abs(r.track.points[i].latitude - semicircles_of(fixes[i].latMm)), 1) << i;
        ASSERT_LE(std::abs(r.track.points[i].longitude - semicircles_of(fixes[i].lonMm)), 1) << i;
        ASSERT_EQ(r.track.points[i].gpsHeight, fixes[i].gpsAlt * 10) << i;
        ASSERT_EQ(r.track.points[i].pressureHeight, fixes[i].pressureAlt) << i;
        ASSERT_EQ(r.track.points[i].time.seconds, static_cast<uint32_t>(fixes[i].unixTime - 631065600)) << i;
    }
    EXPECT_EQ(r.track.sourceKind, kSourceDsx);
    EXPECT_EQ(r.track.sourceFlag, kSourceFlagDownload);
    EXPECT_EQ(r.track.hasPressureHeight, 1u);
    EXPECT_EQ(r.track.manufacturerText, "DSX");
    EXPECT_EQ(r.track.rawIgcLog.text, sim::dsx_sim_igc(fixes, true));
    EXPECT_EQ(r.track.rawIgcLog.logCount, 1);
    EXPECT_EQ(instrument->noise(), 0);
    EXPECT_TRUE(instrument->fast());
    const auto q = host.questions();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_FALSE(q[0].multiple);
    ASSERT_EQ(q[0].rows.size(), 2u);
    EXPECT_EQ(q[0].rows[0], "002       " + std::to_string(fixes.size()));
    EXPECT_EQ(q[0].rows[1], "001       300");
    const auto req = h().requests();
    ASSERT_GE(req.size(), 4u);
    EXPECT_EQ(req[0], "V1\r");
    EXPECT_EQ(req[1], "V4\r");
    EXPECT_EQ(req[2], "FL\r");
    EXPECT_EQ(req[3], "F002\r");
    EXPECT_TRUE(host.infos().empty());
}

// The recorder really follows the line: a program that stayed at 9600 after
// "V4" gets no list.
TEST_F(Dsx, RequestsAtTheOldSpeedAreNoise) {
    sim::DsxSimConfig c;
    c.flights = {sim::sim_generated_fixes(2024, 6, 14, 12, 0, 0, 30)};
    auto instrument = start(c);
    set_session_routine(kReadTrack, kDsx, [](Session& s) {
        if (open_serial_port(s, 9600, false) < 0) return -1;
        serial_write_text(s, "V1\r");
        s.wait_ms(200);
        serial_write_text(s, "V4\r");
        s.wait_ms(200);
        serial_write_text(s, "FL\r");
        s.wait_ms(200);
        return 0;
    });
    run(request(kReadTrack));
    register_protocol_modules();
    EXPECT_TRUE(host.wait_until([&] { return instrument->noise() == 1; }));
    EXPECT_EQ(h().received().find("#\r\n001"), std::string::npos);
}

// Faults: the message, no track handed on, nothing hangs.
TEST_F(Dsx, Faults) {
    const auto flight = sim::sim_generated_fixes(2024, 6, 14, 12, 0, 0, 400);
    struct Case { const char* name; sim::DsxSimConfig config; bool silent; const char* message; };
    sim::DsxSimConfig bad, cut, noA, cutList;
    bad.flights = cut.flights = noA.flights = {flight};
    bad.badFixAt = 150;
    cut.silentAfterFixes = 200;
    noA.noARecord = true;
    // The list has no end but silence: one that stops inside its second
    // line ("#", the first line, then "002 re") is cut, not one line long.
    cutList.flights = {flight, flight};
    cutList.listCutAt = static_cast<int64_t>(sim::dsx_sim_track_list({flight}).size() - 1 + 6);
    const Case cases[] = {
        {"bad fix", bad, false, "E206 Format error 14 | Read GPS track log"},
        {"cut off", cut, false,
         "Transfer incomplete: 200 fixes to 12:03:19 UTC, the instrument fell silent before the end of the file | "
         "Read GPS track log"},
        {"no A record", noA, false, "Bad or missing A-record | Read GPS track log"},
        {"list cut inside a line", cutList, false,
         "E504 Transfer incomplete: the instrument fell silent in the middle of line 2 of the track list. Check the "
         "cable and download again. | Read GPS track list"},
        {"silent", bad, true, "No valid response from GPS | Opening connection to DSX"},
    };
    for (const Case& k : cases) {
        sim::Faults f;
        f.silent = k.silent;
        start(k.config, f);
        SessionResult& r = run(request(kReadTrack));
        EXPECT_LT(r.status, 0) << k.name;
        EXPECT_TRUE(r.track.points.empty()) << k.name;
        EXPECT_EQ(last_error(), k.message) << k.name;
    }

    // A wrong byte after "Conn" restarts the match; the real answer follows.
    // An unsigned file arrives with the warning and sourceFlag 0.
    sim::DsxSimConfig noisy;
    noisy.flights = {flight};
    noisy.connectNoise = true;
    noisy.signedFiles = false;
    start(noisy);
    SessionResult& r = run(request(kReadTrack));
    ASSERT_EQ(r.status, 0) << last_error();
    EXPECT_EQ(r.track.points.size(), flight.size());
    EXPECT_EQ(r.track.sourceFlag, kSourceFlagNone);
    ASSERT_EQ(host.infos().size(), 1u);
    EXPECT_EQ(host.infos()[0].text, "No G-records found");

    // Abort during a long file.
    sim::DsxSimConfig big;
    big.flights = {sim::sim_generated_fixes(2024, 6, 14, 12, 0, 0, 30000)};
    sim::Faults slow;
    slow.throttleBaud = 38400;
    start(big, slow);
    const size_t before = host.ended();
    ASSERT_GT(start_gps_access(request(kReadTrack)), 0);
    ASSERT_TRUE(host.wait_status("Receiving track log"));
    ASSERT_EQ(abort_gps_access(host), 0);
    ASSERT_TRUE(host.wait_ended(before + 1));
    EXPECT_LT(host.result(before).status, 0);
    EXPECT_TRUE(host.result(before).track.points.empty());
    EXPECT_EQ(host.statuses().back(), "Transfer aborted");

    // Cancelling the choice ends the download without a track.
    host.onQuestion = [](const TrackQuestion&, std::shared_ptr<Answer> a) { a->cancel(); };
    start(noisy);
    EXPECT_LT(run(request(kReadTrack)).status, 0);
}

TEST_F(Dsx, PilotDataSendsOnlyWhatChanged) {
    auto instrument = start(sim::DsxSimConfig{});
    std::array<std::string, 5> shown;
    DsxPilotData data;
    data.edit = [&](DsxPilotData& d, const std::atomic<bool>&) {
        shown = d.read;
        d.fields[0] = "ANNA PILOT";  // changed
        d.fields[3] = "";            // left empty: not sent
        d.sixth = "CLUB\rV0";        // a CR cannot end the command early
        return true;
    };
    SessionRequest q = request(kWriteSettings);
    q.extra = data;
    SessionResult& r = run(std::move(q));
    ASSERT_EQ(r.status, 0) << last_error();
    EXPECT_EQ(shown[0], "SAM PILOT");
    EXPECT_EQ(shown[4], "Alpha 6");
    // The session ends when the end command is written; the simulator may
    // still be reading it on a busy machine.
    EXPECT_TRUE(host.wait_until([&] { return instrument->ends() >= 1; }));
    EXPECT_EQ(instrument->writes(), (std::vector<std::string>{"H1ANNA PILOT", "C1CLUB V0"}));
    EXPECT_EQ(instrument->ends(), 1);
    EXPECT_EQ(host.statuses().back(), "Data sent");
    EXPECT_EQ(instrument->noise(), 0);

    // Cancelled in the form: nothing written, no end command.
    auto second = start(sim::DsxSimConfig{});
    DsxPilotData cancel;
    cancel.edit = [](DsxPilotData&, const std::atomic<bool>&) { return false; };
    SessionRequest q2 = request(kWriteSettings);
    q2.extra = cancel;
    EXPECT_LT(run(std::move(q2)).status, 0);
    EXPECT_TRUE(second->writes().empty());
}

TEST(DsxDecode, TrackListAndConnection) {
    struct Case { const char* text; int code; size_t entries; };
    const Case cases[] = {
        {"#\r\n001 recs n.1234 14/06/24 12:00\r\n002 recs n.88 x\r\n#", 0, 2},
        {"001 recs n.1234\r\n", 0, 0},  // ends right after the count: not an entry
        {"01 recs n.5 x\r\n", 1, 0},
        {"0011recs n.5 x\r\n", 2, 0},
        {"001 recs N.5 x\r\n", 3, 0},
        {"001 recs n.x\r\n", 4, 0},
        {"001 recs n.1234567 x\r\n", 5, 0},
        {"001 recs n.12x\r\n", 5, 0},
    };
    for (const Case& k : cases) {
        DsxTrackListParser p;
        int code = 0;
        for (const char* c = k.text; *c && !code; ++c) code = p.feed(static_cast<uint8_t>(*c));
        EXPECT_EQ(code, k.code) << k.text;
        EXPECT_EQ(p.entries().size(), k.entries) << k.text;
    }
    DsxTrackListParser full;
    int code = 0;
    for (int i = 0; i < 101 && !code; ++i) {
        const std::string line = "001 recs n.5 x\r\n";
        for (char c : line) code = code ? code : full.feed(static_cast<uint8_t>(c));
    }
    EXPECT_EQ(code, 6);
    EXPECT_EQ(full.entries().size(), 100u);

    DsxConnectMatcher m;
    const std::string bytes = std::string("ConnX") + "CConn\n\r\r" + "\n#";
    int matches = 0;
    for (char c : bytes) matches += m.feed(static_cast<uint8_t>(c)) ? 1 : 0;
    EXPECT_EQ(matches, 1);
    EXPECT_EQ(dsx_track_request(7), "F007\r");
    EXPECT_EQ(dsx_track_request(1000), "");
}

}  // namespace
}  // namespace kestrum
