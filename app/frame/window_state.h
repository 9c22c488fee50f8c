// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the main window remembers between runs, as plain values kept in the
// settings file's extras: its geometry, the widths the user gave the list's
// columns, and the recently used files. The widgets only read and write
// these; the rules (parsing, keeping the window on a screen, the order of
// recent files) live here.
#include <optional>
#include <string>
#include <vector>

namespace kestrum {

class Controller;

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

struct WindowGeometry {
    Rect frame;  // position and size of the window (without the frame)
    bool maximized = false;
    friend bool operator==(const WindowGeometry&, const WindowGeometry&) = default;
};

// "x,y,width,height[,max]"; nullopt for anything else or a size below
// 100 x 100.
std::string format_geometry(const WindowGeometry& g);
std::optional<WindowGeometry> parse_geometry(const std::string& text);

// A stored geometry made to fit the screen it comes back on (a laptop
// without its second monitor): at most the available size, and moved so
// that the whole window is on the screen.
WindowGeometry fit_geometry(WindowGeometry g, const Rect& available);

// The first size on a screen: `wanted` (what shows every column of the
// track log in full), but no larger than the available area, centred on it.
WindowGeometry first_geometry(int wantedWidth, int wantedHeight, const Rect& available);

// Column widths in pixels, "w1,w2,..."; empty for a malformed list.
std::string format_widths(const std::vector<int>& widths);
std::vector<int> parse_widths(const std::string& text);

// Recent files: newest first, no duplicates, at most kRecentMax.
constexpr size_t kRecentMax = 8;
std::vector<std::string> add_recent(std::vector<std::string> list, const std::string& path);

// Settings-file keys.
inline constexpr const char* kGeometryKey = "WindowGeometry";
std::string column_widths_key(unsigned view, bool utm);  // "ColumnWidths1U"
std::string recent_key(size_t index);                    // "RecentFile1"..
// A dialog's remembered size ("w,h" in format_widths' form), by caption:
// "Flight statistics" -> "DialogSize.Flight_statistics".
std::string dialog_size_key(const std::string& caption);

// Read and write the recent files through the controller's store.
std::vector<std::string> load_recent(const Controller& c);
void save_recent(Controller& c, const std::vector<std::string>& list);

}  // namespace kestrum
