// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/frame/controller.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cstring>
#include <fstream>
#include <functional>
#include <thread>

#include "app/cmd_register.h"
#include "app/frame/headless_frontend.h"
#include "app/frame/scripted_frontend.h"
#include "app/frame/utc_offset_form.h"
#include "app/program.h"
#include "tests/app/qt_app.h"
#include "tests/support/paths.h"

namespace kestrum {
namespace {

// A controller with the shell's commands and a session starter that only
// records what it was asked to start.
struct Shell {
    ScriptedFrontEnd front;
    Controller c{front};
    std::vector<DeviceRequest> started;
    int aborts = 0;

    Shell() {
        test::qt_app();
        front.onUnexpected = [](const std::string& what) { ADD_FAILURE() << "unexpected " << what; };
        register_shell_commands(c);
        c.hooks.startSession = [this](Controller&, const DeviceRequest& r) {
            started.push_back(r);
            return 0;
        };
        c.hooks.abortSession = [this](Controller&) { ++aborts; };
    }
    ~Shell() { EXPECT_TRUE(front.done()) << front.pending() << " scripted prompts unused"; }

    void give_unsaved_track() {
        c.trackLog.points.resize(3);
        c.trackLog.saved = 0;
    }
};

TEST(Controller, BusyRuleRefusesDeviceViewAndListCommands) {
    Shell s;
    s.c.execute(40085);  // Read Flytec: starts, busy
    ASSERT_EQ(s.started.size(), 1u);
    EXPECT_EQ(s.started[0].accessType, 1u);
    EXPECT_EQ(s.started[0].protocolType, 4u);
    EXPECT_EQ(s.c.busy, 1u);

    struct Case { int id; const char* caption; };
    const Case refused[] = {
        {40029, "Download track log"}, {40027, "Download waypoints"}, {40024, "Change view mode"},
        {40131, "Set list size"},      {40042, "Select all items"},   {40014, "Erase track log"},
    };
    for (const Case& r : refused) s.front.expect_box(BoxKind::Error, r.caption, "Busy GPS driver");
    for (const Case& r : refused) s.c.execute(r.id);
    EXPECT_EQ(s.started.size(), 1u);
    EXPECT_FALSE(s.front.allSelected);

    // Abort: busy cleared, the late result must not be installed.
    s.c.execute(kCmdAbortTransfer);
    EXPECT_EQ(s.aborts, 1);
    EXPECT_EQ(s.c.busy, 0u);
    EXPECT_FALSE(s.c.session_finished(true));
    s.c.execute(kCmdAbortTransfer);  // nothing runs: nothing happens
    EXPECT_EQ(s.aborts, 1);

    // A normal end installs, and a failed one sets the exit code.
    s.c.execute(40085);
    EXPECT_TRUE(s.c.session_finished(false));
    EXPECT_EQ(s.c.exitCode, 1u);
    s.c.execute(40085);
    EXPECT_EQ(s.c.exitCode, 0u);
    EXPECT_TRUE(s.c.session_finished(true));
}

TEST(Controller, UnsavedTrackQuestion) {
    Shell s;
    s.c.set_view(kViewWaypoints);
    s.give_unsaved_track();
    s.front.expect_box(BoxKind::OkCancel, "Unsaved track log", "Continue without saving current track log ?",
                       kBoxCancel);
    s.c.execute(40029);
    EXPECT_TRUE(s.started.empty());
    EXPECT_EQ(s.c.trackLog.count(), 3);
    EXPECT_EQ(s.c.viewMode, kViewWaypoints);

    s.front.expect_box(BoxKind::OkCancel, "Unsaved track log", "Continue without saving current track log ?", kBoxOk);
    s.c.execute(40029);
    ASSERT_EQ(s.started.size(), 1u);
    EXPECT_EQ(s.c.viewMode, kViewTrackLog);
    EXPECT_EQ(s.c.trackLog.count(), 3);  // kept until a new log arrives
    s.c.session_finished(false);

    // A saved log, or a command-line job, is never asked about.
    s.c.trackLog.saved = 1;
    s.c.execute(40029);
    s.c.session_finished(true);
    s.c.trackLog.saved = 0;
    s.c.commandRecord.emplace();
    s.c.commandRecord->job = kJobIgcLog;
    s.c.execute(40029);
    s.c.session_finished(true);
    EXPECT_EQ(s.started.size(), 3u);

    // Options alone (/COM=sim:flytec) make an interactive run: it asks.
    s.c.commandRecord->job = kJobNone;
    s.c.commandRecord->comPort = "sim:flytec";
    s.front.expect_box(BoxKind::OkCancel, "Unsaved track log", "Continue without saving current track log ?",
                       kBoxCancel);
    s.c.execute(40029);
    EXPECT_EQ(s.started.size(), 3u);
}

TEST(Controller, ViewModeRuleAndSelections) {
    Shell s;
    s.c.waypoints.items.resize(2);
    s.c.ctrs.resize(2);
    s.c.ctrs[0].name = "ZURICH CTR 1 EXTENDED";
    s.c.ctrs[1].name = "ZURICH CTR 1 EXTENDED 2";

    s.front.expect_box(BoxKind::Error, "Upload waypoints", "Incorrect view mode");
    s.c.set_view(kViewTrackLog);
    s.c.execute(40021);
    s.c.set_view(kViewWaypoints);
    s.front.expect_box(BoxKind::Error, "Upload wpts. as a track log", "No waypoints selected");
    s.c.execute(40017);
    s.front.selection = {1};
    s.c.execute(40021);
    ASSERT_EQ(s.started.size(), 1u);
    EXPECT_EQ(s.started[0].selection, std::vector<int>{1});
    s.c.session_finished(true);

    s.front.expect_box(BoxKind::Error, "Upload CTR", "Incorrect view mode");
    s.c.execute(40098);
    s.c.set_view(kViewCtr);
    s.front.selection = {0, 1};
    s.front.expect_box(BoxKind::Error, "Upload CTR",
                       "One or more of the selected CTRs have equal\r\nnames after limiting the length to fit the GPS");
    s.c.execute(40098);
    s.c.execute(40106);  // Garmin keeps long names: goes on
    EXPECT_EQ(s.started.size(), 2u);
    s.c.session_finished(true);

    // Erase asks first, naming the instrument, its port and what is lost;
    // instruments without an erase routine end silently.
    s.c.settings.PortName = "/dev/ttyUSB3";
    const std::string lost = "\n\nAll track logs in the instrument are lost for good. Download and save them first "
                             "(Logs menu) if you have not.";
    s.front.expect_box(BoxKind::OkCancel, "Erase track logs",
                       "Erase every flight stored in the MTK / Pentagram logger on /dev/ttyUSB3?" + lost, kBoxOk);
    s.c.execute(40194);
    EXPECT_EQ(s.started.back().protocolType, 15u);
    EXPECT_EQ(s.started.back().instrument, "MTK/Pentagram (38400)");
    s.c.session_finished(true);
    s.front.expect_box(BoxKind::OkCancel, "Erase track logs",
                       "Erase every flight stored in the LogIt / Tracklogger on /dev/ttyUSB3?" + lost, kBoxCancel);
    s.c.execute(40014);
    EXPECT_EQ(s.started.size(), 3u);
}

TEST(Controller, ViewChangesReloadOnlyWhenNeeded) {
    Shell s;
    EXPECT_EQ(s.c.viewMode, kViewTrackLog);  // the program opens on the flight
    int before = s.front.viewChanges;
    s.c.execute(kCmdViewTrackLog);  // already shown
    EXPECT_EQ(s.front.viewChanges, before);
    s.c.execute(kCmdViewCtr);
    EXPECT_EQ(s.c.viewMode, kViewCtr);
    EXPECT_EQ(s.front.viewChanges, before + 1);
    s.c.execute(kCmdUtmBox);  // the box follows, but the CTR columns stay
    EXPECT_EQ(s.c.utmDisplay, 1u);
    EXPECT_EQ(s.front.viewChanges, before + 1);
    s.c.execute(kCmdViewTrackLog);
    s.c.execute(kCmdUtmBox);
    EXPECT_EQ(s.c.utmDisplay, 0u);
    EXPECT_EQ(s.front.viewChanges, before + 3);
}

TEST(Controller, MessageBoxCutResultsAndHiddenWindow) {
    Shell s;
    // A text is never cut (its cause is at its end: "... json: OpenSSL
    // SSL_connect: Connection reset"); a caption is cut at 99 characters,
    // at a blank when there is one in its second half.
    const std::string long150 = std::string(120, 'x') + " json: OpenSSL SSL_connect: Connection reset";
    s.front.expect_box(BoxKind::Error, std::string(99, 'c'), long150);
    EXPECT_EQ(s.c.error_box(std::string(120, 'c'), long150), 0);
    s.front.expect_box(BoxKind::Error, std::string(80, 'c') + " word wordy", "t");
    EXPECT_EQ(s.c.error_box(std::string(80, 'c') + " word wordy wordiest", "t"), 0);

    struct Case { BoxKind kind; int answer; int result; };
    const Case cases[] = {
        {BoxKind::OkCancel, kBoxOk, kBoxOk},       {BoxKind::OkCancel, 0, kBoxCancel},  // closed
        {BoxKind::YesNo, kBoxYes, kBoxYes},        {BoxKind::YesNo, 0, kBoxNo},
        {BoxKind::YesNoCancel, kBoxNo, kBoxNo},    {BoxKind::YesNoCancel, 0, kBoxCancel},
        {BoxKind::Information, kBoxOk, 0},
    };
    for (const Case& k : cases) {
        s.front.expect_box(k.kind, "Q", "q", k.answer);
        EXPECT_EQ(s.c.message_box(k.kind, "Q", "q"), k.result);
    }

    // Hidden command-line window: error, information and warning are not
    // shown; questions still are.
    s.c.commandRecord.emplace();
    s.c.commandRecord->showCommand = kShowHidden;
    size_t shown = s.front.boxes.size();
    EXPECT_EQ(s.c.error_box("E", "e"), 0);
    EXPECT_EQ(s.c.info_box("I", "i"), 0);
    EXPECT_EQ(s.c.warning_box("W", "w"), 0);
    EXPECT_EQ(s.front.boxes.size(), shown);
    s.front.expect_box(BoxKind::YesNo, "Q", "q", kBoxYes);
    EXPECT_EQ(s.c.message_box(BoxKind::YesNo, "Q", "q"), kBoxYes);
}

TEST(Controller, HeadlessAnswersQuestionsWithCancel) {
    test::qt_app();
    HeadlessFrontEnd headless;
    Controller c(headless);
    EXPECT_EQ(c.message_box(BoxKind::OkCancel, "Q", "q"), kBoxCancel);
    EXPECT_EQ(c.message_box(BoxKind::YesNo, "Q", "q"), kBoxNo);
    EXPECT_EQ(c.message_box(BoxKind::YesNoCancel, "Q", "q"), kBoxCancel);
    EXPECT_EQ(c.error_box("E", "e"), 0);
}

TEST(MessageBox, PlacementKeepsTheDialogOnTheScreen) {
    struct Case { int x, y; int wantX, wantY; };
    const Case cases[] = {
        {100, 200, 100, 200},      // inside: unchanged
        {-500, -50, 7 - 300, -15}, // left/top: at least 7 - width, 5 - caption height
        {5000, 5000, 1275, 1017},  // right/bottom: screen - 5, screen - 7
    };
    for (const Case& c : cases) {
        BoxPlace p = place_box(c.x, c.y, 300, 20, 1280, 1024);
        EXPECT_EQ(p.x, c.wantX);
        EXPECT_EQ(p.y, c.wantY);
    }
}

TEST(Controller, TitleTogglesAndUtcOffset) {
    Shell s;
    s.c.settings.PortName = "/dev/ttyUSB0";
    EXPECT_EQ(s.c.title(), "Kestrum 0.10 Beta, /dev/ttyUSB0");
    s.c.settings.CompMode = 1;
    EXPECT_EQ(s.c.title(), "Kestrum 0.10 Beta, /dev/ttyUSB0, Competition mode");
    s.c.execute(kCmdShortTitle);
    EXPECT_EQ(s.front.title, "Kestrum 0.10 Beta, /dev/ttyUSB0, Comp. mode");

    s.c.execute(kCmdLogFilter);
    EXPECT_EQ(s.c.settings.LogFilter, 0u);
    EXPECT_FALSE(s.front.checked[kCmdLogFilter]);
    s.c.execute(kCmdGarminPwrOff);
    EXPECT_EQ(s.c.garminPowerOff, 1u);
    EXPECT_TRUE(s.front.checked[kCmdGarminPwrOff]);

    // -1 h and "30" -> -5400 s; the dialog opens on the current value.
    s.front.expect_form("Set UTC offset for TN", [](Form& f) {
        EXPECT_EQ(f.find("hours")->choices[static_cast<size_t>(f.number("hours"))], "0");
        f.set_number("hours", 13);  // "-1"
        f.set_number("minutes", 0); // "30"
        return true;
    });
    s.c.execute(kCmdUtcOffsetForTN);
    EXPECT_EQ(static_cast<int32_t>(s.c.settings.UtcOffsetForTN), -5400);
    UtcOffsetForm reopened(-5400);
    EXPECT_EQ(reopened.find("hours")->choices[static_cast<size_t>(reopened.number("hours"))], "-1");
    EXPECT_EQ(reopened.number("minutes"), 0);
}

TEST(Controller, CommandAvailability) {
    Shell s;
    EXPECT_TRUE(s.c.command_available(kCmdViewCtr));
    EXPECT_TRUE(s.c.command_available(40029));     // device command with a starter
    EXPECT_FALSE(s.c.command_available(40115));    // no handler yet
    EXPECT_FALSE(s.c.command_available(kCmdServer));  // created disabled
    EXPECT_FALSE(s.c.command_available(40145));    // needs its dialog's handler
    s.c.hooks.sessionSupported = [](uint32_t access, uint32_t) { return access == 1; };
    EXPECT_TRUE(s.c.command_available(40029));
    EXPECT_FALSE(s.c.command_available(40027));
}

// Commands that cannot act on what is loaded say why (the menu greys them
// out with that tooltip); once it is loaded they can.
TEST(Controller, CommandsSayWhyTheyCannotAct) {
    ScriptedFrontEnd front;
    front.onUnexpected = [](const std::string& what) { ADD_FAILURE() << "unexpected " << what; };
    test::qt_app();
    Controller c(front);
    register_all_commands(c);
    struct Case {
        int id;
        const char* reason;  // its first words
        std::function<void()> load;
    };
    const Case cases[] = {
        {40116, "No flight loaded", [&] { c.trackLog.points.resize(2); }},             // Save log As
        {40115, "No flight loaded", [] {}},                                           // Save log (statistics)
        {40175, "No flight loaded", [] {}},                                           // Show vario
        {40072, "No IGC file from an instrument", [&] { c.trackLog.rawIgcLog.text = "A"; }},
        {40021, "No waypoints loaded", [&] { c.waypoints.items.resize(1); }},          // Send to Garmin
        {40118, "No waypoints loaded", [] {}},                                        // Save wpts. As
        {40108, "No airspaces loaded", [&] { c.ctrs.resize(1); }},                     // Write OpenAir
        {40098, "No airspaces loaded", [] {}},                                        // Send to Compeo
        {40143, "No pilot list loaded", [&] { c.pilots.resize(1); }},
    };
    for (const Case& k : cases) {
        const std::string why = c.unavailable_reason(k.id);
        EXPECT_EQ(why.substr(0, std::strlen(k.reason)), k.reason) << k.id;
        EXPECT_NE(why.find(": "), std::string::npos) << "says what to do: " << why;
    }
    for (const Case& k : cases) k.load();
    for (const Case& k : cases) EXPECT_EQ(c.unavailable_reason(k.id), "") << k.id;
    EXPECT_EQ(c.unavailable_reason(40117), "");  // Open log needs nothing
}

TEST(Controller, UserMessageArrivesOnTheControllerThread) {
    Shell s;
    std::vector<int> got;
    s.c.hooks.userMessage[1] = [&](Controller&, int lParam) { got.push_back(lParam); };
    std::thread worker([&] { s.c.post_user_message(1, 0); s.c.post_user_message(2, 1); });
    worker.join();
    EXPECT_TRUE(got.empty());  // queued, not run on the worker
    QCoreApplication::processEvents();
    EXPECT_EQ(got, std::vector<int>{0});
}

TEST(Controller, SettingsAndListSizeCarryToTheNextRun) {
    test::TempDir dir;
    SettingsPaths paths{dir / "cfg/kestrum/kestrum.ini", std::nullopt};
    {
        Shell s;
        SettingsStore store(paths, "/docs");
        s.c.initialise(&store);
        EXPECT_EQ(s.c.settings.LogFilter, 1u);
        EXPECT_TRUE(s.front.checked[kCmdLogFilter]);
        s.c.execute(kCmdLogFilter);
        s.c.execute(kCmdLargeList);
        EXPECT_EQ(s.front.listHeight, 640u);
        s.c.execute(kCmdExit);
        EXPECT_TRUE(s.front.closed);
        EXPECT_EQ(s.c.quitting, 1u);
    }
    {
        Shell s;
        SettingsStore store(paths, "/docs");
        s.c.initialise(&store);
        EXPECT_EQ(s.c.settings.LogFilter, 0u);
        EXPECT_FALSE(s.front.checked[kCmdLogFilter]);
        EXPECT_EQ(s.c.listHeight, 640u);
        // A command-line job changes settings in memory only.
        s.c.commandRecord.emplace();
        s.c.commandRecord->job = kJobIgcLog;
        s.c.execute(kCmdLogFilter);
        s.c.shutdown();
    }
    {
        Shell s;
        SettingsStore store(paths, "/docs");
        s.c.initialise(&store);
        EXPECT_EQ(s.c.settings.LogFilter, 0u);
        // An interactive run started with options: what the user changes
        // in the window is saved, the options themselves are not.
        s.c.commandRecord.emplace();
        s.c.commandRecord->comPort = "sim:flytec";
        s.c.execute(kCmdLogFilter);
        s.c.shutdown();
    }
    {
        Shell s;
        SettingsStore store(paths, "/docs");
        s.c.initialise(&store);
        EXPECT_EQ(s.c.settings.LogFilter, 1u);
        EXPECT_NE(s.c.settings.PortName, "sim:flytec");
        s.c.shutdown();
    }
}

TEST(Controller, UnusableSettingsFolderShowsRegistryErrorAndRunsOnBuiltInSettings) {
    test::TempDir dir;
    { std::ofstream(dir / "cfg") << "not a folder"; }
    Shell s;
    SettingsStore store({dir / "cfg/kestrum/kestrum.ini", std::nullopt}, "/docs");
    s.front.onUnexpected = [&](const std::string& what) {
        EXPECT_NE(what.find("\"Registry access error\""), std::string::npos) << what;
    };
    s.c.initialise(&store);
    ASSERT_EQ(s.front.boxes.size(), 1u);
    EXPECT_EQ(s.front.boxes[0].kind, BoxKind::Error);
    EXPECT_FALSE(s.front.boxes[0].text.empty());
    EXPECT_EQ(s.c.settings, default_settings("/docs"));  // built-in settings, not blanks
    s.c.shutdown();
    EXPECT_FALSE(std::filesystem::exists(dir / "cfg/kestrum"));
}

// Help > User manual: the installed manual beside <prefix>/bin, else the
// one a build folder makes; the desktop's browser opens it.
TEST(Controller, UserManualIsFoundBesideTheProgramAndOpened) {
    namespace fs = std::filesystem;
    test::TempDir t;
    const auto touch = [](const fs::path& p) {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "<html></html>";
    };
    touch(t / "usr/share/kestrum/manual/index.html");
    touch(t / "build/doc/manual/index.html");
    EXPECT_EQ(user_manual_file(t / "usr/bin/kestrum"), t / "usr/share/kestrum/manual/index.html");
    EXPECT_EQ(user_manual_file(t / "build/kestrum"), t / "build/doc/manual/index.html");
    EXPECT_EQ(user_manual_file(t / "opt/bin/kestrum"), fs::path());

    // This test program's own folder: with the manual built, the browser
    // gets it, else the user is told where it is installed.
    std::error_code ec;
    const fs::path mine = user_manual_file(fs::read_symlink("/proc/self/exe", ec));
    Shell s;
    s.front.onUnexpected = [](const std::string&) {};  // the boxes are checked below
    const auto last_box = [&s] { return s.front.boxes.empty() ? std::string() : s.front.boxes.back().text; };
    s.c.execute(kCmdUserManual);
    if (mine.empty()) {
        EXPECT_TRUE(s.front.opened.empty());
        EXPECT_NE(last_box().find(kInstalledManual), std::string::npos) << last_box();
    } else {
        EXPECT_EQ(s.front.opened, std::vector<std::string>{mine.string()});
        EXPECT_TRUE(s.front.boxes.empty());
        s.front.browserWorks = false;  // no browser: the file's path is named
        s.c.execute(kCmdUserManual);
        EXPECT_NE(last_box().find(mine.string()), std::string::npos) << last_box();
    }
}

}  // namespace
}  // namespace kestrum
