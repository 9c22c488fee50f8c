// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/tracks/geo_forms.h"

#include <cmath>
#include <cstdio>
#include <string_view>

namespace kestrum {

namespace {

constexpr double kRadToDeg = 57.29577951308232;

std::string fmt(const char* f, auto... a) {
    char buf[96];
    std::snprintf(buf, sizeof buf, f, a...);
    return buf;
}

std::string side_key(const char* side, const char* what) { return std::string(side) + "_" + what; }

// "FROM"/"TO" in the captions.
std::string side_name(const char* side) { return std::string_view(side) == "from" ? "FROM" : "TO"; }

std::string dms_text(double radians, bool latitude) {
    const LatLonInt s = radians_to_semicircles(latitude ? radians : 0, latitude ? 0 : radians);
    const LatLonInt cs = semicircles_to_centiseconds(s.lat, s.lon);
    return format_position_dms(latitude ? cs.lat : cs.lon, latitude);
}

}  // namespace

std::string format_degrees_long(double radians, bool latitude) {
    const char hemi = latitude ? (radians < 0 ? 'S' : 'N') : (radians < 0 ? 'W' : 'E');
    const double arcsec = std::fabs(radians) * kRadiansToArcSeconds;
    int64_t whole = static_cast<int64_t>(arcsec);
    int64_t frac = std::llround((arcsec - static_cast<double>(whole)) * 100000);
    if (frac >= 100000) {  // the fraction rounds up into the next second
        frac -= 100000;
        ++whole;
    }
    const int deg = static_cast<int>(whole / 3600), min = static_cast<int>(whole / 60 % 60),
              sec = static_cast<int>(whole % 60);
    return latitude ? fmt("%c %02d %02d %02d.%05d", hemi, deg, min, sec, static_cast<int>(frac))
                    : fmt("%c %03d %02d %02d.%05d", hemi, deg, min, sec, static_cast<int>(frac));
}

// --- Calculate distance ---------------------------------------------------------

DistanceForm::DistanceForm(const WaypointList& wpts, bool utm, std::optional<GeoPos> from,
                           std::optional<GeoPos> to)
    : Form("Calculate distance"), wpts_(wpts) {
    add({"utm", FieldKind::Check, "&UTM", "", utm ? 1 : 0});
    for (const char* side : {"from", "to"}) {
        FormField w{side_key(side, "wpt"), FieldKind::Choice, side_name(side) == "FROM" ? "From" : "To"};
        w.choices.push_back("");
        for (const Waypoint& p : wpts.items) w.choices.push_back(p.id);
        add(std::move(w));
        add({side_key(side, "comment"), FieldKind::Note, "", ""});
        add({side_key(side, "lat"), FieldKind::Text, "Latitude"});
        add({side_key(side, "lon"), FieldKind::Text, "Longitude"});
        add({side_key(side, "zone"), FieldKind::Text, "Zone"});
        add({side_key(side, "east"), FieldKind::Text, "Easting"});
        add({side_key(side, "north"), FieldKind::Text, "Northing"});
        const std::optional<GeoPos>& preset = std::string_view(side) == "from" ? from : to;
        if (preset) write_side(side, *preset);
    }
    add({"hint", FieldKind::Note, "", "N/S/E/W or +/-   DDD.dddddd, DDD MM.mmm or DDD MM SS.ss"});
    add({"distance", FieldKind::Note, "Distance (m):", ""});
    add({"fai", FieldKind::Note, "&FAI:", ""});
    changed(*find("utm"));
}

void DistanceForm::write_side(const char* side, const GeoPos& p) {
    find(side_key(side, "lat"))->text = dms_text(p.lat, true);
    find(side_key(side, "lon"))->text = dms_text(p.lon, false);
    UtmPos u;
    latlon_to_utm(p, u);
    find(side_key(side, "zone"))->text = fmt("%02d%c", u.zone, u.letter);
    find(side_key(side, "east"))->text = fmt("%07d", round_half_away(u.easting));
    find(side_key(side, "north"))->text = fmt("%07d", round_half_away(u.northing));
}

int DistanceForm::read_side(const char* side, bool utmMode, GeoPos& p, std::string* error,
                            std::string* caption) const {
    auto fail = [&](const char* what, const char* message) {
        if (error) *error = message;
        if (caption) *caption = "Reading " + side_name(side) + " " + what;
        return -1;
    };
    if (!utmMode) {
        const std::string lat = text(side_key(side, "lat")), lon = text(side_key(side, "lon"));
        if (lat.find_first_not_of(" \t") == std::string::npos) return fail("latitude", "Missing input");
        if (parse_latlon(lat, 1, p.lat) < 0) return fail("latitude", "Bad latitude input");
        if (lon.find_first_not_of(" \t") == std::string::npos) return fail("longitude", "Missing input");
        if (parse_latlon(lon, 0, p.lon) < 0) return fail("longitude", "Bad longitude input");
        return 0;
    }
    UtmPos u;
    const std::string zone = text(side_key(side, "zone"));
    if (zone.find_first_not_of(" \t") == std::string::npos) return fail("zone", "Missing input");
    if (parse_utm_zone(zone, u.zone, u.letter) < 0) return fail("zone", "Bad zone input");
    const std::pair<const char*, double*> parts[] = {{"easting", &u.easting}, {"northing", &u.northing}};
    for (const auto& [what, value] : parts) {
        const std::string t = text(side_key(side, std::string_view(what) == "easting" ? "east" : "north"));
        if (t.find_first_not_of(" \t") == std::string::npos) return fail(what, "Missing input");
        if (parse_decimal(t, *value) < 0) return fail(what, "Bad input");
    }
    utm_to_latlon(u, p);
    return 0;
}

void DistanceForm::compute(const GeoPos& a, const GeoPos& b) {
    double m = 0, fai = 0;
    distanceText = ellipsoid_distance(a, b, m) == 0 ? fmt("%.2f", m) : "Error";
    fai_sphere_distance(a, b, fai);
    faiText = fmt("%.2f", fai);
    find("distance")->text = distanceText;
    find("fai")->text = faiText;
}

void DistanceForm::changed(const FormField& field) {
    const std::string& k = field.key;
    if (k == "utm") {
        for (const char* side : {"from", "to"}) {
            // Carry what was typed over to the fields now shown.
            GeoPos p;
            if (read_side(side, !utm(), p, nullptr, nullptr) == 0) write_side(side, p);
            for (const char* w : {"lat", "lon"}) find(side_key(side, w))->enabled = !utm();
            for (const char* w : {"zone", "east", "north"}) find(side_key(side, w))->enabled = utm();
        }
    }
    for (const char* side : {"from", "to"}) {
        if (k == side_key(side, "wpt") && field.number > 0 &&
            static_cast<size_t>(field.number) <= wpts_.items.size()) {
            const Waypoint& w = wpts_.items[static_cast<size_t>(field.number - 1)];
            write_side(side, geo_from_semicircles(w.latitude, w.longitude));
            find(side_key(side, "comment"))->text = w.comment;
        }
    }
    // The representation not shown follows what is typed into the shown
    // one, so that switching "&UTM" never brings back an old position.
    for (const char* side : {"from", "to"}) {
        const bool typedLatLon = k == side_key(side, "lat") || k == side_key(side, "lon");
        const bool typedUtm = k == side_key(side, "zone") || k == side_key(side, "east") || k == side_key(side, "north");
        if (!(typedLatLon && !utm()) && !(typedUtm && utm())) continue;
        GeoPos p;
        const bool ok = read_side(side, utm(), p, nullptr, nullptr) == 0;
        const char* const hidden[2][3] = {{"zone", "east", "north"}, {"lat", "lon", nullptr}};
        const std::vector<std::string> keep = {text(side_key(side, "lat")), text(side_key(side, "lon")),
                                               text(side_key(side, "zone")), text(side_key(side, "east")),
                                               text(side_key(side, "north"))};
        if (ok) write_side(side, p);
        // Put back what the user is typing; only the hidden side changes.
        const char* const all[] = {"lat", "lon", "zone", "east", "north"};
        for (size_t i = 0; i < 5; ++i) {
            const bool shown = utm() ? i >= 2 : i < 2;
            if (shown) find(side_key(side, all[i]))->text = keep[i];
        }
        if (!ok)
            for (const char* h : hidden[utm() ? 1 : 0])
                if (h) find(side_key(side, h))->text.clear();
    }
    // Live result while both sides read; blank otherwise.
    GeoPos a, b;
    if (read_side("from", utm(), a, nullptr, nullptr) == 0 && read_side("to", utm(), b, nullptr, nullptr) == 0) {
        compute(a, b);
    } else {
        find("distance")->text.clear();
        find("fai")->text.clear();
    }
}

bool DistanceForm::accept(std::string& error, std::string& errorCaption) {
    GeoPos a, b;
    if (read_side("from", utm(), a, &error, &errorCaption) < 0 || read_side("to", utm(), b, &error, &errorCaption) < 0)
        return false;
    compute(a, b);
    return true;
}

// --- Coordinate conversion ------------------------------------------------------

ConvertPositionForm::ConvertPositionForm() : Form("Coordinate conversion") {
    add({"note", FieldKind::Note, "", "NOTE:  Only WGS84 is supported"});
    FormField dir{"direction", FieldKind::Choice, "Convert"};
    dir.choices = {"To &degrees", "To &UTM/UPS"};
    add(std::move(dir));
    add({"lat", FieldKind::Text, "Latitude"});
    add({"lon", FieldKind::Text, "Longitude"});
    add({"zone", FieldKind::Text, "Zone"});
    add({"east", FieldKind::Text, "Easting"});
    add({"north", FieldKind::Text, "Northing"});
}

bool ConvertPositionForm::convert(std::string* error, std::string* caption) {
    auto fail = [&](const char* cap, const char* message) {
        if (error) *error = message;
        if (caption) *caption = cap;
        return false;
    };
    if (number("direction") == 0) {  // UTM to degrees
        UtmPos u;
        if (parse_utm_zone(text("zone"), u.zone, u.letter) < 0) return fail("Decoding zone string", "Bad zone input");
        if (parse_decimal(text("east"), u.easting) < 0) return fail("Decoding easting string", "Bad input");
        if (parse_decimal(text("north"), u.northing) < 0) return fail("Decoding northing string", "Bad input");
        GeoPos p;
        utm_to_latlon(u, p);
        find("lat")->text = format_degrees_long(p.lat, true);
        find("lon")->text = format_degrees_long(p.lon, false);
        resultText = find("lat")->text + "\n" + find("lon")->text;
        return true;
    }
    GeoPos p;
    if (parse_latlon(text("lat"), 1, p.lat) < 0) return fail("Decoding latitude string", "Bad latitude input");
    if (parse_latlon(text("lon"), 0, p.lon) < 0) return fail("Decoding longitude string", "Bad longitude input");
    UtmPos u;
    if (text("zone").find_first_not_of(" \t") != std::string::npos) {
        char letter = 0;
        if (parse_utm_zone(text("zone"), u.zone, letter) < 0) return fail("Decoding zone string", "Bad zone input");
    }
    latlon_to_utm(p, u);
    find("zone")->text = fmt("%02d%c", u.zone, u.letter);
    find("east")->text = fmt("%012.4f", u.easting);
    find("north")->text = fmt("%012.4f", u.northing);
    resultText = find("zone")->text + "  " + find("east")->text + "  " + find("north")->text;
    return true;
}

void ConvertPositionForm::changed(const FormField& field) {
    // Convert as the user types in the source fields of the chosen direction.
    const bool toDegrees = number("direction") == 0;
    const bool source = toDegrees ? (field.key == "zone" || field.key == "east" || field.key == "north")
                                  : (field.key == "lat" || field.key == "lon" || field.key == "zone");
    if (source || field.key == "direction") convert(nullptr, nullptr);
}

bool ConvertPositionForm::accept(std::string& error, std::string& errorCaption) {
    return convert(&error, &errorCaption);
}

// --- Rotate Track ------------------------------------------------------------------

RotateTrackForm::RotateTrackForm(const RotatePositions& last) : Form("Rotate track log"), positions(last) {
    const auto lat = [](int32_t s) {
        return format_position_dms(semicircles_to_centiseconds(s, 0).lat, true);
    };
    const auto lon = [](int32_t s) {
        return format_position_dms(semicircles_to_centiseconds(0, s).lon, false);
    };
    add({"start_lat", FieldKind::Text, "Start lat.", lat(last.startLat)});
    add({"start_lon", FieldKind::Text, "Start lon.", lon(last.startLon)});
    add({"end_lat", FieldKind::Text, "End lat.", lat(last.endLat)});
    add({"end_lon", FieldKind::Text, "End lon.", lon(last.endLon)});
}

bool RotateTrackForm::accept(std::string& error, std::string& errorCaption) {
    struct Item { const char* key; const char* name; int axis; double* out; };
    const Item items[] = {{"start_lat", "start latitude", 1, &start.lat},
                          {"start_lon", "start longitude", 0, &start.lon},
                          {"end_lat", "end latitude", 1, &end.lat},
                          {"end_lon", "end longitude", 0, &end.lon}};
    for (const Item& it : items) {
        const std::string t = text(it.key);
        errorCaption = "Decode position";
        if (t.find_first_not_of(" \t") == std::string::npos) {
            error = std::string("Missing ") + it.name + " input";
            return false;
        }
        if (parse_latlon(t, it.axis, *it.out) < 0) {
            error = std::string("Bad ") + it.name + " input";
            return false;
        }
    }
    const LatLonInt s = radians_to_semicircles(start.lat, start.lon);
    const LatLonInt e = radians_to_semicircles(end.lat, end.lon);
    positions = {s.lat, s.lon, e.lat, e.lon};
    return true;
}

// --- Gap and vario limit ---------------------------------------------------------

namespace {

// Whole non-negative number; false for empty or non-numeric text.
bool read_whole(const std::string& t, uint32_t& v) {
    double d = 0;
    if (parse_decimal(t, d) < 0 || d < 0 || d != std::floor(d) || d > 4294967295.0) return false;
    v = static_cast<uint32_t>(d);
    return true;
}

}  // namespace

TrackGapForm::TrackGapForm(uint32_t gapSeconds) : Form("Set Track Gap Time"), seconds(gapSeconds) {
    add({"minutes", FieldKind::Text, "Gap (minutes)", std::to_string(gapSeconds / 60)});
}

bool TrackGapForm::accept(std::string& error, std::string&) {
    uint32_t m = 0;
    if (!read_whole(text("minutes"), m) || m > 4294967295u / 60) {
        error = "Bad input";
        return false;
    }
    seconds = m * 60;
    return true;
}

VarioFilterForm::VarioFilterForm(uint32_t l) : Form("Set vario filter"), limit(l) {
    add({"limit", FieldKind::Text, "Vario limit (m/s, 0 = off)", std::to_string(l)});
}

bool VarioFilterForm::accept(std::string& error, std::string&) {
    uint32_t v = 0;
    if (!read_whole(text("limit"), v) || v > 1000) {
        error = "Bad input";
        return false;
    }
    limit = v;
    return true;
}

// --- Flight statistics ------------------------------------------------------------

std::string statistics_closing_note(uint32_t loopGapMetres) {
    if (loopGapMetres == 0)
        return "Out-and-returns and triangles are off (loop flight gap 0 m, Misc > Set loop flight gap).";
    return "Out-and-returns and triangles close when start and finish are at most " + std::to_string(loopGapMetres) +
           " m apart (Misc > Set loop flight gap); OLC statistics close triangles within 20 % of the perimeter.";
}

FlightStatisticsForm::FlightStatisticsForm(const FlightStatistics& s, StatisticsWorker& w, uint32_t loopGapMetres)
    : Form("Flight statistics"), s_(s), w_(w) {
    okText = "&Save...";  // the dialog of File > Save log: its OK asks for the KML track file
    const StatisticsTexts t = format_statistics(s);
    add({"date", FieldKind::Note, "Date (UTC)", t.date});
    add({"times", FieldKind::Note, "Start / Finish (UTC)", t.start + " / " + t.finish});
    add({"duration", FieldKind::Note, "Duration (hh:mm:ss)", t.duration});
    add({"heights", FieldKind::Note, "Max./ min. height", t.maxHeight + " / " + t.minHeight});
    if (s.impossibleHeights > 0)
        add({"impossible", FieldKind::Note, "",
             std::to_string(s.impossibleHeights) +
                 (s.impossibleHeights == 1 ? " fix" : " fixes") +
                 " left out of heights and climb rates: a GPS height no glider can reach (a climb or sink of " +
                 std::to_string(static_cast<int>(kGliderRateLimit)) + " m/s or more)"});
    add({"speeds", FieldKind::Note, "Max. mean/top speed", t.meanSpeed + " / " + t.topSpeed});
    add({"distance", FieldKind::Note, "Total distance", t.distance});
    const char* lines[] = {"Greatest dist. between any two points", "Greatest distance using 3 points",
                           "Greatest distance using 4 points",      "Greatest distance using 5 points",
                           "Greatest out-and-return",               "Greatest triangle",
                           "Greatest FAI triangle"};
    for (int i = 0; i < 7; ++i) add({"opt" + std::to_string(i), FieldKind::Note, lines[i], ""});
    add({"rule", FieldKind::Note, "", statistics_closing_note(loopGapMetres)});
    add({"status", FieldKind::Note, "Status", ""});
    add({"halt", FieldKind::Check, "&Halt computation", "", 0});
    FormField d{"description", FieldKind::Text, "&Log description (max. 8000 chars.):"};
    d.maxLength = 8000;
    d.multiLine = true;
    add(std::move(d));
    update();
}

void FlightStatisticsForm::update() {
    find("status")->text = w_.memoryError() ? "Memory allocation error" : w_.status();
    // Nothing is left to halt once the computation has ended.
    if (settled()) find("halt")->enabled = false;
    if (w_.finished() && !w_.memoryError()) {
        const std::vector<std::string> r = format_optimisation(s_.optimisation);
        for (size_t i = 0; i < r.size(); ++i) find("opt" + std::to_string(i))->text = r[i] + " km";
    }
}

bool FlightStatisticsForm::settled() const { return w_.finished() || w_.memoryError(); }

void FlightStatisticsForm::changed(const FormField& field) {
    if (field.key == "halt" && field.number != 0) {
        w_.halt();
        find("halt")->enabled = false;
    }
    update();
}

bool FlightStatisticsForm::accept(std::string& error, std::string& errorCaption) {
    update();
    if (!w_.finished()) {
        error = "Statistics not yet finished";
        errorCaption = "Save track log";
        return false;
    }
    return true;
}

}  // namespace kestrum
