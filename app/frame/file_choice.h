// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Rules of the file choosers that do not depend on the widgets.
//
// A name typed into a save dialog gets the extension of the dialog's chosen
// type when it has none or when it has another file type's extension
// ("flight.igc" in a dialog for OLC files becomes "flight.olc"), so that a
// save never lands in a file that a reader would take for another format,
// or replaces a real flight. A name whose extension the chosen type lists
// stays as it is; an extension that is no file type at all ("2024.06.15")
// is part of the name and keeps it, with the type's extension added.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/frame/frontend.h"

namespace kestrum {

class Controller;

// The extensions a filter lists: "Track files (*.igc *.kml)" -> {".igc",
// ".kml"} (lower case); empty for "All files (*)" or "(*.*)".
std::vector<std::string> filter_extensions(std::string_view filter);

// The save rule above; `filter` is the chosen one. Unchanged when the
// filter names no extension.
std::string save_path_for_filter(const std::string& path, std::string_view filter);

// --- Opening a file without the chooser: a file dropped on the window or
// taken from File > Recent files is opened by the same command a user would
// choose ("&Open log", "Open wpts.", "&Read CTR(s) from file"): the command
// runs as usual and its file chooser is answered with the file.

// The command that opens this kind of file (by extension), or 0.
int open_command_for(const std::string& path);

// Answers an open chooser with `pending` (then cleared): the file, and the
// filter whose extension it has. False when nothing is pending or the
// request is a save.
bool answer_with_pending(FileRequest& request, std::string& pending);

// Runs the open command for `path` with `pending` set to it. Refuses (an
// error box saying what to do) a file that is gone, of an unknown kind, or
// whose command this build does not have. 0 when the command ran.
int open_file_directly(Controller& c, const std::string& path, std::string& pending);

// --- The folder a chooser starts in: the one last used for that kind of
// file (by the first extension of its filters) when the request's folder is
// not set, gone, or still the documents folder of a fresh install.
std::string file_kind(const FileRequest& request);
// The kinds whose last folder is kept between runs (settings-file keys
// "LastFolder" + extension).
const std::vector<std::string>& known_file_extensions();
std::string start_folder(const FileRequest& request, const std::map<std::string, std::string>& lastFolders,
                         const std::string& documentsDir);

}  // namespace kestrum
