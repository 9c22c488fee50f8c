// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/tracks/olc_forms.h"

#include <charconv>
#include <cstdio>

namespace kestrum {
namespace {

// The format must take exactly one double. Output longer than 63 characters is cut off by
// snprintf.
std::string fmt(const char* f, double v) {
    char text[64];
    std::snprintf(text, sizeof text, f, v);
    return text;
}

// A negative or past-the-end index gives "--:--:--" instead of reading outside pts, so unset point
// indices still print.
std::string clock_of(std::span<const TrackPoint> pts, int32_t idx) {
    if (idx < 0 || size_t(idx) >= pts.size()) return "--:--:--";
    const CalendarTime c = garmin_time_to_calendar(pts[size_t(idx)].time);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", c.hour, c.minute, c.second);
    return text;
}

// Reads count entries from idx, which must hold at least that many, and joins their clock times
// with single spaces.
std::string times(std::span<const TrackPoint> pts, const int32_t* idx, int count) {
    std::string s;
    for (int p = 0; p < count; ++p) s += (p ? " " : "") + clock_of(pts, idx[p]);
    return s;
}

// Each share is a side's percentage of the perimeter p. For sides of 30, 40 and 30 km this gives
// "30.00 % 40.00 % 30.00 %".
void triangle_lines(std::vector<std::string>& out, const char* name, const TriangleResult& t, double points,
                    std::span<const TrackPoint> pts) {
    const double p = t.side[0] + t.side[1] + t.side[2];
    // A total of zero or less counts as no triangle found and yields a single "none" line.
    if (t.total <= 0) {
        out.push_back(std::string(name) + ": none");
        return;
    }
    std::string legs, shares;
    for (int s = 0; s < 3; ++s) {
        legs += (s ? " " : "") + fmt("%.2f", t.side[s] / 1000);
        shares += (s ? " " : "") + fmt("%.2f %%", 100 * t.side[s] / p);
    }
    out.push_back(std::string(name) + ": " + times(pts, t.index, 5));
    out.push_back("  legs " + legs + " km  (" + shares + ")  gap " + fmt("%.2f km", t.gap / 1000) + "  total " +
                  fmt("%.2f km", t.total / 1000) + "  " + fmt("%.2f points", points));
}

}  // namespace

LoopFlightGapForm::LoopFlightGapForm(const Settings& s) : Form("Loop flight gap distance") {
    add({"note1", FieldKind::Note, "",
         "Set the maximum allowable loop flight gap distance in meters, e.g. 2 x 400m = 800m."});
    add({"note2", FieldKind::Note, "",
         "Setting the value to zero disables the out-and-return and triangle optimisation calculation."});
    add({"gap", FieldKind::Text, "Gap (m)", std::to_string(s.LoopFlightGap), 0, {}, 9});
}

bool LoopFlightGapForm::accept(std::string& error, std::string& errorCaption) {
    const std::string t = text("gap");
    // The whole text must parse. Empty text, trailing characters as in "800m", and values too
    // large for gap are all refused.
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), gap);
    if (t.empty() || ec != std::errc() || end != t.data() + t.size()) {
        // The error box reuses the form's own title as its caption.
        errorCaption = caption;
        error = "Enter the gap in whole meters";
        return false;
    }
    return true;
}

// Free distance is left out entirely when its total is not positive, while out-and-return and both
// triangles always get a line, possibly "none". Free distance lists five times and four legs;
// out-and-return lists three times and two legs.
std::vector<std::string> olc_result_lines(const OlcResult& r, std::span<const TrackPoint> pts) {
    std::vector<std::string> out;
    if (r.free.total > 0) {
        std::string legs;
        for (int l = 0; l < 4; ++l) legs += (l ? " " : "") + fmt("%.2f", r.free.leg[l] / 1000);
        out.push_back("Free distance: " + times(pts, r.free.index, 5));
        out.push_back("  legs " + legs + " km  total " + fmt("%.2f km", r.free.total / 1000) + "  " +
                      fmt("%.2f points", r.freePoints));
    }
    if (r.outReturn.total > 0)
        out.push_back("Out-and-return: " + times(pts, r.outReturn.index, 3) + "  legs " +
                      fmt("%.2f", r.outReturn.leg[0] / 1000) + " " + fmt("%.2f km", r.outReturn.leg[1] / 1000) +
                      "  total " + fmt("%.2f km", r.outReturn.total / 1000));
    else
        out.push_back("Out-and-return: none");
    triangle_lines(out, "Flat triangle", r.flat, r.flatPoints, pts);
    triangle_lines(out, "FAI triangle", r.fai, r.faiPoints, pts);
    // The halt text and the best-result text are added only when non-empty, so they come after
    // every result line.
    if (!r.haltText.empty()) out.push_back(r.haltText);
    const std::string best = olc_best_text(r);
    if (!best.empty()) out.push_back(best);
    return out;
}

