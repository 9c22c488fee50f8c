#pragma once
// What the program does with its arguments before any window exists.
#include <optional>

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

// True when a display is available for widgets.
bool display_available();

// Runs a command-line job with no window: the controller on a
// QCoreApplication with the headless front end. Returns the exit code.
int run_headless_job(int argc, char** argv, CommandRecord record);

}  // namespace kestrum
