// SPDX-License-Identifier: GPL-3.0-or-later
// The Garmin simulator against gpsbabel, a Garmin client that owes nothing
// to this program: tracks and waypoints downloaded, waypoints uploaded, and
// every value compared with what the simulated receiver holds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <regex>

#include "sim/garmin_sim.h"
#include "tests/support/paths.h"

namespace kestrum::sim {
namespace {

bool have_gpsbabel() { return std::system("gpsbabel -V >/dev/null 2>&1") == 0; }

// Runs gpsbabel with a time limit; its exit code.
int gpsbabel(const std::string& args) {
    const std::string cmd = "timeout 120 gpsbabel " + args + " >/dev/null 2>&1";
    const int rc = std::system(cmd.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

double degrees(int32_t semicircles) { return semicircles * (180.0 / 2147483648.0); }

std::string iso_time(uint32_t garminSeconds) {
    const time_t t = static_cast<time_t>(garminSeconds) + 631065600;
    tm u{};
    gmtime_r(&t, &u);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &u);
    return buf;
}

struct GpxPoint {
    double lat = 0, lon = 0, ele = NAN;
    std::string time, name, cmt;
};

// The <trkpt> or <wpt> elements of a GPX text (gpsbabel's own layout).
std::vector<GpxPoint> gpx_points(const std::string& text, const std::string& tag) {
    std::vector<GpxPoint> out;
    const std::regex open("<" + tag + " lat=\"([-0-9.]+)\" lon=\"([-0-9.]+)\">");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), open); it != std::sregex_iterator(); ++it) {
        GpxPoint p;
        p.lat = std::stod((*it)[1]);
        p.lon = std::stod((*it)[2]);
        const size_t from = static_cast<size_t>(it->position() + it->length());
        const std::string body = text.substr(from, text.find("</" + tag + ">", from) - from);
        std::smatch m;
        if (std::regex_search(body, m, std::regex("<ele>([-0-9.]+)</ele>"))) p.ele = std::stod(m[1]);
        if (std::regex_search(body, m, std::regex("<time>([^<]+)</time>"))) p.time = m[1];
        if (std::regex_search(body, m, std::regex("<name>([^<]*)</name>"))) p.name = m[1];
        if (std::regex_search(body, m, std::regex("<cmt>([^<]*)</cmt>"))) p.cmt = m[1];
        out.push_back(p);
    }
    return out;
}

class GarminGpsbabel : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have_gpsbabel()) GTEST_SKIP() << "gpsbabel is not installed (scripts/deps.sh)";
        ASSERT_TRUE(h.ok());
    }
    std::shared_ptr<GarminSim> start(GarminSimConfig c) {
        auto receiver = std::make_shared<GarminSim>(std::move(c));
        install_garmin_sim(h, receiver);
        h.start();
        return receiver;
    }
    Harness h;
    test::TempDir dir;
};

TEST_F(GarminGpsbabel, TrackLogsEveryPointEveryProtocol) {
    // gpsbabel takes a few milliseconds a packet: a real flight of a few
    // thousand fixes under A301, a short generated one under A300 and A302.
    std::vector<GarminSimPoint> flight;
    for (const auto& f : test::shared_flights()) {
        auto t = garmin_sim_track_from_igc(test::read_file(f));
        if (t.size() >= 1000 && (flight.empty() || t.size() < flight.size())) flight = std::move(t);
    }
    if (flight.empty()) flight = garmin_sim_generated_track(3000);
    for (uint16_t protocol : {301, 300, 302}) {
        Harness local;
        GarminSimConfig c;
        c.trkProtocol = protocol;
        c.tracks = {protocol == 301 ? flight : garmin_sim_generated_track(300), garmin_sim_generated_track(40)};
        install_garmin_sim(local, std::make_shared<GarminSim>(c));
        local.start();
        const auto out = dir / ("t" + std::to_string(protocol) + ".gpx");
        ASSERT_EQ(gpsbabel("-t -i garmin -f " + local.port_path() + " -o gpx -F " + out.string()), 0) << protocol;
        const auto got = gpx_points(test::read_file(out), "trkpt");
        std::vector<GarminSimPoint> want = c.tracks[0];
        want.insert(want.end(), c.tracks[1].begin(), c.tracks[1].end());
        ASSERT_EQ(got.size(), want.size()) << protocol;
        for (size_t i = 0; i < want.size(); ++i) {
            ASSERT_NEAR(got[i].lat, degrees(want[i].lat), 1e-8) << protocol << " " << i;
            ASSERT_NEAR(got[i].lon, degrees(want[i].lon), 1e-8) << protocol << " " << i;
            ASSERT_EQ(got[i].time, iso_time(want[i].time)) << protocol << " " << i;
            if (protocol != 300) {
                ASSERT_NEAR(got[i].ele, want[i].alt, 0.001) << protocol << " " << i;
            }
        }
        // Two tracks: A301/A302 say so with headers (two <trk>), A300 with
        // the new-track flag (two segments of one <trk>).
        const std::string text = test::read_file(out);
        size_t pieces = 0;
        const std::string mark = protocol == 300 ? "<trkseg>" : "<trk>";
        for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) ++pieces;
        EXPECT_EQ(pieces, 2u) << protocol;
        local.stop();
    }
}

