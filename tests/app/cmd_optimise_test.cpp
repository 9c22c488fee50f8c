// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/tracks/cmd_optimise.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/cmd_register.h"
#include "app/frame/controller.h"
#include "app/frame/scripted_frontend.h"
#include "tests/app/qt_app.h"
#include "tests/optimise/track_maker.h"
#include "tests/support/paths.h"

namespace kestrum {
namespace {

struct OptimiseShell {
    ScriptedFrontEnd front;
    Controller c{front};
    test::TempDir dir;

    OptimiseShell() {
        test::qt_app();
        front.onUnexpected = [](const std::string& what) { ADD_FAILURE() << "unexpected " << what; };
        register_optimise_commands(c);
        c.viewMode = kViewTrackLog;
        c.trackLog.sourceFlag = kSourceFlagDownload;
        c.settings.OlcDir = dir.path().string();
    }
    ~OptimiseShell() { EXPECT_TRUE(front.done()) << front.pending() << " scripted prompts unused"; }

    void select_track(std::vector<TrackPoint> pts) {
        c.trackLog.points = std::move(pts);
        front.selection.clear();
        for (int i = 0; i < c.trackLog.count(); ++i) front.selection.push_back(i);
    }
};

TEST(OptimiseCommands, LoopFlightGapFormStoresWholeMetres) {
    OptimiseShell s;
    s.front.expect_form("Loop flight gap distance", [](Form& f) {
        EXPECT_EQ(f.text("gap"), "800");
        return f.set_text("gap", "1200");
    });
    s.c.execute(kCmdLoopFlightGap);
    EXPECT_EQ(s.c.settings.LoopFlightGap, 1200u);

    s.front.expect_form("Loop flight gap distance", [](Form& f) { return f.set_text("gap", "12x"); })
        .expect_box(BoxKind::Error, "Loop flight gap distance", "Enter the gap in whole meters");
    s.c.execute(kCmdLoopFlightGap);
    EXPECT_EQ(s.c.settings.LoopFlightGap, 1200u);
}

TEST(OptimiseCommands, OlcRefusalsNameTheReason) {
    OptimiseShell s;
    s.front.expect_box(BoxKind::Warning, "OLC statistics",
                       "No IGC file from an instrument: this needs a download from an instrument that signs its "
                       "own IGC files (Flytec, Flymaster, ...).");
    s.c.execute(kCmdOlcIgcBuffer);

    s.select_track(test::line_track(4, 1000));
    s.front.expect_box(BoxKind::Error, "Initialize OLC statistics", "Number of positions must be 5 or more");
    s.c.execute(kCmdOlcSelected);
}

// The search runs on its worker, the results and the pilot's form follow,
// and the .olc file lands under the chosen name with its IGC file encoded.
TEST(OptimiseCommands, OlcOnSelectedPositionsWritesTheFile) {
    OptimiseShell s;
    s.select_track(test::loop_track(120, 4, 15'000.0, 200.0));
    const std::string path = (s.dir / "flight").string();
    s.front
        .expect_form("OLC statistics", [](Form& f) {
            EXPECT_NE(f.text("result0").find("Free distance: "), std::string::npos);
            f.set_text("firstName", "Anna");
            f.set_text("lastName", "Berg & Co");
            f.set_text("birthDate", "3.7.85");
            f.set_text("gliderType", "Ozone");
            f.set_text("startPlace", "Fiesch");
            f.set_text("flight", "2");
            return true;
        })
        .expect_file([&](FileRequest& r) {
            EXPECT_EQ(r.title, "Save OLC file");
            EXPECT_EQ(r.filters, std::vector<std::string>{"OLC files (*.olc)"});
            // The short IGC name as an .olc file, e.g. 1B0X0002.olc.
            EXPECT_EQ(r.fileName.size(), 8u + 4u) << r.fileName;
            EXPECT_EQ(r.fileName.substr(8), ".olc");
            r.chosen = {path + ".igc"};  // typed with a flight's extension: not written as one
            r.filterIndex = 1;
            return true;
        })
        .expect_box(BoxKind::Information, "Save OLC data", "File written");
    EXPECT_EQ(olc_statistics(s.c, false), 0);
    EXPECT_FALSE(std::filesystem::exists(path + ".igc"));
    const std::string text = test::read_file(path + ".olc");
    EXPECT_EQ(text.rfind("OLCvnolc=Anna&na=Berg%20%26%20Co&geb=03.07.85&", 0), 0u) << text.substr(0, 80);
    EXPECT_NE(text.find("&IGCigcIGC=AXKM"), std::string::npos);
    EXPECT_EQ(text.find_first_of("\r\n "), std::string::npos);
    EXPECT_EQ(s.c.settings.OlcFirstName, "Anna");
    EXPECT_EQ(s.c.settings.OlcBirthDate, "03.07.85");
    EXPECT_NE(s.front.status.find("Best result is "), std::string::npos) << s.front.status;
}

}  // namespace
}  // namespace kestrum
