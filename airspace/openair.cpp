// SPDX-License-Identifier: GPL-3.0-or-later
#include "airspace/openair.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <cstdio>
#include <new>

#include "analysis/geodesy.h"

namespace kestrum {
namespace {

constexpr double kFeetToMetres = 0.3048;
constexpr double kNauticalMileMetres = 1852.185;  // what files written by earlier versions assume
constexpr double kMetresToNauticalMiles = 0.000539903;
// Metres given to a ceiling whose text starts with neither FL nor a digit, such as "UNL"; a floor
// of that kind gets 0.
constexpr double kUnlimitedCeiling = 100000.0;
constexpr double kMaxDistance = 10000.0;  // in the file's unit

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Converts ASCII letters only; other bytes pass unchanged.
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

void skip_blanks(std::string_view& s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
}
std::string_view trim(std::string_view s) {
    skip_blanks(s);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}
// End of a value: nothing, a blank (anything may follow) or a comment.
bool at_value_end(std::string_view s) { return s.empty() || is_blank(s.front()) || s.front() == '*'; }
// Stricter than at_value_end: after DA and DC values, only blanks or a comment may follow.
bool only_blanks_or_comment(std::string_view s) {
    skip_blanks(s);
    return s.empty() || s.front() == '*';
}

// Digits with an optional fraction; ',' is a decimal sign only where
// `comma` is set. At most 9 whole digits, so the value stays exact.
bool parse_number(std::string_view& s, double& v, bool comma, bool* fraction = nullptr) {
    // "12.5 NM" gives 12.5 and leaves " NM". A separator without a digit after it is not consumed:
    // "12." gives 12 and leaves ".". A tenth whole digit fails.
    size_t i = 0;
    double whole = 0;
    while (i < s.size() && is_digit(s[i])) {
        if (i >= 9) return false;
        whole = whole * 10 + (s[i] - '0');
        ++i;
    }
    if (i == 0) return false;
    // Distances and angles pass comma false because DA separates its fields with commas: "5,90"
    // must give 5 and leave ",90".
    if (i + 1 < s.size() && (s[i] == '.' || (comma && s[i] == ',')) && is_digit(s[i + 1])) {
        ++i;
        if (fraction) *fraction = true;
        double scale = 0.1;
        while (i < s.size() && is_digit(s[i])) {
            whole += (s[i] - '0') * scale;
            scale *= 0.1;
            ++i;
        }
    }
    v = whole;
    s.remove_prefix(i);
    return true;
}

// One coordinate: D[.d] | D:M[.m] | D:M:S[.s], blanks, hemisphere letter.
bool parse_coordinate(std::string_view& s, bool latitude, double& deg) {
    skip_blanks(s);
    double parts[3] = {0, 0, 0};
    int n = 0;
    // The text is split on ':' into at most three parts, and a fractional part ends the list:
    // "47:30.5 N" is 47.508333, but "47:30.5:10 N" leaves ":10" and fails at the hemisphere
    // letter.
    for (;;) {
        bool fraction = false;
        if (!parse_number(s, parts[n], true, &fraction)) return false;
        ++n;
        if (fraction || n == 3 || s.empty() || s.front() != ':') break;
        s.remove_prefix(1);
    }
    skip_blanks(s);
    if (s.empty()) return false;
    const char h = upper(s.front());
    double sign;
    if (latitude ? h == 'N' : h == 'E') sign = 1;
    else if (latitude ? h == 'S' : h == 'W') sign = -1;
    else return false;
    s.remove_prefix(1);
    const double limit = latitude ? 90 : 180;
    // Minutes and seconds may reach 60, and the sum is checked again: "47:30:15 N" is 47 + 0.5 +
    // 0.0041667 = 47.504167, while "90:00:01 N" exceeds 90 and fails.
    if (parts[0] > limit || parts[1] > 60 || parts[2] > 60) return false;
    const double v = parts[0] + parts[1] / 60 + parts[2] / 3600;
    if (v > limit) return false;
    deg = sign * v;
    return true;
}

bool parse_position(std::string_view& s, double& lat, double& lon) {
    return parse_coordinate(s, true, lat) && parse_coordinate(s, false, lon);
}

// A distance in metres: number, blanks, optional "km"/"KM" (else nautical
// miles), rounded to whole metres.
bool parse_distance(std::string_view& s, int32_t& metres) {
    skip_blanks(s);
    double v;
    // No sign is parsed, so the distance is above 0 and at most 10000 file units.
    if (!parse_number(s, v, false) || v <= 0 || v > kMaxDistance) return false;
    std::string_view rest = s;
    skip_blanks(rest);
    // Without a unit the number is in nautical miles: "2.5" gives 4630.46, rounded to 4630 m, and
    // "5 km" gives 5000. Without km, s keeps the blanks after the number for the caller's end
    // check.
    double unit = kNauticalMileMetres;
    // Only "km" and "KM" match; "Km" stays in s and fails the caller's end check.
    if (rest.size() >= 2 && (rest.substr(0, 2) == "km" || rest.substr(0, 2) == "KM")) {
        unit = 1000.0;
        rest.remove_prefix(2);
        s = rest;
    }
    metres = static_cast<int32_t>(std::lround(v * unit));
    return true;
}

bool parse_angle(std::string_view& s, double& deg) {
    skip_blanks(s);
    // No sign is accepted, so bearings lie in 0..360.
    return parse_number(s, deg, false) && deg <= 360;
}

bool expect_comma(std::string_view& s) {
    skip_blanks(s);
    if (s.empty() || s.front() != ',') return false;
    s.remove_prefix(1);
    return true;
}

// Cut to `cap` bytes.
std::string cut(std::string_view s, size_t cap) { return std::string(s.substr(0, cap)); }

// Reads the text one line at a time into out_.records. parse_line dispatches on the first word and
// returns 0 or a negative code; the first negative code ends the run, clears the records and sets
// the error line. Header, centre and direction state carry over from line to line.
class Parser {
public:
    explicit Parser(OpenAirResult& out) : out_(out) {}

