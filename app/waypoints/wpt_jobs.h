// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The command-line jobs of the waypoint list and MapSource files:
//   RD_WPT=file    download waypoints, save them in the format the name chooses
//   WR_WPT=file    read a waypoint file and upload it (WR_WPT2: ID and name combined)
//   MPS_LOG=file   download a track log and save it as a MapSource file
#include <cstdint>
#include <string>

#include "competition/cmdline.h"

namespace kestrum {

class Controller;

bool wpt_job(uint32_t job);

// Start-up step of the job: 0 when its session started, -1 after a message.
int wpt_job_execute(Controller& c, const CommandRecord& r);

// After the session: saves what the job asked for. Returns whether the
// whole step succeeded.
bool wpt_job_continue(Controller& c, const CommandRecord& r, bool success);

// "$date" and "$time" in a job's file name become the first fix's date
// (YYYYMMDD) and time (hhmmss).
std::string job_file_name(const std::string& name, uint32_t firstFixSeconds);

}  // namespace kestrum