TEST_F(GarminGpsbabel, WaypointsEveryType) {
    for (uint16_t type : {108, 109, 110, 103, 100}) {
        Harness local;
        GarminSimConfig c;
        c.wptType = type;
        c.waypoints = garmin_sim_sample_waypoints();
        for (auto& w : garmin_sim_generated_waypoints(40)) c.waypoints.push_back(w);
        c.tracks = {garmin_sim_generated_track(5)};
        install_garmin_sim(local, std::make_shared<GarminSim>(c));
        local.start();
        const auto out = dir / ("w" + std::to_string(type) + ".gpx");
        ASSERT_EQ(gpsbabel("-w -i garmin -f " + local.port_path() + " -o gpx -F " + out.string()), 0) << type;
        const auto got = gpx_points(test::read_file(out), "wpt");
        ASSERT_EQ(got.size(), c.waypoints.size()) << type;
        for (size_t i = 0; i < got.size(); ++i) {
            const GarminSimWaypoint& w = c.waypoints[i];
            EXPECT_EQ(got[i].name, w.ident) << type;
            EXPECT_EQ(got[i].cmt, w.comment) << type;
            EXPECT_NEAR(got[i].lat, degrees(w.lat), 1e-8) << type;
            EXPECT_NEAR(got[i].lon, degrees(w.lon), 1e-8) << type;
            if (type >= 108) {
                EXPECT_NEAR(got[i].ele, w.alt, 0.001) << type;
            }
        }
    }
}

TEST_F(GarminGpsbabel, WaypointUploadIsKept) {
    GarminSimConfig c;
    c.tracks = {garmin_sim_generated_track(5)};
    auto receiver = start(c);
    const auto in = dir / "up.gpx";
    {
        std::ofstream f(in);
        f << "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\" creator=\"test\" "
             "xmlns=\"http://www.topografix.com/GPX/1/1\">\n";
        for (int i = 0; i < 30; ++i) {
            char line[200];
            std::snprintf(line, sizeof line,
                          "<wpt lat=\"%.9f\" lon=\"%.9f\"><ele>%d</ele><name>UP%d</name><cmt>Uploaded %d</cmt></wpt>\n",
                          46.0 + i * 0.001234567, -7.5 - i * 0.01, 100 + i, i, i);
            f << line;
        }
        f << "</gpx>\n";
    }
    ASSERT_EQ(gpsbabel("-i gpx -f " + in.string() + " -o garmin -F " + h.port_path()), 0);
    const auto kept = receiver->waypoints();
    ASSERT_EQ(kept.size(), 30u);
    for (int i = 0; i < 30; ++i) {
        const GarminSimWaypoint& w = kept[static_cast<size_t>(i)];
        EXPECT_EQ(w.ident, "UP" + std::to_string(i));
        EXPECT_EQ(w.comment, "Uploaded " + std::to_string(i));
        EXPECT_NEAR(degrees(w.lat), 46.0 + i * 0.001234567, 1e-7);
        EXPECT_NEAR(degrees(w.lon), -7.5 - i * 0.01, 1e-7);
        EXPECT_NEAR(w.alt, 100 + i, 0.001);
    }
    // And back out again through gpsbabel.
    const auto out = dir / "back.gpx";
    ASSERT_EQ(gpsbabel("-w -i garmin -f " + h.port_path() + " -o gpx -F " + out.string()), 0);
    EXPECT_EQ(gpx_points(test::read_file(out), "wpt").size(), 30u);
}

}  // namespace
}  // namespace kestrum::sim
