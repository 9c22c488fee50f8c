// SPDX-License-Identifier: GPL-3.0-or-later
// A competition download station's day, as a calling script runs it: the
// real program with COMP_LOG, one instrument after another from the Flytec
// simulator, each saved under its pilot's competition name from the pilot
// list, signed, and never over an earlier file.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "tests/support/paths.h"
#include "tests/support/process.h"
#include "trackfiles/igc_read.h"
#include "waypoints/waypoint_files.h"

namespace fs = std::filesystem;
using kestrum::test::built_program;
using kestrum::test::ChildProcess;
using kestrum::test::TempDir;

namespace {

constexpr int kJobTimeoutMs = 120000;

std::string read_all(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

int run_kestrum(const TempDir& home, std::vector<std::string> args, std::string* out, std::string* err) {
    args.insert(args.begin(), built_program("kestrum"));
    ChildProcess p(args, {"XDG_CONFIG_HOME=" + (home / "config").string(), "DISPLAY=", "WAYLAND_DISPLAY=",
                          "QT_QPA_PLATFORM="});
    const int code = p.wait(kJobTimeoutMs);
    if (out) *out = p.out();
    if (err) *err = p.err();
    return code;
}

std::string stamp(std::time_t t) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
    return buf;
}

struct Pilot {
    std::string name;
    int comp, civl;  // -1 = none
};

}  // namespace

TEST(StationDay, TenInstrumentsInARowEachUnderItsPilotsName) {
    TempDir tmp;
    ChildProcess sim({built_program("kestrum-sim"), "flytec"});
    std::string pty;
    ASSERT_TRUE(sim.read_line(pty, 10000));

    std::vector<Pilot> pilots;
    for (int i = 1; i <= 10; ++i) pilots.push_back({"Pilot " + std::to_string(i), 100 + i, i == 6 ? -1 : 5000 + i});
    {
        std::ofstream list(tmp / "pilots.csv", std::ios::binary);
        list << "Name,CompId,CivlId\r\n";
        for (const Pilot& p : pilots)
            list << p.name << "," << p.comp << "," << (p.civl >= 0 ? std::to_string(p.civl) : "") << "\r\n";
    }
    const fs::path out = tmp / "station";
    fs::create_directory(out);

    // Pilot 3 already has files for every second of the next few minutes
    // (an earlier download of the same instrument): none may be replaced.
    const Pilot& again = pilots[2];
    std::map<fs::path, std::string> earlier;
    const std::time_t now = std::time(nullptr);
    for (std::time_t t = now - 2; t < now + 150; ++t) {
        const fs::path p = out / (again.name + "." + stamp(t) + "." + std::to_string(again.civl) + "." +
                                  std::to_string(again.comp) + ".igc");
        const std::string text = "EARLIER FLIGHT " + std::to_string(t) + "\r\n";
        std::ofstream(p, std::ios::binary) << text;
        earlier[p] = text;
    }

    const std::regex nameForm(R"(^(.+)\.(\d{8}-\d{6})\.(\d+|\[CIVLID\])\.(\d+)\.igc$)");
    std::set<fs::path> seen;
    for (const auto& [p, text] : earlier) seen.insert(p);
    for (size_t i = 0; i < pilots.size(); ++i) {
        const Pilot& p = pilots[i];
        // The station picks the pilot by start number, one by CIVL ID.
        const std::string pick = i == 4 ? "/CIVLID=" + std::to_string(p.civl) : "/COMPID=" + std::to_string(p.comp);
        // The last one also as KML, beside its IGC file.
        const bool kml = i == pilots.size() - 1;
        std::string so, se;
        const int code = run_kestrum(tmp,
                                     {kml ? "/COMP_LOG=KML" : "/COMP_LOG=IGC", "/GPS=IQCOMPEO", "/COM=" + pty, "/COMP_FS=" + (tmp / "pilots.csv").string(),
                                      pick, "/COMP_DIR=" + out.string(), "/TRACK=0", "/EXIT", "/WIN=0"},
                                     &so, &se);
        ASSERT_EQ(code, 0) << p.name << "\n" << so << se;
        EXPECT_NE(so.find("Pilot [" + std::to_string(p.comp) + "] " + p.name), std::string::npos) << so;

        std::vector<fs::path> fresh;
        for (const auto& e : fs::directory_iterator(out))
            if (!seen.count(e.path()) && e.path().extension() == ".igc") fresh.push_back(e.path());
        ASSERT_EQ(fresh.size(), 1u) << p.name << "\n" << so << se;
        seen.insert(fresh[0]);
        std::smatch m;
        const std::string file = fresh[0].filename().string();
        ASSERT_TRUE(std::regex_match(file, m, nameForm)) << file;
        EXPECT_EQ(m[1].str(), p.name);
        EXPECT_EQ(m[3].str(), p.civl >= 0 ? std::to_string(p.civl) : "[CIVLID]");
        EXPECT_EQ(m[4].str(), std::to_string(p.comp));
        EXPECT_NE(so.find("File \"" + fresh[0].string() + "\" written"), std::string::npos) << so;

        const std::string igc = read_all(fresh[0]);
        EXPECT_EQ(kestrum::igc_verify(igc), kestrum::IgcVerifyResult::Passed) << file;
        EXPECT_NE(igc.find("HFPLTPILOT: " + p.name + "\r\n"), std::string::npos);
        EXPECT_NE(igc.find("HFCIDCOMPETITIONID: " + std::to_string(p.comp) + "\r\n"), std::string::npos);
        if (kml) {
            fs::path k = fresh[0];
            k.replace_extension(".kml");
            const std::string text = read_all(k);
            EXPECT_NE(text.find("comp_pilot_id=\"" + std::to_string(p.comp) + "\""), std::string::npos) << k;
            EXPECT_NE(text.find("Tracklog from Kestrum competition mode"), std::string::npos);
            seen.insert(k);
        }
        if (&p == &again) {
            EXPECT_GT(m[2].str(), stamp(now + 147)) << "the name moved past the earlier files";
            EXPECT_NE(so.find("already exists, kept"), std::string::npos) << so;
        }
    }
    for (const auto& [p, text] : earlier) EXPECT_EQ(read_all(p), text) << p;
    EXPECT_EQ(seen.size(), earlier.size() + 11);  // ten IGC files and one KML file
}

