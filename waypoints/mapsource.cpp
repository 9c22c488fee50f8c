// SPDX-License-Identifier: GPL-3.0-or-later
#include "waypoints/mapsource.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "waypoints/waypoint_names.h"

namespace kestrum {

namespace {

// --- writing ---------------------------------------------------------------

void put_u32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void put_i32(std::string& out, int32_t v) { put_u32(out, static_cast<uint32_t>(v)); }
void put_f64(std::string& out, double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    for (int i = 0; i < 8; ++i) out += static_cast<char>((bits >> (8 * i)) & 0xFF);
}
void put_zeros(std::string& out, size_t n) { out.append(n, '\0'); }
void put_string(std::string& out, std::string_view s) {
    out += s;
    out += '\0';
}

void put_record(std::string& out, char type, const std::string& data) {
    put_u32(out, static_cast<uint32_t>(data.size()));
    out += type;
    out += data;
}

std::string file_head() {
    std::string out("MsRcd", 6);  // with its zero byte
    put_record(out, 'D', std::string("i\0", 2));
    std::string a("\xF8\x01", 2);
    put_string(a, "SQA");
    put_string(a, "Nov  6 2003");
    put_string(a, "16:01:32");
    put_record(out, 'A', a);
    return out;
}

void file_tail(std::string& out) { put_record(out, 'V', std::string("\0\x01", 2)); }

// An 8-bit string of a record: no zero byte inside.
std::string record_text(std::string_view utf8) {
    std::string s = utf8_to_cp1252(utf8);
    for (char& c : s)
        if (c == '\0') c = ' ';
    return s;
}

// --- reading ---------------------------------------------------------------

// A bounded cursor over the file: every read checks what is left, and
// `pos` is the byte offset reported in errors.
struct Reader {
    std::string_view data;
    size_t pos = 0;
    size_t end = 0;  // of the current record
    bool ok = true;

    bool have(size_t n) const { return ok && end - pos >= n; }
    void skip(size_t n) {
        if (!have(n)) ok = false;
        else pos += n;
    }
    uint8_t u8() {
        if (!have(1)) return ok = false, 0;
        return static_cast<uint8_t>(data[pos++]);
    }
    uint32_t u32() {
        if (!have(4)) return ok = false, 0;
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(data[pos + i])) << (8 * i);
        pos += 4;
        return v;
    }
    double f64() {
        if (!have(8)) return ok = false, 0.0;
        uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) bits |= static_cast<uint64_t>(static_cast<uint8_t>(data[pos + i])) << (8 * i);
        pos += 8;
        double v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
    // A zero-ended string inside the record; the cursor passes its zero.
    std::string_view str() {
        if (!ok) return {};
        const size_t zero = data.substr(pos, end - pos).find('\0');
        if (zero == std::string_view::npos) {
            ok = false;
            return {};
        }
        std::string_view s = data.substr(pos, zero);
        pos += zero + 1;
        return s;
    }
};

std::string hex_offset(size_t offset) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%08zxh", offset);
    return buf;
}

// Whole metres from a file's f64 (truncated); NaN and values beyond 32 bits give 0.
int32_t truncated_metres(double v) {
    if (!std::isfinite(v) || v >= 2147483647.0 || v <= -2147483648.0) return 0;
    return static_cast<int32_t>(v);
}

// The format version bytes: 'd' (100) MapSource 3, 'e'..'h' MapSource 4,
// 'i' (105) MapSource 5.0 to 5.4 (gpsbabel's reader took exactly these).
constexpr int kVersionMapSource3 = 'd';
constexpr int kVersionMapSource5 = 'i';

enum class Fit { Read, Skipped, Halted };

struct RecordVisitor {
    char type = 0;     // the records this reader takes; others are passed over
    int version = kVersionMapSource5;
    // Called with the cursor at the start of a `type` record's data and
    // r.end at its end. `cut`: the file ends before the record's declared
    // end (r.end is the file's end); what is whole may still be read.
    virtual Fit record(Reader& r, bool cut) = 0;
    virtual ~RecordVisitor() = default;
};

