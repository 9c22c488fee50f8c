// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/tracks/cmd_views.h"

#include <cstdlib>
#include <string>

#include "app/frame/background.h"
#include "app/frame/controller.h"
#include "app/frame/form.h"
#include "app/tracks/cmd_analysis.h"

namespace kestrum {
namespace {

constexpr const char* kVarioKey = "VarioInterval";
constexpr const char* kGlideKey = "GlideInterval";
constexpr const char* kPolarKey = "PolarInterval";

// A whole number 1..max, or false.
bool parse_interval(const std::string& text, int32_t max, int32_t& out) {
    if (text.empty() || text.size() > 9) return false;
    for (char ch : text)
        if (ch < '0' || ch > '9') return false;
    const long v = std::atol(text.c_str());
    if (v < 1 || v > max) return false;
    out = static_cast<int32_t>(v);
    return true;
}

int32_t stored_interval(const Controller& c, const char* key, int32_t fallback, int32_t max) {
    int32_t v = fallback;
    return parse_interval(c.extra(key), max, v) ? v : fallback;
}

class IntervalsForm : public Form {
public:
    explicit IntervalsForm(const ViewIntervals& v) : Form("Set view intervals") {
        add({.key = "vario", .label = "Vario interval (s)", .text = std::to_string(v.vario), .maxLength = 5});
        add({.key = "glide", .label = "Glide interval (s)", .text = std::to_string(v.glide), .maxLength = 5});
        add({.key = "polar", .label = "Polar interval", .text = std::to_string(v.polar), .maxLength = 5});
        add({.key = "note", .kind = FieldKind::Note,
             .text = "Vario and glide: seconds over which height and distance change are taken (1 to 3600).\n"
                     "Polar: track points between the two ends of each dot (1 to 10000)."});
    }
    ViewIntervals values;
    bool accept(std::string& error, std::string& errorCaption) override {
        if (!parse_interval(text("vario"), 3600, values.vario) || !parse_interval(text("glide"), 3600, values.glide) ||
            !parse_interval(text("polar"), 10000, values.polar)) {
            error = "Bad input";
            errorCaption = "Decode input";
            return false;
        }
        return true;
    }
};

void show_plot(Controller& c, PlotKind kind) {
    // Only one vario, glide or polar window at a time: a second request is
    // ignored while one is open.
    if (kind != PlotKind::Track && c.front().rate_plot_open()) return;
    const std::vector<int> rows = c.viewMode == kViewTrackLog ? c.front().selected_rows() : std::vector<int>{};
    std::string error;
    if (rows.empty()) {
        c.error_box(plot_caption(kind), "No positions selected");
        return;
    }
    if (rows.size() < 2) {
        c.error_box(plot_caption(kind), "Less than 2 positions selected");
        return;
    }
    // Copy, parts and series of a long track take a while: off this thread.
    std::vector<TrackPoint> points;
    std::vector<TrackPart> parts;
    const bool split = !(c.commandRecord && c.commandRecord->noSplit);
    const uint32_t gap = c.settings.TrackGapTime;
    if (!copy_track_rows(c, plot_caption(kind), rows, points) ||
        !run_computation(c, plot_caption(kind), [&](Computation& job) {
            job.set_phase("Looking for parts of the track");
            if (split) parts = find_track_parts(points, gap);
        })) {
        c.set_status("Computation halted");
        return;
    }
    if (choose_track_parts(c, points, parts) == 0) return;
    PlotData data;
    int rc = 0;
    const ViewIntervals intervals = view_intervals(c);
    if (!run_computation(c, plot_caption(kind), [&](Computation& job) {
            job.set_phase("Computing the plot");
            rc = build_plot(kind, points, intervals, data, error);
        })) {
        c.set_status("Computation halted");
        return;
    }
    if (rc < 0) {
        c.error_box(plot_caption(kind), error);
        return;
    }
    c.front().show_plot(data);
}

}  // namespace

ViewIntervals view_intervals(const Controller& c) {
    ViewIntervals v;
    v.vario = stored_interval(c, kVarioKey, v.vario, 3600);
    v.glide = stored_interval(c, kGlideKey, v.glide, 3600);
    v.polar = stored_interval(c, kPolarKey, v.polar, 10000);
    return v;
}

void register_view_commands(Controller& c) {
    c.register_command(kCmdShowTrack, [](Controller& cc, int) { show_plot(cc, PlotKind::Track); });
    c.register_command(kCmdShowVario, [](Controller& cc, int) { show_plot(cc, PlotKind::Vario); });
    c.register_command(kCmdShowGlide, [](Controller& cc, int) { show_plot(cc, PlotKind::Glide); });
    c.register_command(kCmdShowPolar, [](Controller& cc, int) { show_plot(cc, PlotKind::Polar); });
    c.register_command(kCmdSetIntervals, [](Controller& cc, int) {
        IntervalsForm form(view_intervals(cc));
        if (!cc.front().run_form(form)) return;
        cc.set_extra(kVarioKey, std::to_string(form.values.vario));
        cc.set_extra(kGlideKey, std::to_string(form.values.glide));
        cc.set_extra(kPolarKey, std::to_string(form.values.polar));
    });
}

}  // namespace kestrum
