// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The command-line job: what start-up does with a parsed command line, and
// the chain of steps after it. Each step starts a session or a file
// operation; a session's end posts user message 1024 (wParam 1) and
// command_line_continue() saves what the job asked for, tells the notify
// listener, and ends the program when /EXIT was given.
#include <string>
#include <vector>

#include "competition/cmdline.h"
#include "link/session.h"

namespace kestrum {

class Controller;

// Jobs this build runs; others are refused when the line is parsed.
bool command_line_job_available(uint32_t job);

// The parser's surroundings: file and notify-socket checks, the job list.
CmdlineEnv command_line_env();

// Fills the controller's hooks for the job (start-up step and message 1024).
void register_command_line_job(Controller& c);

// Start-up: runs the job of c.commandRecord. 0, or -1 when the window is to
// shut down at once (a failure with /EXIT).
int command_line_execute(Controller& c);
// After a step; returns 1 when the program is to shut down.
int command_line_continue(Controller& c, bool success);

}  // namespace kestrum
