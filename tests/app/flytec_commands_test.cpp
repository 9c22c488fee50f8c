// SPDX-License-Identifier: GPL-3.0-or-later
// The Flytec and IQ Basic / Flytec 6015 menu items from the main window's
// side: with the built-in simulators as the port, the commands download a
// flight, waypoints and airspaces into the window's collections.
#include <gtest/gtest.h>

#include "protocols/flytec.h"
#include "protocols/iqbasic.h"
#include "tests/app/instrument_commands.h"

namespace kestrum {
namespace {

using FlytecCommands = test::InstrumentCommands;
using test::pump;

TEST_F(FlytecCommands, MenuItemsReadFromTheBuiltInSimulator) {
    FlytecTimings t;
    t.afterProductMs = 10, t.listEndMs = 300, t.beforeTrackMs = 10, t.trackEndMs = 400;
    set_flytec_timings(t);
    ASSERT_TRUE(use_simulator("flytec"));

    front.expect_choice([](ChoiceRequest& r) {
        EXPECT_EQ(r.rows.size(), 1u);
        r.chosen = {0};
        return true;
    });
    c.execute(40085);  // Read &Flytec 50xx/60xx
    ASSERT_TRUE(pump(c));
    EXPECT_EQ(c.trackLog.count(), 1800);
    EXPECT_EQ(c.trackLog.sourceKind, kSourceFlytec);
    EXPECT_EQ(c.trackLog.manufacturerText, "6030");
    EXPECT_FALSE(c.trackLog.rawIgcLog.empty());
    EXPECT_EQ(c.viewMode, kViewTrackLog);

    c.execute(40086);  // waypoints: Read &Flytec 50xx/60xx
    ASSERT_TRUE(pump(c));
    EXPECT_EQ(c.waypoints.count(), 3);

    c.execute(40110);  // Read from &Flytec 50xx/60xx
    ASSERT_TRUE(pump(c));
    EXPECT_EQ(c.ctrs.size(), 2u);
    EXPECT_EQ(c.viewMode, kViewCtr);

    finish();
    set_flytec_timings(FlytecTimings{});
}

// A flight with its own IGC file, then the waypoint list.
TEST_F(FlytecCommands, IqBasicMenuItemsReadFromTheBuiltInSimulator) {
    IqBasicTimings t;
    t.afterAnswerMs = 1, t.listEndMs = 300, t.beforeTrackMs = 1, t.trackEndMs = 300;
    set_iqbasic_timings(t);
    ASSERT_TRUE(use_simulator("iqbasic"));

    front.expect_choice([](ChoiceRequest& r) {
        EXPECT_EQ(r.rows.size(), 1u);
        r.chosen = {0};
        return true;
    });
    c.execute(40155);  // Read IQ Basic / Flytec 6015
    ASSERT_TRUE(pump(c));
    EXPECT_EQ(c.trackLog.count(), 1800);
    EXPECT_EQ(c.trackLog.sourceKind, kSourceIqBasic);
    EXPECT_FALSE(c.trackLog.rawIgcLog.empty());

    c.execute(40158);  // Read &IqBasic/Flytec 6015
    ASSERT_TRUE(pump(c));
    EXPECT_EQ(c.waypoints.count(), 2);

    finish();
    set_iqbasic_timings(IqBasicTimings{});
}

}  // namespace
}  // namespace kestrum
