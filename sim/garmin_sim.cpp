// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/garmin_sim.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "sim/igc_fixes.h"

namespace kestrum::sim {

namespace {

// Packet IDs and commands of Garmin's L001 / A010.
constexpr uint8_t kDle = 0x10, kEtx = 0x03;
constexpr uint8_t kAck = 6, kCommand = 10, kXferCmplt = 12, kNak = 21, kRecords = 27, kTrkData = 34, kWptData = 35,
                  kTrkHdr = 99, kExtProduct = 248, kProtocolArray = 253, kProductRqst = 254, kProductData = 255;
constexpr uint16_t kCmdAbort = 0, kCmdTrk = 6, kCmdWpt = 7, kCmdOff = 8;

// Seconds from 1970-01-01 to 1989-12-31, Garmin's epoch.
constexpr int64_t kGarminEpochUnix = 631065600;

void put16(std::string& d, uint16_t v) {
    d.push_back(static_cast<char>(v & 0xFF));
    d.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& d, uint32_t v) {
    for (int i = 0; i < 4; ++i) d.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void putf(std::string& d, float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    put32(d, u);
}
uint16_t get16(std::string_view d, size_t at) {
    return at + 2 <= d.size() ? static_cast<uint16_t>(uint8_t(d[at]) | uint8_t(d[at + 1]) << 8) : 0;
}
uint32_t get32(std::string_view d, size_t at) {
    if (at + 4 > d.size()) return 0;
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | uint8_t(d[at + static_cast<size_t>(i)]);
    return v;
}
float getf(std::string_view d, size_t at) {
    const uint32_t u = get32(d, at);
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}
std::string fixed(std::string_view t, size_t n) {
    std::string s(t.substr(0, n));
    s.resize(n, ' ');
    return s;
}
std::string trimmed(std::string_view d, size_t at, size_t n) {
    std::string s;
    for (size_t i = at; i < at + n && i < d.size() && d[i] != '\0'; ++i) s.push_back(d[i]);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}
std::string cstring(std::string_view d, size_t& at) {
    std::string s;
    while (at < d.size() && d[at] != '\0') s.push_back(d[at++]);
    ++at;
    return s;
}

int32_t semicircles(double deg) { return static_cast<int32_t>(std::llround(deg * (2147483648.0 / 180.0))); }

// One waypoint in the receiver's own type.
std::string waypoint_record(const GarminSimWaypoint& w, uint16_t type) {
    std::string d;
    if (type >= 100 && type <= 103) {
        d = fixed(w.ident, 6);
        put32(d, static_cast<uint32_t>(w.lat));
        put32(d, static_cast<uint32_t>(w.lon));
        put32(d, 0);
        d += fixed(w.comment, 40);
        if (type == 101 || type == 102) putf(d, 0);  // proximity distance
        if (type == 101) d.push_back(static_cast<char>(w.symbol & 0xFF));
        if (type == 102) put16(d, w.symbol);
        if (type == 103) d += std::string{static_cast<char>(w.symbol & 0xFF), 0};
        return d;
    }
    // D108, D109, D110
    if (type == 108) d = std::string{0, static_cast<char>(0xFF), 0, 0x60};
    else d = std::string{1, 0, 0x1F, static_cast<char>(type == 109 ? 0x70 : 0x80)};
    put16(d, w.symbol);
    d.append(18, '\0');  // subclass
    put32(d, static_cast<uint32_t>(w.lat));
    put32(d, static_cast<uint32_t>(w.lon));
    putf(d, w.alt);
    putf(d, 1.0e25f);  // depth
    putf(d, 0);        // proximity distance
    d += "  ";         // state
    d += "  ";         // country
    if (type != 108) put32(d, 0xFFFFFFFF);  // ete
    if (type == 110) {
        putf(d, 1.0e25f);  // temperature
        put32(d, w.time);
        put16(d, 0);       // category
    }
    d += w.ident + '\0' + w.comment + '\0';
    d.append(4, '\0');  // facility, city, addr, cross_road
    return d;
}

bool waypoint_from_record(std::string_view d, uint16_t type, GarminSimWaypoint& w) {
    if (type >= 100 && type <= 103) {
        if (d.size() < 58) return false;
        w.ident = trimmed(d, 0, 6);
        w.lat = static_cast<int32_t>(get32(d, 6));
        w.lon = static_cast<int32_t>(get32(d, 10));
        w.comment = trimmed(d, 18, 40);
        if (type == 103 && d.size() >= 60) w.symbol = uint8_t(d[58]);
        if (type == 101 && d.size() >= 63) w.symbol = uint8_t(d[62]);
        if (type == 102 && d.size() >= 64) w.symbol = get16(d, 62);
        return true;
    }
    const size_t identAt = type == 108 ? 48 : type == 109 ? 52 : 62;
    if (d.size() < identAt + 2) return false;
    w.symbol = get16(d, 4);
    w.lat = static_cast<int32_t>(get32(d, 24));
    w.lon = static_cast<int32_t>(get32(d, 28));
    w.alt = getf(d, 32);
    if (type == 110) w.time = get32(d, 56);
    size_t at = identAt;
    w.ident = cstring(d, at);
    w.comment = at < d.size() ? cstring(d, at) : "";
    return true;
}

std::string track_record(const GarminSimPoint& p, uint16_t protocol) {
    std::string d;
    put32(d, static_cast<uint32_t>(p.lat));
    put32(d, static_cast<uint32_t>(p.lon));
    put32(d, p.time);
    if (protocol == 300) {
        d.push_back(p.newTrack ? 1 : 0);
        return d;
    }
    putf(d, p.alt);
    putf(d, 1.0e25f);  // depth
    if (protocol == 302) putf(d, 1.0e25f);  // temperature
    d.push_back(p.newTrack ? 1 : 0);
    return d;
}

}  // namespace

// ---------------------------------------------------------------- codec

std::string garmin_sim_frame(uint8_t id, std::string_view data) {
    std::string f{static_cast<char>(kDle), static_cast<char>(id)};
    uint8_t sum = id;
    const auto add = [&](uint8_t b) {
        f.push_back(static_cast<char>(b));
        if (b == kDle) f.push_back(static_cast<char>(b));
    };
    const uint8_t size = static_cast<uint8_t>(std::min<size_t>(data.size(), 255));
    add(size);
    sum = static_cast<uint8_t>(sum + size);
    for (size_t i = 0; i < size; ++i) {
        add(uint8_t(data[i]));
        sum = static_cast<uint8_t>(sum + uint8_t(data[i]));
    }
    add(static_cast<uint8_t>(0x100 - sum));
    f.push_back(static_cast<char>(kDle));
    f.push_back(static_cast<char>(kEtx));
    return f;
}

bool garmin_sim_unframe(std::string_view f, uint8_t& id, std::string& data) {
    if (f.size() < 6 || uint8_t(f[0]) != kDle || uint8_t(f[f.size() - 2]) != kDle || uint8_t(f[f.size() - 1]) != kEtx)
        return false;
    id = uint8_t(f[1]);
    std::string body;
    for (size_t i = 2; i + 2 < f.size(); ++i) {
        if (uint8_t(f[i]) == kDle) {
            if (i + 3 >= f.size() || uint8_t(f[i + 1]) != kDle) return false;
            ++i;
        }
        body.push_back(f[i]);
    }
    if (body.size() < 2) return false;
    const uint8_t size = uint8_t(body[0]);
    if (body.size() != size + 2u) return false;
    uint8_t sum = id;
    for (char c : body) sum = static_cast<uint8_t>(sum + uint8_t(c));
    if (sum != 0) return false;
    data = body.substr(1, size);
    return true;
}

// ---------------------------------------------------------------- receiver

GarminSimConfig GarminSim::config() const {
    std::lock_guard g(m_);
    return c_;
}
std::vector<GarminSimWaypoint> GarminSim::waypoints() const {
    std::lock_guard g(m_);
    return c_.waypoints;
}
std::vector<GarminSimPoint> GarminSim::uploaded_track() const {
    std::lock_guard g(m_);
    return uploadedTracks_.empty() ? std::vector<GarminSimPoint>{} : uploadedTracks_.back();
}
std::vector<std::vector<GarminSimPoint>> GarminSim::uploaded_tracks() const {
    std::lock_guard g(m_);
    return uploadedTracks_;
}
std::string GarminSim::uploaded_track_name() const {
    std::lock_guard g(m_);
    return lastTrackName_;
}
bool GarminSim::powered_off() const {
    std::lock_guard g(m_);
    return poweredOff_;
}
int GarminSim::records_sent() const {
    std::lock_guard g(m_);
    return recordsSent_;
}

void GarminSim::queue(uint8_t id, std::string data) { out_.emplace_back(id, std::move(data)); }

bool GarminSim::next(uint8_t& id, std::string& data) {
    std::lock_guard g(m_);
    if (out_.empty() || poweredOff_) return false;
    const bool isRecord = out_.front().first == kTrkData || out_.front().first == kWptData;
    if (isRecord && c_.silentAfterRecords >= 0 && recordsSent_ >= c_.silentAfterRecords) return false;
    id = out_.front().first;
    data = std::move(out_.front().second);
    out_.pop_front();
    if (isRecord) ++recordsSent_;
    return true;
}

void GarminSim::clear_queue() {
    std::lock_guard g(m_);
    out_.clear();
}

void GarminSim::start_track_download() {
    size_t records = 0;
    for (const auto& t : c_.tracks) records += t.size() + (c_.trkProtocol == 300 ? 0 : 1);
    std::string count;
    put16(count, static_cast<uint16_t>(records + static_cast<size_t>(c_.extraRecords)));
    queue(kRecords, count);
    int index = 0;
    for (const auto& t : c_.tracks) {
        if (c_.trkProtocol == 301) {
            // D310: display, colour, name.
            queue(kTrkHdr, std::string{1, static_cast<char>(0xFF)} + "TRACK " + std::to_string(index) + '\0');
        } else if (c_.trkProtocol == 302) {
            std::string h;
            put16(h, static_cast<uint16_t>(index));  // D311: index
            queue(kTrkHdr, h);
        }
        for (size_t i = 0; i < t.size(); ++i) {
            GarminSimPoint p = t[i];
            p.newTrack = p.newTrack || i == 0;
            queue(kTrkData, track_record(p, c_.trkProtocol));
        }
        ++index;
    }
    std::string done;
    put16(done, kCmdTrk);
    queue(kXferCmplt, done);
}

void GarminSim::start_waypoint_download() {
    std::string count;
    put16(count, static_cast<uint16_t>(c_.waypoints.size() + static_cast<size_t>(c_.extraRecords)));
    queue(kRecords, count);
    for (const auto& w : c_.waypoints) queue(kWptData, waypoint_record(w, c_.wptType));
    std::string done;
    put16(done, kCmdWpt);
    queue(kXferCmplt, done);
}

void GarminSim::take(uint8_t id, std::string_view data) {
    std::lock_guard g(m_);
    if (poweredOff_) return;
    switch (id) {
    case kProductRqst: {
        std::string d;
        put16(d, c_.productId);
        put16(d, static_cast<uint16_t>(c_.version));
        d += c_.description + '\0';
        queue(kProductData, d);
        if (c_.extendedProduct) queue(kExtProduct, std::string("PROTOCOL SIMULATED") + '\0');
        if (c_.protocolArray) {
            std::string a;
            const auto entry = [&a](char tag, uint16_t n) {
                a.push_back(tag);
                put16(a, n);
            };
            entry('P', 0);
            entry('L', c_.link);
            entry('A', 10);
            entry('A', 100);
            entry('D', c_.wptType);
            entry('A', 201);
            entry('D', 202);
            entry('D', c_.wptType);
            entry('D', 210);
            entry('A', c_.trkProtocol);
            if (c_.trkProtocol == 301) entry('D', 310), entry('D', 301);
            else if (c_.trkProtocol == 302) entry('D', 311), entry('D', 302);
            else entry('D', 300);
            entry('A', 500);
            entry('D', 501);
            queue(kProtocolArray, a);
        }
        return;
    }
    case kCommand:
        switch (get16(data, 0)) {
        case kCmdTrk: start_track_download(); break;
        case kCmdWpt: start_waypoint_download(); break;
        case kCmdAbort:
            out_.clear();
            wptUpload_.clear();
            trkUpload_.clear();
            break;
        case kCmdOff: poweredOff_ = true; break;
        default: break;
        }
        return;
    case kRecords:
        wptUpload_.clear();
        trkUpload_.clear();
        trkUploadName_.clear();
        return;
    case kWptData: {
        GarminSimWaypoint w;
        if (waypoint_from_record(data, c_.wptType, w)) wptUpload_.push_back(w);
        return;
    }
    case kTrkHdr:
        if (data.size() > 2) trkUploadName_ = trimmed(data, 2, data.size() - 2);
        return;
    case kTrkData: {
        GarminSimPoint p;
        p.lat = static_cast<int32_t>(get32(data, 0));
        p.lon = static_cast<int32_t>(get32(data, 4));
        p.time = get32(data, 8);
        if (c_.trkProtocol != 300) p.alt = getf(data, 12);
        trkUpload_.push_back(p);
        return;
    }
    case kXferCmplt:
        if (get16(data, 0) == kCmdWpt) {
            // Like the unit: an uploaded waypoint replaces one of the same name.
            for (const auto& w : wptUpload_) {
                bool replaced = false;
                for (auto& old : c_.waypoints)
                    if (old.ident == w.ident) old = w, replaced = true;
                if (!replaced) c_.waypoints.push_back(w);
            }
            wptUpload_.clear();
        } else if (get16(data, 0) == kCmdTrk) {
            uploadedTracks_.push_back(trkUpload_);
            lastTrackName_ = trkUploadName_;
            trkUpload_.clear();
        }
        return;
    default: return;
    }
}

// ---------------------------------------------------------------- serial link

namespace {

// The link state of one pty: the packet in flight until its ACK.
struct SerialSide {
    std::shared_ptr<GarminSim> sim;
    std::mutex m;
    bool inFlight = false;
    uint8_t flightId = 0;
    std::string flightData;
    std::chrono::steady_clock::time_point sentAt;
    int naksLeft = 0;
    int stallAfterRecords = -1, stallMs = 0;  // --stall-after, once

