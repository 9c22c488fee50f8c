// SPDX-License-Identifier: GPL-3.0-or-later
// Every serial protocol against a port that fails: each operation of each
// family runs once on a clean line to learn how many port operations it
// takes, then again with the fault striking operation 0, 1, 2, ... up to
// the last one. Whatever the point, the session ends on its own, and either
// fails with a message (no track or list handed on, nothing "completed") or
// succeeds with exactly what the clean run got; then the port is free for
// the next session. Faults that fail at once (EIO, a hang-up) strike every
// operation (sixty spread over a longer exchange, unless long tests are
// asked for); faults that make a protocol wait out its time-out (a stall) and
// faults the port absorbs (EAGAIN, short writes) strike a sample, and every
// operation with KESTRUM_LONG_TESTS=1. So do instruments that send on their
// own every second: a session waits for that.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "link/fault_port.h"
#include "protocols/ascent.h"
#include "protocols/digifly.h"
#include "protocols/dsx.h"
#include "protocols/flymaster.h"
#include "protocols/flytec.h"
#include "protocols/garmin.h"
#include "protocols/graviter.h"
#include "protocols/iqbasic.h"
#include "protocols/logit.h"
#include "protocols/magellan.h"
#include "protocols/mlr.h"
#include "protocols/mtk.h"
#include "protocols/xctrainer.h"
#include "sim/registry.h"
#include "tests/support/instrument_session.h"
#include "tests/support/paths.h"