// What the walk met besides the records read. A file is refused only when
// nothing was read; otherwise this becomes the note.
struct Damage {
    int skipped = 0;               // records of the wanted type in no known layout
    size_t firstSkipped = 0;       // offset of the first
    size_t cutAt = SIZE_MAX;       // the file ends inside the record here, or here without 'V'
    bool cutInside = false;        // inside a record (else between records)
    size_t extra = 0;              // bytes after the end record
    bool any() const { return skipped > 0 || cutAt != SIZE_MAX; }
};

// The common walk: signature, 'D' with the version, the skipped 'A', then
// records until 'V'. Returns 0, or -1 with `message` (not a MapSource file,
// a version before MapSource 3, halted).
int walk(std::string_view bytes, RecordVisitor& v, Damage& d, std::string& message) {
    if (bytes.size() < 6 || bytes.substr(0, 6) != std::string_view("MsRcd", 6)) {
        message = "Not a MapSource file";
        return -1;
    }
    Reader r{bytes, 6, bytes.size()};
    auto header = [&](uint32_t& len, char& type) {
        r.end = bytes.size();
        if (!r.have(5)) return false;
        len = r.u32();
        type = static_cast<char>(r.u8());
        return true;
    };
    uint32_t len = 0;
    char type = 0;
    if (!header(len, type) || type != 'D') {
        message = "Not a MapSource file";
        return -1;
    }
    if (len < 2 || len > bytes.size() - r.pos) {
        message = "File format error at " + hex_offset(r.pos) + ": the file is cut off in its header";
        return -1;
    }
    v.version = static_cast<uint8_t>(bytes[r.pos]);
    if (v.version < kVersionMapSource3) {
        message = "Unsupported MapSource version";
        return -1;
    }
    r.pos += len;
    if (!header(len, type) || len > bytes.size() - r.pos) {  // 'A' (or whatever stands there)
        message = "File format error at " + hex_offset(r.pos) + ": the file is cut off in its header";
        return -1;
    }
    r.pos += len;
    for (;;) {
        const size_t start = r.pos;
        if (!header(len, type)) {
            d.cutAt = start;
            d.cutInside = start != bytes.size();
            return 0;
        }
        const size_t left = bytes.size() - r.pos;
        if (type == 'V') {  // the map set's name: the last record
            if (len < left) d.extra = left - len;
            return 0;
        }
        const bool cut = len > left;
        r.end = cut ? bytes.size() : r.pos + len;
        if (type == v.type) {
            switch (v.record(r, cut)) {
                case Fit::Read: break;
                case Fit::Halted: message = "Reading halted"; return -1;  // dropped by the caller
                case Fit::Skipped:
                    if (!cut && d.skipped++ == 0) d.firstSkipped = start;
                    break;
            }
        }
        if (cut) {
            d.cutAt = start;
            d.cutInside = true;
            return 0;
        }
        r.pos = r.end;
    }
}

// The result of a walk: -1 with `message` when nothing was read and
// something was wrong; else the count with what was left out in `note`.
int finish(const RecordVisitor& v, const Damage& d, size_t count, std::string& message, std::string* note) {
    const char* kind = v.type == 'W' ? "waypoint" : "track";
    if (count == 0 && d.any()) {
        if (v.version > kVersionMapSource5 && d.skipped > 0) {
            message = "Unsupported MapSource version";
        } else if (d.skipped > 0 && (d.cutAt == SIZE_MAX || d.firstSkipped < d.cutAt)) {
            message = "File format error at " + hex_offset(d.firstSkipped) + ": a " + kind +
                      " record in a layout not known";
        } else {
            message = "File format error at " + hex_offset(d.cutAt) + ": the file is cut off";
        }
        return -1;
    }
    if (note) {
        std::string n;
        auto add = [&](const std::string& s) { n += (n.empty() ? "" : "; ") + s; };
        if (d.skipped > 0)
            add(std::to_string(d.skipped) + " " + kind + (d.skipped == 1 ? " record" : " records") +
                " in a layout not known left out (the first at " + hex_offset(d.firstSkipped) + ")");
        if (d.cutAt != SIZE_MAX)
            add("the file is cut off at " + hex_offset(d.cutAt) +
                (d.cutInside ? " inside a record" : " (no end record)"));
        if (d.extra > 0)
            add(std::to_string(d.extra) + (d.extra == 1 ? " byte" : " bytes") + " after the end record left out");
        if (count > 0 && v.version > kVersionMapSource5)
            add("format version " + std::to_string(v.version) +
                " is newer than MapSource 5's (105): read by the known layouts");
        *note = std::move(n);
    }
    return static_cast<int>(count);
}

