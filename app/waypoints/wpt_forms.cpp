// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/waypoints/wpt_forms.h"

#include <cmath>
#include <cstdio>

#include "analysis/geodesy.h"
#include "waypoints/waypoint_names.h"

namespace kestrum {

namespace {

constexpr const char* kCaption = "Edit Waypoint";

bool empty_text(const std::string& s) { return s.find_first_not_of(" \t") == std::string::npos; }

std::string dms(int32_t s, bool latitude) {
    const LatLonInt cs = semicircles_to_centiseconds(latitude ? s : 0, latitude ? 0 : s);
    return format_position_dms(latitude ? cs.lat : cs.lon, latitude);
}

}  // namespace

std::string waypoint_time_text(uint32_t seconds) {
    if (seconds == 0) return {};  // no time
    const CalendarTime t = garmin_time_to_calendar({seconds, 0});
    char buf[40];
    std::snprintf(buf, sizeof buf, "%d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
    return buf;
}

bool parse_waypoint_time(const std::string& text, uint32_t& seconds) {
    int y, mo, d, h, mi, s;
    char end;
    if (std::sscanf(text.c_str(), " %c", &end) != 1) {  // left empty: no time
        seconds = 0;
        return true;
    }
    if (std::sscanf(text.c_str(), " %4d-%2d-%2dT%2d:%2d:%2d %c", &y, &mo, &d, &h, &mi, &s, &end) != 6) return false;
    if (y < 1989 || y > 2099 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59 || h < 0 ||
        mi < 0 || s < 0)
        return false;
    CalendarTime c{};
    c.year = static_cast<uint16_t>(y), c.month = static_cast<uint16_t>(mo), c.day = static_cast<uint16_t>(d);
    c.hour = static_cast<uint16_t>(h), c.minute = static_cast<uint16_t>(mi), c.second = static_cast<uint16_t>(s);
    seconds = calendar_to_garmin_time(c).seconds;
    return true;
}

WaypointEditForm::WaypointEditForm(const Waypoint& w, bool utm) : Form(kCaption), result_(w) {
    FormField id{"id", FieldKind::Text, "&ID", w.id};
    id.maxLength = static_cast<int>(kWaypointIdMax);
    add(std::move(id));
    add({"utm", FieldKind::Check, "&UTM", "", utm ? 1 : 0});
    add({"lat", FieldKind::Text, "&Latitude"});
    add({"lon", FieldKind::Text, "L&ongitude"});
    add({"zone", FieldKind::Text, "&Zone"});
    add({"east", FieldKind::Text, "&Easting"});
    add({"north", FieldKind::Text, "&Northing"});
    add({"hint", FieldKind::Note, "", "N/S/E/W or +/-   DDD.dddddd, DDD MM.mmm or DDD MM SS.ss"});
    add({"height", FieldKind::Text, "&Height (m)", std::to_string(w.height)});
    FormField comment{"comment", FieldKind::Text, "&Comment", w.comment};
    comment.maxLength = 160;  // 40 characters of UTF-8; accept() counts characters
    add(std::move(comment));
    add({"time", FieldKind::Text, "&Timestamp (UTC)", waypoint_time_text(w.time)});
    FormField type{"type", FieldKind::Choice, "T&ype", "", w.type == kWaypointAirfield ? 1 : 0};
    type.choices = {"Point", "Airfield"};
    add(std::move(type));
    show_position(w.latitude, w.longitude);
    changed(*find("utm"));
}

void WaypointEditForm::show_position(int32_t lat, int32_t lon) {
    find("lat")->text = dms(lat, true);
    find("lon")->text = dms(lon, false);
    UtmPos u;
    latlon_to_utm(geo_from_semicircles(lat, lon), u);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d%c", u.zone, u.letter);
    find("zone")->text = buf;
    std::snprintf(buf, sizeof buf, "%07d", round_half_away(u.easting));
    find("east")->text = buf;
    std::snprintf(buf, sizeof buf, "%07d", round_half_away(u.northing));
    find("north")->text = buf;
}

int WaypointEditForm::read_position(bool utmMode, int32_t& lat, int32_t& lon, std::string* error) const {
    auto fail = [&](const char* m) {
        if (error) *error = m;
        return -1;
    };
    GeoPos p;
    if (!utmMode) {
        if (empty_text(text("lat"))) return fail("Missing latitude input");
        if (parse_latlon(text("lat"), 1, p.lat) < 0) return fail("Bad latitude input");
        if (empty_text(text("lon"))) return fail("Missing longitude input");
        if (parse_latlon(text("lon"), 0, p.lon) < 0) return fail("Bad longitude input");
    } else {
        UtmPos u;
        if (parse_utm_zone(text("zone"), u.zone, u.letter) < 0) return fail("Bad zone input");
        if (parse_decimal(text("east"), u.easting) < 0) return fail("Bad easting input");
        if (!utm_easting_in_range(u.easting)) return fail("Easting value out of range");
        if (parse_decimal(text("north"), u.northing) < 0) return fail("Bad northing input");
        if (!utm_northing_in_range(u.northing)) return fail("Northing value out of range");
        utm_to_latlon(u, p);
        if (!std::isfinite(p.lat) || !std::isfinite(p.lon) || std::fabs(p.lat) > M_PI / 2) return fail("Bad position");
        p.lon = std::remainder(p.lon, 2 * M_PI);
    }
    const LatLonInt s = radians_to_semicircles(p.lat, p.lon);
    lat = s.lat;
    lon = s.lon;
    return 0;
}

void WaypointEditForm::changed(const FormField& field) {
    if (field.key != "utm") return;
    // Carry what was typed over to the fields now shown.
    int32_t lat, lon;
    if (read_position(!utm(), lat, lon, nullptr) == 0) show_position(lat, lon);
    for (const char* k : {"lat", "lon"}) find(k)->enabled = !utm();
    for (const char* k : {"zone", "east", "north"}) find(k)->enabled = utm();
}

bool WaypointEditForm::accept(std::string& error, std::string& errorCaption) {
    errorCaption = kCaption;
    Waypoint w = result_;
    if (normalize_waypoint_id(text("id"), true, w.id) == IdCheck::Refused) {
        error = "Missing waypoint ID";
        return false;
    }
    if (read_position(utm(), w.latitude, w.longitude, &error) < 0) return false;
    double h;
    if (parse_decimal(text("height"), h) < 0 || std::fabs(h) > 100000) {
        error = "Bad height input";
        return false;
    }
    w.height = round_half_away(h);
    if (utf8_length(text("comment")) > kWaypointCommentMax) {
        error = "The comment is longer than 40 characters";
        return false;
    }
    w.comment = clean_waypoint_comment(text("comment"));
    if (!parse_waypoint_time(text("time"), w.time)) {
        error = "Bad timestamp input (YYYY-MM-DDThh:mm:ss)";
        return false;
    }
    w.type = number("type") == 1 ? kWaypointAirfield : kWaypointPoint;
    result_ = std::move(w);
    return true;
}

ModifyIdForm::ModifyIdForm(const std::string& name) : Form("Modify waypoint ID") {
    add({"name", FieldKind::Note, "", name});
    add({"question", FieldKind::Note, "", "Modify (-> uppercase or truncate) this ID ?"});
    FormField a{"answer", FieldKind::Choice, "&Answer"};
    a.choices = {"Yes", "Yes to All", "No (skip)"};
    add(std::move(a));
}

IdAnswer ModifyIdForm::answer() const {
    switch (number("answer")) {
        case 1: return IdAnswer::YesToAll;
        case 2: return IdAnswer::Skip;
        default: return IdAnswer::Yes;
    }
}

}  // namespace kestrum