namespace kestrum {
namespace {

using A = AccessType;
using P = ProtocolType;

// Time-outs short enough for a sweep of many sessions, long enough for a
// sanitizer build on a loaded machine (the families' own tests use the same
// scale). The pauses before a speed change keep their real length: the
// simulator hears a command at the speed its line has when it reads it, and
// on a busy machine it may read it a while after it was sent.
void fast_timings() {
    set_ascent_timings({.replySilenceMs = 60, .blockSilenceMs = 500, .afterProductMs = 1});
    set_digifly_timings({.productAttemptMs = 2000, .afterProductMs = 1, .readSilenceMs = 2000,
                         .listSilenceMs = 2000, .beforeTrackMs = 1});
    set_dsx_timings({.connectAttemptMs = 2000, .afterV4Ms = 200, .listSilenceMs = 1000, .trackFirstMs = 2000,
                     .trackFlowMs = 1500, .fieldAnswerMs = 3000, .fieldPauseMs = 1, .beforeWriteMs = 1,
                     .beforeEndMs = 1, .afterEndMs = 1});
    set_flymaster_timings({.productLineMs = 300, .productAttemptMs = 400, .afterProductMs = 1,
                           .waypointEndMs = 300, .listEndMs = 300, .blockSilenceMs = 400,
                           .dumpFirstByteMs = 600, .dumpEndMs = 300, .dumpStallMs = 1000, .uploadAnswerMs = 400,
                           .uploadPauseMs = 1, .afterSettingsMs = 1});
    set_flytec_timings({.productAttemptMs = 400, .afterProductMs = 1, .listEndMs = 300, .beforeTrackMs = 1,
                        .trackEndMs = 400, .waypointPauseMs = 1, .ctrSentencePauseMs = 1, .ctrArcPauseMs = 1,
                        .ctrAckMs = 1000, .ctrAfterAckMs = 1, .ctrListSilenceMs = 1000});
    set_garmin_timings({.productMs = 400, .packetMs = 700, .nakRetries = 3});
    set_graviter_timings({.identAttemptMs = 300, .commandPauseMs = 5, .dumpSilenceMs = 300, .ackMs = 300});
    set_iqbasic_timings({.answerMs = 400, .afterAnswerMs = 1, .listEndMs = 300, .beforeTrackMs = 1,
                         .trackEndMs = 400, .uploadAnswerMs = 400});
    set_logit_timings({.identAttemptMs = 500, .afterEndMs = 5, .countAnswerMs = 1000, .afterCountMs = 5,
                       .startPauseMs = 300, .frameSilenceMs = 3000, .restartPauseMs = 5, .commandPauseMs = 20});
    set_magellan_timings({.productAttemptMs = 400, .silenceMs = 300, .waypointPauseMs = 2});
    set_mlr_timings({.identAttemptMs = 500, .binaryStartPauseMs = 300, .frameSilenceMs = 1000, .endPauseMs = 1,
                     .nmeaFirstMs = 2000, .nmeaEndMs = 300, .uploadPauseMs = 1});
    set_mtk_timings({.productWaitMs = 400, .answerWaitMs = 400, .chunkWaitMs = 1000, .pauseAfterProductMs = 1,
                     .pauseMs = 1, .eraseStepMs = 50, .finishMs = 1});
    set_xctrainer_timings({.mxpFirstDataMs = 3000, .mxpSilenceMs = 400, .waypointSilenceMs = 400,
                           .waypointPauseMs = 1, .textSilenceMs = 1000});
}

void default_timings() {
    set_ascent_timings({});
    set_digifly_timings({});
    set_dsx_timings({});
    set_flymaster_timings({});
    set_flytec_timings({});
    set_garmin_timings({});
    set_graviter_timings({});
    set_iqbasic_timings({});
    set_logit_timings({});
    set_magellan_timings({});
    set_mlr_timings({});
    set_mtk_timings({});
    set_xctrainer_timings({});
}

// A short real flight: the header and first fixes of a recorded one, so
// that a sweep over every port operation stays short.
std::string short_flight(const std::filesystem::path& dir) {
    const auto shared = test::shared_dir();
    if (shared.empty()) return {};
    std::istringstream in(test::read_file(shared / "flights" / "marcourt.igc"));
    std::string text, line;
    int fixes = 0;
    while (std::getline(in, line)) {
        if (line.starts_with("B") && ++fixes > 8) continue;
        text += line + "\n";
    }
    const auto path = dir / "short.igc";
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
}

std::vector<Waypoint> upload_waypoints() {
    Waypoint a;
    a.latitude = degrees_to_semicircles(46.1);
    a.longitude = degrees_to_semicircles(7.2);
    a.height = 1500;
    a.id = "TAKOFF";
    a.comment = "Take-off";
    Waypoint b = a;
    b.latitude = degrees_to_semicircles(46.3);
    b.id = "GOAL";
    b.comment = "Goal";
    return {a, b};
}

struct Operation {
    const char* name;
    const char* simulator;
    // The instrument sends on its own, every second (started on it): a
    // session waits for that, so the sweep takes the sample in CI.
    bool pushes = false;
    std::vector<std::string> simArgs;  // before the flight file
    P protocol;
    uint32_t parameter;
    A access;
    void (*prepare)(SessionRequest&) = nullptr;  // upload data
    // The list has no count and no end of its own: it ends with the
    // instrument's silence, so a line that stalls between two entries ends
    // it to anyone (see StallsAndShortWrites).
    bool endsBySilence = false;
};

void PrintTo(const Operation& op, std::ostream* os) { *os << op.name; }

void with_waypoints(SessionRequest& r) { r.waypoints = upload_waypoints(); }

void with_airspace(SessionRequest& r) {
    CtrRecord circle;
    circle.name = "CTR Circle";
    CtrSegment seg;
    seg.kind = kCtrCircle;
    seg.latitude = 47;
    seg.longitude = 8;
    seg.radius = 5000;
    circle.segments = {seg};
    r.extra = CtrList{circle};
}

// Every operation of every family on a serial line (Garmin USB and Syride
// reach their instruments through USB, not a serial port). XC Trainer
// waypoints end with a silence, which an instrument sending every second
// never leaves: its own tests press the button once.
const std::vector<Operation>& operations() {
    static const std::vector<Operation> list = {
        {"FlytecTrackList", "flytec", false, {}, P::Flytec, 0, A::ReadFlightList},
        {"FlytecTrack", "flytec", false, {}, P::Flytec, 0, A::ReadTrackLog},
        {"FlytecWaypoints", "flytec", false, {}, P::Flytec, 0, A::ReadWaypoints, nullptr, true},
        {"FlytecWaypointUpload", "flytec", false, {}, P::Flytec, 0, A::WriteWaypoints, with_waypoints},
        {"FlytecAirspace", "flytec", false, {}, P::Flytec, 0, A::ReadCtr},
        {"FlytecAirspaceUpload", "flytec", false, {}, P::Flytec, 0, A::WriteCtr, with_airspace},
        {"IqBasicTrackList", "iqbasic", false, {}, P::IqBasic, 0, A::ReadFlightList},
        {"IqBasicTrack", "iqbasic", false, {}, P::IqBasic, 0, A::ReadTrackLog},
        {"IqBasicWaypoints", "iqbasic", false, {}, P::IqBasic, 0, A::ReadWaypoints},
        {"IqBasicWaypointUpload", "iqbasic", false, {}, P::IqBasic, 0, A::WriteWaypoints, with_waypoints},
        {"MtkTrack", "mtk", false, {}, P::Mtk, 0, A::ReadTrackLog},
        {"MtkErase", "mtk", false, {}, P::Mtk, 0, A::EraseTrackLog},
        {"MagellanTrack", "magellan", false, {}, P::Magellan, 0, A::ReadTrackLog},
        {"MagellanWaypoints", "magellan", false, {}, P::Magellan, 0, A::ReadWaypoints},
        {"MagellanWaypointUpload", "magellan", false, {}, P::Magellan, 0, A::WriteWaypoints, with_waypoints},
        {"GarminTrack", "garmin", false, {}, P::GarminSerial, 0, A::ReadTrackLog},
        {"GarminWaypoints", "garmin", false, {}, P::GarminSerial, 0, A::ReadWaypoints},
        {"GarminWaypointUpload", "garmin", false, {}, P::GarminSerial, 0, A::WriteWaypoints, with_waypoints},
        {"GarminTrackUpload", "garmin", false, {}, P::GarminSerial, 0, A::WriteTrackLog, with_waypoints},
        {"GarminAirspaceUpload", "garmin", false, {}, P::GarminSerial, 0, A::WriteCtr, with_airspace},
        {"AscentTrackList", "ascent", false, {}, P::Ascent, 0, A::ReadFlightList},
        {"AscentTrack", "ascent", false, {}, P::Ascent, 0, A::ReadTrackLog},
        {"AscentErase", "ascent", false, {}, P::Ascent, 0, A::EraseTrackLog},
        {"FlymasterTrackList", "flymaster", false, {}, P::Flymaster, 0, A::ReadFlightList},
        {"FlymasterTrack", "flymaster", false, {}, P::Flymaster, 0, A::ReadTrackLog},
        {"FlymasterWaypoints", "flymaster", false, {}, P::Flymaster, 0, A::ReadWaypoints, nullptr, true},
        {"FlymasterWaypointUpload", "flymaster", false, {}, P::Flymaster, 0, A::WriteWaypoints, with_waypoints},
        {"FlymasterSettings", "flymaster", false, {}, P::Flymaster, 0, A::WriteSettings,
         [](SessionRequest& r) {
             FlymasterSettings f;
             f.pilotName = "ANNA PILOT";
             f.compNumber = "17";
             r.extra = f;
         }},
        {"FlymasterOldTrack", "flymaster", false, {"--old"}, P::Flymaster, 0, A::ReadTrackLog},
        {"MlrTrack", "mlr", false, {}, P::Mlr, 0, A::ReadTrackLog},
        {"MlrWaypointUpload", "mlr", false, {}, P::Mlr, 0, A::WriteWaypoints, with_waypoints},
        {"DsxTrack", "dsx", false, {}, P::Dsx, 0, A::ReadTrackLog},
        {"DsxPilotData", "dsx", false, {}, P::Dsx, 0, A::WriteSettings,
         [](SessionRequest& r) {
             DsxPilotData d;
             d.edit = [](DsxPilotData& data, const std::atomic<bool>&) {
                 data.fields[0] = "ANNA PILOT";
                 return true;
             };
             r.extra = d;
         }},
        {"XcTrainerTrack", "xctrainer", true, {"--every=1"}, P::XcTrainer, 0, A::ReadTrackLog},
        {"XcTrainerMxpTrack", "xctrainer", true, {"--mxp", "--every=1"}, P::XcTrainerMxp, 0, A::ReadTrackLog},
        {"XcTrainerWaypointUpload", "xctrainer", false, {}, P::XcTrainer, 0, A::WriteWaypoints, with_waypoints},
        {"TopNavigatorTrack", "topnav", true, {"--every=1"}, P::TopNavigator, 0, A::ReadTrackLog},
        {"TopNavigatorWaypoints", "topnav", true, {"--waypoints", "--every=1"}, P::TopNavigator, 0, A::ReadWaypoints},
        {"DigiflyTrackList", "digiflyair", false, {}, P::DigiflyAir, 1, A::ReadFlightList},
        {"DigiflyTrack", "digiflyair", false, {}, P::DigiflyAir, 1, A::ReadTrackLog},
        {"DigiflyWaypoints", "digiflyair", false, {}, P::DigiflyAir, 1, A::ReadWaypoints},
        {"DigiflyWaypointUpload", "digiflyair", false, {}, P::DigiflyAir, 1, A::WriteWaypoints, with_waypoints},
        {"LogItTrack", "logit", false, {}, P::LogIt, 0, A::ReadTrackLog},
        {"LogItProduct", "logit", false, {}, P::LogIt, 0, A::ReadData},
        {"LogItErase", "logit", false, {}, P::LogIt, 0, A::EraseTrackLog},
        {"LogItOwnerName", "logit", false, {}, P::LogIt, 0, A::WriteSettings,
         [](SessionRequest& r) { r.extra = std::string("ANNA PILOT"); }},
        {"GraviterTrack", "graviter", false, {}, P::Graviter, 0, A::ReadTrackLog},
        {"GraviterOwnerName", "graviter", false, {}, P::Graviter, 0, A::WriteSettings,
         [](SessionRequest& r) { r.extra = std::string("ANNA PILOT"); }},
    };
    return list;
}

bool long_tests() {
    const char* v = std::getenv("KESTRUM_LONG_TESTS");
    return v && *v && std::string(v) != "0";
}

// What a session handed on, for comparing a run with the clean one.
struct Outcome {
    int32_t status = 0;
    std::vector<TrackPoint> points;
    std::vector<Waypoint> waypoints;
    std::array<uint32_t, kFlightSlots> flightStart{};
    bool operator==(const Outcome&) const = default;
};

class PortFaults : public test::SessionTest, public ::testing::WithParamInterface<Operation> {
protected:
    void SetUp() override {
        test::SessionTest::SetUp();
        fast_timings();
        flight_ = short_flight(dir_.path());
        choose_rows({0});
    }
    void TearDown() override {
        test::SessionTest::TearDown();
        install_port_faults(port, nullptr);
        line_.reset();
        default_timings();
    }

