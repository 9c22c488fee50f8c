// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/tracks/track_forms.h"

#include <cstdio>

#include "trackfiles/track_text.h"

namespace kestrum {
namespace {

std::string window_text(uint32_t seconds) { return seconds ? std::to_string(seconds) : std::string(); }

// Whole number of seconds, blanks around allowed; empty = 0.
bool window_value(const std::string& text, uint32_t& out) {
    const std::string_view t = trim_blanks(text);
    if (t.empty()) {
        out = 0;
        return true;
    }
    int64_t v = 0;
    if (!parse_integer_text(t, v) || v < 0 || v > 86400) return false;
    out = static_cast<uint32_t>(v);
    return true;
}

}  // namespace

CsvParamsForm::CsvParamsForm(const Settings& s) : Form("Set additional csv parameters") {
    add({"absTime", FieldKind::Check, "Time (dd/mm/yyyy hh:mm:ss)", "", s.CsvAbsTime ? 1 : 0});
    add({"relTime", FieldKind::Check, "Elapsed time", "", s.CsvRelTime ? 1 : 0});
    add({"relDist", FieldKind::Check, "Distance from start", "", s.CsvRelDist ? 1 : 0});
    add({"accDist", FieldKind::Check, "Accumulated distance (km)", "", s.CsvAccDist ? 1 : 0});
    add({"speed", FieldKind::Text, "Speed last N seconds (km/h)", window_text(s.CsvSpeed), 0, {}, 5});
    add({"vario", FieldKind::Text, "Climb last N seconds (m/s)", window_text(s.CsvVario), 0, {}, 5});
    add({"bearing", FieldKind::Text, "Bearing last N seconds", window_text(s.CsvBearing), 0, {}, 5});
    add({"note", FieldKind::Note, "", "To omit use blank or 0."});
    add({"grads", FieldKind::Check, "400 degrees", "", s.Csv400deg ? 1 : 0});
}

bool CsvParamsForm::accept(std::string& error, std::string& errorCaption) {
    errorCaption = "Check csv parameters";
    // Windows up to a day: longer ones mean nothing for a flight.
    if (!window_value(text("bearing"), bearing_)) {
        error = "Bad bearing input: give a whole number of seconds up to 86400, or leave it blank";
        return false;
    }
    if (!window_value(text("speed"), speed_)) {
        error = "Bad speed input: give a whole number of seconds up to 86400, or leave it blank";
        return false;
    }
    if (!window_value(text("vario"), vario_)) {
        error = "Bad vario input: give a whole number of seconds up to 86400, or leave it blank";
        return false;
    }
    return true;
}

void CsvParamsForm::store(Settings& s) const {
    s.CsvAbsTime = number("absTime") ? 1 : 0;
    s.CsvRelTime = number("relTime") ? 1 : 0;
    s.CsvRelDist = number("relDist") ? 1 : 0;
    s.CsvAccDist = number("accDist") ? 1 : 0;
    s.CsvBearing = bearing_;
    s.CsvSpeed = speed_;
    s.CsvVario = vario_;
    s.Csv400deg = number("grads") ? 1 : 0;
}

std::string track_span_text(const std::vector<TrackPoint>& points) {
    if (points.empty()) return "no positions";
    const CalendarTime a = garmin_time_to_calendar(points.front().time);
    const CalendarTime b = garmin_time_to_calendar(points.back().time);
    const int64_t d = int64_t{points.back().time.seconds} - points.front().time.seconds;
    const int64_t ad = d < 0 ? -d : d;
    std::string s;
    append_fmt(s, "%d-%02d-%02d  %02d:%02d:%02d to %d-%02d-%02d  %02d:%02d:%02d, %s%02lld:%02d:%02d", a.year, a.month,
               a.day, a.hour, a.minute, a.second, b.year, b.month, b.day, b.hour, b.minute, b.second, d < 0 ? "-" : "",
               static_cast<long long>(ad / 3600), static_cast<int>(ad / 60 % 60), static_cast<int>(ad % 60));
    return s;
}

NewTrackLogForm::NewTrackLogForm(const std::vector<TrackPoint>& current, const std::vector<TrackPoint>& incoming)
    : Form("New Track Log") {
    add({"current", FieldKind::Note, "Current track", track_span_text(current)});
    add({"new", FieldKind::Note, "New track", track_span_text(incoming)});
    FormField action{"action", FieldKind::Choice, "Action"};
    action.choices = {"Overwrite", "Append"};
    add(std::move(action));
}

}  // namespace kestrum
