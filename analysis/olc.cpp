// SPDX-License-Identifier: GPL-3.0-or-later
#include "analysis/olc.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <new>

#include "analysis/geodesy.h"
#include "analysis/xc_search.h"

namespace kestrum {

namespace {

void set_percent(const OlcReport& r, int v) {
    if (r.percent) r.percent->store(v, std::memory_order_relaxed);
}

bool halted(std::stop_token stop, OlcResult& out, const OlcReport& report, const char* text) {
    if (!stop.stop_requested()) return false;
    out.haltText = text;
    if (report.status) report.status(text);
    return true;
}

}  // namespace

int olc_optimise(std::span<const TrackPoint> points, OlcResult& out, std::stop_token stop,
                 const OlcReport& report) {
    out = OlcResult{};
    if (int32_t(points.size()) < kOlcMinPoints) return kOlcTooFewPoints;
    auto say = [&](const std::string& text) { if (report.status) report.status(text); };
    auto show = [&] { if (report.show) report.show(out); };
    set_percent(report, 0);

    say("Computing distance matrix");
    try {
        XcSearch xs(points);
        if (halted(stop, out, report, "Computation halted")) return 0;
        set_percent(report, 5);

        say("Max. distance search");
        int32_t idx[4][5] = {};
        if (!xs.paths(5, idx, stop)) {
            halted(stop, out, report, "Max. distance search aborted");
            return 0;
        }
        measure_path(points, idx[3], 5, out.free);
        out.freePoints = out.free.total * kOlcFreePointsPerMetre;
        show();
        set_percent(report, 10);

        say("Out-and-return search");
        const XcSearch::LoopResult oar = xs.loop(XcSearch::Loop::OutReturnSum, kOlcOutReturnGap, stop,
            [&](double done) { set_percent(report, 10 + int(20 * done)); });
        if (oar.halted) {
            halted(stop, out, report, "Out-and-return search aborted");
            return 0;
        }
        if (oar.found) {
            PathResult legs;
            measure_path(points, oar.index, 3, legs);
            std::copy(oar.index, oar.index + 3, out.outReturn.index);
            out.outReturn.leg[0] = legs.leg[0];
            out.outReturn.leg[1] = legs.leg[1];
            out.outReturn.total = legs.total;
        }
        show();
        set_percent(report, 30);

        say("Triangle search");
        // Better candidates are shown as they are found, when better by more
        // than 1/16 than the one shown.
        double shown[2] = {0, 0};
        auto search = [&](XcSearch::Loop kind, TriangleResult& into, int from, int to, int which) {
            return xs.loop(kind, 0, stop, [&](double done) { set_percent(report, from + int((to - from) * done)); },
                [&](const XcSearch::LoopResult& r) {
                    if (!report.show || r.score <= shown[which] + shown[which] / 16) return;
                    shown[which] = r.score;
                    measure_triangle(points, r.index, into);
                    report.show(out);
                });
        };
        const XcSearch::LoopResult flat = search(XcSearch::Loop::FlatFifth, out.flat, 30, 65, 0);
        const XcSearch::LoopResult fai =
            flat.halted || !flat.found ? flat : search(XcSearch::Loop::FaiFifth, out.fai, 65, 100, 1);
        out.flat = out.fai = TriangleResult{};
        if (flat.halted || fai.halted) {
            halted(stop, out, report, "Triangle search aborted");
            return 0;
        }
        if (flat.found) measure_triangle(points, flat.index, out.flat);
        if (fai.found) measure_triangle(points, fai.index, out.fai);
        out.flatPoints = std::max(0.0, out.flat.total) * kOlcFlatPointsPerMetre;
        out.faiPoints = std::max(0.0, out.fai.total) * kOlcFaiPointsPerMetre;
        set_percent(report, 100);

        say("Optimization completed");
        // Equal points: FAI before flat before free distance.
        out.best = OlcKind::FreeDistance;
        out.bestPoints = out.freePoints;
        std::copy(out.free.index, out.free.index + 5, out.bestIndex);
        if (flat.found && out.flatPoints >= out.bestPoints) {
            out.best = OlcKind::FlatTriangle;
            out.bestPoints = out.flatPoints;
            std::copy(out.flat.index, out.flat.index + 5, out.bestIndex);
        }
        if (fai.found && out.faiPoints >= out.bestPoints) {
            out.best = OlcKind::FaiTriangle;
            out.bestPoints = out.faiPoints;
            std::copy(out.fai.index, out.fai.index + 5, out.bestIndex);
        }
    } catch (const std::bad_alloc&) {
        out = OlcResult{};
        return kOlcNoMemory;
    }
    out.finished = true;
    show();
    say(olc_best_text(out));
    return 0;
}

std::string olc_best_text(const OlcResult& r) {
    const char* kind = r.best == OlcKind::FreeDistance   ? "free distance"
                       : r.best == OlcKind::FlatTriangle ? "free triangle"
                       : r.best == OlcKind::FaiTriangle  ? "FAI triangle"
                                                         : nullptr;
    if (!kind) return {};
    char text[96];
    std::snprintf(text, sizeof text, "Best result is %s with %.2f points", kind, r.bestPoints);
    return text;
}

const char* olc_message(int code) {
    switch (code) {
    case kOlcNoMemory: return "Could not allocate memory for distance table";
    case kOlcTooFewPoints: return "Number of positions must be 5 or more";
    default: return "";
    }
}

// ---------------------------------------------------------------------------

std::span<const OlcRegion> olc_regions() {
    static const OlcRegion kRegions[] = {
        {"", "   Unknown"},
        {"AF", "AF Africa"},
        {"AR", "AR Argentina"},
        {"AT", "AT Austria / Osterreich"},
        {"AU", "AU Australia"},
        {"BE", "BE Belgium"},
        {"BG", "BG Bulgaria"},
        {"BR", "BR Brazil"},
        {"CA", "CA Canada"},
        {"CH", "CH Switzerland / Schweiz"},
        {"CZ", "CZ Czech Republic"},
        {"DE", "DE Germany / Deutchland"},
        {"DK", "DK Denmark / Danmark"},
        {"ES", "ES Spain / Espana"},
        {"FI", "FI Finland / Suomi"},
        {"FR", "FR France"},
        {"GR", "GR Greece / Ellas or Ellada"},
        {"HR", "HR Croatia / Hrvatska"},
        {"HU", "HU Hungary / Magyarorszag"},
        {"IS", "IS Iceland / Island"},
        {"IT", "IT Italy / Italia"},
        {"JP", "JP Japan"},
        {"KR", "KR Korea"},
        {"LT", "LT Lithuania / Lietuvos Respublik"},
        {"LU", "LU Luxembourg"},
        {"MK", "MK Macedonia / Makedonija"},
        {"MX", "MX Mexico"},
        {"NL", "NL Netherlands / Nederland"},
        {"NO", "NO Norway / Norge"},
        {"PL", "PL Poland / Polska"},
        {"PT", "PT Portugal"},
        {"RU", "RU Russian Federation / Russia"},
        {"SE", "SE Sweden / Sverige"},
        {"SI", "SI Slovenia / Slovenija"},
        {"TR", "TR Turkey / Turkiye"},
        {"UK", "UK United Kingdom"},
        {"US", "US USA"},
        {"ZA", "ZA South Africa / RSA"},
    };
    return kRegions;
}

std::span<const char* const> olc_classes() {
    static const char* const kClasses[] = {"Flexible wing", "Rigid wing", "Paraglider (open)",
                                           "Paraglider (sport)", "Paraglider (tandem)"};
    return kClasses;
}

namespace {

bool blank(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// Whole number of the entire text (after trimming); false when it is not one.
bool whole_number(std::string_view s, int& v) {
    s = trimmed(s);
    if (s.empty() || s.size() > 6) return false;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && end == s.data() + s.size();
}

bool parse_birth_date(std::string_view s, std::string& out) {
    int part[3];
    s = trimmed(s);
    for (int k = 0; k < 3; ++k) {
        const size_t dot = k < 2 ? s.find('.') : s.size();
        if (dot == std::string_view::npos || !whole_number(s.substr(0, dot), part[k]) || part[k] < 0) return false;
        s = k < 2 ? s.substr(dot + 1) : std::string_view{};
    }
    if (part[0] < 1 || part[0] > 31 || part[1] < 1 || part[1] > 12 || part[2] > 99) return false;
    char text[40];
    std::snprintf(text, sizeof text, "%02d.%02d.%02d", part[0], part[1], part[2]);
    out = text;
    return true;
}

std::string clock_text(const TrackPoint& p) {
    const CalendarTime c = garmin_time_to_calendar(p.time);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", c.hour, c.minute, c.second);
    return text;
}

}  // namespace

int olc_check_user_data(OlcUserData& u, std::string& message) {
    const auto fail = [&](const char* text) { message = text; return -1; };
    if (blank(u.firstName)) return fail("Missing first name");
    if (blank(u.lastName)) return fail("Missing last name");
    if (blank(u.birthDate)) return fail("Missing birth date");
    if (!parse_birth_date(u.birthDate, u.birthDate)) return fail("Bad birth date format");
    if (u.classNumber < 1 || u.classNumber > int(olc_classes().size())) return fail("Combo box read error");
    if (blank(u.gliderType)) return fail("Missing glider type");
    if (blank(u.startPlace)) return fail("Missing start place");
    if (blank(u.flightNumber)) return fail("Missing flight number");
    if (!whole_number(u.flightNumber, u.flight)) return fail("Bad flight number input");
    // The IGC file name gives the flight of the day one character, 1-9 A-Z.
    if (u.flight < 1 || u.flight > 35) return fail("Flight number out of range");
    message.clear();
    return 0;
}

std::string olc_url_encode(std::string_view s) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size());
    for (const char ch : s) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) && c < 0x80) {
            out += ch;
            continue;
        }
        switch (c) {
        case '!': case '$': case '(': case ')': case '*': case ',': case '-': case '.': case '_':
            out += ch;
            break;
        default:
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string olc_file_text(const OlcUserData& u, std::span<const TrackPoint> points, const int32_t score[5],
                          std::string_view igcFileName, std::string_view igcText, int versionMajor,
                          int versionMinor) {
    std::string f = "OLCvnolc=" + olc_url_encode(u.firstName);
    f += "&na=" + olc_url_encode(u.lastName);
    f += "&geb=" + olc_url_encode(u.birthDate);
    f += "&gty=" + olc_url_encode(u.gliderType);
    f += "&sta=" + olc_url_encode(u.startPlace);
    if (!u.region.empty()) f += "&region=" + olc_url_encode(u.region);
    f += "&gid=" + olc_url_encode(u.gliderId);
    f += "&klasse=" + std::to_string(u.classNumber);
    f += "&igcfn=" + olc_url_encode(igcFileName);
    f += "&flugzeug=1";
    const TrackPoint& first = points[size_t(score[0])];
    // Days since 1601-01-01: GarminTime day 0 is 1989-12-31.
    f += "&ft=" + std::to_string(first.time.seconds / 86400 + 142078);
    f += "&s0=" + olc_url_encode(clock_text(first));
    char text[160];
    for (int w = 0; w < 5; ++w) {
        const TrackPoint& p = points[size_t(score[w])];
        const LatLonInt mm = semicircles_to_milliminutes(p.latitude, p.longitude);
        const int32_t la = mm.lat < 0 ? -mm.lat : mm.lat, lo = mm.lon < 0 ? -mm.lon : mm.lon;
        std::snprintf(text, sizeof text,
                      "&w%dbh=%c&w%dbg=%d&w%dbm=%02d&w%dbmd=%03d&w%dlh=%c&w%dlg=%d&w%dlm=%02d&w%dlmd=%03d",
                      w, mm.lat < 0 ? 'S' : 'N', w, la / 60000, w, la % 60000 / 1000, w, la % 1000,
                      w, mm.lon < 0 ? 'W' : 'E', w, lo / 60000, w, lo % 60000 / 1000, w, lo % 1000);
        f += text;
    }
    f += "&s4=" + olc_url_encode(clock_text(points[size_t(score[4])]));
    std::snprintf(text, sizeof text, "&software=Kestrum%d%02d", versionMajor, versionMinor);
    f += text;
    if (!igcText.empty()) f += "&IGCigcIGC=" + olc_url_encode(igcText);
    return f;
}

}  // namespace kestrum