    // A fresh instrument on a fresh line: each run starts from the same
    // instrument state.
    void fresh_instrument() {
        line_.reset();
        line_ = std::make_unique<sim::Harness>();
        ASSERT_TRUE(line_->ok()) << "no pseudo-terminal";
        port = line_->port_path();
        const Operation& op = GetParam();
        const sim::SimulatorEntry* e = sim::find_simulator(op.simulator);
        ASSERT_NE(e, nullptr);
        std::vector<std::string> args = op.simArgs;
        args.push_back(flight_);
        std::string error;
        ASSERT_EQ(e->setup(*line_, args, error), 0) << error;
        line_->start();
    }

    // One session of the operation with `plan` on the line.
    Outcome run_with(const std::shared_ptr<PortFaultPlan>& plan) {
        const Operation& op = GetParam();
        install_port_faults(port, plan);
        SessionRequest r = request(static_cast<uint32_t>(op.access), static_cast<uint32_t>(op.protocol));
        r.parameter = op.parameter;
        // Without a window no one can stop a wait for the pilot's button:
        // such a run gives up after a while.
        r.commandLine.active = op.pushes;
        if (op.prepare) op.prepare(r);
        SessionResult& got = run(std::move(r));
        install_port_faults(port, nullptr);
        Outcome o{got.status, got.track.points, got.waypoints, got.flightStart};
        for (Waypoint& w : o.waypoints) w.time = 0;  // some families stamp the download's time
        return o;
    }

