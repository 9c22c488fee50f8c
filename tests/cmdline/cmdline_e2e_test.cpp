// SPDX-License-Identifier: GPL-3.0-or-later
// The real program run as a calling script runs it: kestrum with a command
// line, against the Flytec simulator on a pseudo-terminal.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "sim/flytec_sim.h"
#include "sim/harness.h"
#include "tests/cmdline/notify_listener.h"
#include "tests/support/paths.h"
#include "tests/support/process.h"

namespace fs = std::filesystem;
using kestrum::test::built_program;
using kestrum::test::ChildProcess;
using kestrum::test::TempDir;
using Listener = kestrum::test::NotifyListener;

namespace {

constexpr int kJobTimeoutMs = 120000;

// A simulator process; its first output line is the pty path.
struct Simulator {
    ChildProcess process;
    std::string pty;
    explicit Simulator(std::vector<std::string> args) : process(with_program(std::move(args))) {
        process.read_line(pty, 10000);
    }
    static std::vector<std::string> with_program(std::vector<std::string> args) {
        args.insert(args.begin(), {built_program("kestrum-sim"), "flytec"});
        return args;
    }
};

// kestrum with its settings in `home` (never the user's own).
// `env` adds to (or replaces) the default environment: no display at all.
int run_kestrum(const TempDir& home, std::vector<std::string> args, std::string* out = nullptr,
                std::string* err = nullptr, std::vector<std::string> env = {}) {
    args.insert(args.begin(), built_program("kestrum"));
    std::vector<std::string> environment = {"XDG_CONFIG_HOME=" + (home / "config").string(), "DISPLAY=",
                                            "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="};
    environment.insert(environment.end(), env.begin(), env.end());
    ChildProcess p(args, environment);
    const int code = p.wait(kJobTimeoutMs);
    if (out) *out = p.out();
    if (err) *err = p.err();
    return code;
}

std::vector<fs::path> igc_files(const fs::path& dir) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".igc") out.push_back(e.path());
    return out;
}

std::multiset<std::string> b_records(const std::string& text) {
    std::multiset<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line[0] == 'B') out.insert(line);
    }
    return out;
}

}  // namespace

TEST(CommandLineJob, IgcDownloadSavesTheInstrumentsFlight) {
    TempDir tmp;
    const auto flights = kestrum::test::shared_flights();
    std::vector<std::string> simArgs;
    fs::path source;
    if (!flights.empty()) {
        source = kestrum::test::shared_dir() / "flights" / "marcourt.igc";
        simArgs = {"--file-header", source.string()};  // the file as the unit sent it, header and all
    }
    Simulator sim(simArgs);
    ASSERT_FALSE(sim.pty.empty());
    const fs::path out = tmp / "flights";
    fs::create_directory(out);
    std::string stdoutText, stderrText;
    const int code = run_kestrum(tmp, {"/IGC_LOG=" + out.string() + "/", "/GPS=IQCOMPEO", "/COM=" + sim.pty,
                                       "/TRACK=0", "/EXIT", "/WIN=0"},
                                 &stdoutText, &stderrText);
    EXPECT_EQ(code, 0) << stderrText;
    const auto files = igc_files(out);
    ASSERT_EQ(files.size(), 1u) << stderrText;
    // The calling script is told where the flight went.
    EXPECT_NE(stdoutText.find(files[0].string()), std::string::npos);
    const std::string written = kestrum::test::read_file(files[0]);
    EXPECT_GT(b_records(written).size(), 100u);
    // The instrument's own signed file is saved byte for byte, so its
    // security record stays valid.
    if (!source.empty()) {
        EXPECT_TRUE(written == kestrum::test::read_file(source));
    }
}