    int run(std::string_view text) {
        int line = 0;
        size_t pos = 0;
        while (pos < text.size()) {
            size_t end = pos;
            while (end < text.size() && text[end] != '\r' && text[end] != '\n') ++end;
            // Every line end counts, blank and comment lines included, so line numbers match the
            // text.
            ++line;
            const int rc = parse_line(text.substr(pos, end - pos), line);
            // A no-segments error names the airspace's first line rather than the line that found
            // it.
            if (rc < 0) return fail(rc, recordLine_ ? recordLine_ : line);
            pos = end;
            // CR LF is one line end; a lone CR or LF is one too.
            if (pos < text.size() && text[pos] == '\r') ++pos;
            if (pos < text.size() && text[pos] == '\n') ++pos;
        }
        // At the end, the last airspace must have a segment and every V X= must have been used.
        if (haveRecord_ && cur().segments.empty()) return fail(kOpenAirNoSegments, cur().line);
        if (centrePending_) return fail(kOpenAirCentreUnused, centreLine_);
        return kOpenAirOk;
    }

private:
    // Set by whichever of AN and AC comes first; that type then starts each airspace, and the
    // other only fills in the current one.
    enum class Style { None, AnFirst, AcFirst };

    OpenAirResult& out_;
    Style style_ = Style::None;
    bool haveRecord_ = false;     // the last record of out_.records is being read
    bool skipping_ = false;       // inside an airspace dropped for its DY record
    bool haveCentre_ = false;     // a V X= since the last AN, AC or DC
    bool centrePending_ = false;  // a V X= not yet used by an arc or circle
    int centreLine_ = 0;
    int recordLine_ = 0;  // set when an error names the airspace's first line
    double centreLat_ = 0, centreLon_ = 0;
    char direction_ = '+';

    // Valid only while haveRecord_ is set, when the current record is the last one.
    CtrRecord& cur() { return out_.records.back(); }

    int fail(int rc, int line) {
        // After any error no records remain, so a caller never sees part of a file.
        out_.records.clear();
        out_.errorLine = line;
        return rc;
    }

    int start_record(int line) {
        // The previous airspace must have a segment before the next one opens; recordLine_ makes
        // the error name that airspace's start.
        if (haveRecord_ && cur().segments.empty()) {
            recordLine_ = cur().line;
            return kOpenAirNoSegments;
        }
        out_.records.emplace_back();
        cur().line = line;
        haveRecord_ = true;
        skipping_ = false;
        // The direction resets for each airspace, so a V D=- does not carry into the next one.
        direction_ = '+';
        return 0;
    }

    void forget_centre() { haveCentre_ = centrePending_ = false; }