// The other two jobs of the station's scripts: USERNAME refuses what a
// Flymaster cannot take, WPTSRC converts a waypoint file and ends.
TEST(StationDay, WaypointConversionJob) {
    TempDir tmp;
    const fs::path src = tmp / "in.wpt";
    {
        std::vector<kestrum::Waypoint> w(2);
        w[0].id = "LAUNCH";
        w[0].comment = "Take-off";
        w[0].latitude = 550000000;
        w[0].longitude = 40000000;
        w[0].height = 1200;
        w[1].id = "GOAL";
        w[1].comment = "Landing";
        w[1].latitude = 551000000;
        w[1].longitude = 41000000;
        std::ofstream(tmp / "in.gpx", std::ios::binary)
            << kestrum::write_gpx_waypoints(w, kestrum::CalendarTime{2024, 7, 5, 5, 12, 0, 0, 0});
    }
    std::string so, se;
    const fs::path dst = tmp / "out.ozi.wpt";
    EXPECT_EQ(run_kestrum(tmp, {"/WPTSRC=" + (tmp / "in.gpx").string(), "/WPTDEST=" + dst.string(), "/WIN=0"}, &so, &se),
              0)
        << se;
    const std::string text = read_all(dst);
    EXPECT_NE(text.find("LAUNCH"), std::string::npos) << text;
    EXPECT_NE(text.find("GOAL"), std::string::npos) << text;

    // A missing source: exit code 1 and the message says so.
    EXPECT_EQ(run_kestrum(tmp, {"/WPTSRC=" + (tmp / "none.gpx").string(), "/WPTDEST=" + dst.string(), "/WIN=0"}, &so, &se),
              1);
    EXPECT_NE(se.find("Waypoint file conversion failed"), std::string::npos) << se;
    EXPECT_EQ(read_all(dst), text);  // the earlier result stays

    EXPECT_EQ(run_kestrum(tmp, {"/USERNAME=Jo", "/GPS=IQCOMPEO", "/WIN=0"}, &so, &se), 1);
    EXPECT_NE(se.find("Unsupported GPS for username upload"), std::string::npos) << se;

    // USERNAME writes the name and IDs into a Flymaster (its simulator).
    ChildProcess sim({built_program("kestrum-sim"), "flymaster"});
    std::string pty;
    ASSERT_TRUE(sim.read_line(pty, 10000));
    EXPECT_EQ(run_kestrum(tmp, {"/USERNAME=Jo Doe", "/GPS=FLYMASTER", "/COM=" + pty, "/COMPID=12", "/CIVLID=345",
                                "/EXIT", "/WIN=0"},
                          &so, &se),
              0)
        << se;
}