TEST(CommandLineJob, SilentInstrumentEndsWithExitCodeOneAndWritesNothing) {
    TempDir tmp;
    Simulator sim({"--silent-at=0"});
    ASSERT_FALSE(sim.pty.empty());
    std::string err;
    const int code = run_kestrum(tmp, {"/IGC_LOG=" + tmp.path().string() + "/", "/GPS=IQCOMPEO", "/COM=" + sim.pty,
                                       "/TRACK=0", "/EXIT", "/WIN=0", "/TIMEOUT=2"},
                                 nullptr, &err);
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(igc_files(tmp.path()).empty());
    EXPECT_FALSE(err.empty());  // the reason, for the calling script's log
}

TEST(CommandLineJob, FlightListGoesToTheNotifySocket) {
    TempDir tmp;
    Simulator sim({});
    ASSERT_FALSE(sim.pty.empty());
    Listener listener(tmp / "station.sock");
    std::string err;
    const int code = run_kestrum(tmp, {"/FLIGHTLIST", "/GPS=IQCOMPEO", "/COM=" + sim.pty, "/NOTIFY=" + listener.path,
                                       "/SESSION=77", "/EXIT", "/WIN=0"},
                                 nullptr, &err);
    EXPECT_EQ(code, 0) << err;
    const auto messages = listener.received();
    ASSERT_GE(messages.size(), 3u);
    EXPECT_EQ(messages.front(), "77 Transfer started");
    EXPECT_EQ(messages.back(), "77 Transfer completed");
    bool sawList = false;
    for (const std::string& m : messages)
        if (m.rfind("77 Flightlist:", 0) == 0) {
            sawList = m.find('\n') != std::string::npos;
        }
    EXPECT_TRUE(sawList);
}

