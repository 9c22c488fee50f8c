// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The Airspace menu: read, write and export airspaces, edit, create and
// delete them, the segment accuracy, and an outline as waypoints.
#include <string>

#include "airspace/ctr.h"

namespace kestrum {

class Controller;

void register_airspace_commands(Controller& c);

// Reads an OpenAir file into `out` as the read command does: file errors
// (caption "Reading CTR file"), parse errors (caption "Parsing CTR buffer")
// and the notices of dropped airspaces are shown. Returns the number of
// records, or -1; `out` is untouched on failure. For command-line jobs too.
int load_ctr_file(Controller& c, const std::string& path, CtrList& out);

}  // namespace kestrum
