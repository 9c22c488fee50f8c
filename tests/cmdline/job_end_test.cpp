// SPDX-License-Identifier: GPL-3.0-or-later
// How a command-line job ends when it cannot or may not go on: a stop
// signal in the middle of a download or a conversion, paths longer than
// the old 260-character limit, options that name no job. The real program,
// run as a calling script or a service manager runs it.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

#include "sim/flytec_sim.h"
#include "sim/harness.h"
#include "tests/cmdline/notify_listener.h"
#include "tests/support/paths.h"
#include "tests/support/process.h"
#include "tests/trackfiles/track_fixtures.h"

namespace fs = std::filesystem;
using kestrum::test::built_program;
using kestrum::test::ChildProcess;
using kestrum::test::TempDir;

namespace {

constexpr int kGuardMs = 120000;  // only against a hang

std::vector<std::string> environment(const TempDir& home, std::vector<std::string> extra = {}) {
    std::vector<std::string> env = {"XDG_CONFIG_HOME=" + (home / "config").string(), "DISPLAY=", "WAYLAND_DISPLAY=",
                                    "QT_QPA_PLATFORM="};
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

int run_kestrum(const TempDir& home, std::vector<std::string> args, std::string* out, std::string* err,
                std::vector<std::string> env = {}) {
    args.insert(args.begin(), built_program("kestrum"));
    ChildProcess p(args, environment(home, std::move(env)));
    const int code = p.wait(kGuardMs);
    if (out) *out = p.out();
    if (err) *err = p.err();
    return code;
}

// Waits (polling, bounded by the guard) until `ready` holds.
bool wait_until(const std::function<bool()>& ready) {
    for (int i = 0; i < kGuardMs / 10; ++i) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

// Ctrl+C or kill in the middle of a download: the job says so, fails,
// saves nothing and leaves the port as it found it (no exclusive flag, no
// lock), so the next program can open it.
TEST(JobEnd, StopSignalEndsADownloadAndReleasesThePort) {
    for (const int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig == SIGINT ? "SIGINT" : "SIGTERM");
        TempDir tmp;
        const fs::path out = tmp / "flights";
        fs::create_directory(out);
        kestrum::sim::Harness h;
        ASSERT_TRUE(h.ok());
        kestrum::sim::FlytecSimConfig config;
        config.flights = {kestrum::sim::flytec_generated_flight(2024, 6, 15, 11, 0, 0, 3000)};
        kestrum::sim::install_flytec_sim(h, std::make_shared<kestrum::sim::FlytecSim>(config));
        kestrum::sim::Faults f;
        f.throttleBaud = 57600;  // the real line: the flight takes about 20 s
        h.set_faults(f);
        h.start();
        ChildProcess p({built_program("kestrum"), "/IGC_LOG=" + out.string() + "/", "/GPS=IQCOMPEO",
                        "/COM=" + h.port_path(), "/TRACK=0", "/WIN=0"},
                       environment(tmp));
        // Well into the flight's B records.
        ASSERT_TRUE(wait_until([&] { return h.bytes_sent() > 12000; }));
        p.send_signal(sig);
        EXPECT_EQ(p.wait(kGuardMs), 1) << p.err();
        EXPECT_NE(p.err().find(std::string("Kestrum: stopped by ") + (sig == SIGINT ? "SIGINT" : "SIGTERM")),
                  std::string::npos)
            << p.err();
        EXPECT_TRUE(p.out().empty()) << p.out();
        EXPECT_TRUE(names_in(out).empty());
        const int fd = ::open(h.port_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        int exclusive = -1;
        ASSERT_EQ(::ioctl(fd, TIOCGEXCL, &exclusive), 0);
        EXPECT_EQ(exclusive, 0);
        EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
        ::close(fd);
    }
}

// A conversion of a long track stops on the signal in the middle of its
// computation (statistics, optimisation, the document): the signal goes
// once the job's listener heard that the document is being written. No
// file, the message, exit code 1; both signals, both conversions.
TEST(JobEnd, StopSignalEndsAConversionWithoutAFile) {
    TempDir tmp;
    const fs::path dir = tmp / "tracks";
    fs::create_directory(dir);
    // Long enough that no build finishes its document between the
    // listener hearing of it and the signal arriving (seconds in Release).
    std::ofstream(dir / "long.igc", std::ios::binary)
        << kestrum::sim::flytec_generated_flight(2024, 6, 15, 6, 0, 0, 150000);
    std::vector<kestrum::test::DatFix> fixes;
    for (uint32_t i = 0; i < 150000; ++i)
        fixes.push_back({1087000000u + i, 400000u + i % 5000 * 3, 5150000u + i % 7000 * 2, static_cast<int32_t>(1000 + i % 500)});
    std::ofstream(dir / "long.dat", std::ios::binary) << kestrum::test::dat_file(fixes, 32, 'T', true, true);
    struct Case {
        const char* job;
        int sig;
        const char* name;
    };
    const Case cases[] = {{"/IGC2KML=", SIGTERM, "SIGTERM"}, {"/IGC2KML=", SIGINT, "SIGINT"},
                          {"/DAT2KML=", SIGTERM, "SIGTERM"}, {"/DAT2KML=", SIGINT, "SIGINT"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.job) + " " + c.name);
        kestrum::test::NotifyListener listener(tmp / "job.sock");
        ChildProcess p({built_program("kestrum"), c.job + (dir / "long").string(), "/NOTIFY=" + listener.path, "/WIN=0"},
                       environment(tmp));
        ASSERT_TRUE(listener.wait_for("Writing the KML document", kGuardMs)) << p.err();
        p.send_signal(c.sig);
        EXPECT_EQ(p.wait(kGuardMs), 1) << p.err();
        EXPECT_NE(p.err().find(std::string("Kestrum: stopped by ") + c.name), std::string::npos) << p.err();
        EXPECT_TRUE(p.out().empty()) << p.out();
        EXPECT_EQ(names_in(dir), (std::vector<std::string>{"long.dat", "long.igc"}));
        fs::remove(tmp / "job.sock");
    }
}

// A waypoint conversion of a long list stops between waypoints: the
// signal goes once the listener heard that the conversion runs; the
// target keeps its old content.
TEST(JobEnd, StopSignalEndsAWaypointConversion) {
    TempDir tmp;
    const fs::path src = tmp / "long.wpt", dst = tmp / "long.gpx";
    {
        // Near the 64 MB a waypoint file may have: seconds in any build.
        std::ofstream out(src, std::ios::binary);
        out << "OziExplorer Waypoint File Version 1.0\r\nWGS 84\r\nReserved 2\r\nReserved 3\r\n";
        for (int i = 1; i <= 900000; ++i)
            out << i << ",W" << i % 100000 << "," << 45 + i % 1000 * 0.001 << "," << 7 + i / 1000 * 0.001
                << ",0,0,1,3,0,65535,point " << i << ",0,0,0,3281\r\n";
    }
    std::ofstream(dst, std::ios::binary) << "old";
    for (const int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig == SIGINT ? "SIGINT" : "SIGTERM");
        kestrum::test::NotifyListener listener(tmp / "job.sock");
        ChildProcess p({built_program("kestrum"), "/WPTSRC=" + src.string(), "/WPTDEST=" + dst.string(),
                        "/NOTIFY=" + listener.path, "/WIN=0"},
                       environment(tmp));
        ASSERT_TRUE(listener.wait_for("Converting long.wpt", kGuardMs)) << p.err();
        p.send_signal(sig);
        EXPECT_EQ(p.wait(kGuardMs), 1) << p.err();
        EXPECT_NE(p.err().find("Kestrum: stopped by "), std::string::npos) << p.err();
        EXPECT_TRUE(p.out().empty()) << p.out();
        EXPECT_TRUE(listener.wait_for("Waypoint file conversion failed", kGuardMs));
        std::vector<std::string> names = names_in(tmp.path());
        std::erase(names, "config");  // the settings folder
        EXPECT_EQ(names, (std::vector<std::string>{"job.sock", "long.gpx", "long.wpt"}));
        std::ifstream in(dst, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old");
        fs::remove(tmp / "job.sock");
    }
}

// Ctrl+C while /SCORE scores a long track: the scoring is halted, the
// job says so on standard error, prints no JSON and fails.
TEST(JobEnd, StopSignalEndsScoring) {
    TempDir tmp;
    // Long enough that no build scores it between its first progress line
    // and the signal.
    std::ofstream(tmp / "long.igc", std::ios::binary)
        << kestrum::sim::flytec_generated_flight(2024, 6, 15, 6, 0, 0, 300000);
    ChildProcess p({built_program("kestrum"), "/SCORE=" + (tmp / "long.igc").string(), "/WIN=0"}, environment(tmp));
    ASSERT_TRUE(p.wait_for_err("League scores: 0 % of 300000 positions scored", kGuardMs)) << p.err();
    p.send_signal(SIGINT);
    EXPECT_EQ(p.wait(kGuardMs), 1) << p.err();
    EXPECT_NE(p.err().find("Kestrum: stopped by SIGINT"), std::string::npos) << p.err();
    EXPECT_NE(p.err().find("Scoring halted: no league was scored"), std::string::npos) << p.err();
    EXPECT_TRUE(p.out().empty()) << p.out();
}

// Linux paths are not cut at 260 characters: a long path is used whole, and
// one beyond the system's limits is refused with a message naming why.
TEST(CommandLineJob, LongPathsAreUsedWholeOrRefused) {
    TempDir tmp;
    fs::path deep = tmp.path();
    while (deep.string().size() < 900) deep /= std::string(60, 'd');
    fs::create_directories(deep);
    std::ofstream(deep / "flight.igc", std::ios::binary)
        << kestrum::sim::flytec_generated_flight(2024, 6, 15, 11, 0, 0, 200);

    std::string out, err;
    EXPECT_EQ(run_kestrum(tmp, {"/IGC_LOG=" + deep.string() + "/", "/COM=sim:flytec", "/GPS=IQCOMPEO", "/TRACK=0",
                                "/WIN=0"},
                          &out, &err),
              0)
        << err;
    EXPECT_EQ(out.rfind(deep.string() + "/", 0), 0u) << out;
    EXPECT_EQ(run_kestrum(tmp, {"/IGC2KML=" + (deep / "flight").string(), "/WIN=0"}, &out, &err), 0) << err;
    EXPECT_TRUE(fs::exists(deep / "flight.kml")) << out << err;

    struct Case {
        std::string arg, message;
    };
    const Case cases[] = {
        {"/IGC_LOG=" + tmp.path().string() + "/" + std::string(4100, 'p') + "/", "Path too long: "},
        {"/KML_LOG=" + tmp.path().string() + "/" + std::string(252, 'n') + ".kml", "Name too long: 256 bytes"},
        {"/IGC2KML=" + tmp.path().string() + "/" + std::string(300, 'n'), "Name too long: 300 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(run_kestrum(tmp, {c.arg, "/COM=sim:flytec", "/WIN=0"}, &out, &err), 1);
        EXPECT_NE(err.find("Parsing command line: " + c.message), std::string::npos) << err;
    }
}

// Options alone, without a window to hold them for, say what is missing;
// a parse error on a display no one sees (offscreen) opens no box that
// would wait forever.
TEST(CommandLineJob, NothingToDoOrUnreadableSaysWhy) {
    TempDir tmp;
    struct Case {
        std::vector<std::string> args, env;
        std::string message;
    };
    const Case cases[] = {
        {{"/WIN=0"}, {}, "Parsing command line: No job given"},
        {{"/COM=/dev/null", "/WIN=0"}, {}, "Parsing command line: No job given"},
        {{"/COM=/dev/null"}, {}, "Parsing command line: No job given"},  // no display: no window either
        {{"/BOGUS"}, {"QT_QPA_PLATFORM=offscreen"}, "Parsing command line: Unrecognized command: /BOGUS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        std::string err;
        EXPECT_EQ(run_kestrum(tmp, c.args, nullptr, &err, c.env), 1);
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
}
