// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The waypoint list's commands: new, edit and delete waypoints, read a
// waypoint file into the list, save the selected waypoints; and the file
// operations the command-line jobs and drag-and-drop share with them.
#include <span>
#include <string>
#include <vector>

#include "core/records.h"
#include "waypoints/waypoint_files.h"

namespace kestrum {

class Controller;

void register_waypoint_commands(Controller& c);

// Adds one waypoint to the list: each waypoint with the same ID asks
// "Waypoint %s already exists, overwrite ?" (caption "Insert waypoint");
// Yes replaces that one, No goes on to the next; with no Yes it is appended.
void insert_waypoint(Controller& c, const Waypoint& w);

// Reads a waypoint file (format recognised from the content). File errors
// have the caption `caption`; a name that needs modification is asked
// about when `interactive`. Returns the number read (0 for none), or -1
// after a message; `out` is untouched then. `note` gets what the reader
// left out ("line 9 is cut off: ..."), empty when nothing.
int load_waypoint_file(Controller& c, const std::string& path, std::vector<Waypoint>& out, bool interactive,
                       const char* caption = "Read waypoints", std::string* note = nullptr);

// What "Open wpts." does once a file is chosen (also for a file dropped on
// the window): read it, then make it the list or, after "Append new
// waypoints to existing list ?", add it waypoint by waypoint.
int open_waypoint_file(Controller& c, const std::string& path);

// Writes `waypoints` to `path` in `format` through the temp-and-rename
// helper. 0, or -1 after "File write error" with the system's text
// (caption `caption`).
int save_waypoint_file(Controller& c, const std::string& path, WptFormat format, std::span<const Waypoint> waypoints,
                       const char* caption = "Save waypoints");

// The save dialog's filters: the nine formats, then the same nine showing
// every file; entry i and i + 9 choose the same format (1-based).
std::vector<std::string> waypoint_save_filters();
WptFormat waypoint_save_format(int filterIndex);

}  // namespace kestrum
