// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/waypoints/cmd_waypoints.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "app/frame/controller.h"
#include "app/frame/file_choice.h"
#include "app/waypoints/wpt_forms.h"
#include "trackfiles/write_file.h"

namespace kestrum {

namespace {

namespace fs = std::filesystem;

constexpr int kCmdNewWaypoint = 40038;
constexpr int kCmdEditWaypoint = 40030;
constexpr int kCmdDeleteWaypoints = 40031;
constexpr int kCmdSaveWaypoints = 40118;
constexpr int kCmdOpenWaypoints = 40047;

constexpr const char* kReadCaption = "Read waypoints";
constexpr const char* kSaveCaption = "Save waypoints";
// A longer path is refused with a message (Linux's PATH_MAX - 1).
constexpr size_t kMaxPathChars = kPathBytesMax;

uint32_t now_seconds() { return calendar_to_garmin_time(system_time_utc()).seconds; }

void show_waypoints(Controller& c) {
    c.set_view(kViewWaypoints, true);
    c.front().rows_changed();
}

// The selected rows of the waypoint view; false after a message.
bool waypoint_rows(Controller& c, const char* caption, std::vector<int>& rows) {
    if (!c.check_view_mode(caption, kViewWaypoints)) return false;
    rows = c.front().selected_rows();
    std::erase_if(rows, [&](int r) { return r < 0 || r >= c.waypoints.count(); });
    return true;
}

void new_waypoint(Controller& c) {
    const char* caption = "New waypoint";
    if (!c.check_not_busy(caption)) return;
    Waypoint w;
    w.time = now_seconds();
    WaypointEditForm form(w, c.utmDisplay != 0);
    if (!c.front().run_form(form)) return;
    if (c.viewMode != kViewWaypoints) c.set_view(kViewWaypoints, true);
    insert_waypoint(c, form.waypoint());
    show_waypoints(c);
}

void edit_waypoint(Controller& c) {
    const char* caption = "Edit waypoint";
    std::vector<int> rows;
    if (!waypoint_rows(c, caption, rows)) return;
    if (c.waypoints.items.empty()) {
        c.error_box(caption, "No waypoints in list");
        return;
    }
    if (rows.size() != 1) {
        c.error_box(caption, "No waypoint selected");
        return;
    }
    const size_t i = static_cast<size_t>(rows.front());
    WaypointEditForm form(c.waypoints.items[i], c.utmDisplay != 0);
    if (!c.front().run_form(form)) return;
    if (i < c.waypoints.items.size()) c.waypoints.items[i] = form.waypoint();
    c.front().rows_changed();
}

void delete_waypoints(Controller& c) {
    const char* caption = "Delete waypoint(s)";
    std::vector<int> rows;
    if (!waypoint_rows(c, caption, rows)) return;
    if (c.waypoints.items.empty()) {
        c.error_box(caption, "No waypoints in list");
        return;
    }
    if (rows.empty()) {
        c.error_box(caption, "No waypoint selected");
        return;
    }
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) c.waypoints.items.erase(c.waypoints.items.begin() + *it);
    c.set_status(std::to_string(rows.size()) + " waypoint(s) deleted");
    c.front().rows_changed();
}

std::string filter_text(const char* name, const char* pattern) {
    return std::string(name) + " files (" + pattern + ")";
}

void read_waypoints_command(Controller& c) {
    if (!c.check_not_busy(kReadCaption)) return;
    FileRequest req;
    req.title = kReadCaption;
    req.folder = c.settings.WaypointDir;
    for (const WptSaveFilter& f : wpt_open_filters())
        req.filters.push_back(filter_text(f.name, (std::string("*") + f.extension).c_str()));
    req.filters.push_back("All files (*)");
    req.filterIndex = static_cast<int>(c.settings.WptImportExt);
    if (req.filterIndex < 1 || req.filterIndex > static_cast<int>(req.filters.size())) req.filterIndex = 1;
    if (!c.front().choose_file(req) || req.chosen.empty()) return;
    c.settings.WptImportExt = static_cast<uint32_t>(req.filterIndex);
    const std::string path = req.chosen.front();
    c.settings.WaypointDir = fs::path(path).parent_path().string();
    open_waypoint_file(c, path);
}

void save_waypoints_command(Controller& c) {
    std::vector<int> rows;
    if (!waypoint_rows(c, kSaveCaption, rows)) return;
    if (rows.empty()) {
        c.error_box(kSaveCaption, "No waypoints selected");
        return;
    }
    FileRequest req;
    req.save = true;
    req.title = kSaveCaption;
    req.folder = c.settings.WaypointDir;
    req.filters = waypoint_save_filters();
    req.filterIndex = static_cast<int>(c.settings.WptExportExt);
    if (req.filterIndex < 1 || req.filterIndex > static_cast<int>(req.filters.size())) req.filterIndex = 1;
    if (!c.front().choose_file(req) || req.chosen.empty()) return;
    const int index = req.filterIndex >= 1 && req.filterIndex <= 18 ? req.filterIndex : 1;
    c.settings.WptExportExt = static_cast<uint32_t>(index);
    // The first nine filters give the name their extension (the program's
    // save rule); the "(*)" ones take the name as typed.
    const std::string typed = req.chosen.front();
    const std::string path = index <= 9 ? save_path_for_filter(typed, req.filters[static_cast<size_t>(index - 1)]) : typed;
    const bool renamed = path != typed;
    if (path.size() > kMaxPathChars) {
        c.error_box(kSaveCaption, "Too long file name");
        return;
    }
    // The file chooser asked about the name it returned; a name that got
    // its extension here was not asked about.
    std::error_code ec;
    if (renamed && fs::exists(path, ec) &&
        c.message_box(BoxKind::YesNo, kSaveCaption, "File already exists, overwrite ?") != kBoxYes)
        return;
    c.settings.WaypointDir = fs::path(path).parent_path().string();
    std::vector<Waypoint> chosen;
    for (int r : rows) chosen.push_back(c.waypoints.items[static_cast<size_t>(r)]);
    if (save_waypoint_file(c, path, waypoint_save_format(index), chosen) < 0) return;
    c.set_status(std::to_string(chosen.size()) + " waypoints written  " + path);
}

}  // namespace