struct WaypointVisitor : RecordVisitor {
    std::vector<Waypoint>& out;
    explicit WaypointVisitor(std::vector<Waypoint>& o) : out(o) { type = 'W'; }
    Fit record(Reader& r, bool cut) override {
        if (cut) return Fit::Skipped;  // a waypoint is whole or not at all
        // The fixed block before the position and the end of the record
        // differ between MapSource releases in ways the version byte does
        // not always tell (MapSource 4 writes 22 bytes in a version 103
        // file): the layout whose fields end exactly at the record's end
        // is the one. Version 3 ends after the depth with 2 bytes; 4 and 5
        // with 6 bytes and the notes text.
        const size_t start = r.pos;
        const bool v3 = version == kVersionMapSource3;
        // 18: the block without its last 4 bytes, as a description of
        // MapSource 4's records gives it; no file of that kind is known.
        for (const int fixed : {v3 ? 17 : 22, v3 ? 22 : 17, 18}) {
            for (const bool notes : {!v3, v3}) {
                r.pos = start;
                r.ok = true;
                Waypoint w;
                if (parse(r, fixed, notes, w)) {
                    out.push_back(std::move(w));
                    return Fit::Read;
                }
            }
        }
        return Fit::Skipped;
    }
    static bool parse(Reader& r, int fixed, bool notes, Waypoint& w) {
        w.id = cp1252_to_utf8(r.str().substr(0, kWaypointIdMax));
        r.skip(4);  // class
        r.str();    // country
        r.skip(static_cast<size_t>(fixed));
        w.latitude = static_cast<int32_t>(r.u32());
        w.longitude = static_cast<int32_t>(r.u32());
        const uint8_t hasAlt = r.u8();
        const double alt = r.f64();
        w.height = hasAlt == 1 ? truncated_metres(alt) : 0;
        w.comment = clean_waypoint_comment(cp1252_to_utf8(r.str().substr(0, kWaypointCommentMax)));
        const uint8_t hasProximity = r.u8();
        r.skip(8);
        const uint32_t display = r.u32();     // symbol only, with name, with comment
        r.skip(4 + 4);                        // colour, symbol
        for (int i = 0; i < 3; ++i) r.str();  // city, state, facility
        r.skip(1);
        const uint8_t hasDepth = r.u8();
        r.skip(8);
        if (notes) {
            r.skip(6);
            std::string d = clean_waypoint_description(cp1252_to_utf8(r.str()));
            if (d != w.comment) w.description = std::move(d);  // notes repeating the comment add nothing
        } else {
            r.skip(2);
        }
        // A wrong layout can still end at the record's end (the strings
        // take up the difference): its flags and latitude give it away.
        const bool plausible = hasAlt <= 1 && hasProximity <= 1 && hasDepth <= 1 && display <= 2 &&
                               w.latitude >= -(1 << 30) && w.latitude <= (1 << 30);
        return r.ok && r.pos == r.end && plausible;
    }
};

