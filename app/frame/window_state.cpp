// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/frame/window_state.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "app/frame/controller.h"

namespace kestrum {

namespace {

constexpr int kMinSide = 100;  // pixels; a smaller stored window is a broken value

// Accepts only comma-separated decimal ints with no spaces: "10,-5" gives {10,-5}. Empty text, a
// stray character, a number out of int range or a trailing comma give false.
bool parse_int_list(const std::string& text, std::vector<int>& out) {
    out.clear();
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        int v = 0;
        auto [next, ec] = std::from_chars(p, end, v);
        if (ec != std::errc()) return false;
        out.push_back(v);
        p = next;
        if (p == end) break;
        if (*p != ',') return false;
        ++p;
        if (p == end) return false;  // a trailing comma
    }
    return !out.empty();
}

}  // namespace

std::string format_geometry(const WindowGeometry& g) {
    std::string t = std::to_string(g.frame.x) + "," + std::to_string(g.frame.y) + "," +
                    std::to_string(g.frame.width) + "," + std::to_string(g.frame.height);
    if (g.maximized) t += ",max";
    return t;
}

std::optional<WindowGeometry> parse_geometry(const std::string& text) {
    WindowGeometry g;
    std::string numbers = text;
    const std::string maxTag = ",max";
    // The suffix is stripped only when something precedes it, so ",max" alone is left whole and
    // then fails to parse.
    if (numbers.size() > maxTag.size() && numbers.compare(numbers.size() - maxTag.size(), maxTag.size(), maxTag) == 0) {
        g.maximized = true;
        numbers.resize(numbers.size() - maxTag.size());
    }
    std::vector<int> v;
    if (!parse_int_list(numbers, v) || v.size() != 4) return std::nullopt;
    g.frame = {v[0], v[1], v[2], v[3]};
    // Only the size is checked; x and y may be negative or anything else and are left to
    // fit_geometry.
    if (g.frame.width < kMinSide || g.frame.height < kMinSide) return std::nullopt;
    return g;
}

WindowGeometry fit_geometry(WindowGeometry g, const Rect& a) {
    // An empty or unknown available area leaves the stored geometry as it is.
    if (a.width <= 0 || a.height <= 0) return g;
    Rect& f = g.frame;
    f.width = std::min(f.width, a.width);
    f.height = std::min(f.height, a.height);
    // The width was first capped at a.width, so the upper bound is never below a.x and clamp's
    // precondition holds. With area 0,0,1920,1080, a window at x=2500 with width 800 moves to
    // x=1120.
    f.x = std::clamp(f.x, a.x, a.x + a.width - f.width);
    f.y = std::clamp(f.y, a.y, a.y + a.height - f.height);
    return g;
}

WindowGeometry first_geometry(int wantedWidth, int wantedHeight, const Rect& a) {
    WindowGeometry g;
    g.frame.width = a.width > 0 ? std::min(wantedWidth, a.width) : wantedWidth;
    g.frame.height = a.height > 0 ? std::min(wantedHeight, a.height) : wantedHeight;
    // max(0, ...) puts the window at the area's corner when the area is unknown. A 1600-wide
    // window on a 1920 area gets x = a.x + 160.
    g.frame.x = a.x + std::max(0, (a.width - g.frame.width) / 2);
    g.frame.y = a.y + std::max(0, (a.height - g.frame.height) / 2);
    return g;
}

std::string format_widths(const std::vector<int>& widths) {
    std::string t;
    for (size_t i = 0; i < widths.size(); ++i) t += (i ? "," : "") + std::to_string(widths[i]);
    return t;
}

std::vector<int> parse_widths(const std::string& text) {
    std::vector<int> v;
    if (!parse_int_list(text, v)) return {};
    // One width outside 1..10000 pixels rejects the whole list, not just that entry.
    for (int w : v)
        if (w < 1 || w > 10000) return {};
    return v;
}

std::vector<std::string> add_recent(std::vector<std::string> list, const std::string& path) {
    if (path.empty()) return list;
    // Any earlier copy is removed before inserting, so a reopened file moves to the front instead
    // of being listed twice. The oldest entries drop off past kRecentMax.
    list.erase(std::remove(list.begin(), list.end(), path), list.end());
    list.insert(list.begin(), path);
    if (list.size() > kRecentMax) list.resize(kRecentMax);
    return list;
}

std::string column_widths_key(unsigned view, bool utm) {
    return "ColumnWidths" + std::to_string(view) + (utm ? "U" : "");
}

std::string dialog_size_key(const std::string& caption) {
    std::string key = "DialogSize.";
    // Each byte that isalnum rejects becomes '_', spaces included, so the key has no separators.
    for (char ch : caption) key += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return key;
}

std::string recent_key(size_t index) { return "RecentFile" + std::to_string(index + 1); }

std::vector<std::string> load_recent(const Controller& c) {
    std::vector<std::string> list;
    for (size_t i = 0; i < kRecentMax; ++i) {
        const std::string p = c.extra(recent_key(i));
        // Empty slots and repeated paths are skipped, so gaps in RecentFile1..8 do not become
        // blank entries.
        if (!p.empty() && std::find(list.begin(), list.end(), p) == list.end()) list.push_back(p);
    }
    return list;
}

void save_recent(Controller& c, const std::vector<std::string>& list) {
    // All kRecentMax keys are written; slots past the list's end get an empty string, which clears
    // entries left from a longer list.
    for (size_t i = 0; i < kRecentMax; ++i) c.set_extra(recent_key(i), i < list.size() ? list[i] : std::string());
}

}  // namespace kestrum