std::vector<std::string> waypoint_save_filters() {
    std::vector<std::string> out;
    for (const WptSaveFilter& f : wpt_save_filters())
        out.push_back(filter_text(f.name, (std::string("*") + f.extension).c_str()));
    for (const WptSaveFilter& f : wpt_save_filters()) out.push_back(filter_text(f.name, "*"));
    return out;
}

WptFormat waypoint_save_format(int filterIndex) {
    const auto f = wpt_save_filters();
    const int n = static_cast<int>(f.size());
    if (filterIndex < 1 || filterIndex > 2 * n) filterIndex = 1;
    return f[static_cast<size_t>((filterIndex - 1) % n)].format;
}

void insert_waypoint(Controller& c, const Waypoint& w) {
    std::vector<Waypoint>& items = c.waypoints.items;
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i].id != w.id) continue;
        if (c.message_box(BoxKind::YesNo, "Insert waypoint", "Waypoint " + w.id + " already exists, overwrite ?") ==
            kBoxYes) {
            items[i] = w;
            return;
        }
    }
    if (items.capacity() == 0) items.reserve(50);
    items.push_back(w);
}

int load_waypoint_file(Controller& c, const std::string& path, std::vector<Waypoint>& out, bool interactive,
                       const char* caption, std::string* note) {
    std::string bytes, message;
    if (read_waypoint_file(path, bytes, message) < 0) {
        c.error_box(caption, message);
        return -1;
    }
    WptReadOptions opt;
    if (interactive && !c.hidden_command_line()) {
        opt.askModify = [&c](const std::string& name) {
            ModifyIdForm form(name);
            return c.front().run_form(form) ? form.answer() : IdAnswer::Cancel;
        };
    }
    WptReadResult r;
    const int n = read_waypoint_text(bytes, opt, r);
    if (n < 0) {
        c.error_box(r.caption, r.message + "\n" + fs::path(path).filename().string());
        return -1;
    }
    out = std::move(r.waypoints);
    if (note) *note = r.note;
    return n;
}

int open_waypoint_file(Controller& c, const std::string& path) {
    if (!c.check_not_busy(kReadCaption)) return -1;
    std::vector<Waypoint> read;
    std::string note;
    const int n = load_waypoint_file(c, path, read, true, kReadCaption, &note);
    if (n < 0) return -1;
    if (n == 0) {
        c.info_box(kReadCaption, "No waypoints found" + (note.empty() ? "" : " (" + note + ")"));
        return 0;
    }
    if (c.waypoints.items.empty() ||
        c.message_box(BoxKind::YesNo, kReadCaption, "Append new waypoints to existing list ?") != kBoxYes) {
        c.waypoints.items = std::move(read);
    } else {
        for (const Waypoint& w : read) insert_waypoint(c, w);
    }
    c.set_status(std::to_string(n) + " waypoints read" + (note.empty() ? "" : " (" + note + ")"));
    show_waypoints(c);
    return n;
}

int save_waypoint_file(Controller& c, const std::string& path, WptFormat format, std::span<const Waypoint> waypoints,
                       const char* caption) {
    const std::string data = write_waypoint_text(format, waypoints, system_time_utc());
    std::string sysError;
    if (write_file_atomic(path, data, WriteMode::Replace, &sysError) != kWriteOk) {
        c.error_box(caption, "File write error: " + sysError);
        return -1;
    }
    return 0;
}

void register_waypoint_commands(Controller& c) {
    c.register_command(kCmdNewWaypoint, [](Controller& c, int) { new_waypoint(c); });
    c.register_command(kCmdEditWaypoint, [](Controller& c, int) { edit_waypoint(c); }, Needs::Waypoints);
    c.register_command(kCmdDeleteWaypoints, [](Controller& c, int) { delete_waypoints(c); }, Needs::Waypoints);
    c.register_command(kCmdOpenWaypoints, [](Controller& c, int) { read_waypoints_command(c); });
    c.register_command(kCmdSaveWaypoints, [](Controller& c, int) { save_waypoints_command(c); }, Needs::Waypoints);
}

}  // namespace kestrum
