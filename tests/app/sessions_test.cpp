// SPDX-License-Identifier: GPL-3.0-or-later
// The controller's sessions end to end: a device command starts a real
// worker, a test routine in the dispatch table talks to a simulated
// instrument over a pty, and the result comes back through Qt's event loop.
#include "app/instruments/sessions.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <fcntl.h>
#include <grp.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "app/frame/port_select.h"
#include "app/frame/scripted_frontend.h"
#include "link/debug_log.h"
#include "link/serial.h"
#include "sim/harness.h"
#include "tests/app/qt_app.h"
#include "tests/support/paths.h"

namespace kestrum {
namespace {

using test::pump_until;

constexpr int kReadFlytec = 40085;  // track log, ProtocolType 4
constexpr uint32_t kTrack = 1, kFlytec = 4;

// Two flights to choose from, then "P,<lat>,<lon>" lines until "END"; an
// "ERR" line is a module error.
int test_routine(AccessDataBlock& s) {
    if (open_serial_port(s, 57600, true) < 0) return -1;
    report_product(s, "Test 6030");
    s.flightStart[0] = 1000000;
    s.flightStart[3] = 2000000;
    if (!select_tracks(s)) return s.fail("Transfer aborted");
    s.productLine = "selected " + std::to_string(s.trackSelection.test(3) ? 3 : 0);
    if (serial_write_text(s, "$SEND\r\n") < 0) return -1;
    std::string line;
    uint8_t buf[128];
    for (int quiet = 0; quiet < 40;) {
        if (s.aborted()) return s.fail("Transfer aborted");
        const int n = serial_read(s, buf, sizeof buf);
        if (n < 0) break;
        quiet = n == 0 ? quiet + 1 : 0;
        for (int i = 0; i < n; ++i) {
            if (buf[i] != '\n') {
                line.push_back(static_cast<char>(buf[i]));
                continue;
            }
            if (line.rfind("ERR", 0) == 0) {
                report_error(s, "E203 serial port read error", "Read GPS track log");
                return -1;
            }
            if (line.rfind("END", 0) == 0) {
                s.sourceKind = kSourceFlytec;
                s.sourceFlag = kSourceFlagDownload;
                return 0;
            }
            TrackPoint p;
            if (std::sscanf(line.c_str(), "P,%d", &p.latitude) == 1) {
                p.time.seconds = static_cast<uint32_t>(s.points.size()) + 1000;
                s.points.push_back(p);
                report_status(s, format_progress("Track position % of %", static_cast<uint32_t>(s.points.size()),
                                                 s.parameter ? s.parameter : 0));
            }
            line.clear();
        }
    }
    report_error(s, "E500 Timeout", "Read GPS track log");
    return -1;
}

struct App {
    ScriptedFrontEnd front;
    Controller c{front};
    SessionManager* m = nullptr;
    sim::Harness h;
    SessionRoutine old = nullptr;

