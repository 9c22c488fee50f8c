// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the program does with its arguments before any window exists.
#include <filesystem>
#include <optional>
#include <string>

#include "competition/cmdline.h"

namespace kestrum {

struct ProgramStart {
    bool done = false;    // --help or a parse error: end with exitCode
    int exitCode = 0;
    std::optional<CommandRecord> record;
    bool headless = false;  // no window at all: /WIN=0, or no display to show one on
};

// Joins and parses argv[1..]. A parse error is reported (caption "Parsing
// command line") on standard error, and in a box through `showBox` unless
// WIN=0 came before it; it ends the program with exit code 1 so that a
// calling script sees the failure.
ProgramStart parse_program_arguments(int argc, char** argv,
                                     void (*showBox)(const std::string& caption, const std::string& text) = nullptr);

// "0.10 Beta": the version as the title shows it.
std::string program_version();
class Controller;
// The About box: version, what it is, the licence and the data folders
// (settings file, track, IGC, waypoint, airspace, OLC, competition folders).
std::string about_text(const Controller& c);

// The licence line of --version and the About box.
std::string licence_text();
// What --version prints: name and version, what it is, the licence.
std::string version_text();

// The user manual (HTML) that belongs to the program file `programFile`:
// <prefix>/share/kestrum/manual/index.html beside <prefix>/bin/, else
// doc/manual/index.html in a build folder; empty when there is none.
std::filesystem::path user_manual_file(const std::filesystem::path& programFile);
inline constexpr const char* kInstalledManual = "/usr/share/kestrum/manual/index.html";

// True when a display is available for widgets.
bool display_available();
// True when a window or box on that display can be seen and clicked (not
// the offscreen or minimal platforms, which draw into memory).
bool display_visible();
// What to tell a user who starts the window where there is no display.
std::string no_display_message();

// Runs a command-line job with no window: the controller on a
// QCoreApplication with the headless front end. Returns the exit code.
int run_headless_job(int argc, char** argv, CommandRecord record);

}  // namespace kestrum