    // Sends the next queued packet when none is in flight. Called with m held.
    void pump(Harness& h) {
        if (inFlight) return;
        if (!sim->next(flightId, flightData)) return;
        inFlight = true;
        sentAt = std::chrono::steady_clock::now();
        h.send(garmin_sim_frame(flightId, flightData));
    }
    void resend(Harness& h) {
        sentAt = std::chrono::steady_clock::now();
        h.send(garmin_sim_frame(flightId, flightData));
    }
};

// Length of the first frame in `p`, of junk before a frame, or 0 for more.
size_t frame_length(std::string_view p) {
    if (p.empty()) return 0;
    if (uint8_t(p[0]) != kDle) {
        const size_t dle = p.find(static_cast<char>(kDle));
        return dle == std::string_view::npos ? p.size() : dle;
    }
    for (size_t i = 2; i < p.size(); ++i) {
        if (uint8_t(p[i]) != kDle) continue;
        if (i + 1 >= p.size()) return 0;
        if (uint8_t(p[i + 1]) == kDle) {
            ++i;
            continue;
        }
        if (uint8_t(p[i + 1]) == kEtx) return i + 2;
        return i;  // a DLE that starts the next frame: this one is broken
    }
    return 0;
}

}  // namespace

void install_garmin_sim(Harness& h, std::shared_ptr<GarminSim> sim) {
    auto side = std::make_shared<SerialSide>();
    side->sim = sim;
    const GarminSimConfig c = sim->config();
    side->naksLeft = c.nakFirst;
    side->stallAfterRecords = c.stallAfterRecords;
    side->stallMs = c.stallMs;
    const bool nakForever = c.nakForever;
    h.set_framer(frame_length);
    h.on("", [side, nakForever](Harness& hh, std::string_view frame) {
        uint8_t id;
        std::string data;
        if (!garmin_sim_unframe(frame, id, data)) {
            // Damaged: a NAK names the packet when its ID survived.
            if (frame.size() >= 2 && uint8_t(frame[0]) == kDle)
                hh.send(garmin_sim_frame(kNak, std::string{frame[1], '\0'}));
            return;
        }
        std::lock_guard g(side->m);
        if (id == kAck || id == kNak) {
            if (!side->inFlight || data.empty() || uint8_t(data[0]) != side->flightId) return;
            if (id == kNak) {
                side->resend(hh);
                return;
            }
            if (side->stallAfterRecords >= 0 && side->sim->records_sent() == side->stallAfterRecords &&
                (side->flightId == kTrkData || side->flightId == kWptData)) {
                side->stallAfterRecords = -1;
                std::this_thread::sleep_for(std::chrono::milliseconds(side->stallMs));
                side->resend(hh);  // its timer ran out before it saw the ACK
            }
            side->inFlight = false;
            side->pump(hh);
            return;
        }
        if (nakForever || side->naksLeft > 0) {
            if (side->naksLeft > 0) --side->naksLeft;
            hh.send(garmin_sim_frame(kNak, std::string{static_cast<char>(id), '\0'}));
            return;
        }
        // Taken before the ACK, as a unit stores what it acknowledges: a
        // host that has its ACK finds the upload in place.
        side->sim->take(id, data);
        hh.send(garmin_sim_frame(kAck, std::string{static_cast<char>(id), '\0'}));
        if (id == kCommand && get16(data, 0) == kCmdAbort) side->inFlight = false;
        side->pump(hh);
    });
    if (c.resendMs > 0) {
        const int resendMs = c.resendMs;
        h.every(
            [side, resendMs](Harness& hh) {
                std::lock_guard g(side->m);
                if (side->inFlight &&
                    std::chrono::steady_clock::now() - side->sentAt >= std::chrono::milliseconds(resendMs))
                    side->resend(hh);
            },
            std::max(10, resendMs / 4));
    }
}

// ---------------------------------------------------------------- data

namespace {

// Degrees of a signed IGC coordinate in thousandths of a minute, summed as
// whole degrees plus minutes (the rounding the simulated tracks always had).
double igc_degrees(int32_t milliminutes) {
    const int32_t a = milliminutes < 0 ? -milliminutes : milliminutes;
    return (a / 60000 + a % 60000 / 60000.0) * (milliminutes < 0 ? -1 : 1);
}

}  // namespace

std::vector<GarminSimPoint> garmin_sim_track_from_igc(const std::string& igc) {
    std::vector<GarminSimPoint> out;
    for (const IgcFix& f : igc_fixes(igc)) {
        GarminSimPoint p;
        p.lat = semicircles(igc_degrees(f.latMilliminutes));
        p.lon = semicircles(igc_degrees(f.lonMilliminutes));
        p.time = static_cast<uint32_t>(f.unixTime - kGarminEpochUnix);
        p.alt = static_cast<float>(f.gpsAlt != 0 ? f.gpsAlt : f.pressureAlt);
        p.newTrack = out.empty();
        out.push_back(p);
    }
    return out;
}

std::vector<GarminSimPoint> garmin_sim_generated_track(int n) {
    std::vector<GarminSimPoint> out;
    out.reserve(static_cast<size_t>(std::max(n, 0)));
    const int64_t start = days_from_civil(2024, 6, 15) * 86400 + 11 * 3600 + 30 * 60 - kGarminEpochUnix;
    for (int i = 0; i < n; ++i) {
        const double a = i * 0.02;
        GarminSimPoint p;
        p.lat = semicircles(46.5 + 0.01 * std::sin(a) + i * 1e-6);
        p.lon = semicircles(8.0 + 0.015 * std::cos(a));
        p.time = static_cast<uint32_t>(start + i);
        p.alt = static_cast<float>(1500 + 200 * std::sin(a / 3)) + 0.25f;
        p.newTrack = i == 0;
        out.push_back(p);
    }
    return out;
}

std::vector<GarminSimWaypoint> garmin_sim_sample_waypoints() {
    std::vector<GarminSimWaypoint> w(3);
    w[0] = {"URTHAL", "URTHALER HOF LANDING", semicircles(47.7261), semicircles(11.3595), 620.0f, 18};
    w[1] = {"PAEHL", "PAEHL TAKE-OFF", semicircles(47.9071), semicircles(11.1702), 580.0f, 18};
    w[2] = {"BASS", "BASSANO AIRFIELD", semicircles(-45.8072), semicircles(-11.7844), -12.5f, 16384};
    return w;
}

std::vector<GarminSimWaypoint> garmin_sim_generated_waypoints(int n) {
    std::vector<GarminSimWaypoint> out;
    for (int i = 0; i < n; ++i) {
        GarminSimWaypoint w;
        char id[16];
        std::snprintf(id, sizeof id, "W%05d", i % 100000);
        w.ident = id;
        w.comment = "GENERATED POINT " + std::to_string(i);
        w.lat = semicircles(45.0 + (i % 100) * 0.01);
        w.lon = semicircles(7.0 + (i / 100) * 0.01);
        w.alt = static_cast<float>(500 + i);
        out.push_back(w);
    }
    return out;
}

int garmin_sim_config(const std::vector<std::string>& args, GarminSimConfig& c, Faults& faults, std::string& error) {
    int points = -1, waypoints = -1;
    const auto file = [&](const std::string& path) {
        std::string text;
        if (!read_flight_arg(path, text, error)) return false;
        auto track = garmin_sim_track_from_igc(text);
        if (track.empty()) {
            error = path + " holds no fixes";
            return false;
        }
        c.tracks.push_back(std::move(track));
        return true;
    };
    const auto option = [&](const std::string& key, const std::string& value) {
        const long n = std::atol(value.c_str());
        if (key == "--product") c.productId = static_cast<uint16_t>(n);
        else if (key == "--version") c.version = static_cast<int16_t>(n);
        else if (key == "--no-protocol-array") c.protocolArray = false;
        else if (key == "--extended-product") c.extendedProduct = true;
        else if (key == "--waypoint-type" && ((n >= 100 && n <= 103) || n == 108 || n == 109 || n == 110))
            c.wptType = static_cast<uint16_t>(n);
        else if (key == "--track-protocol" && n >= 300 && n <= 302) c.trkProtocol = static_cast<uint16_t>(n);
        else if (key == "--points" && n > 0) points = static_cast<int>(n);
        else if (key == "--waypoints" && n >= 0) waypoints = static_cast<int>(n);
        else if (key == "--nak-first") c.nakFirst = static_cast<int>(n);
        else if (key == "--nak-forever") c.nakForever = true;
        else if (key == "--resend-ms") c.resendMs = static_cast<int>(n);
        else if (key == "--extra-records") c.extraRecords = static_cast<int>(n);
        else if (key == "--silent-after") c.silentAfterRecords = static_cast<int>(n);
        else if (key == "--stall-after") c.stallAfterRecords = static_cast<int>(n);
        else if (key == "--stall-ms") c.stallMs = static_cast<int>(n);
        else return take_fault_option(key, value, kLineFaultOptions, faults);
        return true;
    };
    if (!walk_sim_args(args, error, file, option)) return -1;
    if (points > 0) c.tracks.push_back(garmin_sim_generated_track(points));
    if (c.tracks.empty()) c.tracks.push_back(garmin_sim_generated_track(1800));
    size_t records = 0;
    for (const auto& t : c.tracks) records += t.size() + 1;
    if (records > 65535) {
        error = "a Garmin track log holds at most 65535 records (points and track headers)";
        return -1;
    }
    c.waypoints = waypoints >= 0 ? garmin_sim_generated_waypoints(waypoints) : garmin_sim_sample_waypoints();
    return 0;
}

int garmin_sim_setup(Harness& h, const std::vector<std::string>& args, std::string& error) {
    GarminSimConfig c;
    Faults faults;
    if (garmin_sim_config(args, c, faults, error) < 0) return -1;
    h.set_faults(faults);
    install_garmin_sim(h, std::make_shared<GarminSim>(std::move(c)));
    return 0;
}

}  // namespace kestrum::sim