OlcForm::OlcForm(const Settings& s, const OlcResult& r, std::span<const TrackPoint> points)
    : Form("OLC statistics") {
    int n = 0;
    // Each result line becomes a note keyed result0, result1 and so on, in the order
    // olc_result_lines returned them.
    for (const std::string& line : olc_result_lines(r, points))
        add({"result" + std::to_string(n++), FieldKind::Note, "", line});
    add({"rule", FieldKind::Note, "", kOlcClosingNote});
    add({"firstName", FieldKind::Text, "First name", s.OlcFirstName, 0, {}, 79});
    add({"lastName", FieldKind::Text, "Last name", s.OlcLastName, 0, {}, 79});
    add({"birthDate", FieldKind::Text, "Birth date (dd.mm.yy)", s.OlcBirthDate, 0, {}, 8});
    FormField cls{"class", FieldKind::Choice, "Class"};
    for (const char* c : olc_classes()) cls.choices.emplace_back(c);
    int classNumber = 0;
    // A stored class that fails to parse leaves classNumber at 0 and falls to the default below.
    std::from_chars(s.OlcGliderClass.data(), s.OlcGliderClass.data() + s.OlcGliderClass.size(), classNumber);
    // The stored class is 1-based. "1" selects choice 0, and anything outside 1..choices falls
    // back to choice 2.
    cls.number = classNumber >= 1 && classNumber <= int(cls.choices.size()) ? classNumber - 1 : 2;
    add(cls);
    add({"gliderType", FieldKind::Text, "Glider type", s.OlcGliderType, 0, {}, 79});
    add({"startPlace", FieldKind::Text, "Start place", s.OlcStartPlace, 0, {}, 79});
    FormField region{"region", FieldKind::Choice, "Region"};
    int row = 0;
    // The last region whose code equals the stored one sets the selection. With no match, the
    // field keeps its initial number.
    for (const OlcRegion& reg : olc_regions()) {
        if (s.OlcRegion == reg.code) region.number = row;
        region.choices.emplace_back(reg.label);
        ++row;
    }
    add(region);
    add({"gliderId", FieldKind::Text, "Call sign", s.OlcCallSign, 0, {}, 79});
    add({"flight", FieldKind::Text, "Flight # (1-35)", s.IgcFlightNo.empty() ? "1" : s.IgcFlightNo, 0, {}, 10});
    // Including the IGC file always starts checked, and store() does not save this choice.
    add({"includeIgc", FieldKind::Check, "Include IGC file", "", 1});
    add({"longName", FieldKind::Check, "IGC long file name", "", s.OlcLongFileName ? 1 : 0});
}

// Every field is copied into user before validation, so user and the flags hold the entered values
// even when accept() fails.
bool OlcForm::accept(std::string& error, std::string& errorCaption) {
    user.firstName = text("firstName");
    user.lastName = text("lastName");
    user.birthDate = text("birthDate");
    const int64_t cls = number("class");
    // The class index is turned back to the 1-based number, or 0 when out of range. store() would
    // save that 0 as "0", which the constructor maps to choice 2.
    user.classNumber = cls >= 0 && cls < int64_t(olc_classes().size()) ? int(cls) + 1 : 0;
    user.gliderType = text("gliderType");
    user.startPlace = text("startPlace");
    const int64_t reg = number("region");
    user.region = reg >= 0 && reg < int64_t(olc_regions().size()) ? olc_regions()[size_t(reg)].code : "";
    user.gliderId = text("gliderId");
    user.flightNumber = text("flight");
    includeIgc = number("includeIgc") != 0;
    longFileName = number("longName") != 0;
    // A result of 0 from olc_check_user_data means accepted. Any other result leaves its message
    // in error and gets this form's caption.
    if (olc_check_user_data(user, error) == 0) return true;
    errorCaption = "User information input";
    return false;
}

// Saves the OLC fields only. The flight number and the include-IGC choice are not written back.
void OlcForm::store(Settings& s) const {
    s.OlcFirstName = user.firstName;
    s.OlcLastName = user.lastName;
    s.OlcBirthDate = user.birthDate;
    s.OlcGliderClass = std::to_string(user.classNumber);
    s.OlcGliderType = user.gliderType;
    s.OlcStartPlace = user.startPlace;
    s.OlcRegion = user.region;
    s.OlcCallSign = user.gliderId;
    s.OlcLongFileName = longFileName ? 1 : 0;
}

}  // namespace kestrum