TEST(CommandLineJob, RefusalsEndWithExitCodeOne) {
    TempDir tmp;
    struct Case { std::vector<std::string> args; std::string message; };
    const Case cases[] = {
        {{"/IGC_LOG=/tmp", "/GPS=tomtom"}, "Parsing command line: Bad GPS type: /GPS=tomtom"},
        {{"/DAT2KML=flight.dat", "/EXIT"}, "No such file or directory: flight.dat"},
        {{"/FLIGHTLIST", "/GPS=IQCOMPEO", "/NOTIFY=nobody-listens"}, "Missing notify window for flightlist download"},
        {{(tmp / "missing.igc").string(), "/EXIT"}, "Unrecognized command: " + (tmp / "missing.igc").string()},
    };
    for (const Case& c : cases) {
        std::string err;
        EXPECT_EQ(run_kestrum(tmp, c.args, nullptr, &err), 1);
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
    std::string out;
    EXPECT_EQ(run_kestrum(tmp, {"--help"}, &out), 0);
    EXPECT_NE(out.find("/IGC_LOG=folder"), std::string::npos);
}

TEST(CommandLineJob, OpensAnIgcFileGivenAlone) {
    TempDir tmp;
    const fs::path file = tmp / "a b.igc";
    {
        std::ofstream f(file, std::ios::binary);
        f << "AXKM001\r\nHFDTE150624\r\nB1130004630000N00800900EA0148801500\r\n"
             "B1130014630013N00800900EA0148901501\r\n";
    }
    std::string err;
    EXPECT_EQ(run_kestrum(tmp, {file.string()}, nullptr, &err), 0) << err;
    const fs::path broken = tmp / "broken.igc";
    std::ofstream(broken, std::ios::binary) << "not an IGC file\r\n";
    EXPECT_EQ(run_kestrum(tmp, {"/LOGFILE=" + broken.string(), "/EXIT"}, nullptr, &err), 1);
    EXPECT_NE(err.find("Reading IGC log file"), std::string::npos) << err;
}

TEST(CommandLineJob, BuiltInSimulatorNeedsNoInstrument) {
    TempDir tmp;
    std::string out, err;
    const int code = run_kestrum(tmp, {"/IGC_LOG=" + tmp.path().string() + "/", "/GPS=IQCOMPEO", "/COM=sim:flytec",
                                       "/TRACK=0", "/EXIT", "/WIN=0"},
                                 &out, &err);
    EXPECT_EQ(code, 0) << err;
    ASSERT_EQ(igc_files(tmp.path()).size(), 1u) << err;
    EXPECT_GT(b_records(kestrum::test::read_file(igc_files(tmp.path())[0])).size(), 100u);

    // Without /TRACK no one can answer the track list: the job fails and says how to choose.
    TempDir other;
    EXPECT_EQ(run_kestrum(other, {"/IGC_LOG=" + other.path().string() + "/", "/GPS=IQCOMPEO", "/COM=sim:flytec",
                                  "/EXIT", "/WIN=0"},
                          &out, &err),
              1);
    EXPECT_NE(err.find("/TRACK="), std::string::npos) << err;
    EXPECT_TRUE(igc_files(other.path()).empty());
}

// A flight the instrument stops sending half way is no success: exit code 1,
// "(error)" to the listener, and the file already there keeps its content.
TEST(CommandLineJob, FlightCutShortFailsAndKeepsTheOldFile) {
    TempDir tmp;
    // About 40 fixes in, inside a B record (the generated flight's fixes are 40 bytes).
    Simulator sim({"--silent-at=2050"});
    ASSERT_FALSE(sim.pty.empty());
    Listener listener(tmp / "station.sock");
    const fs::path target = tmp / "flight.igc";
    std::ofstream(target, std::ios::binary) << "the old flight\r\n";
    std::string err;
    const int code = run_kestrum(tmp, {"/IGC_LOG=" + target.string(), "/OVERWRITE", "/GPS=IQCOMPEO",
                                       "/COM=" + sim.pty, "/TRACK=0", "/NOTIFY=" + listener.path, "/EXIT", "/WIN=0"},
                                 nullptr, &err);
    EXPECT_EQ(code, 1);
    EXPECT_NE(err.find("Transfer incomplete: "), std::string::npos) << err;
    EXPECT_EQ(kestrum::test::read_file(target), "the old flight\r\n");
    EXPECT_EQ(igc_files(tmp.path()).size(), 1u);
    const auto messages = listener.received();
    ASSERT_FALSE(messages.empty());
    EXPECT_NE(messages.back().find("Transfer completed (error)"), std::string::npos) << messages.back();
}

// A run without a window ends when its job ends, whether or not /EXIT was
// given and whether the job failed to start or ran.
TEST(CommandLineJob, RunWithoutWindowAlwaysEnds) {
    TempDir tmp;
    const std::string folder = tmp.path().string() + "/";
    struct Case {
        std::vector<std::string> args;
        int code;
    };
    const Case cases[] = {
        {{"/IGC_LOG=" + folder, "/GPS=IQCOMPEO", "/COM=sim:nosuch"}, 1},
        {{"/IGC_LOG=" + folder, "/GPS=IQCOMPEO", "/COM=sim:nosuch", "/WIN=0"}, 1},
        {{"/IGC_LOG=" + folder + " /GPS=IQCOMPEO /COM=sim:nosuch"}, 1},  // the whole line as one argument
        {{"/IGC_LOG=" + folder, "/GPS=IQCOMPEO", "/COM=sim:flytec", "/TRACK=0"}, 0},
    };
    for (const Case& c : cases) {
        std::string err;
        EXPECT_EQ(run_kestrum(tmp, c.args, nullptr, &err), c.code) << c.args[0] << "\n" << err;
    }
}

// /WR_CTR sends every airspace of the file, with /EXIT or without.
TEST(CommandLineJob, AirspaceFileGoesToTheInstrument) {
    for (const bool exitAfter : {true, false}) {
        SCOPED_TRACE(exitAfter ? "/EXIT" : "no /EXIT");
        TempDir tmp;
        const fs::path file = tmp / "zones.txt";
        std::ofstream(file, std::ios::binary) << "AC D\r\nAN ZONE ONE\r\nAL GND\r\nAH 2000ft\r\n"
                                                 "DP 46:30:00 N 008:00:00 E\r\nDP 46:31:00 N 008:00:00 E\r\n"
                                                 "DP 46:31:00 N 008:01:00 E\r\n"
                                                 "AC R\r\nAN ZONE TWO\r\nAL GND\r\nAH 3000ft\r\n"
                                                 "V X=46:40:00 N 008:10:00 E\r\nDC 2\r\n";
        kestrum::sim::Harness h;
        ASSERT_TRUE(h.ok());
        auto instrument = std::make_shared<kestrum::sim::FlytecSim>(kestrum::sim::FlytecSimConfig{});
        kestrum::sim::install_flytec_sim(h, instrument);
        h.start();
        std::vector<std::string> args = {"/WR_CTR=" + file.string(), "/GPS=IQCOMPEO", "/COM=" + h.port_path(),
                                         "/WIN=0"};
        if (exitAfter) args.push_back("/EXIT");
        std::string err;
        EXPECT_EQ(run_kestrum(tmp, args, nullptr, &err), 0) << err;
        const auto got = instrument->airspaces();
        ASSERT_EQ(got.size(), 2u) << err;
        EXPECT_NE(got[0].at(0).find("ZONE ONE"), std::string::npos) << got[0].at(0);
        EXPECT_EQ(got[0].size(), 5u);  // name, floor, three points
        EXPECT_NE(got[1].at(0).find("ZONE TWO"), std::string::npos) << got[1].at(0);
        EXPECT_EQ(got[1].size(), 3u);  // name, floor, circle
    }
}

// /WIN=0 means no window and no box, wherever it stands, even where a
// display could show one; the message names what could not be read.
TEST(CommandLineJob, ParseErrorWithHiddenWindowNeverOpensABox) {
    TempDir tmp;
    std::string err;
    const int code = run_kestrum(tmp, {"/IGC_LOG=" + tmp.path().string() + "/", "/COM=sim:flytec", "/TRACK=0",
                                       "/BOGUS", "/EXIT", "/WIN=0"},
                                 nullptr, &err, {"QT_QPA_PLATFORM=offscreen"});
    EXPECT_EQ(code, 1);
    EXPECT_NE(err.find("Parsing command line: Unrecognized command: /BOGUS"), std::string::npos) << err;
}

// A file that is missing, or no file at all, says so by name, given as an
// absolute or a relative path, with or without a display server.
TEST(CommandLineJob, FileToOpenThatIsMissingOrNoFile) {
    TempDir tmp;
    const fs::path fifo = tmp / "pipe.igc";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path device = tmp / "device.igc";
    fs::create_symlink("/dev/zero", device);
    struct Case {
        std::string arg;
        std::vector<std::string> env;
        std::string message;
    };
    const std::string missing = (tmp / "missing.igc").string();
    const Case cases[] = {
        {missing, {}, "Cannot open " + missing + ": No such file or directory"},
        {"missing.igc", {}, "Cannot open missing.igc: No such file or directory"},
        {missing, {"QT_QPA_PLATFORM=xcb"}, "Cannot open " + missing + ": No such file or directory"},
        {fifo.string(), {}, fifo.string() + " is not a regular file (a FIFO); nothing was read"},
        {device.string(), {}, device.string() + " is not a regular file (a character device); nothing was read"},
    };
    for (const Case& c : cases) {
        std::string err;
        EXPECT_EQ(run_kestrum(tmp, {c.arg}, nullptr, &err, c.env), 1) << c.arg;
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
    // The window where there is no display: a message, not an abort.
    std::string err;
    EXPECT_EQ(run_kestrum(tmp, {}, nullptr, &err, {"QT_QPA_PLATFORM=xcb"}), 1);
    EXPECT_NE(err.find("no display to show the window on"), std::string::npos) << err;
}

// Under a file size limit the save fails with a message (no signal kills the
// program) and no temporary file is left behind.
TEST(CommandLineJob, FileSizeLimitFailsTheSaveCleanly) {
    TempDir tmp;
    const fs::path out = tmp / "flights";
    fs::create_directory(out);
    const std::string command = "ulimit -f 2; exec " + built_program("kestrum") + " /IGC_LOG=" + out.string() +
                                "/ /GPS=IQCOMPEO /COM=sim:flytec /TRACK=0 /EXIT /WIN=0";
    ChildProcess p({"/bin/sh", "-c", command}, {"XDG_CONFIG_HOME=" + (tmp / "config").string(), "DISPLAY=",
                                                "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="});
    EXPECT_EQ(p.wait(kJobTimeoutMs), 1) << p.err();
    EXPECT_NE(p.err().find("File too large"), std::string::npos) << p.err();
    EXPECT_EQ(std::distance(fs::directory_iterator(out), {}), 0);  // hidden temporary files included
}

// A port number past the end of the port list and a file name that is taken
// are refused with what was given and what to do; nothing is written.
TEST(CommandLineJob, PortBeyondTheListAndTakenFileAreRefused) {
    TempDir tmp;
    const fs::path taken = tmp / "existing.igc";
    std::ofstream(taken, std::ios::binary) << "an earlier flight\r\n";
    for (const bool exitAfter : {true, false}) {
        std::vector<std::string> args = {"/IGC_LOG=" + tmp.path().string() + "/", "/GPS=IQCOMPEO", "/COM=99",
                                         "/TRACK=0", "/WIN=0"};
        if (exitAfter) args.push_back("/EXIT");
        std::string err;
        EXPECT_EQ(run_kestrum(tmp, args, nullptr, &err), 1);
        EXPECT_NE(err.find("Instrument port: /COM=99: there is no port 99  "), std::string::npos) << err;
        EXPECT_NE(err.find(" port list has "), std::string::npos) << err;
        EXPECT_NE(err.find("the port itself: /COM=/dev/ttyUSB0"), std::string::npos) << err;
    }
    std::string err;
    EXPECT_EQ(run_kestrum(tmp, {"/IGC_LOG=" + taken.string(), "/GPS=IQCOMPEO", "/COM=sim:flytec", "/TRACK=0", "/EXIT",
                                "/WIN=0"},
                          nullptr, &err),
              1);
    EXPECT_NE(err.find("Save IGC log: File already exists:  " + taken.string() +
                       " (add /OVERWRITE to replace it, or give another name)"),
              std::string::npos)
        << err;
    EXPECT_EQ(kestrum::test::read_file(taken), "an earlier flight\r\n");
    EXPECT_EQ(igc_files(tmp.path()).size(), 1u);
}

// A listener that reads late finds its queue full of earlier datagrams; the
// outcome still reaches it once it reads (the program waits for room, bounded).
TEST(CommandLineJob, OutcomeReachesAListenerThatReadsLate) {
    TempDir tmp;
    Listener listener(tmp / "late.sock");
    {
        const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", listener.path.c_str());
        int queued = 0;
        while (::sendto(fd, "0 earlier", 9, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&a), sizeof a) == 9) ++queued;
        ::close(fd);
        ASSERT_GT(queued, 0);
    }
    ChildProcess p({built_program("kestrum"), "/IGC_LOG=" + tmp.path().string() + "/", "/GPS=IQCOMPEO",
                    "/COM=sim:flytec", "/TRACK=0", "/NOTIFY=" + listener.path, "/SESSION=5", "/EXIT", "/WIN=0"},
                   {"XDG_CONFIG_HOME=" + (tmp / "config").string(), "DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="});
    std::string saved;
    ASSERT_TRUE(p.read_line(saved, kJobTimeoutMs));  // the flight's path: the job is done, the outcome follows
    ::sleep(2);                                      // the listener is busy elsewhere for a while
    timeval tv{30, 0};
    ::setsockopt(listener.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::vector<std::string> got;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::recv(listener.fd, buf, sizeof buf, 0);
        if (n < 0) break;
        got.emplace_back(buf, static_cast<size_t>(n));
        if (got.back().rfind("5 Transfer completed", 0) == 0) break;
    }
    EXPECT_EQ(p.wait(kJobTimeoutMs), 0) << p.err();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), "5 Transfer completed");
}
