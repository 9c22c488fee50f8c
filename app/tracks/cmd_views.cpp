// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/tracks/cmd_views.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "analysis/optimise.h"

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

// The track plot shows the optimised routes: the free distance over five
// points and the greater triangle, turnpoints labelled.
void add_optimised_routes(const std::vector<TrackPoint>& points, const OptimiseSettings& opt, std::stop_token stop,
                          PlotData& data) {
    OptimisationResult r;
    if (optimise_track(points, opt, r, stop) != 0 || stop.stop_requested()) return;
    auto at = [&](int32_t i) { return geo_of(points[static_cast<size_t>(std::clamp<int32_t>(i, 0, int32_t(points.size()) - 1))]); };
    char label[64];
    const PathResult& free5 = r.path[3];
    if (free5.total > 0) {
        std::snprintf(label, sizeof label, "Free distance %.1f km", free5.total / 1000);
        add_route(data, label, {{"S", at(free5.index[0])}, {"TP1", at(free5.index[1])}, {"TP2", at(free5.index[2])},
                                {"TP3", at(free5.index[3])}, {"F", at(free5.index[4])}});
    }
    const bool fai = r.fai.total > 0 && r.fai.total >= r.flat.total * 0.999;
    const TriangleResult& tri = fai ? r.fai : r.flat;
    // A triangle far smaller than the free distance (a loop near take-off
    // on a straight flight) would only clutter the start.
    if (tri.total > 0 && tri.total >= free5.total * 0.25) {
        std::snprintf(label, sizeof label, "%s %.1f km", fai ? "FAI triangle" : "Flat triangle", tri.total / 1000);
        add_route(data, label, {{"TP1", at(tri.index[1])}, {"TP2", at(tri.index[2])}, {"TP3", at(tri.index[3])},
                                {"TP1", at(tri.index[1])}});
    }
}

void show_plot(Controller& c, PlotKind kind) {
    // Any number of windows of any kind may be open: each has its own copy.
    const std::vector<int> rows = c.track_rows();
    std::string error;
    if (rows.size() < 2) {
        c.warning_box(plot_caption(kind), rows.empty() ? "No flight loaded: download one or open a track file first."
                                                       : "A plot needs at least 2 positions: select more of the "
                                                         "track, or none for the whole flight.");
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
    OptimiseSettings opt;
    opt.loopFlightGap = static_cast<int32_t>(c.settings.LoopFlightGap);
    opt.noLoopOpt = c.commandRecord && c.commandRecord->noLoopOpt;
    if (!run_computation(c, plot_caption(kind), [&](Computation& job) {
            job.set_phase("Computing the plot");
            rc = build_plot(kind, points, intervals, data, error);
            if (rc == 0 && kind == PlotKind::Track) {
                job.set_phase("Optimising the route");
                add_optimised_routes(points, opt, job.work.stop, data);
            }
        })) {
        c.set_status("Computation halted");
        return;
    }
    if (rc < 0) {
        c.warning_box(plot_caption(kind), error);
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

void show_route_plot(Controller& c, const std::string& label, const std::vector<RouteTurnpoint>& route) {
    const char* caption = plot_caption(PlotKind::Track);
    if (c.trackLog.count() < 2) {
        c.warning_box(caption, "No flight loaded: download one or open a track file first.");
        return;
    }
    PlotData data;
    std::string error;
    int rc = 0;
    const ViewIntervals intervals = view_intervals(c);
    if (!run_computation(c, caption, [&](Computation& job) {
            job.set_phase("Computing the plot");
            // Only read: nothing changes the track log meanwhile.
            rc = build_plot(PlotKind::Track, c.trackLog.points, intervals, data, error);
            if (rc == 0) add_route(data, label, route);
        })) {
        c.set_status("Computation halted");
        return;
    }
    if (rc < 0) {
        c.warning_box(caption, error);
        return;
    }
    c.front().show_plot(data);
}

void register_view_commands(Controller& c) {
    c.register_command(kCmdShowTrack, [](Controller& cc, int) { show_plot(cc, PlotKind::Track); }, Needs::TrackLog);
    c.register_command(kCmdShowBarogram, [](Controller& cc, int) { show_plot(cc, PlotKind::Barogram); },
                       Needs::TrackLog);
    c.register_command(kCmdShowVario, [](Controller& cc, int) { show_plot(cc, PlotKind::Vario); }, Needs::TrackLog);
    c.register_command(kCmdShowGlide, [](Controller& cc, int) { show_plot(cc, PlotKind::Glide); }, Needs::TrackLog);
    c.register_command(kCmdShowPolar, [](Controller& cc, int) { show_plot(cc, PlotKind::Polar); }, Needs::TrackLog);
    c.register_command(kCmdSetIntervals, [](Controller& cc, int) {
        IntervalsForm form(view_intervals(cc));
        if (!cc.front().run_form(form)) return;
        cc.set_extra(kVarioKey, std::to_string(form.values.vario));
        cc.set_extra(kGlideKey, std::to_string(form.values.glide));
        cc.set_extra(kPolarKey, std::to_string(form.values.polar));
    });
}

}  // namespace kestrum
