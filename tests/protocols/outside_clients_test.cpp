// SPDX-License-Identifier: GPL-3.0-or-later
// The simulators against download programs that owe nothing to this one:
// gipsy's gpstest (BSD licence, in ../shared/outside-clients/gipsy, built
// here from that folder at test time) and mtkbabel (Debian package). Each
// downloads a real flight from ../shared/flights and must get every fix; a
// simulator an outside client cannot download from does not play the real
// instrument yet.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "sim/flymaster_sim.h"
#include "sim/flytec_sim.h"
#include "sim/harness.h"
#include "sim/igc_fixes.h"
#include "sim/iqbasic_sim.h"
#include "sim/mlr_sim.h"
#include "sim/mtk_sim.h"
#include "sim/xctrainer_sim.h"
#include "tests/support/paths.h"
#include "tests/support/process.h"

namespace kestrum {
namespace {

namespace fs = std::filesystem;

// gipsy's gpstest, built once into the build folder from the shared copy
// (in a scratch folder, then moved into place, so parallel tests never see
// half a program). Empty when the sources or the tools are missing.
std::string gipsy_gpstest() {
    const fs::path src = test::shared_dir() / "outside-clients" / "gipsy";
    const fs::path target = fs::path(test::built_program("outside-gipsy-gpstest"));
    if (fs::exists(target)) return target.string();
    if (test::shared_dir().empty() || !fs::exists(src / "Makefile")) return {};
    if (std::system("command -v make >/dev/null && command -v ragel >/dev/null") != 0) return {};
    test::TempDir tmp;
    fs::copy(src, tmp / "gipsy", fs::copy_options::recursive);
    const std::string cmd = "make -s -C '" + (tmp / "gipsy").string() + "' gpstest >'" + (tmp / "make.log").string() +
                            "' 2>&1";
    if (std::system(cmd.c_str()) != 0) {
        ADD_FAILURE() << "gipsy gpstest does not build:\n" << test::read_file(tmp / "make.log");
        return {};
    }
    const fs::path staged = target.string() + "." + std::to_string(::getpid());
    fs::copy_file(tmp / "gipsy" / "gpstest", staged, fs::copy_options::overwrite_existing);
    fs::rename(staged, target);
    return target.string();
}

struct GipsyRun {
    int exitCode = -1;
    std::string name;                          // after "GPS type: "
    std::vector<std::array<double, 2>> points;  // lat, lon of the point lines
    std::string err;
};

// Runs gpstest against `port` as instrument type `type`; `during` runs while
// it does (the pilot's button on instruments that send on their own).
GipsyRun run_gipsy(const std::string& program, const std::string& port, int type,
                   const std::function<void()>& during = {}) {
    test::ChildProcess p({program}, {"GPSDEV=" + port, "GPSTYPE=" + std::to_string(type)});
    EXPECT_TRUE(p.started());
    if (during) during();
    GipsyRun r;
    r.exitCode = p.wait(180000);
    r.err = p.err();
    // Point lines are "lat lon new_track time"; the debug dump of wire bytes
    // (the Makefile builds with -DDEBUG) is left aside.
    const std::regex point(R"(^(-?[0-9.e+-]+) (-?[0-9.e+-]+) ([01]) ([0-9]+)$)");
    std::istringstream in(p.out());
    std::string line;
    while (std::getline(in, line)) {
        std::smatch m;
        if (line.rfind("GPS type: ", 0) == 0) r.name = line.substr(10, line.find(", unitid") - 10);
        else if (std::regex_match(line, m, point)) r.points.push_back({std::stod(m[1]), std::stod(m[2])});
    }
    return r;
}

std::vector<sim::SimFix> flight_fixes() {
    if (test::shared_dir().empty()) return {};
    return sim::igc_sim_fixes(test::read_file(test::shared_dir() / "flights" / "d3p.igc"));
}

// gpstest prints six significant digits: half a unit of the last one, and
// the format's own resolution.
double printed(double v, double resolution) {
    return 0.5 * std::pow(10.0, std::floor(std::log10(std::max(std::fabs(v), 1e-9))) - 5) + resolution + 1e-9;
}

void expect_every_fix(const GipsyRun& r, const std::vector<sim::SimFix>& fixes, const char* what) {
    ASSERT_EQ(r.points.size(), fixes.size()) << what << "\n" << r.err;
    for (size_t i = 0; i < fixes.size(); ++i) {
        const double lat = fixes[i].latMm / 60000.0, lon = fixes[i].lonMm / 60000.0;
        ASSERT_NEAR(r.points[i][0], lat, printed(lat, 1e-7)) << what << " " << i;
        ASSERT_NEAR(r.points[i][1], lon, printed(lon, 1e-7)) << what << " " << i;
    }
}

// Flymaster, both generations: identification ($PFMSNP), the list and the
// block stream. The F1 as its document has it is left out: its 61-byte
// flight information block is refused by gpstest, which demands the 63
// bytes of later firmware ("Data structure size doesn't match").
TEST(OutsideClients, GipsyDownloadsFlymasterBothGenerations) {
    const auto fixes = flight_fixes();
    if (fixes.empty()) GTEST_SKIP() << "shared flights folder absent";
    const std::string gpstest = gipsy_gpstest();
    if (gpstest.empty()) GTEST_SKIP() << "gipsy sources or make/ragel absent";
    for (const char* model : {"B1NAV", "GpsSD"}) {
        sim::Harness h;
        ASSERT_TRUE(h.ok());
        sim::FlymasterSimConfig c;
        c.model = model;
        c.newGeneration = std::string(model) != "B1NAV";
        c.version = c.newGeneration ? "1.06j" : "1.21k";
        c.flights = {fixes};
        sim::install_flymaster_sim(h, std::make_shared<sim::FlymasterSim>(c));
        h.start();
        const GipsyRun r = run_gipsy(gpstest, h.port_path(), 4);
        EXPECT_EQ(r.exitCode, 0) << model << "\n" << r.err;
        EXPECT_EQ(r.name, model);
        expect_every_fix(r, fixes, model);
    }
}

TEST(OutsideClients, GipsyDownloadsMlr) {
    const auto fixes = flight_fixes();
    if (fixes.empty()) GTEST_SKIP() << "shared flights folder absent";
    const std::string gpstest = gipsy_gpstest();
    if (gpstest.empty()) GTEST_SKIP() << "gipsy sources or make/ragel absent";
    sim::Harness h;
    ASSERT_TRUE(h.ok());
    sim::MlrSimConfig c;
    c.track = fixes;
    c.startDelayMs = 200;
    sim::install_mlr_sim(h, std::make_shared<sim::MlrSim>(c));
    h.start();
    const GipsyRun r = run_gipsy(gpstest, h.port_path(), 3);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    expect_every_fix(r, fixes, "MLR");
}

// The XC Trainer sends its MXP log when the pilot presses the button: here
// once gpstest has set its line speed.
TEST(OutsideClients, GipsyDownloadsXcTrainerMxp) {
    if (test::shared_dir().empty()) GTEST_SKIP() << "shared flights folder absent";
    const std::string gpstest = gipsy_gpstest();
    if (gpstest.empty()) GTEST_SKIP() << "gipsy sources or make/ragel absent";
    const std::string igc = test::read_file(test::shared_dir() / "flights" / "d3p.igc");
    const auto fixes = sim::igc_fixes(igc);
    for (int mode : {0, 1, 2}) {
        sim::Harness h;
        ASSERT_TRUE(h.ok());
        sim::XcTrainerSimConfig c;
        c.mxp = true;
        c.heightMode = mode;
        c.flights = {igc};
        auto instrument = std::make_shared<sim::XcTrainerSim>(c);
        sim::install_xctrainer_sim(h, instrument);
        h.start();
        const GipsyRun r = run_gipsy(gpstest, h.port_path(), 1, [&] {
            for (int i = 0; i < 3000 && h.line_baud() != 57600; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            instrument->send_track(h);
        });
        EXPECT_EQ(r.exitCode, 0) << mode << "\n" << r.err;
        ASSERT_EQ(r.points.size(), fixes.size()) << mode;
        for (size_t i = 0; i < fixes.size(); ++i) {
            ASSERT_NEAR(r.points[i][0], fixes[i].lat, printed(fixes[i].lat, 0.5 / 24000)) << i;
            ASSERT_NEAR(r.points[i][1], fixes[i].lon, printed(fixes[i].lon, 0.5 / 24000)) << i;
        }
    }
}

// Flytec 50xx/Compeo and IQ Basic/6015: gpstest identifies them and reads
// their track lists (its track download is not implemented for them).
TEST(OutsideClients, GipsyIdentifiesFlytecAndIqBasic) {
    if (test::shared_dir().empty()) GTEST_SKIP() << "shared folder absent";
    const std::string gpstest = gipsy_gpstest();
    if (gpstest.empty()) GTEST_SKIP() << "gipsy sources or make/ragel absent";
    const std::string igc = test::read_file(test::shared_dir() / "flights" / "d3p.igc");
    {
        sim::Harness h;
        ASSERT_TRUE(h.ok());
        sim::FlytecSimConfig c;
        c.model = "5020";
        c.flights = {igc};
        sim::install_flytec_sim(h, std::make_shared<sim::FlytecSim>(c));
        h.start();
        const GipsyRun r = run_gipsy(gpstest, h.port_path(), 2);
        EXPECT_EQ(r.name, "5020") << r.err;
        EXPECT_NE(h.received().find("$PBRTL,"), std::string::npos);
    }
    {
        sim::Harness h;
        ASSERT_TRUE(h.ok());
        sim::IqBasicSimConfig c;
        c.flights = {igc};
        sim::install_iqbasic_sim(h, std::make_shared<sim::IqBasicSim>(c));
        h.start();
        const GipsyRun r = run_gipsy(gpstest, h.port_path(), 5);
        EXPECT_EQ(r.name.rfind(c.deviceType == 0 ? "Flytec 6015 - " : "Brauniger IQ Basic - ", 0), 0u) << r.name << r.err;
        EXPECT_NE(h.received().find("ACT_20_00\r\n"), std::string::npos);
    }
}

// mtkbabel (Debian) reads the simulated logger's settings, copies its
// memory and writes every fix into its GPX file.
TEST(OutsideClients, MtkbabelDownloadsEveryFix) {
    if (test::shared_dir().empty()) GTEST_SKIP() << "shared flights folder absent";
    if (!fs::exists("/usr/bin/mtkbabel")) GTEST_SKIP() << "mtkbabel is not installed";
    sim::Harness h;
    ASSERT_TRUE(h.ok());
    sim::MtkSimConfig c;
    c.flights = {test::read_file(test::shared_dir() / "flights" / "d3p.igc")};
    sim::install_mtk_sim(h, std::make_shared<sim::MtkSim>(c));
    h.start();
    test::TempDir tmp;
    test::ChildProcess p({"/usr/bin/mtkbabel", "-p", h.port_path(), "-s", "115200", "-f", (tmp / "log").string(), "-t"});
    ASSERT_TRUE(p.started());
    EXPECT_EQ(p.wait(300000), 0) << p.out() << p.err();
    std::string gpx;
    for (const auto& e : fs::directory_iterator(tmp.path()))
        if (e.path().extension() == ".gpx") gpx += test::read_file(e.path());
    const auto fixes = sim::igc_fixes(c.flights[0]);
    std::vector<std::array<double, 2>> points;
    const std::regex trkpt(R"re(<trkpt lat="([-0-9.]+)" lon="([-0-9.]+)")re");
    for (auto it = std::sregex_iterator(gpx.begin(), gpx.end(), trkpt); it != std::sregex_iterator(); ++it)
        points.push_back({std::stod((*it)[1]), std::stod((*it)[2])});
    ASSERT_EQ(points.size(), fixes.size()) << p.out();
    for (size_t i = 0; i < fixes.size(); ++i) {
        ASSERT_NEAR(points[i][0], fixes[i].lat, 1e-6) << i;
        ASSERT_NEAR(points[i][1], fixes[i].lon, 1e-6) << i;
    }
}

}  // namespace
}  // namespace kestrum