    // Sweeps `fault` over the operations at `at` (all of them when empty):
    // a run the fault never struck ends the sweep and must equal `clean`.
    void sweep(PortFault fault, const Outcome& clean, int64_t count, std::vector<int64_t> at = {}) {
        if (at.empty())
            for (int64_t i = 0; i < count; ++i) at.push_back(i);
        for (const int64_t i : at) {
            SCOPED_TRACE(std::string(port_fault_name(fault)) + " at operation " + std::to_string(i) + " of " +
                         std::to_string(count));
            fresh_instrument();
            const size_t errorsBefore = host.errors().size();
            const size_t statusesBefore = host.statuses().size();
            const auto plan = std::make_shared<PortFaultPlan>(fault, i);
            const Outcome got = run_with(plan);
            if (got.status == 0 && fault == PortFault::Stall && GetParam().endsBySilence && plan->struck()) {
                // A stall between two entries of a list without a count or
                // an end is that list's end: success with the entries before
                // it is all the protocol allows (a stall inside an entry
                // fails). Nothing else may differ.
                const auto& all = clean.waypoints;
                EXPECT_TRUE(got.waypoints.size() <= all.size() &&
                            std::equal(got.waypoints.begin(), got.waypoints.end(), all.begin()))
                    << "success with waypoints that are not the first of the clean run's";
                EXPECT_EQ(got.points, clean.points);
                EXPECT_EQ(got.flightStart, clean.flightStart);
            } else if (got.status == 0) {
                // Success only with everything: the same as on a clean line.
                EXPECT_EQ(got.points, clean.points) << "a partial track reported as success";
                EXPECT_EQ(got.waypoints, clean.waypoints) << "partial waypoints reported as success";
                EXPECT_EQ(got.flightStart, clean.flightStart) << "a partial flight list reported as success";
                if (!plan->struck()) return;  // past the last operation
            } else if (!plan->struck()) {
                ADD_FAILURE() << "failed on a clean line: " << last_error();
                return;
            } else {
                const auto errors = host.errors();
                const auto statuses = host.statuses();
                // A line that fails says so, and so does one that stalls,
                // before the first answer too (the window and the command
                // line add to "No valid response from GPS" what to check).
                EXPECT_GT(errors.size(), errorsBefore)
                    << "failed without a message; status " << (statuses.empty() ? "" : statuses.back());
                for (size_t k = statusesBefore; k < statuses.size(); ++k)
                    EXPECT_EQ(statuses[k].find("completed"), std::string::npos) << statuses[k];
            }
            // The port is free again: another user may open it at once.
            SerialPort again;
            EXPECT_EQ(again.open(port), 0) << "the port was not released";
            if (::testing::Test::HasFailure()) return;  // one report per sweep is enough
        }
    }

