// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/program.h"

#include <QCoreApplication>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "app/cmd_register.h"
#include "app/cmdline_job.h"
#include "app/frame/controller.h"
#include "app/frame/headless_frontend.h"
#include "app/stop_signals.h"

namespace kestrum {

namespace {
uint32_t tick_count_ms() {
    using namespace std::chrono;
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}
}  // namespace

// The licence of the whole program (LICENSE at the top of the source tree,
// /usr/share/doc/kestrum/copyright in the package).
constexpr const char* kLicenceText =
    "Licence: GPL-3.0-or-later (GNU General Public License, version 3 or any later version). "
    "Kestrum is free software: you may share and change it under that licence. There is NO WARRANTY, "
    "to the extent permitted by law.";

std::string licence_text() { return kLicenceText; }

std::string program_version() {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%u.%02u%s", kVersionNumber / 100, kVersionNumber % 100, kBetaFlag ? " Beta" : "");
    return buf;
}

std::string version_text() {
    return "Kestrum " + program_version() +
           "\nTrack logs, waypoints and airspaces from flight instruments; flight analysis and competition "
           "downloads.\n" + std::string(kLicenceText) + "\n";
}

bool display_available() {
    const char* x = std::getenv("DISPLAY");
    const char* w = std::getenv("WAYLAND_DISPLAY");
    const bool haveX = x && *x, haveWayland = w && *w;
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && *platform) {
        // xcb and wayland need their server (Qt aborts without it); the
        // others (offscreen, vnc, eglfs, ...) are the user's choice.
        const std::string_view p(platform);
        if (p.rfind("xcb", 0) == 0) return haveX;
        if (p.rfind("wayland", 0) == 0) return haveWayland;
        return true;
    }
    return haveX || haveWayland;
}

bool display_visible() {
    if (!display_available()) return false;
    // These platforms draw into memory: a box there is seen by no one and
    // its modal loop would wait for a click that never comes.
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (!platform) return true;
    const std::string_view p(platform);
    return p.rfind("offscreen", 0) != 0 && p.rfind("minimal", 0) != 0;
}

std::string no_display_message() {
    return "Kestrum: no display to show the window on (DISPLAY and WAYLAND_DISPLAY are not set, or "
           "QT_QPA_PLATFORM names a platform whose server is missing). Start it in a desktop session, or run a "
           "job without a window: kestrum /IGC_LOG=folder/ /GPS=... /COM=... /WIN=0 (see kestrum --help).\n";
}

ProgramStart parse_program_arguments(int argc, char** argv,
                                     void (*showBox)(const std::string& caption, const std::string& text)) {
    ProgramStart start;
    // A file size limit (ulimit -f) must fail the write with EFBIG, which the
    // writers report and clean up after, not kill the program mid-save.
    std::signal(SIGXFSZ, SIG_IGN);
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && (args[0] == "--version" || args[0] == "-V")) {
        std::fputs(version_text().c_str(), stdout);
        start.done = true;
        return start;
    }
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        std::fputs(command_line_usage().c_str(), stdout);
        start.done = true;
        return start;
    }
    CmdlineEnv env = command_line_env();
    env.tickCount = tick_count_ms();
    CmdlineResult r = parse_command_arguments(args, env);
    if (r.status < 0) {
        std::fprintf(stderr, "%s: %s\n", kCmdlineCaption, r.message.c_str());
        // /WIN=0 anywhere means no window and no box, ever.
        const bool hidden = r.suppressMessage || std::any_of(args.begin(), args.end(), [](std::string a) {
                                for (char& ch : a) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
                                return a == "/WIN=0";
                            });
        if (showBox && !hidden && display_visible()) showBox(kCmdlineCaption, r.message);
        start.done = true;
        start.exitCode = 1;
        return start;
    }
    if (r.hasRecord) {
        // Without a display nobody can see a window or click a box: the job
        // runs as with /WIN=0.
        if (!display_available()) r.record.showCommand = kShowHidden;
        // A job on a display no one sees (offscreen) runs without a window
        // too: its boxes would wait for a click forever.
        if (!display_visible() && r.record.job != kJobNone) r.record.showCommand = kShowHidden;
        start.headless = r.record.showCommand == kShowHidden;
        if (start.headless && r.record.job == kJobNone) {
            // Options alone hold for an interactive window; without one
            // there is nothing to do, and saying nothing would look like a
            // job that failed for no reason.
            std::fprintf(stderr, "%s: %s\n", kCmdlineCaption,
                         "No job given: options such as /COM=, /GPS= and /WIN=0 need a job, for example "
                         "/IGC_LOG=folder/ /GPS=IQCOMPEO /COM=/dev/ttyUSB0 /WIN=0 (kestrum --help lists the jobs)");
            start.done = true;
            start.exitCode = 1;
            return start;
        }
        start.record = std::move(r.record);
    }
    return start;
}

int run_headless_job(int argc, char** argv, CommandRecord record) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("Kestrum");
    HeadlessFrontEnd front;
    Controller controller(front);
    register_all_commands(controller);
    register_command_line_job(controller);
    install_stop_signals(controller);
    controller.commandRecord = std::move(record);
    // The settings are read, never written, after a command line.
    SettingsStore store(settings_paths_from_env());
    controller.initialise(&store);
    if (!controller.quitting) app.exec();
    return static_cast<int>(controller.exitCode);
}

}  // namespace kestrum
