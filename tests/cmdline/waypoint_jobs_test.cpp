// SPDX-License-Identifier: GPL-3.0-or-later
// The waypoint and MapSource jobs run by the real program against the
// Flytec simulator on a pseudo-terminal, as a calling script runs them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "tests/support/paths.h"
#include "tests/support/process.h"
#include "waypoints/mapsource.h"
#include "waypoints/waypoint_files.h"

namespace fs = std::filesystem;
using kestrum::test::built_program;
using kestrum::test::ChildProcess;
using kestrum::test::TempDir;
using namespace kestrum;

namespace {

constexpr int kJobTimeoutMs = 120000;

struct Sim {
    ChildProcess process;
    std::string pty;
    explicit Sim(const char* name = "flytec") : process({built_program("kestrum-sim"), name}) {
        process.read_line(pty, 10000);
    }
};

struct JobRun {
    int code = -1;
    std::string out, err;
};

JobRun run_job(const TempDir& home, std::vector<std::string> args) {
    args.insert(args.begin(), built_program("kestrum"));
    args.push_back("/EXIT");
    args.push_back("/WIN=0");
    ChildProcess p(args, {"XDG_CONFIG_HOME=" + (home / "config").string(), "DISPLAY=", "WAYLAND_DISPLAY=",
                          "QT_QPA_PLATFORM="});
    JobRun r;
    r.code = p.wait(kJobTimeoutMs);
    r.out = p.out();
    r.err = p.err();
    return r;
}

std::vector<Waypoint> read_back(const fs::path& file) {
    WptReadResult r;
    WptReadOptions o;
    EXPECT_GE(read_waypoint_text(kestrum::test::read_file(file), o, r), 0) << r.message;
    return r.waypoints;
}

}  // namespace

TEST(WaypointJobs, UploadThenDownloadThroughTheInstrument) {
    TempDir tmp;
    Sim sim;
    ASSERT_FALSE(sim.pty.empty());
    const fs::path source = tmp / "task.wpt";
    std::ofstream(source, std::ios::binary) << "$FormatGEO\r\n"
                                               "START  N 46 30 00.00  E 008 15 00.00  1500  Take off\r\n"
                                               "GOAL   S 12 01 30.00  W 070 00 00.00   200\r\n";
    JobRun up = run_job(tmp, {"/WR_WPT=" + source.string(), "/GPS=IQCOMPEO", "/COM=" + sim.pty, "/COMPID=1234"});
    ASSERT_EQ(up.code, 0) << up.err;

    const fs::path target = tmp / "back.ozi.wpt";
    JobRun down = run_job(tmp, {"/RD_WPT=" + target.string(), "/GPS=IQCOMPEO", "/COM=" + sim.pty});
    ASSERT_EQ(down.code, 0) << down.err;
    EXPECT_NE(down.out.find(target.string()), std::string::npos);  // the script learns where it went
    const std::vector<Waypoint> got = read_back(target);
    auto find = [&](const char* comment) {
        return std::find_if(got.begin(), got.end(), [&](const Waypoint& w) { return w.comment == comment; });
    };
    // The instrument keeps one name: the comment, or the ID where there is none.
    const auto start = find("TAKE OFF"), goal = find("GOAL"), comp = find("COMPID 1234");
    ASSERT_NE(start, got.end());
    ASSERT_NE(goal, got.end());
    ASSERT_NE(comp, got.end());
    EXPECT_NEAR(semicircles_to_degrees(start->latitude), 46.5, 1e-4);
    EXPECT_EQ(start->height, 1500);
    EXPECT_NEAR(semicircles_to_degrees(goal->latitude), -12.025, 1e-4);
    EXPECT_NEAR(semicircles_to_degrees(goal->longitude), -70.0, 1e-4);
    // The pilot-ID waypoint: 1234 as 0 deg 0' 1" east, 2 deg 3' 4" north.
    EXPECT_NEAR(semicircles_to_degrees(comp->latitude), 2 + 3 / 60.0 + 4 / 3600.0, 1e-4);
    EXPECT_NEAR(semicircles_to_degrees(comp->longitude), 1 / 3600.0, 1e-4);

    // /RD_GEO_WPT writes the geographical format, whatever the name ends in.
    const fs::path geo = tmp / "back.wpt";
    JobRun g = run_job(tmp, {"/RD_GEO_WPT=" + geo.string(), "/GPS=IQCOMPEO", "/COM=" + sim.pty});
    ASSERT_EQ(g.code, 0) << g.err;
    EXPECT_EQ(kestrum::test::read_file(geo).rfind("$FormatGEO", 0), 0u);
    EXPECT_EQ(read_back(geo).size(), got.size());
}