    // The operations a sweep that waits strikes: the first, the middle and
    // the last; every one in the long run (empty).
    static std::vector<int64_t> sample(int64_t count) {
        if (long_tests()) return {};
        return {0, count / 2, count - 1};
    }

    // Every operation, or, in CI, at most kSpread of them evenly spread
    // from the first to the last (a family that reads its memory in a few
    // hundred small requests repeats the same exchange).
    static constexpr int64_t kSpread = 60;
    static std::vector<int64_t> spread(int64_t count) {
        if (long_tests() || count <= kSpread) return {};
        std::vector<int64_t> at;
        for (int64_t k = 0; k < kSpread; ++k) at.push_back(k * (count - 1) / (kSpread - 1));
        return at;
    }

    Outcome clean_run(int64_t& count) {
        fresh_instrument();
        const auto counter = std::make_shared<PortFaultPlan>(PortFault::Eio, -1);
        const Outcome clean = run_with(counter);
        count = counter->operations();
        EXPECT_EQ(clean.status, 0) << last_error();
        return clean;
    }

    test::TempDir dir_;
    std::string flight_;
    std::unique_ptr<sim::Harness> line_;
};

// EIO and a hang-up at every operation: the session fails at once.
TEST_P(PortFaults, FailingLineAtEveryOperation) {
    if (flight_.empty()) GTEST_SKIP() << "no shared flights";
    int64_t count = 0;
    const Outcome clean = clean_run(count);
    ASSERT_EQ(clean.status, 0);
    ASSERT_GT(count, 0);
    const std::vector<int64_t> at = GetParam().pushes ? sample(count) : spread(count);
    sweep(PortFault::Eio, clean, count, at);
    sweep(PortFault::HangUp, clean, count, at);
}

// The faults the port rides out (one EAGAIN, a short write) and a stall that
// the protocol must notice by its time-out: a sample of the operations; all
// of them in the long run. One list cannot notice every stall: the Flytec
// waypoint list ("$PBRWPS") carries no count and no end sentence, and the
// XON that closes the answer is flow control the line discipline takes, so
// its end is the instrument's silence. A stall between two waypoints is that
// end to the program as to any other reader; the operation then succeeds
// with the waypoints before it, which must be the first of the clean run's.
// A stall inside a waypoint fails (the Flytec tests show both). Every other
// list here ends on a count or an end sentence, but the DSX track list (no
// end either), which only leads to a track download the stall then fails.
TEST_P(PortFaults, StallsAndShortWrites) {
    if (flight_.empty()) GTEST_SKIP() << "no shared flights";
    int64_t count = 0;
    const Outcome clean = clean_run(count);
    ASSERT_EQ(clean.status, 0);
    // The port rides out one EAGAIN or a short write: a full session each,
    // so one strike in the middle unless long tests are asked for.
    const std::vector<int64_t> middle = long_tests() ? std::vector<int64_t>{} : std::vector<int64_t>{count / 2};
    sweep(PortFault::Again, clean, count, middle);
    sweep(PortFault::ShortWrite, clean, count, middle);
    sweep(PortFault::Stall, clean, count, sample(count));
}

INSTANTIATE_TEST_SUITE_P(Every, PortFaults, ::testing::ValuesIn(operations()),
                         [](const ::testing::TestParamInfo<Operation>& p) { return p.param.name; });

}  // namespace
}  // namespace kestrum
