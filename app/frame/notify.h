// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The notify channel of the command line's job: progress and results for the
// program that started this one, as datagrams on its socket.
#include <string>

#include "competition/cmdline.h"
#include "link/session.h"

namespace kestrum {

class Controller;

// The record's notify channel (an empty socket path when NOTIFY was not
// given), and one notification on it.
NotifyTarget command_line_notify_target(const CommandRecord& r);
// `waitMs`: how long a notification that must arrive waits for room in the
// listener's queue (0: best effort).
void command_line_notify(const Controller& c, const std::string& text, int waitMs = 0);

}  // namespace kestrum