    explicit App(int points, bool fail = false) {
        test::qt_app();
        front.onUnexpected = [](const std::string& what) { ADD_FAILURE() << "unexpected " << what; };
        m = new SessionManager(c);
        old = set_session_routine(kTrack, kFlytec, &test_routine);
        h.on("$SEND", [points, fail](sim::Harness& hh, std::string_view) {
            for (int i = 1; i <= points; ++i) hh.send("P," + std::to_string(i) + "\r\n");
            hh.send(fail ? "ERR\r\n" : "END\r\n");
        });
        sim::Faults f;
        f.throttleBaud = 19200;
        h.set_faults(f);
        h.start();
        c.settings.PortName = h.port_path();
        c.trackLog.points.resize(3);  // the old log, saved
        c.trackLog.saved = 1;
    }
    ~App() {
        c.hooks.waitSessionEnd(c, 2000);
        set_session_routine(kTrack, kFlytec, old);
        EXPECT_TRUE(front.done()) << front.pending() << " scripted prompts unused";
    }
    void pick_track(int row) {
        front.expect_choice([row](ChoiceRequest& r) {
            EXPECT_EQ(r.rows.size(), 2u);
            EXPECT_TRUE(r.multiple);
            r.chosen = {row};
            return true;
        });
    }
};

TEST(Sessions, DownloadInstallsTheTrackAndShowsProgress) {
    App a(5);
    a.pick_track(1);
    a.c.execute(kReadFlytec);
    EXPECT_EQ(a.c.busy, 1u);
    ASSERT_TRUE(pump_until([&] { return a.c.busy == 0; }));
    EXPECT_EQ(a.c.trackLog.count(), 5);
    EXPECT_EQ(a.c.trackLog.points[4].latitude, 5);
    EXPECT_EQ(a.c.trackLog.productLine, "selected 3");  // row 1 is flight 3
    EXPECT_EQ(a.c.trackLog.sourceFlag, kSourceFlagDownload);
    EXPECT_EQ(a.c.viewMode, kViewTrackLog);
    EXPECT_EQ(a.front.product, "Test 6030");
    // Once the download is through, the count and the flight's score in
    // the chosen league.
    EXPECT_TRUE(pump_until([&] { return a.front.status == "5 positions downloaded   XContest: no scoring route"; }))
        << a.front.status;
    EXPECT_EQ(a.c.exitCode, 0u);
    EXPECT_EQ(a.m->current(), 0u);
}

TEST(Sessions, FailedOrAbortedDownloadKeepsTheOldTrackLog) {
    {
        App a(4, /*fail=*/true);
        a.pick_track(0);
        a.front.expect_box(BoxKind::Error, "Read GPS track log", "E203 serial port read error");
        a.c.execute(kReadFlytec);
        ASSERT_TRUE(pump_until([&] { return a.c.busy == 0 && a.front.done(); }));
        EXPECT_EQ(a.c.trackLog.count(), 3);
        EXPECT_EQ(a.c.exitCode, 1u);
    }
    {
        App a(600);  // a few seconds at 19200 baud
        a.pick_track(0);
        a.c.execute(kReadFlytec);
        ASSERT_TRUE(pump_until([&] {
            const std::string& st = a.front.status;
            return st.rfind("Track position ", 0) == 0 && std::atoi(st.c_str() + 15) >= 20;
        }));
        a.c.abort_transfer();  // the "&Abort transfer" button
        EXPECT_EQ(a.c.busy, 0u);  // at once: a late result is discarded
        ASSERT_TRUE(pump_until([&] { return a.m->current() == 0; }));
        EXPECT_EQ(a.c.trackLog.count(), 3);
        EXPECT_EQ(a.front.status, "Transfer aborted");
        // The next download runs (the port was freed).
        a.c.trackLog.saved = 1;
        a.pick_track(0);
        a.c.execute(kReadFlytec);
        ASSERT_TRUE(pump_until([&] { return a.c.busy == 0; }, 20000));
        // The instrument may still be sending the aborted reply, so the
        // module reads part of that: what matters is that it works again.
        EXPECT_GT(a.c.trackLog.count(), 3);
        EXPECT_EQ(a.c.exitCode, 0u);
    }
}

TEST(Sessions, CommandLineJobsTakeTheirPortTracksAndReportTheStep) {
    struct Case { bool fail; uint32_t show; int lParam; uint32_t exitCode; };
    const Case cases[] = {
        {false, kShowNormal, 1, 0},
        {true, kShowHidden, 0, 1},  // hidden window: the error shows nothing
    };
    for (const Case& k : cases) {
        App a(3, k.fail);
        a.c.settings.PortName = "/nonexistent/ttyUSB9";  // COM= wins
        CommandRecord r;
        r.comPort = a.h.port_path();
        r.job = kJobIgcLog;
        r.showCommand = k.show;
        r.trackList[0] = 3;  // no "Track List" question
        r.attempts = 2;
        a.c.commandRecord = r;
        std::vector<std::pair<int, int>> messages;
        a.c.hooks.userMessage[1] = [&](Controller&, int lParam) { messages.push_back({1, lParam}); };
        a.c.execute(kReadFlytec);
        ASSERT_TRUE(pump_until([&] { return !messages.empty(); }));
        EXPECT_EQ(messages, (std::vector<std::pair<int, int>>{{1, k.lParam}}));
        EXPECT_EQ(a.c.exitCode, k.exitCode);
        EXPECT_TRUE(a.front.boxes.empty());
        EXPECT_EQ(a.c.trackLog.productLine, k.fail ? "" : "selected 3");
    }
}

TEST(Sessions, PortFormChoosesListedPortsPathsAndSimulators) {
    const std::vector<std::string> ports = {"/dev/ttyUSB0", "/dev/ttyACM0"};
    struct Case { int64_t choice; const char* user; const char* error; std::string port, sim; };
    const Case cases[] = {
        {1, "", nullptr, "/dev/ttyACM0", ""},
        {2, "", nullptr, "", "echo"},
        {0, "2", nullptr, "/dev/ttyACM0", ""},
        {0, "/dev/serial/by-id/usb-1", nullptr, "/dev/serial/by-id/usb-1", ""},
        {0, "x2", "\"x2\" is not a port: type a device path (/dev/ttyUSB0), a number of the list, or sim:NAME for a "
                  "built-in simulator.", "", ""},
        {0, "3", "There is no port 3 in the list: give a number from 1 to 2, or a device path.", "", ""},
        {0, "21", "There is no port 21 in the list: give a number from 1 to 2, or a device path.", "", ""},
        {0, "sim:echo", nullptr, "", "echo"},  // as /COM= takes it
        {0, "sim:nothing", "There is no simulator named \"nothing\". The simulators are: sim:echo", "", ""},
    };
    for (const Case& c : cases) {
        PortForm f(ports, {"echo"}, "/dev/ttyUSB0", false);
        EXPECT_EQ(f.number("port"), 0);
        ASSERT_TRUE(f.set_number("port", c.choice));
        f.set_text("user", c.user);
        f.set_number("auto", 1);
        std::string error, caption;
        EXPECT_EQ(f.accept(error, caption), c.error == nullptr) << c.user;
        if (c.error) {
            EXPECT_EQ(error, c.error);
            EXPECT_EQ(caption, "Instrument port");
            continue;
        }
        EXPECT_EQ(f.portName, c.port);
        EXPECT_EQ(f.simulator, c.sim);
        EXPECT_TRUE(f.autoSet);
    }
    // A current port that is not plugged in stays first and selected.
    PortForm gone(ports, {}, "/dev/ttyUSB9", true);
    EXPECT_EQ(gone.find("port")->choices.front(), "/dev/ttyUSB9");
    EXPECT_EQ(gone.number("port"), 0);
    EXPECT_EQ(gone.number("auto"), 1);
    // A simulator in use is listed once, as its simulator, and selected.
    PortForm onSim(ports, {"echo", "garmin"}, "sim:garmin", false);
    const auto& choices = onSim.find("port")->choices;
    EXPECT_EQ(std::count_if(choices.begin(), choices.end(), [](const std::string& s) { return s.find("garmin") != std::string::npos; }), 1);
    EXPECT_EQ(choices[static_cast<size_t>(onSim.number("port"))], std::string(kSimulatorPrefix) + "garmin");
    // A fresh install never takes a machine's own UART for an instrument.
    EXPECT_EQ(default_port_name({"/dev/ttyS0", "/dev/ttyUSB0"}), "/dev/ttyUSB0");
    EXPECT_EQ(default_port_name({"/dev/ttyS0", "/dev/ttyS1"}), kDefaultSimulatorPort);
    EXPECT_EQ(default_port_name({}), kDefaultSimulatorPort);
}

TEST(Sessions, SetPortCommandStartsTheBuiltInSimulator) {
    App a(0);
    a.front.expect_form("Instrument port", [](Form& f) {
        const auto& choices = f.find("port")->choices;
        const auto it = std::find(choices.begin(), choices.end(), std::string(kSimulatorPrefix) + "echo");
        EXPECT_NE(it, choices.end());
        return f.set_number("port", it - choices.begin());
    });
    a.c.execute(40006);
    // Stored by name, so that it survives a restart (its pty does not).
    const std::string port = a.c.settings.PortName;
    EXPECT_EQ(port, std::string(kVirtualPortPrefix) + "echo");
    EXPECT_NE(a.front.title.find(port), std::string::npos) << a.front.title;
    std::string error;
    const std::string pty = a.m->start_simulator("echo", error);
    EXPECT_EQ(pty.rfind("/dev/pts/", 0), 0u) << pty;
    EXPECT_NE(pty, a.h.port_path());
    SerialPort p;
    EXPECT_EQ(p.open(pty), 0);  // it is there and free
}

TEST(Sessions, PortOfAFreshInstallExistsOnThisMachine) {
    struct Case { std::vector<std::string> ports; std::string name; bool usable; std::string chosen; };
    const Case cases[] = {
        {{}, "COM1", false, "sim:flytec"},
        {{"/dev/ttyUSB0", "/dev/ttyACM0"}, "", false, "/dev/ttyUSB0"},
        {{"/dev/ttyACM0"}, "\\\\.\\COM12", false, "/dev/ttyACM0"},
        {{}, "sim:", false, "sim:flytec"},
        {{}, "sim:echo", true, ""},
        {{}, "/dev/ttyUSB5", true, ""},  // not plugged in now: still the user's choice
    };
    for (const Case& k : cases) {
        EXPECT_EQ(usable_port_name(k.name), k.usable) << k.name;
        if (!k.usable) {
            EXPECT_EQ(default_port_name(k.ports), k.chosen) << k.name;
        }
    }
    // A store that still holds a name from elsewhere gets a port of this
    // machine an instrument can be on (ExtraPorts makes one; a /dev/ttyS0
    // of the machine is passed over).
    App a(0);
    test::TempDir dir;
    std::ofstream(dir / "kestrum.ini") << "[Kestrum]\nPortName=COM1\nExtraPorts=/dev/kestrum-a\n";
    SettingsStore store({dir / "kestrum.ini", std::nullopt}, dir.path().string());
    a.c.initialise(&store);
    EXPECT_EQ(a.c.settings.PortName, "/dev/kestrum-a");
    EXPECT_EQ(a.front.title.find("COM1"), std::string::npos) << a.front.title;
}

TEST(Sessions, FailedOpenNamesThePortAndTheStatusTellsTheOutcome) {
    App a(0);
    a.c.settings.PortName = "/nonexistent/ttyUSB9";
    a.c.commandRecord.emplace();  // an interactive run with /TIMEOUT=1
    a.c.commandRecord->attempts = 1;
    a.front.expect_box(BoxKind::Error, "Connecting to GPS on /nonexistent/ttyUSB9",
                       "Could not open serial port (sure it's the right one ?)\n\n/nonexistent/ttyUSB9 does not "
                       "exist: is the instrument plugged in and switched on? Choose the instrument's port in Misc > "
                       "Instrument port.");
    a.c.execute(kReadFlytec);
    ASSERT_TRUE(pump_until([&] { return a.c.busy == 0 && a.front.boxes.size() == 1; }));
    EXPECT_EQ(a.front.status, "Transfer failed: Could not open serial port (sure it's the right one ?)");
    EXPECT_EQ(a.c.exitCode, 1u);
}

// A port where nothing answers (a pty with nobody on the other side): the
// window gives up after its attempts (three product requests, counted on
// the wire) and names the port, the instrument and what to check.
TEST(Sessions, SilentPortFailsAfterItsAttemptsNamingWhatToCheck) {
    test::qt_app();
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string port = ::ptsname(master);
    std::string wire;
    const auto drain = [&] {
        char b[256];
        for (ssize_t n; (n = ::read(master, b, sizeof b)) > 0;) wire.append(b, static_cast<size_t>(n));
    };
    {
        ScriptedFrontEnd front;
        front.onUnexpected = [](const std::string& what) {
            if (what.find(" box \"") == std::string::npos) ADD_FAILURE() << "unexpected " << what;
        };
        Controller c{front};
        new SessionManager(c);  // owned by the controller
        c.settings.PortName = port;
        c.execute(kReadFlytec);  // the real Flytec module
        ASSERT_TRUE(pump_until([&] {
            drain();
            return c.busy == 0 && !front.boxes.empty();
        }, 120000));
        drain();
        size_t requests = 0;
        for (size_t at = 0; (at = wire.find("$PBRSNP,*21\r\n", at)) != std::string::npos; ++at) ++requests;
        EXPECT_EQ(requests, static_cast<size_t>(kWindowAttempts / 2)) << wire;

        ASSERT_EQ(front.boxes.size(), 1u);
        const std::string& text = front.boxes[0].text;
        EXPECT_EQ(front.boxes[0].caption, "Get GPS product data");
        EXPECT_EQ(text.rfind("No valid response from GPS\n\nNothing answered on " + port + " as a Flytec 50xx/60xx. "
                             "Check that the cable is plugged in at both ends, that the instrument is switched on "
                             "and in its PC (transfer) mode, and that " + port + " is the instrument's port (Misc > "
                             "Instrument port).", 0), 0u) << text;
        // A pty belongs to group tty without read access for it: the advice
        // names the system's serial group, which Debian calls dialout.
        const std::string group = serial_port_group(port);
        if (::getgrnam("dialout")) {
            EXPECT_EQ(group, "dialout");
        }
        const std::string join = " You are not in group " + group + ", which may use the port: sudo adduser $USER " +
                                 group + ", then log out and in again.";
        EXPECT_EQ(text.find(join) != std::string::npos, !user_in_group(group)) << text;
        EXPECT_EQ(front.status, "Transfer failed: No valid response from GPS");
        EXPECT_EQ(c.exitCode, 1u);
    }
    ::close(master);
}

TEST(Sessions, ExtraPortsSettingJoinsThePortList) {
    App a(0);
    test::TempDir dir;
    const auto ini = dir / "kestrum.ini";
    std::ofstream(ini) << "[Kestrum]\nExtraPorts=/dev/kestrum-a ; /dev/kestrum-b;\n";
    SettingsStore store({ini, std::nullopt}, dir.path().string());
    a.c.initialise(&store);
    const std::vector<std::string> ports = a.m->ports();
    const auto at = [&](const char* p) { return std::find(ports.begin(), ports.end(), p) - ports.begin(); };
    ASSERT_LT(at("/dev/kestrum-a"), static_cast<long>(ports.size()));
    EXPECT_EQ(at("/dev/kestrum-b"), at("/dev/kestrum-a") + 1);
}

TEST(Sessions, AutomaticSelectionTakesNewPorts) {
    struct Step { std::vector<std::string> ports; std::string chosen; };
    const std::vector<Step> steps = {
        {{"/dev/ttyS0"}, ""},                                    // first run: only remember
        {{"/dev/ttyS0"}, ""},                                    // nothing new
        {{"/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyS0"}, "/dev/ttyUSB0"},  // two new: the first
        {{}, ""},                                                // all unplugged
        {{"/dev/ttyACM0", "/dev/ttyACM3"}, "/dev/ttyACM3"},      // from none: the highest
        {{"/dev/ttyACM0"}, ""},                                  // one gone
    };
    AutoPortSelector sel;
    for (size_t i = 0; i < steps.size(); ++i) EXPECT_EQ(sel.tick(steps[i].ports), steps[i].chosen) << i;
}

TEST(Sessions, DebugDataIsDumpedAndCleared) {
    App a(0);
    test::TempDir dir;
    debug_log().clear();
    a.front.expect_box(BoxKind::Information, "Save debug buffer", "Buffer is empty");
    a.c.execute(40079);
    debug_log().append_hex(std::string_view("\x01\x02", 2));
    a.c.settings.TraceDir = dir.path().string();
    a.front.expect_file([&](FileRequest& r) {
        EXPECT_TRUE(r.save);
        EXPECT_EQ(r.title, "Save debug buffer");
        EXPECT_EQ(r.folder, dir.path().string());
        r.chosen = {(dir / "trace").string()};
        return true;
    });
    a.front.expect_box(BoxKind::Information, "Save debug buffer", "File written");
    a.c.execute(40079);
    EXPECT_EQ(test::read_file(dir / "trace.log"), " 01 02\r\n");
    a.c.execute(40080);
    EXPECT_TRUE(debug_log().empty());
}

}  // namespace
}  // namespace kestrum
