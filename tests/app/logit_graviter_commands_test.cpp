// SPDX-License-Identifier: GPL-3.0-or-later
// The LogIt and Graviter menu items from the main window's side, with the
// built-in simulators as the port: downloads, product data, the owner-name
// dialog, erase, and a failed download that leaves the track log on screen.
#include <gtest/gtest.h>

#include "protocols/graviter.h"
#include "protocols/logit.h"
#include "tests/app/instrument_commands.h"

namespace kestrum {
namespace {

using LogItGraviterCommands = test::InstrumentCommands;
using test::pump;

TEST_F(LogItGraviterCommands, MenuItemsAndTheirDialogs) {
    LogItTimings lt;
    lt.afterEndMs = 5, lt.startPauseMs = 20, lt.commandPauseMs = 20, lt.frameSilenceMs = 3000;
    set_logit_timings(lt);
    GraviterTimings gt;
    gt.commandPauseMs = 5, gt.dumpSilenceMs = 500;
    set_graviter_timings(gt);

    ASSERT_TRUE(use_simulator("logit"));

    c.execute(40010);  // Read Log It (57600)
    ASSERT_TRUE(pump(c));
    EXPECT_EQ(c.trackLog.count(), 1800);
    EXPECT_EQ(c.trackLog.sourceKind, kSourceLogIt);

    front.expect_box(BoxKind::Information, "Product Data",
                     "Model: LOGIT\nUser name: SAM PILOT\nSerial No.: 0000012345\nSoftware: 1.05FR     01/06/08");
    c.execute(40016);  // Read LogIt Data
    ASSERT_TRUE(pump(c));

    front.expect_form("Write owner name", [](Form& f) { return f.set_text("name", "A*B"); })
        .expect_box(BoxKind::Error, "Write owner name", "The name may not contain '*', '$', ',' or control characters");
    c.execute(40015);
    front.expect_form("Write owner name", [](Form& f) { return f.set_text("name", "JOANNA"); });
    c.execute(40015);
    ASSERT_TRUE(pump(c));
    EXPECT_EQ(front.status, "Name sent (no verification)");

    front.expect_box(BoxKind::OkCancel, "Erase track logs",
                     "Erase every flight stored in the LogIt / Tracklogger on " + c.title().substr(c.title().rfind(", ") + 2) +
                         "?\n\nAll track logs in the instrument are lost for good. Download and save them first (Logs "
                         "menu) if you have not.",
                     kBoxOk);
    c.execute(40014);  // Erase LogIt track
    ASSERT_TRUE(pump(c));
    EXPECT_EQ(front.status, "Command sent (no verification)");

    // The logger is empty now: the download fails and the log on screen stays.
    front.expect_box(BoxKind::OkCancel, "Unsaved track log", "Continue without saving current track log ?", kBoxOk)
        .expect_box(BoxKind::Error, "Read LogIt track log", "No points detected: the logger's track memory is empty");
    c.execute(40010);
    ASSERT_TRUE(pump(c));
    EXPECT_EQ(c.trackLog.count(), 1800);
    EXPECT_EQ(c.exitCode, 1);

    ASSERT_TRUE(use_simulator("graviter"));
    front.expect_box(BoxKind::OkCancel, "Unsaved track log", "Continue without saving current track log ?", kBoxOk);
    c.execute(40058);  // Read Graviter (all tracks)
    ASSERT_TRUE(pump(c));
    EXPECT_EQ(c.trackLog.count(), 3000);  // two generated flights
    EXPECT_EQ(c.trackLog.sourceKind, kSourceGraviter);
    EXPECT_EQ(c.trackLog.manufacturerText, "Graviter");

    front.expect_form("Write owner name", [](Form& f) { return f.set_text("name", "JOANNA"); });
    c.execute(40211);  // Write Graviter Name
    ASSERT_TRUE(pump(c));
    EXPECT_EQ(front.status, "Name sent");

    finish();
    set_logit_timings(LogItTimings{});
    set_graviter_timings(GraviterTimings{});
}

}  // namespace
}  // namespace kestrum
