// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// SIGINT (Ctrl+C) and SIGTERM (kill, a service manager, a calling script's
// time-out) end a run the way Abort and Exit do: the running transfer is
// aborted (the instrument is told to stop, the port is closed and its
// exclusive flag cleared), a computation is halted, nothing is saved, the
// message goes to standard error and the program ends with exit code 1. A
// second signal while that is under way ends the program at once through
// the same shut-down.
//
// The handler only writes the signal's number into a pipe; the controller
// thread reads it from its event loop (every nested loop of a background
// computation included), so nothing but write(2) runs in signal context.
namespace kestrum {

class Controller;

// Once per process, before the job starts; `c` must outlive the event loop.
void install_stop_signals(Controller& c);

// The signal that asked the run to stop (SIGINT or SIGTERM), or 0.
int stop_signal_received();
// Writes "Kestrum: stopped by SIGTERM: ..." to standard error, once, when a
// stop signal came (`job`: a command-line job was to run).
void announce_stop_signal(bool job);

}  // namespace kestrum
