// SPDX-License-Identifier: GPL-3.0-or-later
// The Flymaster menu items from the main window's side, with the built-in
// Flymaster simulator as the port: a download, waypoints, and the setting
// dialogs with their refusals.
#include <gtest/gtest.h>

#include "protocols/flymaster.h"
#include "tests/app/instrument_commands.h"

namespace kestrum {
namespace {

using FlymasterCommands = test::InstrumentCommands;
using test::pump;

TEST_F(FlymasterCommands, MenuItemsAndSettingDialogs) {
    FlymasterTimings t;
    t.afterProductMs = 1, t.waypointEndMs = 300, t.listEndMs = 300, t.dumpEndMs = 300, t.afterSettingsMs = 1;
    set_flymaster_timings(t);

    ASSERT_TRUE(use_simulator("flymaster"));

    front.expect_choice([](ChoiceRequest& r) {
        r.chosen = {0};
        return true;
    });
    c.execute(40126);  // Read Fl&ymaster
    ASSERT_TRUE(pump(c));
    EXPECT_EQ(c.trackLog.count(), 1800);
    EXPECT_EQ(c.trackLog.sourceKind, kSourceFlymaster);
    EXPECT_EQ(c.trackLog.manufacturerText, "Flymaster");

    c.execute(40167);  // waypoints: Read Fl&ymaster
    ASSERT_TRUE(pump(c));
    EXPECT_EQ(c.waypoints.count(), 2);

    front.expect_form("Set Flymaster altitude alarm", [](Form& f) { return f.set_text("altitude", "11001"); })
        .expect_box(BoxKind::Error, "Set Flymaster altitude alarm", "Altitude too high");
    c.execute(40157);
    front.expect_form("Set Flymaster Name", [](Form& f) { return f.set_text("pilot", "A*B"); })
        .expect_box(BoxKind::Error, "Set Flymaster data", "Pilot name contains '*'");
    c.execute(40145);
    front.expect_form("Set Flymaster altitude alarm", [](Form& f) { return f.set_text("altitude", "2900"); });
    c.execute(40157);
    ASSERT_TRUE(pump(c));
    EXPECT_EQ(front.status, "Data sent");

    finish();
    set_flymaster_timings(FlymasterTimings{});
}

}  // namespace
}  // namespace kestrum
