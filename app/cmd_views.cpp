#include "app/cmd_views.h"

#include <cstdlib>
#include <string>

#include "app/cmd_analysis.h"
#include "app/controller.h"
#include "app/form.h"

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
    std::vector<TrackPoint> points = selected_track_points(c);
    std::string error;
    if (points.empty()) {
        c.error_box(plot_caption(kind), "No positions selected");
        return;
    }
    if (points.size() < 2) {
        c.error_box(plot_caption(kind), "Less than 2 positions selected");
        return;
    }
    if (split_track_parts(c, points) == 0) return;
    PlotData data;
    if (build_plot(kind, points, view_intervals(c), data, error) < 0) {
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