    int parse_line(std::string_view raw, int line) {
        std::string_view s = raw;
        skip_blanks(s);
        // Blank lines and lines starting with '*' are comments.
        if (s.empty() || s.front() == '*') return 0;
        size_t sp = 0;
        while (sp < s.size() && !is_blank(s[sp])) ++sp;
        // The type is the first word and is compared case-sensitively, so "an" is no header.
        const std::string_view type = s.substr(0, sp);
        const std::string_view value = trim(s.substr(sp));

        if (type == "AN" || type == "AC") return header_line(type, value, line);
        // Before the first AN or AC, inside a dropped DY airspace, and whenever there is no
        // current record, every other line is read over without any check, unknown types included.
        if (style_ == Style::None || skipping_ || !haveRecord_) return 0;

        if (type == "AL" || type == "AH") {
            const bool ceiling = type == "AH";
            std::string norm;
            double metres;
            // The height is parsed from the text cut to 49 bytes, so the text and the metres
            // describe the same value.
            if (parse_ctr_height(cut(value, kCtrHeightTextMax), ceiling, metres, norm) < 0)
                return ceiling ? kOpenAirBadCeiling : kOpenAirBadFloor;
            // A text at the length limit stays as written rather than lose
            // the end of its unit to the added blank.
            (ceiling ? cur().ceilingText : cur().floorText) =
                norm.size() <= kCtrHeightTextMax ? norm : cut(value, kCtrHeightTextMax);
            (ceiling ? cur().ceiling : cur().floor) = metres;
            return 0;
        }
        // AT label positions, SB/SP pen and brush: read over. AF, AG, AI,
        // AR, AX, AY (frequency, station, id, radio, transponder code, type)
        // are extensions found in current public files: none changes the
        // outline; they are kept and written back.
        if (type == "AT" || type == "SB" || type == "SP") return 0;
        if (type == "AF" || type == "AG" || type == "AI" || type == "AR" || type == "AX" || type == "AY") {
            // At most 16 extension records per airspace are kept, each value cut to 50 bytes;
            // further ones are read over.
            if (cur().extensions.size() < kCtrExtensionsMax)
                cur().extensions.emplace_back(std::string(type), cut(value, kCtrNameMax));
            return 0;
        }
        if (type == "TO" || type == "TC") {
            // TO and TC add nothing, but they need an earlier segment in the airspace.
            if (cur().segments.empty()) return kOpenAirNoSegments;
            return 0;
        }
        if (type == "V") return variable_line(value, line);
        if (type == "DP") return point_line(value);
        if (type == "DA") return arc_angles_line(value);
        if (type == "DB") return arc_points_line(value);
        if (type == "DC") return circle_line(value);
        if (type == "DY") {
            // Airways are not supported: drop the airspace and skip its
            // remaining lines up to the next record start.
            out_.droppedAirspaceLines.push_back(cur().line);
            // With the record gone, haveRecord_ false turns the following lines into no-ops and
            // keeps start_record from checking the dropped record's segments.
            out_.records.pop_back();
            haveRecord_ = false;
            skipping_ = true;
            forget_centre();
            return 0;
        }
        // Any other type inside an airspace fails.
        return kOpenAirUnknownType;
    }

    int header_line(std::string_view type, std::string_view value, int line) {
        // An empty AN or AC value fails as a missing name.
        if (value.empty()) return kOpenAirMissingName;
        const bool isName = type == "AN";
        if (style_ == Style::None) style_ = isName ? Style::AnFirst : Style::AcFirst;
        // True for the type that opens airspaces in this file's style.
        const bool starts = isName == (style_ == Style::AnFirst);
        if (starts) {
            // With AC first, a repeated AC before the record has a name
            // only changes its class.
            const bool fresh = !haveRecord_ || style_ == Style::AnFirst || !cur().name.empty() ||
                               !cur().segments.empty();
            // With AC first, the lines "AC D", "AC C", "AN X" give one airspace of class C named
            // X; an AC after a name or a segment opens a new one.
            if (fresh) {
                if (int rc = start_record(line); rc < 0) return rc;
            }
        } else if (!haveRecord_) {
            return 0;  // belongs to an airspace being skipped
        }
        if (isName) {
            cur().name = cut(value, kCtrNameMax);
        } else {
            cur().classText = cut(value, kCtrClassTextMax);
            cur().category = ctr_category(cur().classText);
        }
        // Any header line forgets the centre, so a V X= cannot reach across into another
        // airspace's arcs.
        forget_centre();
        return 0;
    }

