// SPDX-License-Identifier: GPL-3.0-or-later
#include "competition/pilot_list.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>

#include "trackfiles/track_text.h"
#include "trackfiles/xml.h"

namespace kestrum {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

std::string printf_text(const char* format, auto... args) {
    char buf[200];
    std::snprintf(buf, sizeof buf, format, args...);
    return buf;
}

// Cut to `max` bytes without splitting a UTF-8 sequence.
std::string cut_utf8(std::string s, size_t max) {
    if (s.size() <= max) return s;
    // A UTF-8 sequence is at most 4 bytes: back up over at most 3
    // continuation bytes (text that is not UTF-8 is cut where it is).
    size_t n = max;
    while (n > 0 && max - n < 3 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    if ((static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) n = max;
    s.resize(n);
    return s;
}

// A whole number 0..99999999 (IDs have at most eight digits); -2 when not
// a number, -3 when negative.
int32_t parse_id(std::string_view v) {
    if (!v.empty() && v.front() == '-') {
        for (char c : v.substr(1))
            if (c < '0' || c > '9') return -2;
        return v.size() > 1 ? -3 : -2;
    }
    if (v.empty() || v.size() > 9) return -2;
    int32_t n = 0;
    for (char c : v) {
        if (c < '0' || c > '9') return -2;
        n = n * 10 + (c - '0');
    }
    return n;
}

// Control bytes (a NUL, a tab, a line break) become blanks and blanks are
// normalised: a name must survive being written to a CSV line and read
// again, and a station's file names and labels are built from it.
void clean_field(std::string& v) {
    for (char& ch : v)
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) ch = ' ';
    normalize_whitespace(v);
}

// A name of blanks and commas is no name (no file or label can be made of
// it).
bool no_name(std::string_view name) { return name.find_first_not_of(" ,") == std::string_view::npos; }

// An attribute's value with entities decoded and cleaned; false when absent.
bool attribute(std::string_view attrs, std::string_view name, std::string& out, size_t limit = 4096) {
    std::string raw;
    if (xml_get_attribute(attrs, name, raw, limit) < 0) return false;
    out = xml_decode_text(raw);
    clean_field(out);
    return true;
}

// The line (from 1) of a byte offset.
int line_of(std::string_view text, size_t offset) {
    offset = std::min(offset, text.size());
    return 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<ptrdiff_t>(offset), '\n'));
}

// CSV fields may stand in double quotes, with commas ("Lima, Ana") and ""
// for a quote inside, as spreadsheets write them.
//
// The end of every reader: a list with pilots, where no competition ID and
// no CIVL ID is held by two pilots. The station names and signs flights by
// these IDs; with one ID for two pilots it would have to guess whose flight
// it has, so such a list is refused with both lines and both pilots.
int take_list(PilotList&& list, const std::vector<int>& lines, PilotList& out, std::string& error) {
    if (list.empty()) {
        error = "No pilots found";
        return -1;
    }
    for (const bool civl : {false, true}) {
        std::map<int32_t, size_t> seen;
        for (size_t i = 0; i < list.size(); ++i) {
            const int32_t id = civl ? list[i].civlId : list[i].compId;
            if (id < 0) continue;
            const auto [it, fresh] = seen.emplace(id, i);
            if (fresh) continue;
            const size_t j = it->second;
            error = std::string(civl ? "CIVL ID " : "Competition ID ") + std::to_string(id) + " is held by two pilots: " +
                    list[j].name + " (line " + std::to_string(lines[j]) + ") and " + list[i].name + " (line " +
                    std::to_string(lines[i]) + "). Correct the list: the station never guesses whose " +
                    "flight it is.";
            return -1;
        }
    }
    out = std::move(list);
    return 0;
}

