// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/waypoints/cmd_airspace.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "airspace/ctr_export.h"
#include "airspace/openair.h"
#include "app/frame/controller.h"
#include "app/waypoints/ctr_forms.h"
#include "core/read_file.h"
#include "trackfiles/write_file.h"

namespace kestrum {
namespace {

namespace fs = std::filesystem;

constexpr int kCmdReadCtr = 40100;
constexpr int kCmdWriteCtr = 40108;
constexpr int kCmdWriteCtrNoArcs = 40195;
constexpr int kCmdWriteCtrGpx = 40149;
constexpr int kCmdWriteCtrScript = 40189;
constexpr int kCmdEditCtr = 40104;
constexpr int kCmdNewCtr = 40105;
constexpr int kCmdDeleteCtr = 40111;
constexpr int kCmdCtrAccuracy = 40190;
constexpr int kCmdShowCtr = 40112;

constexpr const char* kReadCaption = "Reading CTR file";
// Larger files are not airspace lists; refused before reading them.
constexpr uintmax_t kMaxCtrFileBytes = 256u << 20;

double seg_error(const Controller& c) {
    return std::max<double>(c.settings.CtrSegError, kCtrSegErrorMin);
}

// ".txt" (or `ext`) when the user typed no extension.
std::string with_extension(std::string path, const char* ext) {
    if (fs::path(path).extension().empty()) path += ext;
    return path;
}

// The rows selected in the CTR view, checked against the list, and the
// records' selected flags set from them. False after a message.
bool take_selection(Controller& c, std::vector<int>& rows) {
    rows = c.front().selected_rows();
    for (int r : rows) {
        if (r < 0 || static_cast<size_t>(r) >= c.ctrs.size()) {
            c.error_box("CTR list action", "Program error");
            return false;
        }
    }
    for (CtrRecord& rec : c.ctrs) rec.selected = false;
    for (int r : rows) c.ctrs[static_cast<size_t>(r)].selected = true;
    return true;
}

// The list operations work on the rows of the CTR view only: rows selected
// in another view would name other records.
bool ctr_rows(Controller& c, const char* caption, std::vector<int>& rows) {
    return c.check_view_mode(caption, kViewCtr) && take_selection(c, rows);
}

bool choose_save_file(Controller& c, const char* ext, std::string& path) {
    FileRequest req;
    req.save = true;
    req.title = "Save CTR(s)";
    req.folder = c.settings.CtrDir;
    req.filters = {std::string("CTR files (*") + ext + ")"};
    if (!c.front().choose_file(req) || req.chosen.empty()) return false;
    path = with_extension(req.chosen.front(), ext);
    c.settings.CtrDir = fs::path(path).parent_path().string();
    return true;
}

void save_text(Controller& c, const char* caption, const std::string& path, const std::string& text) {
    std::string sysError;
    if (write_file_atomic(path, text, WriteMode::Replace, &sysError) != kWriteOk) {
        c.error_box(caption, "File write error");
        return;
    }
    c.set_status(fs::path(path).filename().string() + " written");
}

enum class Output { OpenAir, OpenAirNoArcs, Gpx, Script };

void write_ctrs(Controller& c, Output kind) {
    const char* caption = kind == Output::Gpx      ? kCtrGpxCaption
                          : kind == Output::Script ? kCtrScriptCaption
                                                   : "Write CTR";
    if (!c.check_not_busy(caption)) return;
    const bool isExport = kind == Output::Gpx || kind == Output::Script;
    if (isExport && c.ctrs.empty()) return;  // the exports do nothing without airspaces
    std::vector<int> rows;
    if (!ctr_rows(c, caption, rows)) return;
    if (rows.empty()) {
        c.error_box(caption, "No CTR(s) selected");
        return;
    }
    std::string path;
    if (!choose_save_file(c, kind == Output::Gpx ? ".gpx" : ".txt", path)) return;
    std::string text;
    switch (kind) {
    case Output::OpenAir: text = write_openair(c.ctrs, true, seg_error(c)); break;
    case Output::OpenAirNoArcs: text = write_openair(c.ctrs, false, seg_error(c)); break;
    case Output::Gpx: text = ctr_gpx_text(c.ctrs, seg_error(c), system_time_utc()); break;
    case Output::Script: text = ctr_script_text(c.ctrs, seg_error(c)); break;
    }
    save_text(c, caption, path, text);
}

void show_ctr_view(Controller& c) {
    c.set_view(kViewCtr, true);
    c.front().rows_changed();
}

void read_ctrs(Controller& c) {
    if (!c.check_not_busy("Read CTR")) return;
    FileRequest req;
    req.title = "Read CTR";
    req.folder = c.settings.CtrDir;
    req.filters = {"OpenAir files (*.txt)", "All files (*)"};
    if (!c.front().choose_file(req) || req.chosen.empty()) return;
    std::string path = req.chosen.front();
    if (req.filterIndex == 1) path = with_extension(path, ".txt");
    c.settings.CtrDir = fs::path(path).parent_path().string();

    CtrList read;
    const int n = load_ctr_file(c, path, read);
    if (n < 0) return;
    c.set_status(std::to_string(n) + " CTRs read");
    if (n == 0) {
        // Another kind of file (a flight, a waypoint list): nothing to
        // replace the list with.
        c.error_box("Read CTR", "0 CTRs read" + std::string(kMessageContext) + fs::path(path).filename().string() +
                                    " holds no OpenAir airspace (AC, AN, DP lines). The CTR list stays as it was.");
        return;
    }
    if (!c.ctrs.empty() && c.message_box(BoxKind::YesNo, "Read CTR file", "Keep current CTR list ?") == kBoxYes) {
        for (CtrRecord& r : read) c.ctrs.push_back(std::move(r));
    } else {
        c.ctrs = std::move(read);
    }
    show_ctr_view(c);
}

// "Edit CTR" and "New CTR": the form, then the record(s) it gave replace
// the edited one or go to the end of the list.
void edit_ctr(Controller& c, bool isNew) {
    const char* caption = isNew ? "New CTR" : "Edit CTR";
    if (!c.check_not_busy(caption)) return;
    size_t index = c.ctrs.size();
    if (!isNew) {
        std::vector<int> rows;
        if (!ctr_rows(c, caption, rows)) return;
        if (c.ctrs.empty()) {
            c.error_box(caption, "No CTR in list");
            return;
        }
        if (rows.size() != 1) {
            c.error_box(caption, "No CTR selected");
            return;
        }
        index = static_cast<size_t>(rows.front());
    }
    CtrEditForm form(caption, isNew ? kCtrDefaultWarningDistance : c.ctrs[index].warningDistance,
                     isNew ? std::string(kNewCtrTemplate) : write_openair_single(c.ctrs[index]));
    if (!c.front().run_form(form)) return;
    CtrList& got = form.records();
    if (isNew) {
        for (CtrRecord& r : got) c.ctrs.push_back(std::move(r));
    } else {
        c.ctrs.erase(c.ctrs.begin() + static_cast<std::ptrdiff_t>(index));
        c.ctrs.insert(c.ctrs.begin() + static_cast<std::ptrdiff_t>(index), std::make_move_iterator(got.begin()),
                      std::make_move_iterator(got.end()));
    }
    show_ctr_view(c);
}

void delete_ctrs(Controller& c) {
    const char* caption = "Delete CTR(s)";
    if (!c.check_not_busy(caption)) return;
    std::vector<int> rows;
    if (!ctr_rows(c, caption, rows)) return;
    if (rows.empty()) {
        c.error_box(caption, "No CTR(s) selected");
        return;
    }
    std::erase_if(c.ctrs, [](const CtrRecord& r) { return r.selected; });
    c.front().rows_changed();
}

void set_accuracy(Controller& c) {
    CtrAccuracyForm form(c.settings.CtrSegError);
    if (c.front().run_form(form)) c.settings.CtrSegError = form.segError();
}

void show_as_waypoints(Controller& c) {
    const char* caption = "Show CTR";
    if (!c.check_not_busy(caption)) return;
    std::vector<int> rows;
    if (!ctr_rows(c, caption, rows)) return;
    if (rows.size() != 1) {
        c.error_box(caption, "No CTR selected");
        return;
    }
    const int i = rows.front();
    const uint32_t now = calendar_to_garmin_time(system_time_utc()).seconds;
    std::vector<Waypoint> pts = ctr_outline_points(c.ctrs[static_cast<size_t>(i)], i, seg_error(c), now);
    const size_t n = pts.size();
    c.waypoints.items.insert(c.waypoints.items.end(), std::make_move_iterator(pts.begin()),
                             std::make_move_iterator(pts.end()));
    c.set_status(std::to_string(n) + " waypoints added");
}

}  // namespace

int load_ctr_file(Controller& c, const std::string& path, CtrList& out) {
    std::string text, message;
    if (read_regular_file(path, kMaxCtrFileBytes, text, message, "an OpenAir file") != kReadFileOk) {
        c.error_box(kReadCaption, message);
        return -1;
    }

    OpenAirResult r;
    if (const int rc = parse_openair(text, r); rc < 0) {
        c.error_box(kOpenAirParseCaption, openair_error_text(rc, r.errorLine) + "\n" + path);
        return -1;
    }
    for (int line : r.droppedAirspaceLines) {
        CtrNoticeForm notice(openair_dy_notice(line));
        if (c.hidden_command_line() || !c.front().run_form(notice) || notice.skipFurther()) break;
    }
    if (has_equal_ctr_names(r.records) &&
        c.message_box(BoxKind::YesNo, "Equal CTR name(s)", "Fix name by appending number ?") == kBoxYes)
        fix_equal_ctr_names(r.records);
    out = std::move(r.records);
    return static_cast<int>(out.size());
}

void register_airspace_commands(Controller& c) {
    c.register_command(kCmdReadCtr, [](Controller& c, int) { read_ctrs(c); });
    c.register_command(kCmdWriteCtr, [](Controller& c, int) { write_ctrs(c, Output::OpenAir); }, Needs::Airspaces);
    c.register_command(kCmdWriteCtrNoArcs, [](Controller& c, int) { write_ctrs(c, Output::OpenAirNoArcs); }, Needs::Airspaces);
    c.register_command(kCmdWriteCtrGpx, [](Controller& c, int) { write_ctrs(c, Output::Gpx); }, Needs::Airspaces);
    c.register_command(kCmdWriteCtrScript, [](Controller& c, int) { write_ctrs(c, Output::Script); }, Needs::Airspaces);
    c.register_command(kCmdEditCtr, [](Controller& c, int) { edit_ctr(c, false); }, Needs::Airspaces);
    c.register_command(kCmdNewCtr, [](Controller& c, int) { edit_ctr(c, true); });
    c.register_command(kCmdDeleteCtr, [](Controller& c, int) { delete_ctrs(c); }, Needs::Airspaces);
    c.register_command(kCmdCtrAccuracy, [](Controller& c, int) { set_accuracy(c); });
    c.register_command(kCmdShowCtr, [](Controller& c, int) { show_as_waypoints(c); }, Needs::Airspaces);
}

}  // namespace kestrum