TEST(WaypointJobs, GarminKeepsIdsPositionsAndComments) {
    TempDir tmp;
    Sim sim("garmin");
    ASSERT_FALSE(sim.pty.empty());
    const fs::path source = tmp / "task.cup";
    std::ofstream(source, std::ios::binary) << "name,code,country,lat,lon,elev,style\r\n"
                                               "\"Take off\",START,,4630.000N,00815.000E,1500.0m,1\r\n"
                                               "\"Goal field\",GOAL,,1201.500S,07000.000W,200.0m,2\r\n";
    JobRun up = run_job(tmp, {"/WR_WPT=" + source.string(), "/GPS=GARMIN", "/COM=" + sim.pty, "/CIVLID=42"});
    ASSERT_EQ(up.code, 0) << up.err;
    const fs::path target = tmp / "back.gpx";
    JobRun down = run_job(tmp, {"/RD_WPT=" + target.string(), "/GPS=GARMIN", "/COM=" + sim.pty});
    ASSERT_EQ(down.code, 0) << down.err;
    const std::vector<Waypoint> got = read_back(target);
    auto find = [&](const char* id) {
        return std::find_if(got.begin(), got.end(), [&](const Waypoint& w) { return w.id == id; });
    };
    const auto start = find("START"), goal = find("GOAL"), civl = find("CIVLID");
    ASSERT_NE(start, got.end());
    ASSERT_NE(goal, got.end());
    ASSERT_NE(civl, got.end());
    EXPECT_EQ(start->comment, "TAKE OFF");  // the receiver keeps upper case
    EXPECT_EQ(start->height, 1500);
    EXPECT_NEAR(semicircles_to_degrees(goal->latitude), -12.025, 1e-5);
    EXPECT_NEAR(semicircles_to_degrees(civl->latitude), 4 / 60.0 + 2 / 3600.0, 1e-4);  // 42: 0 deg 4' 2"
}

TEST(WaypointJobs, RefusalsEndWithExitCodeOneAndKeepFiles) {
    TempDir tmp;
    Sim sim;
    ASSERT_FALSE(sim.pty.empty());
    // A name that chooses no format is refused before the instrument is asked.
    JobRun r = run_job(tmp, {"/RD_WPT=" + (tmp / "x.txt").string(), "/GPS=IQCOMPEO", "/COM=" + sim.pty});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("Unsupported waypoint file name"), std::string::npos) << r.err;
    // An existing file is not replaced without /OVERWRITE.
    const fs::path existing = tmp / "keep.cup";
    std::ofstream(existing) << "mine";
    r = run_job(tmp, {"/RD_WPT=" + existing.string(), "/GPS=IQCOMPEO", "/COM=" + sim.pty});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(kestrum::test::read_file(existing), "mine");
    EXPECT_NE(r.err.find("/OVERWRITE"), std::string::npos) << r.err;
    r = run_job(tmp, {"/RD_WPT=" + existing.string(), "/GPS=IQCOMPEO", "/COM=" + sim.pty, "/OVERWRITE"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(kestrum::test::read_file(existing).substr(0, 5), "name,");
    // A waypoint file with a bad line: its line is named, nothing is sent.
    const fs::path bad = tmp / "bad.wpt";
    std::ofstream(bad) << "$FormatGEO\r\nA N 46 30 00.00 E 008 15 00.00 10 ok\r\nB N 95 00 00.00 E 1 0 0.0 0 x\r\n";
    r = run_job(tmp, {"/WR_WPT=" + bad.string(), "/GPS=IQCOMPEO", "/COM=" + sim.pty});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("Bad line 3"), std::string::npos) << r.err;
}

TEST(WaypointJobs, MapSourceLogNamedAfterTheFirstFix) {
    TempDir tmp;
    Sim sim;
    ASSERT_FALSE(sim.pty.empty());
    JobRun r = run_job(tmp, {"/MPS_LOG=" + (tmp / "$date-$time.mps").string(), "/GPS=IQCOMPEO", "/COM=" + sim.pty,
                          "/TRACK=0"});
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(tmp.path()))
        if (e.path().extension() == ".mps") files.push_back(e.path());
    ASSERT_EQ(files.size(), 1u);
    const std::string name = files[0].filename().string();
    EXPECT_EQ(name.size(), std::string("YYYYMMDD-hhmmss.mps").size()) << name;
    EXPECT_NE(r.out.find(files[0].string()), std::string::npos);
    std::vector<TrackPoint> pts;
    std::string msg;
    ASSERT_GT(read_mapsource_track(kestrum::test::read_file(files[0]), pts, msg), 100) << msg;
    const CalendarTime t = garmin_time_to_calendar(pts.front().time);
    char expected[64];
    std::snprintf(expected, sizeof expected, "%d%02d%02d-%02d%02d%02d.mps", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    EXPECT_EQ(name, expected);
}
