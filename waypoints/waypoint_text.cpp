// SPDX-License-Identifier: GPL-3.0-or-later
// The text waypoint formats (Ozi, GEO, UTM, SeeYou, WinPilot, CompeGPS),
// the recognition of a file's format and the writers' dispatch.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "analysis/geodesy.h"
#include "trackfiles/track_text.h"
#include "waypoints/mapsource.h"
#include "waypoints/waypoint_files.h"
#include "waypoints/waypoint_names.h"

namespace kestrum {

namespace {

// Days from 1899-12-30 (the Ozi day count's origin) to 1989-12-31.
constexpr double kOziDayOffset = 32873.0;
constexpr double kFeetPerMetre = 3.28084;
constexpr double kMetresPerFoot = 0.3048;

void appendf(std::string& out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void appendf(std::string& out, const char* fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n > 0) out.append(buf, std::min<size_t>(static_cast<size_t>(n), sizeof buf - 1));
}

bool blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

// Lines ending in CR, LF or CR LF; the last may lack its end. Leading
// blanks of a line are skipped.
struct LineCursor {
    std::string_view rest;
    int line = 0;
    bool ended = true;  // false: the file stops inside the line last returned
    bool next(std::string_view& out) {
        if (rest.empty()) return false;
        size_t e = rest.find_first_of("\r\n");
        std::string_view l = rest.substr(0, e);
        ended = e != std::string_view::npos;
        if (!ended) {
            rest = {};
        } else {
            const size_t skip = rest[e] == '\r' && e + 1 < rest.size() && rest[e + 1] == '\n' ? 2 : 1;
            rest.remove_prefix(e + skip);
        }
        ++line;
        while (!l.empty() && blank(l.front())) l.remove_prefix(1);
        out = l;
        return true;
    }
};

// The next blank-separated token of `s` (false when none is left).
bool token(std::string_view& s, std::string_view& tok) {
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    if (s.empty()) return false;
    size_t e = 0;
    while (e < s.size() && !blank(s[e])) ++e;
    tok = s.substr(0, e);
    s.remove_prefix(e);
    return true;
}

std::vector<std::string_view> split_commas(std::string_view s, size_t max = SIZE_MAX) {
    std::vector<std::string_view> f;
    while (f.size() + 1 < max) {
        const size_t c = s.find(',');
        if (c == std::string_view::npos) break;
        f.push_back(s.substr(0, c));
        s.remove_prefix(c + 1);
    }
    f.push_back(s);
    return f;
}

bool number(std::string_view s, double& v) { return parse_decimal(trim(s), v) == 0; }

int32_t semicircles_of_degrees(double deg) { return radians_to_semicircles(deg * kDegreesToRadians, 0).lat; }

// Height in whole metres from a file value; out-of-range values fail.
bool metres_of(double v, int32_t& m) {
    if (!std::isfinite(v) || std::fabs(v) > 1e6) return false;
    m = round_half_away(v);
    return true;
}

// A reader's state: the waypoints so far, and the failure's wording.
//
// The last line of a file that stops without its line end may be cut (a
// copy or download that stopped): when it does not read, or its shape
// says it was cut (`cut`), it is no waypoint and no error. The reader
// stops with -1 as for a bad line and `finish` keeps what came before,
// with the note "line N is cut off: ...".
struct Parse {
    const WptReadOptions& opt;
    WptReadResult& res;
    IdTaker ids;
    std::vector<Waypoint> out;
    const LineCursor* lines = nullptr;  // the reader's, for the line's end
    int cutLine = 0;
    Parse(const WptReadOptions& o, WptReadResult& r, const char* caption) : opt(o), res(r), ids(o) {
        res.caption = caption;
        out.reserve(20);
    }
    bool open_last_line() const { return lines && !lines->ended; }
    int bad(int line, const char* what = nullptr) {
        if (open_last_line()) cutLine = line;
        res.message = "Bad line " + std::to_string(line);
        if (what) res.message += std::string(": ") + what;
        return -1;
    }
    // A last line whose fields say it was cut (see fields_cut). Where the
    // last field is a text that may be empty or short (a comment, a
    // description), only fewer fields than the line before say it; a
    // number there (a height) is cut when it is missing or has fewer
    // digits than the line before.
    enum Last { Text, Number };
    bool cut(size_t count, std::string_view last, size_t previousCount, std::string_view previousAtLast, Last kind) {
        if (!open_last_line()) return false;
        if (kind == Text ? count >= previousCount : !fields_cut(count, last, previousCount, previousAtLast, true))
            return false;
        cutLine = lines->line;
        return true;
    }
    int done() {
        res.waypoints = std::move(out);
        res.caption.clear();
        res.message.clear();
        return static_cast<int>(res.waypoints.size());
    }
    int finish(int rc) {
        if (rc >= 0 || cutLine == 0) return rc;
        res.note = cut_line_note(cutLine);
        return done();
    }
};

// GEO, UTM and CompeGPS lines end "height [comment]": for the cut
// judgement one field (the height) or two (a comment after it). True when
// the last line is cut; else `previous` becomes this line's.
struct Tail {
    size_t count = 0;  // 0: no line before
    std::string height, comment;
};
bool tail_cut(Parse& p, Tail& previous, std::string_view height, std::string_view comment) {
    Tail t{comment.empty() ? 1u : 2u, std::string(height), std::string(comment)};
    const std::string& last = t.count == 1 ? t.height : t.comment;
    const std::string& before = t.count == 1 ? previous.height : previous.comment;
    if (p.cut(t.count, last, previous.count, before, Parse::Number)) return true;
    previous = std::move(t);
    return false;
}

// The field of the line before at the index of this line's last field.
template <class Fields>
std::string_view previous_at(const Fields& previous, size_t count) {
    return count > 0 && count <= previous.size() ? std::string_view(previous[count - 1]) : std::string_view();
}

// GEO and UTM: the ID column, up to the first token for which `starts`
// (the token and the one after it) holds; one token when none does.
// `rest` is left at that token.
template <class Starts>
std::string_view id_column(std::string_view& rest, Starts starts) {
    const std::string_view line = rest;
    std::string_view look = rest, tok;
    token(look, tok);  // the ID has at least one token
    for (;;) {
        const std::string_view at = look;
        std::string_view t, next, after = look;
        if (!token(after, t)) break;
        std::string_view peek = after;
        token(peek, next);
        if (starts(t, next)) {
            rest = at;
            return trim(line.substr(0, line.size() - at.size()));
        }
        look = after;
    }
    rest = line;
    token(rest, tok);
    return tok;
}

// GEO and UTM: a comment ending in "[x]" loses it; "[A]" marks an airfield.
void airfield_mark(std::string_view comment, Waypoint& w) {
    comment = trim(comment);
    if (comment.size() >= 3 && comment[comment.size() - 3] == '[' && comment.back() == ']') {
        const char m = comment[comment.size() - 2];
        if (m == 'A' || m == 'a') w.type = kWaypointAirfield;
        comment.remove_suffix(3);
    }
    w.comment = clean_waypoint_comment(comment);
}

// The ID of a name; 1 keep, 0 skip, -1 the read fails. A name that is no
// ID is kept in the comment, unless the format has its name there already
// (SeeYou's ID comes from the code field).
int take_id(Parse& p, std::string_view name, Waypoint& w, int line, bool keepName = true) {
    switch (p.ids.take(name, w.id)) {
        case IdTaker::Keep:
            if (keepName) keep_waypoint_name(w, name);
            return 1;
        case IdTaker::Skip: return 0;
        case IdTaker::Fail: break;
    }
    return p.bad(line, "waypoint ID");
}

// The ID of formats that take it as it comes: upper-cased, cut, other
// characters made '-'; an empty one is made from `fallback`.
bool quiet_id(std::string_view name, std::string_view fallback, std::string& id) {
    if (normalize_waypoint_id(name, true, id) == IdCheck::Refused &&
        normalize_waypoint_id(fallback, true, id) == IdCheck::Refused)
        return false;
    return true;
}

// The last semicircles before the date line round to 180 degrees in minutes
// or seconds, which no reader takes: they are written as the largest value
// below it (a thousandth of a minute, a hundredth of a second away).
LatLonInt milliminutes_below_180(int32_t lat, int32_t lon) {
    LatLonInt m = semicircles_to_milliminutes(lat, lon);
    m.lon = std::clamp(m.lon, -10799999, 10799999);
    return m;
}
LatLonInt centiseconds_below_180(int32_t lat, int32_t lon) {
    LatLonInt c = semicircles_to_centiseconds(lat, lon);
    c.lon = std::clamp(c.lon, -64799999, 64799999);
    return c;
}

// --- OziExplorer ----------------------------------------------------------

// Ozi texts carry commas as character 209 (Ñ in code page 1252).
std::string ozi_text(std::string_view field) {
    std::string s = std::string(trim(field));
    for (size_t i; (i = s.find("\xC3\x91")) != std::string::npos;) s.replace(i, 2, ",");
    return s;
}

std::string ozi_field(const std::string& utf8) {
    std::string s = utf8_to_cp1252(utf8);
    std::replace(s.begin(), s.end(), ',', '\xD1');
    return s;
}

int read_ozi(std::string_view text, Parse& p) {
    LineCursor lc{text};
    p.lines = &lc;
    std::string_view l;
    for (int i = 0; i < 4 && lc.next(l);) ++i;
    std::vector<std::string_view> previous;
    while (lc.next(l)) {
        if (trim(l).empty()) continue;
        const auto f = split_commas(l);
        if (f.size() < 10) return p.bad(lc.line, "fewer than 10 fields");
        if (p.cut(f.size(), f.back(), previous.size(), previous_at(previous, f.size()), Parse::Number)) return -1;
        previous = f;
        Waypoint w;
        double lat, lon, days = 0, symbol = 0;
        if (!number(f[2], lat) || lat < -90 || lat >= 90) return p.bad(lc.line, "latitude");
        // 180.000000 is what six decimals make of the last semicircles before
        // the date line: it is 180 west.
        if (!number(f[3], lon) || lon < -180 || lon > 180) return p.bad(lc.line, "longitude");
        if (lon == 180) lon = -180;
        // Date and symbol may be empty (no date, the default symbol).
        if (!trim(f[4]).empty() && (!number(f[4], days) || days < 0 || days > 100000)) return p.bad(lc.line, "date");
        if (!trim(f[5]).empty() && (!number(f[5], symbol) || symbol != std::floor(symbol)))
            return p.bad(lc.line, "symbol");
        w.latitude = semicircles_of_degrees(lat);
        w.longitude = semicircles_of_degrees(lon);
        // 0 or an empty field: no time.
        if (days != 0) w.time = static_cast<uint32_t>(std::llround((std::max(days, kOziDayOffset) - kOziDayOffset) * 86400.0));
        if (f.size() > 10) w.comment = clean_waypoint_comment(ozi_text(f[10]));
        if (f.size() > 14 && !trim(f[14]).empty()) {
            double feet;
            if (!number(f[14], feet) || std::fabs(feet) > 1e7) return p.bad(lc.line, "height");
            if (feet != -777) w.height = std::max(0, round_half_away(feet * kMetresPerFoot));
        }
        const int k = take_id(p, ozi_text(f[1]), w, lc.line);
        if (k < 0) return -1;
        if (k > 0) p.out.push_back(std::move(w));
    }
    return p.done();
}

std::string write_ozi(std::span<const Waypoint> wps) {
    std::string out = "OziExplorer Waypoint File Version 1.0\r\nWGS 84\r\nReserved 2\r\nReserved 3\r\n";
    int n = 0;
    for (const Waypoint& w : wps) {
        // No time: an empty date field, as other programs write it.
        char date[64] = "";
        if (w.time != 0) std::snprintf(date, sizeof date, "%.7f", w.time / 86400.0 + kOziDayOffset);
        appendf(out, "%4d,%-14s,%11.6f,%11.6f,%s,%d, 1, 3, 0, 65535,%-40s, 0, 0, 0, %d\r\n", ++n,
                ozi_field(w.id).c_str(), semicircles_to_degrees(w.latitude), semicircles_to_degrees(w.longitude),
                date, 0, ozi_field(w.comment).c_str(),
                round_half_away(w.height * kFeetPerMetre));
    }
    return out;
}

// --- GEO and UTM ------------------------------------------------------------

int read_geo(std::string_view text, Parse& p) {
    LineCursor lc{text};
    p.lines = &lc;
    std::string_view l;
    lc.next(l);
    Tail tail;
    while (lc.next(l)) {
        if (trim(l).empty()) continue;
        Waypoint w;
        std::string_view rest = l, tok;
        // The ID is a fixed-width column that may hold blanks ("Golden G"):
        // it ends where the latitude's N or S stands.
        const std::string_view id = id_column(rest, [](std::string_view t, std::string_view next) {
            return (t == "N" || t == "S") && !next.empty() && std::isdigit(static_cast<unsigned char>(next.front()));
        });
        double lat, lon;
        size_t n = parse_hemisphere_degrees(rest, 1, lat);
        if (n == 0) return p.bad(lc.line, "latitude");
        rest.remove_prefix(n);
        if (rest.empty() || !blank(rest.front())) return p.bad(lc.line, "longitude");
        n = parse_hemisphere_degrees(rest, 0, lon);
        if (n == 0) return p.bad(lc.line, "longitude");
        rest.remove_prefix(n);
        double h;
        if (!token(rest, tok) || !number(tok, h) || !metres_of(h, w.height)) return p.bad(lc.line, "height");
        if (tail_cut(p, tail, tok, trim(rest))) return -1;
        w.height = std::max(0, w.height);
        const LatLonInt s = radians_to_semicircles(lat, lon);
        w.latitude = s.lat;
        w.longitude = s.lon;
        airfield_mark(rest, w);
        const int k = take_id(p, id, w, lc.line);
        if (k < 0) return -1;
        if (k > 0) p.out.push_back(std::move(w));
    }
    return p.done();
}

std::string write_geo(std::span<const Waypoint> wps) {
    std::string out = "$FormatGEO\r\n";
    for (const Waypoint& w : wps) {
        const LatLonInt c = centiseconds_below_180(w.latitude, w.longitude);
        const int32_t la = std::abs(c.lat), lo = std::abs(c.lon);
        appendf(out, "%-10s%c %02d %02d %02d.%02d    %c %03d %02d %02d.%02d %5d  %s", utf8_to_cp1252(w.id).c_str(),
                c.lat < 0 ? 'S' : 'N', la / 360000, (la / 6000) % 60, (la / 100) % 60, la % 100, c.lon < 0 ? 'W' : 'E',
                lo / 360000, (lo / 6000) % 60, (lo / 100) % 60, lo % 100, w.height,
                utf8_to_cp1252(w.comment).c_str());
        if (w.type == kWaypointAirfield) out += " [A]";
        out += "\r\n";
    }
    return out;
}

int read_utm(std::string_view text, Parse& p) {
    LineCursor lc{text};
    p.lines = &lc;
    std::string_view l;
    lc.next(l);
    Tail tail;
    while (lc.next(l)) {
        if (trim(l).empty()) continue;
        Waypoint w;
        std::string_view rest = l, tok;
        // The ID column may hold blanks; it ends at the zone ("32U").
        const std::string_view id = id_column(rest, [](std::string_view t, std::string_view) {
            int32_t zone;
            char letter;
            return parse_utm_zone(t, zone, letter) == 0;
        });
        UtmPos u;
        if (!token(rest, tok) || parse_utm_zone(tok, u.zone, u.letter) != 0) return p.bad(lc.line, "zone");
        if (!token(rest, tok) || !number(tok, u.easting) || u.easting < 0 || u.easting >= 1000000)
            return p.bad(lc.line, "easting");
        if (!token(rest, tok) || !number(tok, u.northing) || u.northing < 0 || u.northing >= 20000000)
            return p.bad(lc.line, "northing");
        double h;
        if (!token(rest, tok) || !number(tok, h) || !metres_of(h, w.height)) return p.bad(lc.line, "height");
        if (tail_cut(p, tail, tok, trim(rest))) return -1;
        w.height = std::max(0, w.height);
        GeoPos g;
        utm_to_latlon(u, g);
        if (!std::isfinite(g.lat) || !std::isfinite(g.lon) || std::fabs(g.lat) > M_PI / 2)
            return p.bad(lc.line, "position");
        const double lon = std::remainder(g.lon, 2 * M_PI);  // zones near the date line
        const LatLonInt s = radians_to_semicircles(g.lat, lon);
        w.latitude = s.lat;
        w.longitude = s.lon;
        airfield_mark(rest, w);
        const int k = take_id(p, id, w, lc.line);
        if (k < 0) return -1;
        if (k > 0) p.out.push_back(std::move(w));
    }
    return p.done();
}

std::string write_utm(std::span<const Waypoint> wps) {
    std::string out = "$FormatUTM\r\n";
    for (const Waypoint& w : wps) {
        UtmPos u;
        latlon_to_utm(geo_from_semicircles(w.latitude, w.longitude), u);
        const std::string id = utf8_to_cp1252(w.id);
        appendf(out, "%s%*s%02d%c   %07d   %07d  %5d  %s", id.c_str(), static_cast<int>(9 - std::min<size_t>(id.size(), 9)),
                "", u.zone, u.letter, static_cast<int>(std::lround(u.easting)), static_cast<int>(std::lround(u.northing)),
                w.height, utf8_to_cp1252(w.comment).c_str());
        if (w.type == kWaypointAirfield) out += " [A]";
        out += "\r\n";
    }
    return out;
}

// --- SeeYou -------------------------------------------------------------------

// Comma-separated fields; commas inside double quotes belong to the field,
// and "" inside quotes is one quote. A quote that neither doubles nor closes
// the field (the next non-blank is no comma and the line goes on) is taken
// as written: files carry `"Rabbit holes, 20" ditch"`. `quoted` says which
// fields were quoted; `open` that the line ends inside quotes.
std::vector<std::string> split_cup(std::string_view l, std::vector<bool>& quoted, bool& open) {
    std::vector<std::string> f(1);
    quoted.assign(1, false);
    bool in = false, fieldStart = true;
    for (size_t i = 0; i < l.size(); ++i) {
        const char c = l[i];
        if (in) {
            if (c == '"' && i + 1 < l.size() && l[i + 1] == '"') {
                f.back() += '"', ++i;
            } else if (c == '"') {
                size_t j = i + 1;
                while (j < l.size() && blank(l[j])) ++j;
                if (j == l.size() || l[j] == ',') in = false;
                else f.back() += c;
            } else {
                f.back() += c;
            }
        } else if (c == '"' && fieldStart) {
            in = true;
            quoted.back() = true;
            fieldStart = false;
        } else if (c == ',') {
            f.emplace_back();
            quoted.push_back(false);
            fieldStart = true;
        } else if (!(fieldStart && blank(c))) {
            f.back() += c;
            fieldStart = false;
        }
    }
    open = in;
    return f;
}

// Where a SeeYou file keeps each field. The header line names the columns
// and the format allows them in any order (newer files add rwwidth before
// freq, which moves desc; "lat,lon,elev,name,..." is a SeeYou file too); a
// header that does not name them gives the classic order.
struct CupColumns {
    int name = 0, code = 1, lat = 3, lon = 4, elev = 5, style = 6, desc = 10;
    // Fields a waypoint line needs: up to the last of the ones read above
    // but desc, which may be missing.
    size_t needed() const { return static_cast<size_t>(std::max({name, code, lat, lon, elev, style})) + 1; }
};

// The columns a header line names, or false when it names neither
// name (title), lat nor lon.
bool cup_header(std::string_view header, CupColumns& c) {
    std::vector<bool> quoted;
    bool open;
    const auto f = split_cup(header, quoted, open);
    struct Key { const char* a; const char* b; int CupColumns::*col; };
    static const Key keys[] = {
        {"name", "title", &CupColumns::name},   {"code", "code", &CupColumns::code},
        {"lat", "latitude", &CupColumns::lat},  {"lon", "longitude", &CupColumns::lon},
        {"elev", "elevation", &CupColumns::elev}, {"style", "style", &CupColumns::style},
        {"desc", "description", &CupColumns::desc},
    };
    // -1: the header does not name it (code then comes from the name; no
    // elevation, style or description).
    CupColumns found{-1, -1, -1, -1, -1, -1, -1};
    for (size_t i = 0; i < f.size(); ++i) {
        std::string k(trim(f[i]));
        for (char& ch : k) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        for (const Key& key : keys)
            if (found.*key.col < 0 && (k == key.a || k == key.b)) found.*key.col = static_cast<int>(i);
    }
    if (found.name < 0 || found.lat < 0 || found.lon < 0) return false;
    if (found.code < 0) found.code = found.name;
    c = found;
    return true;
}

int read_seeyou(std::string_view text, Parse& p) {
    LineCursor lc{text};
    p.lines = &lc;
    std::string_view l;
    lc.next(l);
    CupColumns col;
    if (!cup_header(l, col)) col = CupColumns{};
    const size_t needed = col.needed();
    std::vector<std::string> previous;
    while (lc.next(l)) {
        if (l.substr(0, 5) == "-----") break;  // the task section follows
        if (trim(l).empty()) continue;
        std::vector<bool> quoted;
        bool open;
        auto f = split_cup(l, quoted, open);
        auto at = [&](int i) { return i >= 0 && static_cast<size_t>(i) < f.size() ? std::string_view(f[i]) : ""; };
        if (f.size() < needed) return p.bad(lc.line, ("fewer than " + std::to_string(needed) + " fields").c_str());
        // A text whose closing quote never came: the file stops inside it.
        if (open && p.open_last_line()) return p.bad(lc.line, "quote not closed");
        if (p.cut(f.size(), f.back(), previous.size(), previous_at(previous, f.size()), Parse::Text)) return -1;
        if (!quoted[col.name]) return p.bad(lc.line, "name not in double quotes");
        Waypoint w;
        w.comment = clean_waypoint_comment(at(col.name));
        if (!quiet_id(at(col.code), at(col.name), w.id)) return p.bad(lc.line, "waypoint ID");
        double lat, lon;
        if (parse_nmea_minutes_hemisphere(trim(at(col.lat)), 1, lat) != 0) return p.bad(lc.line, "latitude");
        if (parse_nmea_minutes_hemisphere(trim(at(col.lon)), 0, lon) != 0) return p.bad(lc.line, "longitude");
        const LatLonInt s = radians_to_semicircles(lat, lon);
        w.latitude = s.lat;
        w.longitude = s.lon;
        std::string_view e = trim(at(col.elev));
        if (!e.empty()) {
            double factor = 1;
            if (e.size() >= 2 && (e.substr(e.size() - 2) == "ft" || e.substr(e.size() - 2) == "FT")) {
                factor = kMetresPerFoot;
                e.remove_suffix(2);
            } else if (!e.empty() && (e.back() == 'm' || e.back() == 'M')) {
                e.remove_suffix(1);
            }
            double v;
            if (!number(e, v) || !metres_of(v * factor, w.height)) return p.bad(lc.line, "elevation");
        }
        double style = 0;
        if (!trim(at(col.style)).empty() && !number(at(col.style), style)) return p.bad(lc.line, "style");
        if (style == 2 || style == 5) w.type = kWaypointAirfield;
        w.description = clean_waypoint_description(at(col.desc));
        p.out.push_back(std::move(w));
        previous = std::move(f);
    }
    return p.done();
}

// A SeeYou text field in quotes: code page 1252, a quote doubled (as CSV
// has it; the reader takes a lone inner quote too), one line.
std::string cup_quoted(const std::string& utf8) {
    std::string s = utf8_to_cp1252(utf8);
    std::replace_if(s.begin(), s.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    for (size_t i = 0; (i = s.find('"', i)) != std::string::npos; i += 2) s.insert(i, 1, '"');
    return "\"" + s + "\"";
}

std::string write_seeyou(std::span<const Waypoint> wps) {
    std::string out = "name,code,country,lat,lon,elev,style,rwdir,rwlen,freq,desc\r\n";
    for (const Waypoint& w : wps) {
        const LatLonInt m = milliminutes_below_180(w.latitude, w.longitude);
        const int32_t la = std::abs(m.lat), lo = std::abs(m.lon);
        appendf(out, "%s,%s,,%02d%02d.%03d%c,%03d%02d.%03d%c,%d.0m,%d,,,,",
                cup_quoted(w.comment.empty() ? w.id : w.comment).c_str(), utf8_to_cp1252(w.id).c_str(), la / 60000,
                (la / 1000) % 60, la % 1000, m.lat < 0 ? 'S' : 'N', lo / 60000, (lo / 1000) % 60, lo % 1000,
                m.lon < 0 ? 'W' : 'E', w.height, w.type == kWaypointAirfield ? 2 : 1);
        // appendf's line buffer is short; a description has any length.
        if (!w.description.empty()) out += cup_quoted(w.description);
        out += "\r\n";
    }
    return out;
}

// --- WinPilot -----------------------------------------------------------------

// "DD:MM.mmmN" or "DD:MM:SSN" (seconds may have decimals).
bool winpilot_angle(std::string_view s, int axis, double& radians) {
    s = trim(s);
    if (s.empty()) return false;
    const char h = s.back();
    int sign;
    if (axis == 1 && (h == 'N' || h == 'n')) sign = 1;
    else if (axis == 1 && (h == 'S' || h == 's')) sign = -1;
    else if (axis == 0 && (h == 'E' || h == 'e')) sign = 1;
    else if (axis == 0 && (h == 'W' || h == 'w')) sign = -1;
    else return false;
    s.remove_suffix(1);
    const size_t c1 = s.find(':');
    if (c1 == std::string_view::npos) return false;
    const std::string_view deg = s.substr(0, c1);
    std::string_view rest = s.substr(c1 + 1);
    const size_t c2 = rest.find(':');
    double d, m, sec = 0;
    if (deg.empty() || deg.find_first_not_of("0123456789") != std::string_view::npos || !number(deg, d)) return false;
    if (c2 == std::string_view::npos) {
        if (!number(rest, m)) return false;
    } else {
        const std::string_view mm = rest.substr(0, c2);
        if (mm.empty() || mm.find_first_not_of("0123456789") != std::string_view::npos || !number(mm, m) ||
            !number(rest.substr(c2 + 1), sec) || sec < 0 || sec >= 60)
            return false;
    }
    if (d >= (axis == 1 ? 90 : 180) || m < 0 || m >= 60) return false;
    radians = sign * (d + m / 60 + sec / 3600) * kDegreesToRadians;
    return true;
}

int read_winpilot(std::string_view text, Parse& p) {
    p.res.caption = "Decoding WinPilot file";
    LineCursor lc{text};
    p.lines = &lc;
    std::string_view l;
    while (lc.next(l)) {
        if (trim(l).empty() || l.front() == '*') continue;  // WinPilot comment lines
        const auto f = split_commas(l, 7);
        // (The comment is optional: a last line without it may be whole.)
        if (f.size() < 6) return p.bad(lc.line, "fewer than 6 fields");
        Waypoint w;
        double lat, lon;
        if (!winpilot_angle(f[1], 1, lat)) return p.bad(lc.line, "latitude");
        if (!winpilot_angle(f[2], 0, lon)) return p.bad(lc.line, "longitude");
        const LatLonInt s = radians_to_semicircles(lat, lon);
        w.latitude = s.lat;
        w.longitude = s.lon;
        // Height: [sign][blanks]number[M|m|F|f], rounded as value + 0.5 truncated.
        std::string_view h = trim(f[3]);
        double factor = 1;
        if (!h.empty() && (h.back() == 'F' || h.back() == 'f')) factor = kMetresPerFoot, h.remove_suffix(1);
        else if (!h.empty() && (h.back() == 'M' || h.back() == 'm')) h.remove_suffix(1);
        double sign = 1;
        if (!h.empty() && (h.front() == '-' || h.front() == '+')) {
            sign = h.front() == '-' ? -1 : 1;
            h = trim(h.substr(1));
        }
        double v;
        if (h.empty() || h.front() == '-' || h.front() == '+' || !number(h, v) || v > 1e6)
            return p.bad(lc.line, "height");
        w.height = static_cast<int32_t>(sign * v * factor + 0.5);
        const std::string_view flags = trim(f[4]);
        if (!flags.empty() && flags.front() == 'A') w.type = kWaypointAirfield;
        // The name (field 6) gives the ID; the comment is field 7, or the
        // whole name when there is none (names are longer than IDs).
        std::string name(trim(f[5]));
        for (size_t i; (i = name.find("  ")) != std::string::npos;) name.erase(i, 1);
        if (!quiet_id(name, "", w.id)) return p.bad(lc.line, "waypoint ID");
        const std::string comment = f.size() > 6 ? clean_waypoint_comment(f[6]) : std::string();
        w.comment = comment.empty() ? clean_waypoint_comment(name) : comment;
        keep_waypoint_name(w, name);
        p.out.push_back(std::move(w));
    }
    return p.done();
}

std::string winpilot_field(const std::string& utf8) {
    std::string s = utf8_to_cp1252(utf8_prefix(utf8, 12));
    std::replace(s.begin(), s.end(), ',', ' ');  // no quoting in this format
    return s;
}

std::string write_winpilot(std::span<const Waypoint> wps) {
    std::string out;
    int n = 0;
    for (const Waypoint& w : wps) {
        const LatLonInt m = milliminutes_below_180(w.latitude, w.longitude);
        const int32_t la = std::abs(m.lat), lo = std::abs(m.lon);
        appendf(out, "%d,%d:%02d.%03d%c,%d:%02d.%03d%c,%d,%c,%s,%s\r\n", ++n, la / 60000, (la / 1000) % 60, la % 1000,
                m.lat < 0 ? 'S' : 'N', lo / 60000, (lo / 1000) % 60, lo % 1000, m.lon < 0 ? 'W' : 'E', w.height,
                w.type == kWaypointAirfield ? 'A' : 'T', winpilot_field(w.id).c_str(), winpilot_field(w.comment).c_str());
    }
    return out;
}

// --- CompeGPS -----------------------------------------------------------------

// "46.1234567ºN" (the degree character optional): degrees and hemisphere.
bool compegps_angle(std::string_view s, int axis, double& radians) {
    if (s.empty()) return false;
    const char h = s.back();
    s.remove_suffix(1);
    // The degree mark: º or ° in either encoding, or whatever a converter
    // made of it (files in the wild carry U+FFFD there).
    while (!s.empty() && !std::isdigit(static_cast<unsigned char>(s.back())) && s.back() != '.') s.remove_suffix(1);
    double v;
    if (!number(s, v) || v < 0 || v > (axis == 1 ? 90 : 180)) return false;
    int sign = 0;
    if (axis == 1) sign = (h == 'N' || h == 'n') ? 1 : (h == 'S' || h == 's') ? -1 : 0;
    else sign = (h == 'E' || h == 'e') ? 1 : (h == 'W' || h == 'w') ? -1 : 0;
    if (sign == 0) return false;
    radians = sign * v * kDegreesToRadians;
    return true;
}

// "16-MAY-2010" (or "-10") and "09:30:03" as GarminTime seconds; 0 for
// none (the "27-MAR-62" of files without dates, or anything unreadable).
uint32_t compegps_time(std::string_view date, std::string_view clock) {
    static constexpr std::string_view kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                   "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    const std::string d(date), c(clock);
    if (d == "27-MAR-62") return 0;
    int day, year, h, m, sec;
    char mon[4] = {};
    if (std::sscanf(d.c_str(), "%2d-%3[A-Za-z]-%d", &day, mon, &year) != 3 ||
        std::sscanf(c.c_str(), "%2d:%2d:%2d", &h, &m, &sec) != 3)
        return 0;
    for (char& x : mon) x = static_cast<char>(std::toupper(static_cast<unsigned char>(x)));
    const auto it = std::find(std::begin(kMonths), std::end(kMonths), std::string_view(mon));
    if (it == std::end(kMonths)) return 0;
    if (year < 100) year += year < 70 ? 2000 : 1900;
    uint32_t seconds = 0;
    if (!calendar_seconds(year, it - std::begin(kMonths) + 1, day, h, m, sec, seconds)) return 0;
    return seconds;
}

bool is_compegps(std::string_view text) {
    LineCursor lc{text};
    std::string_view l;
    while (lc.next(l))
        if (l.size() >= 2 && l[0] == 'W' && blank(l[1])) return true;
    return false;
}

int read_compegps(std::string_view text, Parse& p) {
    p.res.caption = "Decoding CompeGPS file";
    LineCursor lc{text};
    p.lines = &lc;
    std::string_view l;
    Tail tail;
    while (lc.next(l)) {
        if (l.size() >= 2 && l[0] == 'w' && blank(l[1])) {
            // "w Symbol,..." after a waypoint: its symbol. One the file
            // stops inside ("w Airp") says nothing about it.
            if (p.open_last_line() && l.find(',') == std::string_view::npos) {
                p.cutLine = lc.line;
                return -1;
            }
            std::string sym(trim(l.substr(2, l.find(',') == std::string_view::npos ? l.npos : l.find(',') - 2)));
            for (char& c : sym) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (!p.out.empty() && (sym == "airport" || sym == "airfield")) p.out.back().type = kWaypointAirfield;
            continue;
        }
        if (l.size() < 2 || l[0] != 'W' || !blank(l[1])) continue;
        std::string_view rest = l.substr(1), id, tok;
        Waypoint w;
        if (!token(rest, id) || !quiet_id(id, "", w.id)) return p.bad(lc.line, "waypoint ID");
        const std::string name(id);
        if (!token(rest, tok)) return p.bad(lc.line, "position");
        if (tok == "A") {
            std::string_view la, lo;
            double lat, lon;
            if (!token(rest, la) || !compegps_angle(la, 1, lat)) return p.bad(lc.line, "latitude");
            if (!token(rest, lo) || !compegps_angle(lo, 0, lon)) return p.bad(lc.line, "longitude");
            if (lon >= M_PI) lon -= 2 * M_PI;  // 180 east is 180 west
            const LatLonInt s = radians_to_semicircles(lat, lon);
            w.latitude = s.lat;
            w.longitude = s.lon;
        } else {
            UtmPos u;
            std::string_view e, n;
            if (parse_utm_zone(tok, u.zone, u.letter) != 0) return p.bad(lc.line, "zone");
            if (!token(rest, e) || !number(e, u.easting) || !utm_easting_in_range(u.easting))
                return p.bad(lc.line, "easting");
            if (!token(rest, n) || !number(n, u.northing) || !utm_northing_in_range(u.northing))
                return p.bad(lc.line, "northing");
            GeoPos g;
            utm_to_latlon(u, g);
            if (!std::isfinite(g.lat) || !std::isfinite(g.lon) || std::fabs(g.lat) > M_PI / 2)
                return p.bad(lc.line, "position");
            const LatLonInt s = radians_to_semicircles(g.lat, std::remainder(g.lon, 2 * M_PI));
            w.latitude = s.lat;
            w.longitude = s.lon;
        }
        // Then date, time and altitude when present; the rest is the comment.
        // "27-MAR-62 00:00:00" is the format's "no date".
        std::string_view look = rest, date;
        if (token(look, tok) && tok.find('-') != std::string_view::npos &&
            tok.find_first_of("0123456789") == 0 && tok.size() > 4) {
            rest = look;
            date = tok;
            std::string_view clock;
            if (token(look, clock) && clock.find(':') != std::string_view::npos) {
                rest = look;
                w.time = compegps_time(date, clock);
            }
        }
        look = rest;
        double h;
        std::string_view altitude;
        if (token(look, tok) && number(tok, h)) {
            if (!metres_of(h, w.height)) return p.bad(lc.line, "altitude");
            rest = look;
            altitude = tok;
        }
        if (tail_cut(p, tail, altitude, trim(rest))) return -1;
        w.comment = clean_waypoint_comment(rest);
        keep_waypoint_name(w, name);
        p.out.push_back(std::move(w));
    }
    return p.done();
}

std::string write_compegps(std::span<const Waypoint> wps, const CalendarTime&) {
    static const char* const kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                          "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    std::string out = "G  WGS 84\r\nU  1\r\n";
    for (const Waypoint& w : wps) {
        const double lat = semicircles_to_degrees(w.latitude), lon = semicircles_to_degrees(w.longitude);
        // The waypoint's own time; the format's "no date" without one.
        char when[64] = "27-MAR-62 00:00:00";
        if (w.time != 0) {
            const CalendarTime t = garmin_time_to_calendar({w.time, 0});
            std::snprintf(when, sizeof when, "%d-%s-%d %02d:%02d:%02d", t.day, kMonths[(t.month + 11) % 12], t.year,
                          t.hour, t.minute, t.second);
        }
        appendf(out, "W  %s A %.7f%c%c %.7f%c%c %s %d.000000 %s\r\nw %s,,,,,,,,,\r\n", utf8_to_cp1252(w.id).c_str(),
                std::fabs(lat), '\xBA', lat < 0 ? 'S' : 'N', std::fabs(lon), '\xBA', lon < 0 ? 'W' : 'E', when,
                w.height, utf8_to_cp1252(w.comment).c_str(), w.type == kWaypointAirfield ? "Airport" : "Waypoint");
    }
    return out;
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

}  // namespace

void keep_waypoint_name(Waypoint& w, std::string_view name) {
    const std::string n = clean_waypoint_comment(name);
    std::string upper = n;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // "t1" is T1 still: only a name the ID does not show is kept.
    if (n.empty() || upper == w.id || w.comment == n) return;
    w.comment = clean_waypoint_comment(w.comment.empty() ? n : n + " - " + w.comment);
}

IdTaker::Result IdTaker::take(std::string_view name, std::string& id) {
    if (options_.stop.stop_requested()) return Fail;
    switch (normalize_waypoint_id(name, yesToAll_, id)) {
        case IdCheck::Ok: return Keep;
        case IdCheck::Refused: return Fail;
        case IdCheck::NeedsModify: break;
    }
    if (yesToAll_) return Keep;
    // Nobody to ask (the command line, a conversion): the ID is made by the
    // rules, as "Yes to All" would; the name itself is kept by keep_name.
    if (!options_.askModify) {
        normalize_waypoint_id(name, true, id);
        return Keep;
    }
    switch (options_.askModify(std::string(trim(name)))) {
        case IdAnswer::YesToAll: yesToAll_ = true; [[fallthrough]];
        case IdAnswer::Yes: normalize_waypoint_id(name, true, id); return Keep;
        case IdAnswer::Skip: return Skip;
        case IdAnswer::Cancel: break;
    }
    return Fail;
}

int read_waypoint_text(std::string_view bytes, const WptReadOptions& options, WptReadResult& result) {
    result = {};
    if (starts_with(bytes, "MsRcd")) {
        result.format = WptFormat::MapSource;
        result.caption = kMapSourceCaption;
        std::vector<Waypoint> w;
        if (read_mapsource_waypoints(bytes, w, result.message, &result.note) < 0) return -1;
        if (w.empty()) {
            result.caption = kWptDecodeCaption;
            result.message = "No waypoints found";
            return -1;
        }
        // The file's names may be anything: they become IDs by the rules.
        for (Waypoint& x : w)
            if (!quiet_id(x.id, x.comment, x.id)) x.id = "-";
        result.caption.clear();
        result.waypoints = std::move(w);
        return static_cast<int>(result.waypoints.size());
    }
    // XML keeps its own encoding; the text formats are taken to UTF-8.
    std::string_view raw = bytes;
    if (starts_with(raw, "\xEF\xBB\xBF")) raw.remove_prefix(3);
    const size_t first = raw.find_first_not_of(" \t\r\n");
    if (first != std::string_view::npos && raw[first] == '<') {
        const std::string_view x = raw.substr(first);
        // The tag after the declaration (and any comments) chooses.
        size_t i = 0;
        for (;;) {
            i = x.find('<', i);
            if (i == std::string_view::npos) break;
            if (starts_with(x.substr(i), "<?") || starts_with(x.substr(i), "<!")) {
                i += 2;
                continue;
            }
            break;
        }
        if (!starts_with(x, "<?xml") || i == std::string_view::npos) {
            result.caption = kWptParseCaption;
            result.message = "Not a waypoint file";
            return -1;
        }
        const std::string_view tag = x.substr(i + 1);
        auto is_tag = [&](std::string_view n) {
            return starts_with(tag, n) && tag.size() > n.size() &&
                   (tag[n.size()] == '>' || tag[n.size()] == ' ' || tag[n.size()] == '\t' || tag[n.size()] == '\r' ||
                    tag[n.size()] == '\n');
        };
        if (is_tag("gpx")) {
            result.format = WptFormat::Gpx;
            return read_gpx_waypoints(raw, options, result);  // from the start: line numbers
        }
        if (is_tag("kml")) {
            result.format = WptFormat::Kml;
            return read_kml_waypoints(raw, options, result);
        }
        result.caption = kWptParseCaption;
        result.message = "Not a waypoint file (neither GPX nor KML)";
        return -1;
    }

    const std::string text = file_text_to_utf8(bytes);
    const std::string_view t = trim(text);
    const std::string_view s = t.substr(std::min(t.size(), t.find_first_not_of("\r\n")));
    Parse p(options, result, kWptDecodeCaption);
    if (starts_with(s, "OziExplorer Waypoint File")) {
        result.format = WptFormat::Ozi;
        return p.finish(read_ozi(s, p));
    }
    if (starts_with(s, "$FormatGEO")) {
        result.format = WptFormat::Geo;
        return p.finish(read_geo(s, p));
    }
    if (starts_with(s, "$FormatUTM")) {
        result.format = WptFormat::Utm;
        return p.finish(read_utm(s, p));
    }
    CupColumns cup;
    if (starts_with(s, "Title") || starts_with(s, "name") || cup_header(s.substr(0, s.find_first_of("\r\n")), cup)) {
        result.format = WptFormat::SeeYou;
        p.res.caption = "Decoding SeeYou file";
        return p.finish(read_seeyou(s, p));
    }
    if (is_compegps(s)) {
        result.format = WptFormat::CompeGps;
        return p.finish(read_compegps(s, p));
    }
    result.format = WptFormat::WinPilot;
    return p.finish(read_winpilot(s, p));
}

std::string write_waypoint_text(WptFormat format, std::span<const Waypoint> wps, const CalendarTime& now) {
    switch (format) {
        case WptFormat::Ozi: return write_ozi(wps);
        case WptFormat::Utm: return write_utm(wps);
        case WptFormat::Geo: return write_geo(wps);
        case WptFormat::MapSource: return write_mapsource_waypoints(wps);
        case WptFormat::SeeYou: return write_seeyou(wps);
        case WptFormat::Gpx: return write_gpx_waypoints(wps, now);
        case WptFormat::Kml: return write_kml_waypoints(wps);
        case WptFormat::WinPilot: return write_winpilot(wps);
        case WptFormat::CompeGps: return write_compegps(wps, now);
    }
    return {};
}

bool wpt_format_for_output_name(std::string_view path, WptFormat& format) {
    std::string lower(path);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto ends = [&](std::string_view e) { return lower.size() > e.size() && lower.ends_with(e); };
    struct Rule { const char* ending; WptFormat f; };
    static const Rule rules[] = {
        {".geo.wpt", WptFormat::Geo}, {".utm.wpt", WptFormat::Utm},     {".ozi.wpt", WptFormat::Ozi},
        {".com.wpt", WptFormat::CompeGps}, {".mps", WptFormat::MapSource}, {".cup", WptFormat::SeeYou},
        {".gpx", WptFormat::Gpx},     {".kml", WptFormat::Kml},         {".dat", WptFormat::WinPilot},
    };
    for (const Rule& r : rules)
        if (ends(r.ending)) {
            format = r.f;
            return true;
        }
    return false;
}

std::span<const WptSaveFilter> wpt_save_filters() {
    static const WptSaveFilter f[] = {
        {WptFormat::Ozi, "Ozi", ".wpt"},           {WptFormat::Utm, "UTM", ".wpt"},
        {WptFormat::Geo, "Geographical", ".wpt"},  {WptFormat::MapSource, "MapSource", ".mps"},
        {WptFormat::SeeYou, "SeeYou", ".cup"},     {WptFormat::Gpx, "GPX", ".gpx"},
        {WptFormat::Kml, "KML", ".kml"},           {WptFormat::WinPilot, "WinPilot", ".dat"},
        {WptFormat::CompeGps, "CompeGPS", ".wpt"},
    };
    return f;
}

std::span<const WptSaveFilter> wpt_open_filters() {
    static const WptSaveFilter f[] = {
        {WptFormat::Ozi, "Ozi/Kestrum", ".wpt"}, {WptFormat::MapSource, "MapSource", ".mps"},
        {WptFormat::SeeYou, "SeeYou", ".cup"},   {WptFormat::Gpx, "GPS exchange", ".gpx"},
        {WptFormat::Kml, "KML", ".kml"},         {WptFormat::WinPilot, "WinPilot", ".dat"},
    };
    return f;
}

}  // namespace kestrum