// One record of a CSV text from `pos`, as spreadsheets write it: fields
// separated by commas; a field in double quotes may hold commas, line
// breaks and doubled quotes (""); CR LF, LF or CR ends a record. At most
// `maxFields` are kept. `line` counts the lines passed.
std::vector<std::string> csv_record(std::string_view text, size_t& pos, int& line, size_t maxFields) {
    std::vector<std::string> fields(1);
    bool quoted = false, wasQuoted = false;
    ++line;
    while (pos < text.size()) {
        const char c = text[pos++];
        if (quoted) {
            if (c == '"' && pos < text.size() && text[pos] == '"') {
                fields.back() += '"';
                ++pos;
            } else if (c == '"') {
                quoted = false;
            } else {
                if (c == '\n' || (c == '\r' && (pos >= text.size() || text[pos] != '\n'))) ++line;
                fields.back() += c;
            }
        } else if (c == '"' && !wasQuoted && trim_blanks(fields.back()).empty()) {
            fields.back().clear();
            quoted = wasQuoted = true;
        } else if (c == ',') {
            fields.emplace_back();
            wasQuoted = false;
        } else if (c == '\r' || c == '\n') {
            if (c == '\r' && pos < text.size() && text[pos] == '\n') ++pos;
            break;
        } else {
            fields.back() += c;
        }
    }
    if (fields.size() > maxFields) fields.resize(maxFields);
    for (std::string& f : fields) clean_field(f);
    return fields;
}

int read_csv(std::string_view text, PilotList& out, std::string& error) {
    if (text.substr(0, kBom.size()) == kBom) text.remove_prefix(kBom.size());
    PilotList list;
    std::vector<int> lines;
    size_t pos = 0;
    int line = 0;
    bool seenLine = false;
    while (pos < text.size()) {
        const int first = line + 1;
        const std::vector<std::string> fields = csv_record(text, pos, line, 7);
        if (fields.empty() || fields[0].empty()) continue;
        // The header: the first line that holds anything (a pilot may be
        // called "Name" further down).
        if (!seenLine) {
            seenLine = true;
            std::string first = fields[0];
            for (char& c : first) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (first == "name") continue;  // the header
        }
        PilotEntry p;
        p.name = cut_utf8(fields[0], kPilotNameMax);
        normalize_whitespace(p.name);
        auto id = [&](size_t k, const char* what, int32_t& target) {
            if (fields.size() <= k || fields[k].empty()) return true;
            const int32_t v = parse_id(fields[k]);
            if (v == -3) return true;  // negative: no ID
            if (v < 0) {
                error = printf_text("%s number on line %d", what, first);
                return false;
            }
            target = v;
            return true;
        };
        if (!id(1, "Bad CompId", p.compId) || !id(2, "Bad CivlId", p.civlId)) return -1;
        for (size_t k = 3; k < fields.size() && k < 7; ++k) {
            p.devices[k - 3] = cut_utf8(fields[k], kPilotDeviceMax);
            normalize_whitespace(p.devices[k - 3]);
        }
        list.push_back(std::move(p));
        lines.push_back(first);
    }
    return take_list(std::move(list), lines, out, error);
}

int read_fs(std::string_view text, PilotList& out, std::string& error) {
    XmlReader r = xml_reader(text);
    XmlEvent e;
    PilotList list;
    std::vector<int> lines;
    size_t pilotOffset = 0;
    int participantsDepth = 0;  // depth of the open FsParticipants, 0 = outside
    bool inPilot = false;
    bool civlFromChild = false;
    PilotEntry p;
    while (xml_read_next(r, e)) {
        if (e.kind == XmlEvent::Start) {
            if (!participantsDepth) {
                if (e.name == "FsParticipants") participantsDepth = e.depth;
                continue;
            }
            if (e.name == "FsParticipant" && e.depth == participantsDepth + 1) {
                const int n = static_cast<int>(list.size()) + 1;
                std::string attrs(e.attributes);
                normalize_whitespace(attrs);
                if (attrs.empty()) {
                    error = printf_text("Missing data for pilot %d in list", n);
                    return -1;
                }
                p = PilotEntry{};
                pilotOffset = e.offset;
                const bool named = attribute(e.attributes, "name", p.name);
                p.name = cut_utf8(p.name, kPilotNameMax);
                normalize_whitespace(p.name);  // a cut may end on a blank
                if (!named || no_name(p.name)) {
                    error = printf_text("Missing name for pilot %d in list", n);
                    return -1;
                }
                std::string v;
                if (attribute(e.attributes, "id", v) && !v.empty()) {
                    p.compId = parse_id(v);
                    if (p.compId < 0) {
                        error = printf_text("Bad/missing comp. ID for pilot %d in list", n);
                        return -1;
                    }
                }
                civlFromChild = !attribute(e.attributes, "CIVLID", v);
                if (!civlFromChild && !v.empty()) {
                    p.civlId = parse_id(v);
                    if (p.civlId < 0) {
                        error = printf_text("Bad CIVL ID for pilot %d in list", n);
                        return -1;
                    }
                }
                inPilot = true;
            } else if (inPilot && civlFromChild && e.name == "FsCivlPilot") {
                std::string v;
                if (attribute(e.attributes, "id", v) && !v.empty()) {
                    p.civlId = parse_id(v);
                    if (p.civlId < 0) {
                        error = printf_text("Bad CIVL ID for pilot %d in list", static_cast<int>(list.size()) + 1);
                        return -1;
                    }
                }
            }
        } else if (participantsDepth) {
            if (inPilot && e.name == "FsParticipant" && e.depth == participantsDepth + 1) {
                list.push_back(std::move(p));
                lines.push_back(line_of(text, pilotOffset));
                inPilot = false;
            } else if (e.name == "FsParticipants" && e.depth == participantsDepth) {
                break;  // the rest of the file (the tasks) is not read
            }
        }
    }
    if (r.error < 0) {
        error = r.message;
        return -1;
    }
    return take_list(std::move(list), lines, out, error);
}