    int variable_line(std::string_view v, int line) {
        // Reads the forms "V D=+" and "V X=...", with blanks allowed around '='; the letter is
        // case-sensitive.
        if (v.empty()) return kOpenAirBadVariable;
        const char name = v.front();
        v.remove_prefix(1);
        skip_blanks(v);
        if (v.empty() || v.front() != '=') return kOpenAirBadVariable;
        v.remove_prefix(1);
        skip_blanks(v);
        if (v.empty()) return kOpenAirBadVariable;
        switch (name) {
        case 'D':
            // Exactly one sign must come, then the end or a blank: "+x" fails.
            if ((v[0] != '+' && v[0] != '-') || (v.size() > 1 && !is_blank(v[1])))
                return kOpenAirBadDirection;
            direction_ = v[0];
            return 0;
        case 'X': {
            double lat, lon;
            if (!parse_position(v, lat, lon) || !at_value_end(v)) return kOpenAirBadPosition;
            // A second V X= before the first one is used fails; once a DA or DB has used it, a new
            // one may replace it.
            if (centrePending_) return kOpenAirMultipleCentre;
            centreLat_ = lat;
            centreLon_ = lon;
            haveCentre_ = centrePending_ = true;
            centreLine_ = line;
            return 0;
        }
        // These are accepted and read over.
        case 'W': case 'Z': case 'T':
            return 0;
        default:
            return kOpenAirBadVariable;
        }
    }

    int point_line(std::string_view v) {
        CtrSegment seg;
        if (!parse_position(v, seg.latitude, seg.longitude) || !at_value_end(v))
            return kOpenAirBadPosition;
        // A point fails while a centre is still waiting for its arc or circle.
        if (centrePending_) return kOpenAirExpectedArc;
        seg.kind = kCtrPoint;
        cur().segments.push_back(seg);
        // A V D=- therefore lasts only until the next point, circle or new airspace.
        direction_ = '+';
        return 0;
    }

    // Takes the centre and direction as they stand at this line.
    CtrSegment arc_segment(int kind) {
        CtrSegment seg;
        seg.kind = kind;
        seg.latitude = centreLat_;
        seg.longitude = centreLon_;
        seg.direction = direction_;
        return seg;
    }

    int arc_angles_line(std::string_view v) {
        CtrSegment seg = arc_segment(kCtrArcAngles);
        if (!parse_distance(v, seg.radius) || !expect_comma(v) || !parse_angle(v, seg.startBearing) ||
            !expect_comma(v) || !parse_angle(v, seg.endBearing) || !only_blanks_or_comment(v))
            return kOpenAirBadArc;
        // The format is checked before the centre. haveCentre_ stays set after an arc uses it, so
        // several DA or DB lines may share one V X=.
        if (!haveCentre_) return kOpenAirMissingArcCentre;
        // Distances up to 10000 NM parse, about 18.5 million m, so the radius limit needs its own
        // check.
        if (seg.radius > kCtrMaxRadius) return kOpenAirRadiusTooLarge;
        centrePending_ = false;
        cur().segments.push_back(seg);
        return 0;
    }

    int arc_points_line(std::string_view v) {
        CtrSegment seg = arc_segment(kCtrArcPoints);
        if (!parse_position(v, seg.lat1, seg.lon1) || !expect_comma(v) ||
            !parse_position(v, seg.lat2, seg.lon2) || !at_value_end(v))
            return kOpenAirBadArc;
        if (!haveCentre_) return kOpenAirMissingArcCentre;
        const GeoPos c{seg.latitude * kDegreesToRadians, seg.longitude * kDegreesToRadians};
        // DB has no radius field: the ellipsoid distance of each end point from the centre is held
        // to the same limit.
        if (ellipsoid_distance_m(c, {seg.lat1 * kDegreesToRadians, seg.lon1 * kDegreesToRadians}) > kCtrMaxRadius ||
            ellipsoid_distance_m(c, {seg.lat2 * kDegreesToRadians, seg.lon2 * kDegreesToRadians}) > kCtrMaxRadius)
            return kOpenAirRadiusTooLarge;
        centrePending_ = false;
        cur().segments.push_back(seg);
        return 0;
    }

