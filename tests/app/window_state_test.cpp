// SPDX-License-Identifier: GPL-3.0-or-later
// What the main window remembers, and the sorted list over the collections,
// without a display.
#include "app/frame/window_state.h"

#include <gtest/gtest.h>

#include "app/frame/controller.h"
#include "app/frame/list_model.h"
#include "app/frame/scripted_frontend.h"
#include "tests/app/qt_app.h"
#include "tests/support/paths.h"

namespace kestrum {
namespace {

TEST(WindowState, GeometryTextRoundTripsAndRejectsBrokenValues) {
    const WindowGeometry g{{-40, 25, 1240, 700}, true};
    EXPECT_EQ(format_geometry(g), "-40,25,1240,700,max");
    EXPECT_EQ(parse_geometry(format_geometry(g)), g);
    EXPECT_EQ(parse_geometry("10,20,800,600"), (WindowGeometry{{10, 20, 800, 600}, false}));
    for (const char* bad : {"", "1,2,3", "1,2,800,600,", "a,b,c,d", "0,0,50,600", "0,0,800,600,maxx", "1,2,3,4,5"})
        EXPECT_FALSE(parse_geometry(bad).has_value()) << bad;
}

TEST(WindowState, StoredGeometryIsBroughtBackOntoTheScreen) {
    const Rect laptop{0, 0, 1366, 740};  // 1366 x 768 without its panel
    struct Case { Rect stored; Rect expected; };
    const Case cases[] = {
        {{100, 50, 1000, 600}, {100, 50, 1000, 600}},   // fits: unchanged
        {{2000, 100, 1000, 600}, {366, 100, 1000, 600}},  // was on a second monitor
        {{-300, -20, 800, 600}, {0, 0, 800, 600}},
        {{0, 0, 1920, 1080}, {0, 0, 1366, 740}},        // larger than this screen
    };
    for (const Case& c : cases) EXPECT_EQ(fit_geometry({c.stored, false}, laptop).frame, c.expected);
    // The first run: the wanted size, centred, never beyond the screen.
    EXPECT_EQ(first_geometry(1000, 600, laptop).frame, (Rect{183, 70, 1000, 600}));
    EXPECT_EQ(first_geometry(1500, 900, laptop).frame, (Rect{0, 0, 1366, 740}));
}

TEST(WindowState, GeometryWidthsAndRecentFilesComeBackNextRun) {
    test::qt_app();
    test::TempDir dir;
    const SettingsPaths paths{dir / "kestrum.ini", std::nullopt};
    std::vector<std::string> recent;
    for (int i = 0; i < 10; ++i) recent = add_recent(recent, "/f/" + std::to_string(i) + ".igc");
    recent = add_recent(recent, "/f/5.igc");  // again: moves to the top, once
    ASSERT_EQ(recent.size(), kRecentMax);
    EXPECT_EQ(recent[0], "/f/5.igc");
    EXPECT_EQ(recent[1], "/f/9.igc");
    EXPECT_EQ(std::count(recent.begin(), recent.end(), "/f/5.igc"), 1);
    {
        ScriptedFrontEnd front;
        Controller c(front);
        SettingsStore store(paths, "/docs");
        c.initialise(&store);
        c.hooks.beforeSave.push_back([&](Controller& c) {
            c.set_extra(kGeometryKey, format_geometry({{12, 34, 1100, 650}, false}));
            c.set_extra(column_widths_key(kViewTrackLog, false), format_widths({90, 80, 120}));
            save_recent(c, recent);
        });
        c.shutdown();
    }
    ScriptedFrontEnd front;
    Controller c(front);
    SettingsStore store(paths, "/docs");
    c.initialise(&store);
    EXPECT_EQ(parse_geometry(c.extra(kGeometryKey)), (WindowGeometry{{12, 34, 1100, 650}, false}));
    EXPECT_EQ(parse_widths(c.extra("ColumnWidths1")), (std::vector<int>{90, 80, 120}));
    EXPECT_EQ(load_recent(c), recent);
    EXPECT_EQ(dialog_size_key("IGC File Format"), "DialogSize.IGC_File_Format");
    EXPECT_TRUE(parse_widths("90,,3").empty());
    EXPECT_TRUE(parse_widths("90,-3").empty());
    c.commandRecord.emplace();
    c.commandRecord->job = kJobIgcLog;  // nothing saved
    c.shutdown();
}

TEST(ListSort, SortsTheViewNotTheCollectionAndSelectionsMapBack) {
    test::qt_app();
    ScriptedFrontEnd front;
    Controller c(front);
    c.viewMode = kViewTrackLog;
    // Heights 300, 100, 200 m at three times; the middle one northernmost.
    const int32_t heights[] = {3000, 1000, 2000}, lats[] = {100, 900, -500};
    for (int i = 0; i < 3; ++i) {
        TrackPoint p;
        p.time.seconds = 1078228800 + static_cast<uint32_t>(i) * 10;
        p.gpsHeight = heights[i];
        p.latitude = lats[i];
        c.trackLog.points.push_back(p);
    }
    ListModel model(c);
    ListSortProxy proxy(&model);
    const auto column = [&](int col) {
        std::vector<int> rows;
        for (int r = 0; r < proxy.rowCount(); ++r) rows.push_back(proxy.mapToSource(proxy.index(r, col)).row());
        return rows;
    };
    proxy.sort(4, Qt::AscendingOrder);  // H (GPS), by value
    EXPECT_EQ(column(4), (std::vector<int>{1, 2, 0}));
    proxy.sort(2, Qt::DescendingOrder);  // latitude, by angle (N before S)
    EXPECT_EQ(column(2), (std::vector<int>{1, 0, 2}));
    // Commands get the collection's rows in its own order.
    EXPECT_EQ(proxy.source_rows({proxy.index(0, 0), proxy.index(2, 3), proxy.index(1, 1)}),
              (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(proxy.source_rows({proxy.index(0, 0), proxy.index(0, 5)}), (std::vector<int>{1}));
    EXPECT_EQ(c.trackLog.points[0].gpsHeight, 3000);  // the collection did not move
    proxy.unsort();
    EXPECT_EQ(column(0), (std::vector<int>{0, 1, 2}));
    // Width samples: the heading, then cells spread over the list.
    const QStringList samples = model.width_samples(4, 2);
    EXPECT_EQ(samples, (QStringList{"GPS height (m)", "300", "200"}));
}

}  // namespace
}  // namespace kestrum