int read_race(std::string_view text, PilotList& out, std::string& error) {
    XmlReader r = xml_reader(text);
    XmlEvent e;
    PilotList list;
    std::vector<int> lines;
    while (xml_read_next(r, e)) {
        if (e.kind != XmlEvent::Start || e.name != "tblPilot" || e.depth != 3) continue;
        const int n = static_cast<int>(list.size()) + 1;
        std::string attrs(e.attributes);
        normalize_whitespace(attrs);
        if (attrs.empty()) break;  // an empty tblPilot ends the list
        PilotEntry p;
        std::string first, last, v;
        attribute(e.attributes, "pilFirstName", first);
        attribute(e.attributes, "pilLastName", last);
        if (first.size() > kPilotNameMax) {
            error = printf_text("Name too long for pilot %d in list", n);
            return -1;
        }
        p.name = cut_utf8(first.empty() ? last : first + " " + last, kPilotNameMax);
        normalize_whitespace(p.name);
        if (no_name(p.name)) {
            error = printf_text("Missing name for pilot %d in list", n);
            return -1;
        }
        if (!attribute(e.attributes, "pilNumber", v) || (p.compId = parse_id(v)) < 0) {
            error = printf_text("Bad/missing pilot ID for pilot %d in list", n);
            return -1;
        }
        if (!attribute(e.attributes, "pilIDGlobal", v) || (p.civlId = parse_id(v)) < 0) {
            error = printf_text("Bad/missing CIVL ID for pilot %d in list", n);
            return -1;
        }
        list.push_back(std::move(p));
        lines.push_back(line_of(text, e.offset));
    }
    if (r.error < 0) {
        error = r.message;
        return -1;
    }
    return take_list(std::move(list), lines, out, error);
}

}  // namespace

int read_pilot_list(std::string_view text, PilotList& out, std::string& error) {
    // An XML list starts with '<' (after a byte-order mark and blanks); a
    // CSV list starts with a name or its header. Names may hold a '<', so
    // a tag further on does not make a CSV file XML.
    std::string_view body = text;
    if (body.substr(0, kBom.size()) == kBom) body.remove_prefix(kBom.size());
    const size_t first = body.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos || body[first] != '<') {
        // A few stray bytes (a byte-order mark of another encoding) before
        // an XML declaration or a RACE root.
        const size_t lt = text.find('<');
        if (lt != std::string_view::npos && lt <= 8) {
            if (text.substr(lt, 5) == "<RACE") {
                error = "Unknown BOM before opening tag '<RACE>'";
                return -1;
            }
            if (text.substr(lt, 5) == "<?xml") {
                error = "Unknown BOM before opening tag '<?xml>'";
                return -1;
            }
        }
        return read_csv(text, out, error);
    }
    XmlCursor c{body.substr(first)};
    XmlToken t;
    if (xml_next_token(c, t) < 0) {
        error = xml_error_message(kXmlEofInTag);
        return -1;
    }
    if (t.tag == "RACE") return read_race(text, out, error);
    if (t.tag != "?xml") {
        error = "Missing opening tag '<?xml>'";
        return -1;
    }
    return read_fs(text, out, error);
}

