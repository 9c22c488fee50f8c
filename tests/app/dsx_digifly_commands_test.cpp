// SPDX-License-Identifier: GPL-3.0-or-later
// The DSX and Digifly Air / Leonardo Pro menu items from the main window's
// side, with the built-in simulators as the port: downloads, waypoint sets,
// and the DSX pilot data form shown in the middle of its session.
#include <gtest/gtest.h>

#include "protocols/digifly.h"
#include "protocols/dsx.h"
#include "sim/registry.h"
#include "tests/app/instrument_commands.h"

namespace kestrum {
namespace {

using DsxDigiflyCommands = test::InstrumentCommands;
using test::pump;

TEST_F(DsxDigiflyCommands, MenuItemsAndPilotDataForm) {
    DsxTimings t;
    t.listSilenceMs = 1000, t.trackFlowMs = 1500, t.fieldPauseMs = 1, t.beforeWriteMs = 1, t.beforeEndMs = 1;
    set_dsx_timings(t);
    DigiflyTimings d;
    d.afterProductMs = 1, d.beforeTrackMs = 1;
    set_digifly_timings(d);

    ASSERT_TRUE(use_simulator("dsx"));

    front.expect_choice([](ChoiceRequest& r) {
        r.chosen = {0};  // the latest track
        return true;
    });
    c.execute(40148);  // Read DSX
    ASSERT_TRUE(pump(c));
    EXPECT_EQ(c.trackLog.count(), 1800);
    EXPECT_EQ(c.trackLog.sourceKind, kSourceDsx);
    EXPECT_FALSE(c.trackLog.rawIgcLog.empty());

    c.settings.DsxDataMode = 0;
    front.expect_form("Set DSX pilot data", [](Form& f) {
        EXPECT_EQ(f.text("f1"), "SAM PILOT");  // read from the recorder first
        EXPECT_EQ(f.find("f3")->label, "CIVLID");
        f.set_number("labels", 1);
        EXPECT_EQ(f.find("f3")->label, "Comp. class");
        return f.set_text("f1", "ANNA PILOT");
    });
    c.execute(40153);  // Write DSX pilot data
    ASSERT_TRUE(pump(c));
    EXPECT_EQ(front.status, "Data sent");
    EXPECT_EQ(c.settings.DsxDataMode, 1u);

    ASSERT_TRUE(use_simulator("digiflyair"));
    front.expect_box(BoxKind::OkCancel, "Unsaved track log", "Continue without saving current track log ?", kBoxOk)
        .expect_choice([](ChoiceRequest& r) {
            r.chosen = {0};
            return true;
        });
    c.execute(40198);  // Read Digifly Air
    ASSERT_TRUE(pump(c));
    EXPECT_EQ(c.trackLog.count(), 1800);
    EXPECT_EQ(c.trackLog.sourceKind, kSourceDigiflyAir);
    c.execute(40200);  // Read Digifly Air Comp Wpts
    ASSERT_TRUE(pump(c));
    ASSERT_EQ(c.waypoints.count(), 1);
    EXPECT_EQ(c.waypoints.items[0].id, "B01");

    finish();
    set_dsx_timings(DsxTimings{});
    set_digifly_timings(DigiflyTimings{});
}

// A fix the parser refuses (a letter in its latitude) ends the download: the
// box says so in a sentence with the code kept for a report, the status
// line keeps the sentence, and the flight in the window stays.
TEST_F(DsxDigiflyCommands, UnreadableFixIsToldInPlainWords) {
    DsxTimings t;
    t.listSilenceMs = 1000, t.trackFlowMs = 1500, t.fieldPauseMs = 1, t.beforeWriteMs = 1, t.beforeEndMs = 1;
    set_dsx_timings(t);
    sim::Harness dsx;
    std::string error;
    ASSERT_EQ(sim::find_simulator("dsx")->setup(dsx, {"--bad-fix=150"}, error), 0) << error;
    dsx.start();
    c.settings.PortName = dsx.port_path();
    c.trackLog.points.resize(3);
    c.trackLog.saved = 1;

    const std::string what =
        "The instrument sent data that Kestrum cannot read, and the transfer stopped (E206 Format error 14).";
    front.expect_choice([](ChoiceRequest& r) {
            r.chosen = {0};
            return true;
        })
        .expect_box(BoxKind::Error, "Read GPS track log",
                    what + "\n\nThe flight and waypoints in the window are unchanged. Try again; if it happens "
                           "again, switch the instrument off and on. If it still fails, save the debug data (Help > "
                           "Dump Debug Data) and send it with the instrument's name to the Kestrum developers.");
    c.execute(40148);  // Read DSX
    ASSERT_TRUE(pump(c));
    EXPECT_EQ(front.status, "Transfer failed: " + what);
    EXPECT_EQ(c.trackLog.count(), 3);
    finish();
    set_dsx_timings(DsxTimings{});
}

}  // namespace
}  // namespace kestrum
