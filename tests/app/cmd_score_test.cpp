// SPDX-License-Identifier: GPL-3.0-or-later
// "League scores" as a user meets it: every league's best score of a real
// flight opened with Open log, with the figures igc-xc-score gives the same
// flight under the same rule sets (scripted front end).
#include "app/tracks/cmd_score.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "app/frame/controller.h"
#include "app/frame/scripted_frontend.h"
#include "app/tracks/cmd_tracks.h"
#include "tests/app/qt_app.h"
#include "tests/support/paths.h"

namespace kestrum {
namespace {

namespace fs = std::filesystem;

struct ScoreShell {
    ScriptedFrontEnd front;
    Controller c{front};
    ScoreShell() {
        test::qt_app();
        front.onUnexpected = [](const std::string& what) { ADD_FAILURE() << "unexpected " << what; };
        register_track_file_commands(c);
        register_score_commands(c);
    }
    ~ScoreShell() { EXPECT_TRUE(front.done()) << front.pending() << " scripted prompts unused"; }
};

// Open log of a real flight: the status gives the count, then the score in
// the league of the League setting (XContest by default, and for a name no
// league has), each the figure the dialog gives for that league.
TEST(LeagueScores, StatusAfterOpenLogShowsTheChosenLeaguesScore) {
    if (test::shared_dir().empty()) GTEST_SKIP() << "no shared flights folder";
    ScoreShell s;
    const fs::path flight = test::shared_dir() / "flights" / "marcourt.igc";
    const struct {
        const char* setting;
        const char* status;
    } cases[] = {
        {"", "221 positions read   XContest: Free Flight 0.83 km x 1.0 = 0.83 points"},
        {"ffvl", "221 positions read   FFVL: Triangle plat 1.30 km x 1.2 = 1.56 points"},
        {"FAI-OAR", "221 positions read   FAI-OAR: Out-and-Return Distance 0.6 km x 1.0 = 0.6 points"},
        {"XCLeague", "221 positions read   XCLeague: no scoring route"},
        {"Nonsense League", "221 positions read   XContest: Free Flight 0.83 km x 1.0 = 0.83 points"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.setting);
        s.c.settings.League = k.setting;
        s.front.expect_file([=](FileRequest& r) {
            r.chosen = {flight.string()};
            r.filterIndex = 1;
            return true;
        });
        // The track log of the previous case is replaced.
        if (!s.c.trackLog.empty()) s.front.expect_form("New Track Log", [](Form& f) { return f.set_number("action", 0); });
        s.c.execute(kCmdOpenLog);
        ASSERT_EQ(s.c.trackLog.count(), 221);
        EXPECT_EQ(s.front.status, k.status);
    }
}

TEST(LeagueScores, DialogListsEveryLeaguesBestScore) {
    if (test::shared_dir().empty()) GTEST_SKIP() << "no shared flights folder";
    ScoreShell s;
    const fs::path flight = test::shared_dir() / "flights" / "marcourt.igc";
    s.front.expect_file([=](FileRequest& r) {
        r.chosen = {flight.string()};
        r.filterIndex = 1;
        return true;
    });
    s.c.execute(kCmdOpenLog);
    ASSERT_EQ(s.c.trackLog.count(), 221);
    s.front.expect_form("League scores", [](Form& f) {
        const struct { const char* key; const char* text; } rows[] = {
            {"score.FFVL", "FFVL: Triangle plat 1.30 km x 1.2 = 1.56 points; turnpoints "},
            {"score.XContest", "XContest: Free Flight 0.83 km x 1.0 = 0.83 points; turnpoints "},
            {"score.FAI", "FAI: Free Triangle 1.3 km x 1.2 = 1.6 points; turnpoints "},
            {"score.FAI-OAR", "FAI-OAR: Out-and-Return Distance 0.6 km x 1.0 = 0.6 points; turnpoints 10:34:24, ~"},
            {"score.XCLeague", "XCLeague: no scoring route"},
        };
        for (const auto& r : rows) EXPECT_EQ(f.text(r.key).rfind(r.text, 0), 0u) << f.text(r.key);
        for (const League& l : leagues()) EXPECT_NE(f.find(std::string("score.") + l.name), nullptr) << l.name;
        // The choice starts at the status line's league; FFVL is chosen.
        const FormField* choice = f.find("league");
        EXPECT_EQ(choice->choices.at(size_t(choice->number)), "XContest");
        const auto ffvl = std::find(choice->choices.begin(), choice->choices.end(), "FFVL");
        EXPECT_TRUE(f.set_number("league", ffvl - choice->choices.begin()));
        return true;
    });
    s.c.execute(kCmdLeagueScores);
    EXPECT_EQ(s.c.settings.League, "FFVL");

    // Its route on the track plot: a triangle back to its first turnpoint,
    // each turnpoint the plotted fix of the time the dialog gives.
    s.front.expect_form("League scores", [&](Form& f) {
        const std::string text = f.text("score.FFVL");
        EXPECT_EQ(f.find("league")->choices.at(size_t(f.number("league"))), "FFVL");
        f.set_number("route", 1);
        EXPECT_EQ(s.front.plots.size(), 1u);
        if (s.front.plots.size() != 1) return false;
        const PlotData& d = s.front.plots[0];
        EXPECT_EQ(d.kind, PlotKind::Track);
        EXPECT_EQ(d.x.size(), 221u);
        if (d.routes.size() != 1) return false;
        const PlotRoute& r = d.routes[0];
        EXPECT_EQ(r.label, "FFVL: Triangle plat 1.30 km x 1.2 = 1.56 points");
        EXPECT_EQ(r.labels, (std::vector<std::string>{"TP1", "TP2", "TP3", "TP1"}));
        const std::string times = text.substr(text.find("turnpoints ") + 11);  // "hh:mm:ss, hh:mm:ss, hh:mm:ss"
        for (size_t t = 0; t < 4 && r.x.size() == 4; ++t) {
            const std::string hms = times.substr(t % 3 * 10, 8);
            size_t at = 0;
            while (at < s.c.trackLog.points.size() &&
                   s.c.trackLog.points[at].time.seconds % 86400 !=
                       uint32_t(std::stoi(hms.substr(0, 2)) * 3600 + std::stoi(hms.substr(3, 2)) * 60 + std::stoi(hms.substr(6, 2))))
                ++at;
            EXPECT_LT(at, d.x.size()) << hms;
            if (at == d.x.size()) break;
            EXPECT_NEAR(r.x[t], d.x[at], 0.001) << hms;
            EXPECT_NEAR(r.y[t], d.y[at], 0.001) << hms;
        }
        // A league without a route says so and draws nothing.
        const auto xcl = std::find(f.find("league")->choices.begin(), f.find("league")->choices.end(), "XCLeague");
        f.set_number("league", xcl - f.find("league")->choices.begin());
        s.front.expect_box(BoxKind::Warning, "League scores", "XCLeague: no scoring route: no route to draw");
        f.set_number("route", 2);
        EXPECT_EQ(s.front.plots.size(), 1u);
        return false;  // Cancel keeps the setting
    });
    s.c.execute(kCmdLeagueScores);
    EXPECT_EQ(s.c.settings.League, "FFVL");

    // Nothing to score: told so, no dialog.
    ScoreShell empty;
    empty.front.expect_box(BoxKind::Error, "League scores", "No track log to score: download or open one first");
    empty.c.execute(kCmdLeagueScores);
}

}  // namespace
}  // namespace kestrum