std::string pilot_list_csv(const PilotList& list) {
    std::string s = "Name,CompId,CivlId,Device1,Device2,Device3,Device4\r\n";
    auto clean = [](const std::string& v) {
        // A line break would start another record (names have none after
        // reading); a comma or a quote puts the field in quotes, as
        // spreadsheets write it.
        std::string o = v;
        for (char& c : o)
            if (c == '\r' || c == '\n') c = ' ';
        if (o.find_first_of(",\"") == std::string::npos) return o;
        std::string q = "\"";
        for (char c : o) q += c == '"' ? std::string("\"\"") : std::string(1, c);
        return q + "\"";
    };
    for (const PilotEntry& p : list) {
        s += clean(p.name);
        s += p.compId >= 0 ? "," + std::to_string(p.compId) : ",";
        s += p.civlId >= 0 ? "," + std::to_string(p.civlId) : ",";
        for (const std::string& d : p.devices) s += "," + clean(d);
        s += "\r\n";
    }
    return s;
}

std::string pilot_label(const PilotEntry& p) {
    if (p.compId >= 0 && p.civlId >= 0) return printf_text("%s (comp. %d, CIVL %d)", p.name.c_str(), p.compId, p.civlId);
    if (p.civlId >= 0) return printf_text("%s (CIVL %d)", p.name.c_str(), p.civlId);
    if (p.compId >= 0) return printf_text("%s (comp. %d)", p.name.c_str(), p.compId);
    return p.name;
}

PilotIdPosition encode_pilot_id_position(int32_t id) {
    constexpr double kArcSecond = 4.848136811095e-6;  // radians
    constexpr double kToSemicircles = 2147483648.0 / M_PI;
    const int lonDeg = id / 100000, lonMin = (id / 10000) % 10, lonSec = (id / 1000) % 10;
    const int latDeg = (id / 100) % 10, latMin = (id / 10) % 10, latSec = id % 10;
    const double lon = (lonDeg * 3600.0 + lonMin * 60.0 + lonSec) * kArcSecond;
    const double lat = (latDeg * 3600.0 + latMin * 60.0 + latSec) * kArcSecond;
    return {static_cast<int32_t>(std::lround(lat * kToSemicircles)),
            static_cast<int32_t>(std::lround(lon * kToSemicircles))};
}

int32_t decode_pilot_id_position(int32_t latitude, int32_t longitude) {
    constexpr double kToArcSeconds = 206264.8062471;
    const double toRad = M_PI / 2147483648.0;
    const long lat = std::lround(latitude * toRad * kToArcSeconds);
    const long lon = std::lround(longitude * toRad * kToArcSeconds);
    if (lat < 0 || lon < 0) return -1;
    const long lonDeg = lon / 3600, lonMin = (lon / 60) % 60, lonSec = lon % 60;
    const long latDeg = lat / 3600, latMin = (lat / 60) % 60, latSec = lat % 60;
    if (lonDeg >= 180 || lonMin >= 10 || lonSec >= 10 || latDeg >= 10 || latMin >= 10 || latSec >= 10) return -1;
    return static_cast<int32_t>(lonDeg * 100000 + lonMin * 10000 + lonSec * 1000 + latDeg * 100 + latMin * 10 + latSec);
}

std::string competition_file_stem(std::string_view folder, std::string_view pilotName, int64_t utcSeconds,
                                  int32_t civlId, int32_t compId) {
    std::string name;
    for (unsigned char c : pilotName) name += (c < 0x20 || c == '/' || c == '\\' || c == 0x7F) ? '_' : char(c);
    while (!name.empty() && name.front() == '.') name.erase(0, 1);
    if (name.empty()) name = "[pilot name]";
    const std::time_t t = static_cast<std::time_t>(utcSeconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    std::string stem(folder);
    if (!stem.empty() && stem.back() != '/') stem += '/';
    stem += name + "." +
            printf_text("%d%02d%02d-%02d%02d%02d.", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                        tm.tm_sec);
    stem += civlId >= 0 ? std::to_string(civlId) + "." : "[CIVLID].";
    stem += compId >= 0 ? std::to_string(compId) : "[COMPID]";
    return stem;
}

bool in_competition_window(uint32_t t, uint32_t start, uint32_t stop) {
    if (start && stop) return start >= stop || (t >= start && t <= stop);
    if (start) return t >= start;
    if (stop) return t <= stop;
    return true;
}

}  // namespace kestrum