    int circle_line(std::string_view v) {
        CtrSegment seg = arc_segment(kCtrCircle);
        // A circle is stored clockwise whatever V D= said.
        seg.direction = '+';
        if (!parse_distance(v, seg.radius) || !only_blanks_or_comment(v)) return kOpenAirBadRadius;
        // DC needs a centre that has not been used yet: after a V X= and a DA, a DC fails, so each
        // circle takes its own V X=.
        if (!centrePending_) return kOpenAirMissingCircleCentre;
        if (seg.radius > kCtrMaxRadius) return kOpenAirRadiusTooLarge;
        cur().segments.push_back(seg);
        forget_centre();
        direction_ = '+';
        return 0;
    }
};

// Degrees, minutes and whole seconds: tenths of a second plus a half second,
// then integer divisions.
struct Dms {
    int deg, min, sec;
    char hemi;
};
Dms to_dms(double degrees, bool isLatitude) {
    // 47.5° gives 1710000 + 5, which is 47 degrees, 18005 / 600 = 30 minutes and 5 / 10 = 0
    // seconds. 8.999999° gives 324000 + 5, so the rounding carries up to 9:00:00.
    const long v = std::lround(std::fabs(degrees) * 36000.0) + 5;
    Dms d;
    d.deg = static_cast<int>(v / 36000);
    d.min = static_cast<int>((v % 36000) / 600);
    d.sec = static_cast<int>((v % 600) / 10);
    // fabs drops the sign from the numbers; a negative value gets S or W instead.
    d.hemi = isLatitude ? (degrees < 0 ? 'S' : 'N') : (degrees < 0 ? 'W' : 'E');
    return d;
}

void append_fmt(std::string& out, const char* fmt, auto... args) {
    // Uses a 256-byte buffer: longer results are cut to the 255 bytes that fit, and a negative
    // return appends nothing.
    char buf[256];
    const int n = std::snprintf(buf, sizeof buf, fmt, args...);
    if (n > 0) out.append(buf, static_cast<size_t>(std::min<int>(n, sizeof buf - 1)));
}

void append_position(std::string& out, double lat, double lon) {
    out += format_openair_coordinate(lat, true);
    // Two blanks separate latitude and longitude; parse_coordinate skips blanks, so the pair reads
    // back.
    out += "  ";
    out += format_openair_coordinate(lon, false);
}

// A text on one line of its own: line ends inside it would start records.
std::string one_line(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        if (c == '\r' || c == '\n') c = ' ';
    return r;
}

void append_header(std::string& out, const CtrRecord& r, bool comments) {
    // An empty class would read back as a missing name; "?" keeps the
    // category (anything unknown is the last one).
    const std::string cls = r.classText.empty() ? "?" : one_line(r.classText);
    if (comments) out += "*Airspace category\r\n";
    // AC comes before AN, so a file written here reads back with AC opening each airspace, and a
    // record without a name still opens one.
    out += "AC " + cls + "\r\n";
    if (comments) out += "*Airspace name\r\n";
    // An airspace read without a name stays without one (an empty AN
    // would not read back).
    if (!r.name.empty()) out += "AN " + one_line(r.name) + "\r\n";
    // Extensions go back as read, in file order, between the name and the heights.
    for (const auto& [type, value] : r.extensions) out += type + " " + one_line(value) + "\r\n";
    if (comments) out += "*Airspace floor (Remark)\r\n";
    out += "AL " + one_line(r.floorText) + "\r\n";
    if (comments) out += "*Airspace ceiling\r\n";
    out += "AH " + one_line(r.ceilingText) + "\r\n";
}

void append_centre(std::string& out, const CtrSegment& s) {
    out += "V X=";
    append_position(out, s.latitude, s.longitude);
    out += "\r\n";
}

void append_segments(std::string& out, const CtrRecord& r) {
    for (const CtrSegment& s : r.segments) {
        switch (s.kind) {
        case kCtrPoint:
            out += "DP ";
            append_position(out, s.latitude, s.longitude);
            out += "\r\n";
            break;
        case kCtrCircle:
            append_centre(out, s);
            // The radius goes back to nautical miles with four decimals: 9260 m gives 4.9995,
            // which reads back as 4.9995 × 1852.185 = 9259.999 and rounds to 9260.
            append_fmt(out, "DC %.4f\r\n", s.radius * kMetresToNauticalMiles);
            break;
        case kCtrArcPoints:
            // Each arc writes its own V D= and V X=, so it depends on no earlier segment's
            // direction or centre; a circle's V X= gives DC the unused centre it needs.
            append_fmt(out, "V D=%c\r\n", s.direction);
            append_centre(out, s);
            out += "DB ";
            append_position(out, s.lat1, s.lon1);
            out += ",  ";
            append_position(out, s.lat2, s.lon2);
            out += "\r\n";
            break;
        case kCtrArcAngles:
            append_fmt(out, "V D=%c\r\n", s.direction);
            append_centre(out, s);
            append_fmt(out, "DA %.4f, %.2f, %.2f\r\n", s.radius * kMetresToNauticalMiles,
                       s.startBearing, s.endBearing);
            break;
        default:
            break;
        }
    }
}

}  // namespace

int parse_openair(std::string_view text, OpenAirResult& out) {
    // The result is reset first, so the results of an earlier call never mix in.
    out = OpenAirResult{};
    try {
        Parser p(out);
        return p.run(text);
    } catch (const std::bad_alloc&) {
        out.records.clear();
        return kOpenAirNoMemory;
    }
}

std::string openair_error_text(int code, int line) {
    // Codes without a case of their own keep this text.
    const char* fmt = "Unknown record type on line %d";
    switch (code) {
    case kOpenAirNoSegments: fmt = "No segments in airspace (line %d)"; break;
    case kOpenAirMissingName: fmt = "Missing airspace name (line %d)"; break;
    case kOpenAirBadCeiling: fmt = "Bad ceiling format (line %d)"; break;
    case kOpenAirBadFloor: fmt = "Bad remark format (line %d)"; break;
    case kOpenAirBadVariable: fmt = "Bad variable assignment format on line %d"; break;
    case kOpenAirBadDirection: fmt = "Bad direction format on line %d"; break;
    case kOpenAirBadPosition: fmt = "Bad position format on line %d"; break;
    case kOpenAirMultipleCentre: fmt = "Multiple V record types (line %d)"; break;
    case kOpenAirExpectedArc: fmt = "Expected a DB or DC record (line %d)"; break;
    case kOpenAirBadArc: fmt = "Bad arc position format on line %d"; break;
    case kOpenAirMissingArcCentre: fmt = "Missing centre for DB record (line %d)"; break;
    case kOpenAirMissingCircleCentre: fmt = "Missing centre for DC record (line %d)"; break;
    case kOpenAirBadRadius: fmt = "Bad radius format on line %d"; break;
    case kOpenAirUnknownType: fmt = "Unknown record type on line %d"; break;
    case kOpenAirCentreUnused: fmt = "Missing DB or DC segment (line %d)"; break;
    case kOpenAirRadiusTooLarge:
        fmt = "Radius too large on line %d: an airspace reaches at most 5400 NM (10,001 km, a quarter of the "
              "earth's circumference) from its centre";
        break;
    // This message has no line number.
    case kOpenAirNoMemory: return "Memory allocation error";
    default: break;
    }
    std::string s;
    append_fmt(s, fmt, line);
    return s;
}

std::string openair_dy_notice(int line) {
    std::string s;
    append_fmt(s, "CTR at line %d:  DY record (not implemented)", line);
    return s;
}

int parse_ctr_height(std::string_view text, bool ceiling, double& metres, std::string& normalised) {
    // Returns 0 with metres and a normalised text, or -1. For "FL95": 95 × 100 ft = 2895.6 m, with
    // the text kept trimmed as written; FL takes up to six digits, followed by the end or a blank.
    std::string_view s = text;
    skip_blanks(s);
    normalised = std::string(trim(text));
    if (s.size() >= 2 && upper(s[0]) == 'F' && upper(s[1]) == 'L') {
        std::string_view r = s.substr(2);
        skip_blanks(r);
        size_t i = 0;
        double n = 0;
        while (i < r.size() && is_digit(r[i]) && i < 6) n = n * 10 + (r[i++] - '0');
        if (i == 0 || (i < r.size() && !is_blank(r[i]))) return -1;
        metres = n * 100 * kFeetToMetres;
        return 0;
    }
    // A text that does not start with a digit, such as "GND", "UNL" or an empty one, is no error:
    // a floor gets 0, a ceiling 100000 m, and the text is trimmed.
    if (s.empty() || !is_digit(s.front())) {
        metres = ceiling ? kUnlimitedCeiling : 0.0;
        return 0;
    }
    std::string_view r = s;
    double v;
    if (!parse_number(r, v, false)) return -1;
    const std::string_view number = s.substr(0, s.size() - r.size());
    const bool blankAfterNumber = !r.empty() && is_blank(r.front());
    skip_blanks(r);
    // Matches a whole word case-insensitively, followed by the end or a blank, so "M" does not
    // match the M of "MSL".
    auto unit_is = [&](std::string_view u) {
        if (r.size() < u.size()) return false;
        for (size_t i = 0; i < u.size(); ++i)
            if (upper(r[i]) != u[i]) return false;
        return r.size() == u.size() || is_blank(r[u.size()]);
    };
    std::string unit;
    double scale = kFeetToMetres;
    // Height references written straight after the number in public files
    // ("2900AMSL FT"); like MSL they leave the number in feet.
    static constexpr std::string_view kFeetReferences[] = {"MSL", "AMSL", "AGL", "GND", "SFC", "STD"};
    if (unit_is("M")) {
        unit = "m";
        scale = 1.0;
        r.remove_prefix(1);
    } else if (unit_is("FT")) {
        unit = "ft";
        r.remove_prefix(2);
    } else if (const auto* ref = std::find_if(std::begin(kFeetReferences), std::end(kFeetReferences), unit_is);
               ref != std::end(kFeetReferences)) {
        // The reference keeps its spelling: "2900AMSL FT" gives number 2900, unit "AMSL", rest
        // "FT", the text "2900 AMSL FT" and 883.92 m.
        unit = std::string(r.substr(0, ref->size()));
        r.remove_prefix(ref->size());
    } else if (!r.empty() && (!blankAfterNumber || upper(r.front()) == 'M' || upper(r.front()) == 'F')) {
        return -1;  // "1500x", "100 meters"
    }
    metres = v * scale;
    // The number stays as written, and the unit follows after a blank: "1500ft" becomes "1500 ft",
    // 457.2 m.
    normalised = std::string(number);
    if (!unit.empty()) normalised += " " + unit;
    const std::string_view rest = trim(r);
    if (!rest.empty()) normalised += " " + std::string(rest);
    return 0;
}

std::string format_openair_coordinate(double degrees, bool isLatitude) {
    const Dms d = to_dms(degrees, isLatitude);
    std::string s;
    // For example, -8.5 as a longitude is written as "8:30:00 W".
    append_fmt(s, "%d:%02d:%02d %c", d.deg, d.min, d.sec, d.hemi);
    return s;
}

// Writes selected records only, with a blank line between them. With arcs the stored segments are
// written; without, each curve becomes DP lines from ctr_outline at segErrorMetres.
std::string write_openair(const CtrList& list, bool arcs, double segErrorMetres) {
    std::string out;
    bool first = true;
    for (const CtrRecord& r : list) {
        if (!r.selected) continue;
        if (!first) out += "\r\n";
        first = false;
        append_header(out, r, false);
        if (arcs) {
            append_segments(out, r);
        } else {
            for (const CtrPointDeg& p : ctr_outline(r, segErrorMetres)) {
                out += "DP ";
                append_position(out, p.lat, p.lon);
                out += "\r\n";
            }
        }
    }
    return out;
}

std::string write_openair_single(const CtrRecord& rec) {
    std::string out;
    // With comments on, headings are added as '*' lines, which the reader skips.
    append_header(out, rec, true);
    out += "*Use records V, DP, DA, DB or DC\r\n";
    out += "*Pos. formats: DD.dd... or DD:MM.mm... or DD:MM:SS\r\n";
    append_segments(out, rec);
    return out;
}

// AN comes first and there is no segment line: parsed as it is, the text fails with no segments,
// and its height texts read as floor 0 and an unlimited ceiling.
const char* const kNewCtrTemplate =
    "*Airspace name\r\nAN Put airspace name here\r\n*Airspace floor (Remark)\r\nAL Put floor remark here\r\n"
    "*Airspace ceiling\r\nAH Put ceiling remark here\r\n*Use records V, DP, DA, DB or DC\r\n"
    "*Pos. formats: DD.dd... or DD:MM.mm... or DD:MM:SS.s\r\n";

}  // namespace kestrum
