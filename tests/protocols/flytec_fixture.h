// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The Flytec module's sessions against the simulated instrument, with the
// protocol's waits cut short (the simulator answers at once, so only a
// missing answer waits them out) and put back after each test.
#include "protocols/flytec.h"
#include "tests/support/instrument_session.h"

namespace kestrum::test {

class FlytecSessionTest : public InstrumentTest {
protected:
    void SetUp() override {
        InstrumentTest::SetUp();
        FlytecTimings t;
        t.productAttemptMs = 600;
        t.afterProductMs = 5;
        t.listEndMs = 400;
        t.beforeTrackMs = 5;
        t.trackEndMs = 500;
        t.waypointPauseMs = 2;
        t.ctrSentencePauseMs = 1;
        t.ctrArcPauseMs = 1;
        t.ctrAckMs = 800;
        t.ctrAfterAckMs = 2;
        t.ctrListSilenceMs = 800;
        set_flytec_timings(t);
    }
    void TearDown() override {
        InstrumentTest::TearDown();  // joins the last worker
        set_flytec_timings(FlytecTimings{});
    }
};

}  // namespace kestrum::test
