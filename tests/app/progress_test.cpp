// SPDX-License-Identifier: GPL-3.0-or-later
// The status bar's progress, read from the status texts of real modules.
#include "app/frame/progress.h"

#include <gtest/gtest.h>

namespace kestrum {
namespace {

TEST(Progress, StatusTextsOfTransfersAndComputations) {
    struct Case { const char* text; bool found; int percent; int secondsLeft; };
    const Case cases[] = {
        {"Track position 120 of 1800", true, 6, -1},
        {"Sent wpt 5/20", true, 25, -1},
        {"Track position 300 (2m 10s)", true, -1, 130},
        {"Connecting to GPS (12)", true, -1, 12},
        {"Optimising FAI triangles   Done: 42 %   free 10.08 km, flat 8.80 km", true, 42, -1},
        {"1800 points received", false, -1, -1},
        {"3 tracks in track list found", false, -1, -1},
        {"Could not open /dev/ttyUSB0", false, -1, -1},
        {"Transfer failed: E206 Format error 28", false, -1, -1},
        {"12 of 10", false, -1, -1},  // not a fraction
        {"", false, -1, -1},
    };
    for (const Case& c : cases) {
        const ProgressParse p = parse_progress(c.text);
        EXPECT_EQ(p.found, c.found) << c.text;
        EXPECT_EQ(p.percent, c.percent) << c.text;
        EXPECT_EQ(p.secondsLeft, c.secondsLeft) << c.text;
    }
    EXPECT_EQ(time_left_text(65), "1:05 left");
    EXPECT_EQ(time_left_text(3900), "about 1 h 5 min left");
    EXPECT_EQ(time_left_text(-1), "");
}

TEST(Progress, TimeLeftFollowsTheRateAndTheBarEndsWithTheTransfer) {
    ProgressTracker t;
    ProgressView v = t.update("Connecting to GPS (30)", true, 0);
    EXPECT_TRUE(v.visible);
    EXPECT_EQ(v.percent, -1);
    EXPECT_EQ(v.timeText, "0:30 left");
    v = t.update("Track position 100 of 1000", true, 2000);
    EXPECT_EQ(v.percent, 10);
    EXPECT_EQ(v.timeText, "");  // no rate yet
    v = t.update("Track position 300 of 1000", true, 12000);  // 20 % in 10 s
    EXPECT_EQ(v.percent, 30);
    EXPECT_EQ(v.secondsLeft, 35);
    v = t.tick(true, 17000);  // five seconds later, no new text
    EXPECT_EQ(v.secondsLeft, 30);
    v = t.update("A text without progress", true, 18000);  // still busy: a moving bar
    EXPECT_TRUE(v.visible);
    EXPECT_EQ(v.percent, -1);
    v = t.update("1000 points received", false, 20000);
    EXPECT_FALSE(v.visible);
    // A computation outside a transfer shows while its texts carry progress.
    EXPECT_TRUE(t.update("Done: 5 %", false, 21000).visible);
    EXPECT_FALSE(t.update("Best result is FAI triangle with 17.05 points", false, 22000).visible);
}

}  // namespace
}  // namespace kestrum
