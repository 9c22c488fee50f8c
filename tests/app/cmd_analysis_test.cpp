// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/tracks/cmd_analysis.h"

#include <gtest/gtest.h>

#include <QThread>

#include <climits>
#include <cmath>
#include <filesystem>

#include "app/cmd_register.h"
#include "app/frame/controller.h"
#include "app/frame/scripted_frontend.h"
#include "app/tracks/geo_forms.h"
#include "tests/app/qt_app.h"
#include "tests/support/paths.h"
#include "trackfiles/igc_read.h"

namespace kestrum {
namespace {

struct AnalysisShell {
    ScriptedFrontEnd front;
    Controller c{front};

    AnalysisShell() {
        test::qt_app();
        front.onUnexpected = [](const std::string& what) { ADD_FAILURE() << "unexpected " << what; };
        register_analysis_commands(c);
        c.viewMode = kViewTrackLog;
    }
    ~AnalysisShell() { EXPECT_TRUE(front.done()) << front.pending() << " scripted prompts unused"; }

    void select_track(std::vector<TrackPoint> pts) {
        c.trackLog.points = std::move(pts);
        front.selection.clear();
        for (int i = 0; i < c.trackLog.count(); ++i) front.selection.push_back(i);
    }
};

// Northwards at 10 m/s, one fix every `dt` seconds.
std::vector<TrackPoint> track(int n, uint32_t dt = 1, uint32_t t0 = 1000000000u) {
    std::vector<TrackPoint> pts;
    for (int i = 0; i < n; ++i) {
        TrackPoint p;
        p.time.seconds = t0 + static_cast<uint32_t>(i) * dt;
        p.latitude = degrees_to_semicircles(46.0 + i * 10.0 * dt / 111132.0);
        p.longitude = degrees_to_semicircles(8.0);
        p.gpsHeight = 15000;
        pts.push_back(p);
    }
    return pts;
}

TEST(AnalysisCommands, CalculateDistanceMessagesAndResult) {
    AnalysisShell s;
    s.c.waypoints.items.push_back({degrees_to_semicircles(46.5), degrees_to_semicircles(8), 0, "TP1", "Turnpoint one"});
    s.select_track(track(2, 1000));  // From/To preset: 10 km apart on one meridian
    s.front.expect_form("Calculate distance", [](Form& f) {
            EXPECT_NE(f.text("from_lat").find("N 46"), std::string::npos);
            EXPECT_FALSE(f.text("distance").empty());  // live result of the preset
            return f.set_text("to_lon", "E 8 x");
        })
        .expect_box(BoxKind::Error, "Reading TO longitude", "Bad longitude input");
    s.c.execute(40028);

    s.front.expect_form("Calculate distance", [](Form& f) {
            f.set_number("to_wpt", 1);  // TP1 fills To
            EXPECT_EQ(f.text("to_comment"), "Turnpoint one");
            return f.set_text("from_lat", "");
        })
        .expect_box(BoxKind::Error, "Reading FROM latitude", "Missing input");
    s.c.execute(40028);

    // UTM input; the mode is remembered for the next opening.
    s.front.expect_form("Calculate distance", [](Form& f) {
            f.set_text("from_lat", "N 45 30");  // carried over to the UTM fields
            EXPECT_EQ(f.text("from_north"), "5038983");  // at once, not only when UTM is switched on
            f.set_number("utm", 1);
            EXPECT_EQ(f.text("from_zone"), "32T");
            EXPECT_EQ(f.text("from_north"), "5038983");  // GeoConvert: 32n 421873 5038983
            f.set_text("to_zone", "32 T");
            f.set_text("to_east", "500000");
            f.set_text("to_north", "5200000");
            return true;
        })
        .expect_box(BoxKind::Information, "Calculate distance", "");
    s.front.onUnexpected = [](const std::string&) {};  // the text is checked below
    s.c.execute(40028);
    s.front.onUnexpected = [](const std::string& what) { ADD_FAILURE() << "unexpected " << what; };
    ASSERT_FALSE(s.front.boxes.empty());
    EXPECT_EQ(s.front.boxes.back().text.rfind("Distance (m): ", 0), 0u);
    s.front.expect_form("Calculate distance", [](Form& f) { EXPECT_EQ(f.number("utm"), 1); return false; });
    s.c.execute(40028);
}

TEST(AnalysisCommands, ConvertPosition) {
    ConvertPositionForm f;
    EXPECT_EQ(f.find("note")->text, "NOTE:  Only WGS84 is supported");
    std::string err, cap;
    f.set_text("zone", "32U");
    f.set_text("east", "500000");
    f.set_text("north", "x");
    EXPECT_FALSE(f.accept(err, cap));
    EXPECT_EQ(cap, "Decoding northing string");
    f.set_text("north", "5500000");
    ASSERT_TRUE(f.accept(err, cap));
    EXPECT_EQ(f.text("lon"), "E 009 00 00.00000");
    EXPECT_EQ(f.text("lat").substr(0, 5), "N 49 ");

    f.set_number("direction", 1);
    f.set_text("lat", "N 47 30");
    f.set_text("lon", "E 8 15");
    f.set_text("zone", "");
    ASSERT_TRUE(f.accept(err, cap));
    EXPECT_EQ(f.text("zone"), "32T");
    EXPECT_EQ(f.text("east").size(), 12u);  // "%012.4f"
    f.set_text("zone", "31");
    EXPECT_FALSE(f.accept(err, cap));
    EXPECT_EQ(err, "Bad zone input");

    // Seconds whose fraction rounds up carry into the whole second.
    EXPECT_EQ(format_degrees_long((10 + 59.999999999 / 3600) * kDegreesToRadians, true), "N 10 01 00.00000");
    EXPECT_EQ(format_degrees_long(-0.5 * kDegreesToRadians, false), "W 000 30 00.00000");
}

TEST(AnalysisCommands, RotateTrackRefusalsAndResult) {
    AnalysisShell s;
    s.front.expect_box(BoxKind::Error, "Rotate track log", "No positions loaded");
    s.c.execute(40124);
    s.select_track(track(5, 100));
    s.front.selection = {2};
    s.front.expect_box(BoxKind::YesNo, "Rotate track log", "Only one position selected, continue ?", kBoxNo);
    s.c.execute(40124);
    EXPECT_EQ(s.c.trackLog.count(), 5);

    s.select_track(track(5, 100));
    s.c.trackLog.sourceFlag = kSourceFlagDownload;
    s.front.selection = {1, 2, 3};
    s.front.expect_form("Rotate track log", [](Form& f) { return f.set_text("start_lat", "N 46 x"); })
        .expect_box(BoxKind::Error, "Decode position", "Bad start latitude input");
    s.c.execute(40124);
    const TrackPoint first = s.c.trackLog.points[1], last = s.c.trackLog.points[3];
    s.front.expect_form("Rotate track log", [&](Form& f) {
        f.set_text("start_lat", std::to_string(semicircles_to_degrees(first.latitude)));
        f.set_text("start_lon", std::to_string(semicircles_to_degrees(first.longitude)));
        f.set_text("end_lat", std::to_string(semicircles_to_degrees(last.latitude)));
        f.set_text("end_lon", std::to_string(semicircles_to_degrees(last.longitude)));
        return true;
    });
    s.c.execute(40124);
    ASSERT_EQ(s.c.trackLog.count(), 3);
    EXPECT_NEAR(semicircles_to_degrees(s.c.trackLog.points[0].latitude), 0, 1e-5);
    EXPECT_NEAR(semicircles_to_degrees(s.c.trackLog.points[2].latitude), 0, 1e-5);
    EXPECT_GT(s.c.trackLog.points[2].longitude, 0);
    EXPECT_EQ(s.c.trackLog.sourceFlag, kSourceFlagNone);
    // The positions come back at the next opening.
    s.front.expect_form("Rotate track log", [](Form& f) { EXPECT_EQ(f.text("start_lat").substr(0, 4), "N 46"); return false; });
    s.c.execute(40124);
}

TEST(AnalysisCommands, GapVarioAndDownloadFilters) {
    AnalysisShell s;
    s.front.expect_form("Set Track Gap Time", [](Form& f) { EXPECT_EQ(f.text("minutes"), "20"); return f.set_text("minutes", "abc"); })
        .expect_box(BoxKind::Error, "Set Track Gap Time", "Bad input");
    s.c.execute(40136);
    s.front.expect_form("Set Track Gap Time", [](Form& f) { return f.set_text("minutes", "45"); });
    s.c.execute(40136);
    EXPECT_EQ(s.c.settings.TrackGapTime, 2700u);

    s.front.expect_form("Set vario filter", [](Form& f) { return f.set_text("limit", "8"); });
    s.c.execute(kCmdVarioFilter);
    EXPECT_EQ(s.c.settings.VarioFilter, 8u);
    EXPECT_TRUE(s.front.checked[kCmdVarioFilter]);

    // Download filters: off does nothing; on reports what went.
    auto pts = track(40);
    pts[20].latitude += degrees_to_semicircles(0.3);
    apply_download_filters(s.c, pts);
    EXPECT_EQ(pts.size(), 40u);
    s.c.settings.DownloadFilter = 1;
    s.front.expect_box(BoxKind::Warning, "Analyze track", "1 points removed by filter(s)");
    apply_download_filters(s.c, pts);
    EXPECT_EQ(pts.size(), 39u);
}

TEST(AnalysisCommands, FlightStatisticsSplitsRefusesEarlySaveAndJoins) {
    AnalysisShell s;
    s.front.expect_box(BoxKind::Error, "Flight statistics", "No positions loaded");
    s.c.execute(kCmdSaveLog);

    s.select_track(track(9));
    s.front.expect_box(BoxKind::Warning, "Flight statistics",
                       "Too few positions selected: the statistics need at least 10.\n\nSelect more of the track, "
                       "or none for the whole flight.");
    s.c.execute(kCmdSaveLog);

    // Two parts an hour apart: the later one is listed first; keep the first.
    auto a = track(200), b = track(200, 1, 1000000000u + 3600);
    a.insert(a.end(), b.begin(), b.end());
    s.select_track(a);
    s.front.expect_choice([](ChoiceRequest& r) {
        EXPECT_EQ(r.rows.size(), 2u);
        EXPECT_EQ(r.note, "The track contains several parts.");
        r.chosen = {1};
        return true;
    });
    int saved = 0;
    set_save_logbook([&](Controller&, const FlightStatistics& st, const std::string& d) {
        ++saved;
        EXPECT_EQ(st.count(), 200);
        EXPECT_EQ(d, "Nice thermal");
        EXPECT_NEAR(st.optimisation.path[0].total, 1990, 5);
        return 0;
    });
    s.front.expect_form("Flight statistics", [](Form& f) {
        EXPECT_EQ(f.text("distance"), "2.0 km");
        EXPECT_EQ(f.text("duration"), "0:03:19");
        // Wait for the worker, as a user would before pressing Save.
        EXPECT_EQ(f.text("rule"), statistics_closing_note(800));
        for (int i = 0; i < 12000 && f.text("opt0").empty(); ++i) {
            f.set_text("description", "Nice thermal");
            QThread::msleep(5);
        }
        EXPECT_EQ(f.text("opt0"), "1.99 km");
        EXPECT_FALSE(f.find("halt")->enabled) << "Halt computation after the end";
        return true;
    });
    s.c.execute(kCmdSaveLog);
    EXPECT_EQ(saved, 1);
    EXPECT_EQ(s.c.trackLog.saved, 1u);

    // A long run: Save before the end is refused; leaving stops and joins it.
    auto big = track(4000);
    for (size_t i = 0; i < big.size(); ++i)
        big[i].longitude += degrees_to_semicircles(0.02 * std::sin(static_cast<double>(i) / 300));
    s.select_track(big);
    s.c.settings.LogFilter = 0;
    s.front.expect_form("Flight statistics", [](Form& f) {
             EXPECT_TRUE(f.find("halt")->enabled);
             return true;
         })
        .expect_box(BoxKind::Error, "Save track log", "Statistics not yet finished");
    s.c.execute(kCmdSaveLog);
    EXPECT_EQ(saved, 1);
    set_save_logbook({});
}

// A real flight whose logger wrote invalid (V) fixes with GNSS altitude 0:
// they do not make the minimum height 0 m.
TEST(AnalysisCommands, InvalidFixesAreLeftOutOfTheHeights) {
    const std::filesystem::path file = test::shared_dir() / "flights/trifai-xcontest-189.65.igc";
    if (!std::filesystem::exists(file)) GTEST_SKIP() << file << " is not there";
    IgcParsed parsed;
    ASSERT_GT(igc_parse(test::read_file(file), parsed), 0);
    int invalid = 0;
    int32_t lowestValid = INT32_MAX;
    for (const TrackPoint& p : parsed.points) {
        if (p.flags & kFixInvalid) ++invalid;
        else lowestValid = std::min(lowestValid, p.gpsHeight);
    }
    EXPECT_GT(invalid, 0);
    FlightStatistics st;
    st.points = parsed.points;
    compute_basic_statistics(st);
    EXPECT_EQ(st.minHeight, (lowestValid + 5) / 10);
    EXPECT_GT(st.minHeight, 500);
    // With nothing but invalid fixes there is still a figure, and the
    // fixes at 0 m among the flight's are heights no glider reaches.
    for (TrackPoint& p : st.points) p.flags |= kFixInvalid;
    compute_basic_statistics(st);
    EXPECT_GT(st.minHeight, 500);
    EXPECT_GE(st.impossibleHeights, invalid / 2);
}

}  // namespace
}  // namespace kestrum
