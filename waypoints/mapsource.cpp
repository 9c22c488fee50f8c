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

std::string format_error(size_t offset) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "File format error at %08zxh", offset);
    return buf;
}

// Whole metres from a file's f64 (truncated); NaN and values beyond 32 bits give 0.
int32_t truncated_metres(double v) {
    if (!std::isfinite(v) || v >= 2147483647.0 || v <= -2147483648.0) return 0;
    return static_cast<int32_t>(v);
}

struct RecordVisitor {
    // Called with the cursor at the start of a record's data (r.end set);
    // returns false after filling `message`.
    virtual bool record(char type, Reader& r, std::string& message) = 0;
    virtual ~RecordVisitor() = default;
};

// The common walk: signature, 'D' with the version, the skipped 'A', then
// records until 'V'. Returns 0 or -1 with `message`.
int walk(std::string_view bytes, int& version, RecordVisitor& v, std::string& message) {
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
        message = format_error(r.pos);
        return -1;
    }
    version = static_cast<uint8_t>(bytes[r.pos]);
    if (version < 100 || version > 105) {
        message = "Unsupported MapSource version";
        return -1;
    }
    r.pos += len;
    if (!header(len, type) || len > bytes.size() - r.pos) {  // 'A' (or whatever stands there)
        message = format_error(r.pos);
        return -1;
    }
    r.pos += len;
    for (;;) {
        const size_t start = r.pos;
        if (!header(len, type)) {
            message = format_error(start);
            return -1;
        }
        const size_t left = bytes.size() - r.pos;
        if (type == 'V') {
            if (len != left) {
                message = format_error(r.pos);
                return -1;
            }
            return 0;
        }
        if (len > left) {
            message = format_error(r.pos);
            return -1;
        }
        r.end = r.pos + len;
        const size_t next = r.end;
        if (!v.record(type, r, message)) return -1;
        r.pos = next;
    }
}

struct WaypointVisitor : RecordVisitor {
    std::vector<Waypoint>& out;
    int version = 105;
    explicit WaypointVisitor(std::vector<Waypoint>& o) : out(o) {}
    bool record(char type, Reader& r, std::string& message) override {
        if (type != 'W') return true;
        // The fixed block before the position and the zeros at the end
        // differ between MapSource releases in ways the version byte does
        // not tell (MapSource 4 writes 22 bytes in a version 103 file): the
        // layout whose fields end exactly at the record's end is the one.
        const size_t start = r.pos;
        const int own = version == 100 ? 17 : version == 105 ? 22 : 18;
        for (const int fixed : {own, 22, 18, 17}) {
            for (const int tail : {version == 100 ? 12 : 17, 17, 12}) {
                r.pos = start;
                r.ok = true;
                Waypoint w;
                if (parse(r, fixed, tail, w)) {
                    out.push_back(std::move(w));
                    return true;
                }
            }
        }
        message = format_error(r.pos);
        return false;
    }
    static bool parse(Reader& r, int fixed, int tail, Waypoint& w) {
        w.id = cp1252_to_utf8(r.str().substr(0, kWaypointIdMax));
        r.skip(4);
        r.str();
        r.skip(static_cast<size_t>(fixed));
        w.latitude = static_cast<int32_t>(r.u32());
        w.longitude = static_cast<int32_t>(r.u32());
        const uint8_t hasAlt = r.u8();
        const double alt = r.f64();
        w.height = hasAlt == 1 ? truncated_metres(alt) : 0;
        w.comment = clean_waypoint_comment(cp1252_to_utf8(r.str().substr(0, kWaypointCommentMax)));
        r.skip(17 + 4);
        for (int i = 0; i < 3; ++i) r.str();
        r.skip(static_cast<size_t>(tail));
        return r.ok && r.pos == r.end;
    }
};

struct TrackVisitor : RecordVisitor {
    std::vector<TrackPoint>& out;
    ReadProgress* progress = nullptr;
    explicit TrackVisitor(std::vector<TrackPoint>& o) : out(o) {}
    bool record(char type, Reader& r, std::string& message) override {
        if (type != 'T') return true;
        const size_t start = r.pos;
        const size_t nameLen = r.str().size();
        r.pos = start + nameLen;  // back onto the name's zero: it counts in the 6 bytes below
        r.skip(6);
        const uint32_t count = r.u32();
        const uint64_t expected = static_cast<uint64_t>(count) * 31 + nameLen + 10;
        if (!r.ok || expected != r.end - start) {
            message = format_error(r.pos);
            return false;
        }
        out.reserve(out.size() + count);
        for (uint32_t i = 0; i < count; ++i) {
            if (read_tick(progress, r.pos)) {
                message = "Reading halted";  // dropped by the caller
                return false;
            }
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
        return true;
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

int read_mapsource_waypoints(std::string_view bytes, std::vector<Waypoint>& out, std::string& message) {
    std::vector<Waypoint> got;
    got.reserve(30);
    WaypointVisitor v(got);
    if (walk(bytes, v.version, v, message) < 0) return -1;
    out = std::move(got);
    return static_cast<int>(out.size());
}

int read_mapsource_track(std::string_view bytes, std::vector<TrackPoint>& out, std::string& message,
                         ReadProgress* progress) {
    std::vector<TrackPoint> got;
    TrackVisitor v(got);
    v.progress = progress;
    int version = 0;
    if (walk(bytes, version, v, message) < 0) return -1;
    out = std::move(got);
    return static_cast<int>(out.size());
}

}  // namespace kestrum
