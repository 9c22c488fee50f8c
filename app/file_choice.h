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
#include <string>
#include <string_view>
#include <vector>

namespace kestrum {

// The extensions a filter lists: "Track files (*.igc *.kml)" -> {".igc",
// ".kml"} (lower case); empty for "All files (*)" or "(*.*)".
std::vector<std::string> filter_extensions(std::string_view filter);

// The save rule above; `filter` is the chosen one. Unchanged when the
// filter names no extension.
std::string save_path_for_filter(const std::string& path, std::string_view filter);

}  // namespace kestrum
