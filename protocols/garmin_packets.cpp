// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocols/garmin_packets.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kestrum {

namespace {

float get_float(std::span<const uint8_t> d, size_t at) {
    const uint32_t bits = garmin_u32(d, at);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

int16_t get_i16(std::span<const uint8_t> d, size_t at) { return static_cast<int16_t>(garmin_u16(d, at)); }
int32_t get_i32(std::span<const uint8_t> d, size_t at) { return static_cast<int32_t>(garmin_u32(d, at)); }

void put_u16(std::string& d, size_t at, uint16_t v) {
    d[at] = static_cast<char>(v & 0xFF);
    d[at + 1] = static_cast<char>(v >> 8);
}
void put_u32(std::string& d, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) d[at + static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
void put_float(std::string& d, size_t at, float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    put_u32(d, at, bits);
}

bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
char to_upper(char c) { return is_lower(c) ? static_cast<char>(c - 'a' + 'A') : c; }
bool is_alnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// A received text: at most `max` bytes up to the first NUL, upper-cased,
// trailing blanks cut.
std::string received_text(std::span<const uint8_t> d, size_t at, size_t field, size_t max) {
    std::string t;
    for (size_t i = at; i < d.size() && i < at + field && t.size() < max; ++i) {
        if (d[i] == 0) break;
        t.push_back(to_upper(static_cast<char>(d[i])));
    }
    while (!t.empty() && t.back() == ' ') t.pop_back();
    return t;
}

// A zero-terminated string starting at `at`; `next` is set past its NUL (or
// to the end when the packet ends first).
std::string received_string(std::span<const uint8_t> d, size_t at, size_t max, size_t& next) {
    size_t end = at;
    while (end < d.size() && d[end] != 0) ++end;
    next = std::min(end + 1, d.size());
    return received_text(d, at, end - at, max);
}

// Height of a float altitude: metres rounded half away from zero within
// +-20000 m, else 0 (the "unknown" 1.0e25 and garbage alike).
int32_t waypoint_height(float a) {
    if (!(a >= -20000.0f && a <= 20000.0f)) return 0;
    return round_half_away(a);
}

// The character rules of uploaded texts.
std::string ident_text(std::string_view id) {
    std::string t;
    for (char c : id.substr(0, kWaypointIdMax)) t.push_back(is_alnum(c) || c == '-' ? to_upper(c) : ' ');
    return t;
}
std::string fixed_comment(std::string_view cmnt) {
    std::string t;
    for (char c : cmnt.substr(0, kWaypointCommentMax)) t.push_back(is_alnum(c) || c == ' ' ? to_upper(c) : '-');
    return t;
}
std::string string_comment(std::string_view cmnt) {
    std::string t;
    for (char c : cmnt.substr(0, kWaypointCommentMax)) t.push_back(is_alnum(c) || c == '-' ? to_upper(c) : ' ');
    return t;
}

void put_padded(std::string& d, size_t at, std::string_view text, size_t width) {
    for (size_t i = 0; i < width; ++i) d[at + i] = i < text.size() ? text[i] : ' ';
}

constexpr uint16_t kAirportSymbol = 16384;  // Garmin's symbol list: airport
constexpr uint16_t kWaypointSymbol = 18;    // the plain waypoint dot

uint16_t symbol_of(const Waypoint& w) { return w.type == kWaypointAirfield ? kAirportSymbol : kWaypointSymbol; }

struct TypeSize {
    uint16_t type;
    size_t minimum;
};
constexpr TypeSize kWaypointSizes[] = {
    {100, 58}, {101, 63}, {102, 64}, {103, 60}, {104, 65}, {107, 65}, {108, 48},
    {109, 52}, {110, 62}, {150, 115}, {151, 124}, {152, 124}, {154, 126}, {155, 127},
};
constexpr TypeSize kTrackSizes[] = {{300, 13}, {301, 21}, {302, 25}, {303, 17}, {304, 23}};

size_t minimum_size(std::span<const TypeSize> table, uint16_t type) {
    for (const TypeSize& t : table)
        if (t.type == type) return t.minimum;
    return 0;
}

// Built-in capability rows: product ID, software range, then P, L, A(cmd),
// T, A(wpt), D(wpt), A(rte), D(rte hdr), D(rte wpt), D(rte link), A(trk),
// D(trk hdr), D(trk), A(prx), D(prx), A(alm), D(alm). Route, proximity and
// almanac columns are carried for completeness; nothing reads them.
constexpr uint16_t kBuiltin[][20] = {
    {7, 0, 65535, 0, 1, 10, 0, 100, 100, 200, 200, 100, 0, 0, 0, 0, 0, 0, 500, 500},
    {13, 0, 65535, 0, 1, 10, 0, 100, 100, 200, 200, 100, 0, 300, 0, 300, 400, 400, 500, 500},
    {14, 0, 65535, 0, 1, 10, 0, 100, 100, 200, 200, 100, 0, 0, 0, 0, 400, 400, 500, 500},
    {15, 0, 65535, 0, 1, 10, 0, 100, 151, 200, 200, 151, 0, 0, 0, 0, 400, 151, 500, 500},
    {18, 0, 65535, 0, 1, 10, 0, 100, 100, 200, 200, 100, 0, 300, 0, 300, 400, 400, 500, 500},
    {22, 0, 65535, 0, 1, 10, 0, 100, 152, 200, 200, 152, 0, 300, 0, 300, 400, 152, 500, 500},
    {23, 0, 65535, 0, 1, 10, 0, 100, 100, 200, 200, 100, 0, 300, 0, 300, 400, 400, 500, 500},
    {24, 0, 65535, 0, 1, 10, 0, 100, 100, 200, 200, 100, 0, 300, 0, 300, 400, 400, 500, 500},
    {25, 0, 65535, 0, 1, 10, 0, 100, 100, 200, 200, 100, 0, 300, 0, 300, 400, 400, 500, 500},
    {29, 400, 65535, 0, 1, 10, 0, 100, 102, 200, 201, 102, 0, 300, 0, 300, 400, 102, 500, 500},
    {29, 0, 399, 0, 1, 10, 0, 100, 101, 200, 201, 101, 0, 300, 0, 300, 400, 101, 500, 500},
    {31, 0, 65535, 0, 1, 10, 0, 100, 100, 200, 201, 100, 0, 300, 0, 300, 0, 0, 500, 500},
    {35, 0, 65535, 0, 1, 10, 0, 100, 100, 200, 200, 100, 0, 300, 0, 300, 400, 400, 500, 500},
    {36, 300, 65535, 0, 1, 10, 0, 100, 152, 200, 200, 152, 0, 300, 0, 300, 400, 152, 500, 500},
    {36, 0, 299, 0, 1, 10, 0, 100, 152, 200, 200, 152, 0, 300, 0, 300, 0, 0, 500, 500},
    {39, 0, 65535, 0, 1, 10, 0, 100, 151, 200, 201, 151, 0, 300, 0, 300, 0, 0, 500, 501},
    {41, 0, 65535, 0, 1, 10, 0, 100, 100, 200, 201, 100, 0, 300, 0, 300, 0, 0, 500, 501},
    {42, 0, 65535, 0, 1, 10, 0, 100, 100, 200, 200, 100, 0, 300, 0, 300, 400, 400, 500, 500},
    {44, 0, 65535, 0, 1, 10, 0, 100, 101, 200, 201, 101, 0, 300, 0, 300, 400, 101, 500, 501},
    {45, 0, 65535, 0, 1, 10, 0, 100, 152, 200, 201, 152, 0, 300, 0, 300, 0, 0, 500, 501},
    {47, 0, 65535, 0, 1, 10, 0, 100, 100, 200, 201, 100, 0, 300, 0, 300, 0, 0, 500, 501},
    {48, 0, 65535, 0, 1, 10, 0, 100, 154, 200, 201, 154, 0, 300, 0, 300, 0, 0, 500, 501},
    {49, 0, 65535, 0, 1, 10, 0, 100, 102, 200, 201, 102, 0, 300, 0, 300, 400, 102, 500, 501},
    {50, 0, 65535, 0, 1, 10, 0, 100, 152, 200, 201, 152, 0, 300, 0, 300, 0, 0, 500, 501},
    {53, 0, 65535, 0, 1, 10, 0, 100, 152, 200, 201, 152, 0, 300, 0, 300, 0, 0, 500, 501},
    {55, 0, 65535, 0, 1, 10, 0, 100, 100, 200, 201, 100, 0, 300, 0, 300, 0, 0, 500, 501},
    {56, 0, 65535, 0, 1, 10, 0, 100, 100, 200, 201, 100, 0, 300, 0, 300, 0, 0, 500, 501},
    {59, 0, 65535, 0, 1, 10, 0, 100, 100, 200, 201, 100, 0, 300, 0, 300, 0, 0, 500, 501},
    {61, 0, 65535, 0, 1, 10, 0, 100, 100, 200, 201, 100, 0, 300, 0, 300, 0, 0, 500, 501},
    {62, 0, 65535, 0, 1, 10, 0, 100, 100, 200, 201, 100, 0, 300, 0, 300, 0, 0, 500, 501},
    {71, 0, 65535, 0, 1, 10, 0, 100, 155, 200, 201, 155, 0, 300, 0, 300, 0, 0, 500, 501},
    {72, 0, 65535, 0, 1, 10, 0, 100, 104, 200, 201, 104, 0, 300, 0, 300, 0, 0, 500, 501},
    {73, 0, 65535, 0, 1, 10, 0, 100, 103, 200, 201, 103, 0, 300, 0, 300, 0, 0, 500, 501},
    {74, 0, 65535, 0, 1, 10, 0, 100, 100, 200, 201, 100, 0, 300, 0, 300, 0, 0, 500, 500},
    {76, 0, 65535, 0, 1, 10, 0, 100, 102, 200, 201, 102, 0, 300, 0, 300, 400, 102, 500, 501},
    {77, 361, 65535, 0, 1, 10, 0, 100, 103, 200, 201, 103, 0, 300, 0, 300, 400, 403, 500, 501},
    {77, 350, 360, 0, 1, 10, 0, 100, 103, 200, 201, 103, 0, 300, 0, 300, 0, 0, 500, 501},
    {77, 301, 349, 0, 1, 10, 0, 100, 103, 200, 201, 103, 0, 300, 0, 300, 400, 403, 500, 501},
    {77, 0, 300, 0, 1, 10, 0, 100, 100, 200, 201, 100, 0, 300, 0, 300, 400, 400, 500, 501},
    {87, 0, 65535, 0, 1, 10, 0, 100, 103, 200, 201, 103, 0, 300, 0, 300, 400, 403, 500, 501},
    {88, 0, 65535, 0, 1, 10, 0, 100, 102, 200, 201, 102, 0, 300, 0, 300, 400, 102, 500, 501},
    {95, 0, 65535, 0, 1, 10, 0, 100, 103, 200, 201, 103, 0, 300, 0, 300, 400, 403, 500, 501},
    {96, 0, 65535, 0, 1, 10, 0, 100, 103, 200, 201, 103, 0, 300, 0, 300, 400, 403, 500, 501},
    {97, 0, 65535, 0, 1, 10, 0, 100, 103, 200, 201, 103, 0, 300, 0, 300, 0, 0, 500, 501},
    {100, 0, 65535, 0, 1, 10, 0, 100, 103, 200, 201, 103, 0, 300, 0, 300, 400, 403, 500, 501},
    {105, 0, 65535, 0, 1, 10, 0, 100, 103, 200, 201, 103, 0, 300, 0, 300, 400, 403, 500, 501},
    {106, 0, 65535, 0, 1, 10, 0, 100, 103, 200, 201, 103, 0, 300, 0, 300, 400, 403, 500, 501},
    {112, 0, 65535, 0, 1, 10, 0, 100, 152, 200, 201, 152, 0, 300, 0, 300, 0, 0, 500, 501},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
};

bool in_list(uint16_t v, std::initializer_list<uint16_t> list) {
    return std::find(list.begin(), list.end(), v) != list.end();
}

}  // namespace

std::string garmin_u16_bytes(uint16_t v) {
    return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}

std::string garmin_frame(uint8_t id, std::span<const uint8_t> data) {
    if (data.size() > 255) data = data.first(255);
    std::string out;
    out.reserve(data.size() * 2 + 8);
    const auto stuffed = [&out](uint8_t b) {
        out.push_back(static_cast<char>(b));
        if (b == kDle) out.push_back(static_cast<char>(b));
    };
    out.push_back(static_cast<char>(kDle));
    out.push_back(static_cast<char>(id));
    uint8_t sum = id;
    const uint8_t size = static_cast<uint8_t>(data.size());
    stuffed(size);
    sum = static_cast<uint8_t>(sum + size);
    for (uint8_t b : data) {
        stuffed(b);
        sum = static_cast<uint8_t>(sum + b);
    }
    stuffed(static_cast<uint8_t>(-sum));
    out.push_back(static_cast<char>(kDle));
    out.push_back(static_cast<char>(kEtx));
    return out;
}

void GarminDecoder::drop() {
    ++dropped_;
    state_ = St::Idle;
}

// Size, data and checksum bytes: DLE DLE is one DLE. False while the first
// DLE of a pair waits for its partner.
bool GarminDecoder::stuffed(uint8_t b, uint8_t& out) {
    if (pendingDle_) {
        pendingDle_ = false;
        out = kDle;
        return true;
    }
    if (b == kDle) {
        pendingDle_ = true;
        return false;
    }
    out = b;
    return true;
}

bool GarminDecoder::feed(uint8_t b) {
    // A DLE followed by anything but DLE inside a frame cannot be data: the
    // frame was cut short. When that byte can be an ID, a new frame starts
    // there, so a truncated packet costs only itself.
    if (pendingDle_ && b != kDle && (state_ == St::Size || state_ == St::Data || state_ == St::Checksum)) {
        pendingDle_ = false;
        drop();
        if (b == kEtx) return false;
        state_ = St::Id;
    }
    uint8_t v = 0;
    switch (state_) {
    case St::Idle:
        if (b == kDle) state_ = St::Id;
        return false;
    case St::Id:
        if (b == kDle || b == kEtx) {
            state_ = St::Idle;
            return false;
        }
        packet_.id = b;
        sum_ = b;
        pendingDle_ = false;
        state_ = St::Size;
        return false;
    case St::Size:
        if (!stuffed(b, v)) return false;
        packet_.size = v;
        sum_ = static_cast<uint8_t>(sum_ + v);
        filled_ = 0;
        state_ = v == 0 ? St::Checksum : St::Data;
        return false;
    case St::Data:
        if (!stuffed(b, v)) return false;
        packet_.data[filled_++] = v;
        sum_ = static_cast<uint8_t>(sum_ + v);
        if (filled_ == packet_.size) state_ = St::Checksum;
        return false;
    case St::Checksum:
        if (!stuffed(b, v)) return false;
        sum_ = static_cast<uint8_t>(sum_ + v);
        if (sum_ != 0) {
            drop();
            return false;
        }
        state_ = St::TrailerDle;
        return false;
    case St::TrailerDle:
        if (b != kDle) {
            drop();
            return false;
        }
        state_ = St::TrailerEtx;
        return false;
    case St::TrailerEtx:
        if (b != kEtx) {
            // DLE then an ID: the trailer was lost, the next frame begins.
            drop();
            if (b != kDle) {
                packet_.id = b;
                sum_ = b;
                state_ = St::Size;
            }
            return false;
        }
        state_ = St::Idle;
        return true;
    }
    return false;
}

int garmin_parse_protocol_array(std::span<const uint8_t> data, GarminCapabilities& c) {
    // What the "D" entries after the last "A" mean.
    enum class Ctx { None, Wpt, Rte, Trk, Prx, Alm } ctx = Ctx::None;
    for (size_t i = 0; i + 3 <= data.size(); i += 3) {
        const char tag = static_cast<char>(data[i]);
        const uint16_t n = garmin_u16(data, i + 1);
        switch (tag) {
        case 'P': c.physical = n; ctx = Ctx::None; break;
        case 'L': c.link = n; ctx = Ctx::None; break;
        case 'T': c.tProtocol = n; ctx = Ctx::None; break;
        case 'A':
            ctx = Ctx::None;
            if (n == 10 || n == 11) c.command = n;
            else if (n == 100) c.wptProtocol = n, ctx = Ctx::Wpt;
            else if (n == 200 || n == 201) c.rteProtocol = n, ctx = Ctx::Rte;
            else if (n == 300 || n == 301 || n == 302) c.trkProtocol = n, ctx = Ctx::Trk;
            else if (n == 400) c.prxProtocol = n, ctx = Ctx::Prx;
            else if (n == 500) c.almProtocol = n, ctx = Ctx::Alm;
            break;
        case 'D':
            switch (ctx) {
            case Ctx::Wpt:
                if (garmin_waypoint_type_supported(n)) c.wptType = n;
                break;
            case Ctx::Rte:
                if (garmin_waypoint_type_supported(n)) c.rteWptType = n;
                else if (n >= 200 && n <= 202) c.rteHeader = n;
                else if (n == 210) c.rteLinkType = n;
                break;
            case Ctx::Trk:
                if (n >= 300 && n <= 304) c.trkType = n;
                else if (n >= 310 && n <= 312) c.trkHeader = n;
                break;
            case Ctx::Prx:
                if (in_list(n, {400, 403, 450})) c.prxType = n;
                break;
            case Ctx::Alm:
                if (in_list(n, {500, 501, 550, 551})) c.almType = n;
                break;
            case Ctx::None: break;
            }
            break;
        default: return -1;
        }
    }
    return 0;
}

bool garmin_builtin_capabilities(uint16_t productId, int16_t version, GarminCapabilities& c) {
    for (const auto& row : kBuiltin) {
        if (row[0] == 0) break;
        if (row[0] != productId || version < static_cast<int>(row[1]) || version > static_cast<int>(row[2])) continue;
        c = GarminCapabilities{row[0], row[1], row[2], row[3], row[4], row[5], row[6], row[7], row[8], row[9],
                               row[10], row[11], row[12], row[13], row[14], row[15], row[16], row[17], row[18], row[19]};
        return true;
    }
    return false;
}

bool garmin_waypoint_type_supported(uint16_t type) { return minimum_size(kWaypointSizes, type) > 0; }
bool garmin_track_type_supported(uint16_t type) { return type >= 300 && type <= 304; }

std::string garmin_check_capabilities(const GarminCapabilities& c) {
    if (c.link != 1) return "E180 Unsupported link protocol";
    if (c.command != 10) return "E181 Unsupported device command protocol";
    if (c.wptProtocol != 0 && c.wptProtocol != 100) return "E182 Unsupported waypoint transfer protocol";
    if (c.wptProtocol == 100 && !garmin_waypoint_type_supported(c.wptType)) return "E183 Unsupported waypoint data type";
    if (c.trkProtocol != 0 && (c.trkProtocol < 300 || c.trkProtocol > 302)) return "E185 Unsupported track log data type";
    if (c.trkProtocol != 0 && !garmin_track_type_supported(c.trkType)) return "E185 Unsupported track log data type";
    return {};
}

int garmin_waypoint_from_packet(const GarminPacket& p, uint16_t type, uint32_t downloadTime, Waypoint& out) {
    const size_t need = minimum_size(kWaypointSizes, type);
    if (p.id != kPidWptData || need == 0 || p.size < need) return -1;
    const std::span<const uint8_t> d = p.bytes();
    Waypoint w;
    w.time = downloadTime;
    const auto position = [&](size_t at) {
        w.latitude = get_i32(d, at);
        w.longitude = get_i32(d, at + 4);
    };
    switch (type) {
    case 100: case 101: case 102: case 103: case 104: case 107:
        position(6);
        w.id = received_text(d, 0, 6, kWaypointIdMax);
        w.comment = received_text(d, 18, 40, kWaypointCommentMax);
        if ((type == 102 || type == 104) && garmin_u16(d, 62) == kAirportSymbol) w.type = kWaypointAirfield;
        break;
    case 150:
        position(9);
        w.height = get_i16(d, 17);
        w.id = received_text(d, 0, 6, kWaypointIdMax);
        w.comment = received_text(d, 75, 40, kWaypointCommentMax);
        break;
    case 151: case 152: case 154: case 155:
        position(6);
        w.height = get_i16(d, 118);
        w.id = received_text(d, 0, 6, kWaypointIdMax);
        w.comment = received_text(d, 18, 40, kWaypointCommentMax);
        if ((type == 154 || type == 155) && garmin_u16(d, 124) == kAirportSymbol) w.type = kWaypointAirfield;
        break;
    default: {  // D108, D109, D110
        size_t identAt = 48;
        if (type == 109 || type == 110) {
            if (d[0] != 1 || d[3] != (type == 109 ? 0x70 : 0x80)) return -2;
            identAt = type == 109 ? 52 : 62;
            if (type == 110) w.time = instrument_time(garmin_u32(d, 56));
        }
        position(24);
        w.height = waypoint_height(get_float(d, 32));
        if (garmin_u16(d, 4) == kAirportSymbol) w.type = kWaypointAirfield;
        size_t next = identAt;
        w.id = received_string(d, identAt, kWaypointIdMax, next);
        if (next < d.size()) w.comment = received_string(d, next, kWaypointCommentMax, next);
        break;
    }
    }
    out = std::move(w);
    return 0;
}

std::string garmin_waypoint_to_packet(const Waypoint& w, uint16_t type) {
    const std::string ident = ident_text(w.id);
    std::string d;
    const auto fixed = [&](size_t size, size_t posAt, size_t cmntAt) {
        d.assign(size, '\0');
        put_padded(d, 0, ident, 6);
        put_u32(d, posAt, static_cast<uint32_t>(w.latitude));
        put_u32(d, posAt + 4, static_cast<uint32_t>(w.longitude));
        put_padded(d, cmntAt, fixed_comment(w.comment), 40);
    };
    const auto altitude16 = static_cast<uint16_t>(static_cast<int16_t>(std::clamp(w.height, -32768, 32767)));
    switch (type) {
    case 100: fixed(58, 6, 18); break;
    case 101: fixed(63, 6, 18); d[62] = static_cast<char>(kWaypointSymbol); break;
    case 102: fixed(64, 6, 18); put_u16(d, 62, symbol_of(w)); break;
    case 103: fixed(60, 6, 18); break;
    case 104: fixed(65, 6, 18); put_u16(d, 62, symbol_of(w)); break;
    case 107: fixed(65, 6, 18); break;
    case 150: fixed(115, 9, 75); put_u16(d, 17, altitude16); break;
    case 151: case 152: fixed(124, 6, 18); put_u16(d, 118, altitude16); break;
    case 154: case 155:
        fixed(type == 154 ? 126 : 127, 6, 18);
        put_u16(d, 118, altitude16);
        put_u16(d, 124, symbol_of(w));
        break;
    case 108: case 109: case 110: {
        const size_t identAt = type == 108 ? 48 : type == 109 ? 52 : 62;
        d.assign(identAt, '\0');
        if (type == 108) {
            d[1] = static_cast<char>(0xFF);
            d[3] = 0x60;
        } else {
            d[0] = 1;
            d[2] = 0x1F;
            d[3] = static_cast<char>(type == 109 ? 0x70 : 0x80);
        }
        put_u16(d, 4, symbol_of(w));
        put_u32(d, 24, static_cast<uint32_t>(w.latitude));
        put_u32(d, 28, static_cast<uint32_t>(w.longitude));
        put_float(d, 32, static_cast<float>(w.height));
        if (type == 110) put_u32(d, 56, w.time);
        std::string id = ident;
        while (!id.empty() && id.back() == ' ') id.pop_back();
        d += id;
        d.push_back('\0');
        d += string_comment(w.comment);
        d.push_back('\0');
        // facility, city, addr, cross_road: empty, but present, as the
        // record's layout has them and receivers read all six strings.
        d.append(4, '\0');
        break;
    }
    default: return {};
    }
    return d;
}

int garmin_trackpoint_from_packet(const GarminPacket& p, uint16_t type, TrackPoint& out) {
    const size_t need = minimum_size(kTrackSizes, type);
    if (p.id != kPidTrkData || need == 0 || p.size < need) return -1;
    const std::span<const uint8_t> d = p.bytes();
    TrackPoint t;
    t.latitude = get_i32(d, 0);
    t.longitude = get_i32(d, 4);
    t.time.seconds = instrument_time(garmin_u32(d, 8));
    if (type != 300) {
        const float a = get_float(d, 12);
        // Decimetres, truncated after adding half: -0.04 m gives 0. The
        // "unknown" 1.0e25, NaN and anything a 32-bit count of decimetres
        // cannot hold count as unknown.
        if (a > -2e8f && a <= 2e8f) t.gpsHeight = static_cast<int32_t>(std::trunc(static_cast<double>(a) * 10 + 0.5));
    }
    switch (type) {
    case 300: if (d[12]) t.flags |= kSegmentStart; break;
    case 301: t.depth = get_float(d, 16); if (d[20]) t.flags |= kSegmentStart; break;
    case 302: t.depth = get_float(d, 16); if (d[24]) t.flags |= kSegmentStart; break;
    default: break;
    }
    out = t;
    return 0;
}

std::string garmin_upload_trackpoint(const Waypoint& w, uint16_t trkProtocol) {
    std::string d(trkProtocol == 301 ? 21 : trkProtocol == 302 ? 25 : 13, '\0');
    put_u32(d, 0, static_cast<uint32_t>(w.latitude));
    put_u32(d, 4, static_cast<uint32_t>(w.longitude));
    return d;
}

std::string garmin_track_header(std::string_view name) {
    std::string d{'\x01', '\0'};
    for (char c : name)
        if (c != '\0') d.push_back(c);
    d.push_back('\0');
    return d;
}

}  // namespace kestrum