struct TrackVisitor : RecordVisitor {
    std::vector<TrackPoint>& out;
    ReadProgress* progress = nullptr;
    explicit TrackVisitor(std::vector<TrackPoint>& o) : out(o) { type = 'T'; }
    // The same in every version: name, display flag, colour, count, then
    // 31 bytes a position (depth after the time, left out). A cut record
    // gives its whole positions.
    Fit record(Reader& r, bool cut) override {
        const size_t start = r.pos;
        const size_t nameLen = r.str().size();
        r.pos = start + nameLen;  // back onto the name's zero: it counts in the 6 bytes below
        r.skip(6);
        const uint32_t count = r.u32();
        const uint64_t expected = static_cast<uint64_t>(count) * 31 + nameLen + 10;
        if (!r.ok || (!cut && expected != r.end - start) || (cut && expected <= r.end - start))
            return Fit::Skipped;
        const uint32_t n = cut ? static_cast<uint32_t>((r.end - r.pos) / 31) : count;
        out.reserve(out.size() + n);
        for (uint32_t i = 0; i < n; ++i) {
            if (read_tick(progress, r.pos)) return Fit::Halted;
            TrackPoint p;
            p.flags = i == 0 ? kSegmentStart : 0;
            p.latitude = static_cast<int32_t>(r.u32());
            p.longitude = static_cast<int32_t>(r.u32());
            const uint8_t hasAlt = r.u8();
            const double alt = r.f64();
            const int32_t metres = hasAlt == 1 ? truncated_metres(alt) : 0;
            // Beyond what decimetres hold in 32 bits: no height.
            p.gpsHeight = metres > -214748364 && metres < 214748364 ? metres * 10 : 0;
            const uint8_t hasTime = r.u8();
            const uint32_t unix = r.u32();
            // A time before 1989-12-31 cannot be a GarminTime: no time.
            p.time.seconds = hasTime == 1 && unix >= kUnixToGarminSeconds ? unix - kUnixToGarminSeconds : 0;
            r.skip(9);
            out.push_back(p);
        }
        return n > 0 || !cut ? Fit::Read : Fit::Skipped;
    }
};

}  // namespace

std::string write_mapsource_waypoints(std::span<const Waypoint> waypoints) {
    std::string out = file_head();
    for (const Waypoint& w : waypoints) {
        std::string d;
        const std::string id = record_text(utf8_prefix(w.id, kWaypointIdMax));
        const std::string comment = record_text(utf8_prefix(w.comment, kWaypointCommentMax));
        put_string(d, id);
        put_u32(d, 0);
        put_string(d, "");
        put_zeros(d, 4);
        d.append(12, '\xFF');
        put_zeros(d, 2);
        put_u32(d, 0xFFFFFFFFu);
        put_i32(d, w.latitude);
        put_i32(d, w.longitude);
        d += '\x01';
        put_f64(d, w.height);
        put_string(d, comment);
        put_zeros(d, 17);
        put_u32(d, 18);
        put_zeros(d, 3);
        put_zeros(d, 17);
        put_record(out, 'W', d);
    }
    file_tail(out);
    return out;
}

std::string write_mapsource_track(std::span<const TrackPoint> points) {
    std::string out = file_head();
    std::string d;
    d.reserve(37 + points.size() * 31);
    put_string(d, "Kestrum track log source   ");
    d += '\x01';
    put_u32(d, 0);
    put_u32(d, static_cast<uint32_t>(points.size()));
    for (const TrackPoint& p : points) {
        put_i32(d, p.latitude);
        put_i32(d, p.longitude);
        d += '\x01';
        put_f64(d, p.gpsHeight * 0.1);
        d += '\x01';
        put_u32(d, p.time.seconds + kUnixToGarminSeconds);
        put_zeros(d, 9);
    }
    put_record(out, 'T', d);
    file_tail(out);
    return out;
}

int read_mapsource_waypoints(std::string_view bytes, std::vector<Waypoint>& out, std::string& message,
                             std::string* note) {
    std::vector<Waypoint> got;
    got.reserve(30);
    WaypointVisitor v(got);
    Damage d;
    if (walk(bytes, v, d, message) < 0) return -1;
    const int n = finish(v, d, got.size(), message, note);
    if (n >= 0) out = std::move(got);
    return n;
}

int read_mapsource_track(std::string_view bytes, std::vector<TrackPoint>& out, std::string& message,
                         ReadProgress* progress, std::string* note) {
    std::vector<TrackPoint> got;
    TrackVisitor v(got);
    v.progress = progress;
    Damage d;
    if (walk(bytes, v, d, message) < 0) return -1;
    const int n = finish(v, d, got.size(), message, note);
    if (n >= 0) out = std::move(got);
    return n;
}

}  // namespace kestrum
