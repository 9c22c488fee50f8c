// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/graviter_sim.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace kestrum::sim {

namespace {

constexpr uint32_t kFirst = 1697, kRingStart = 1700, kRingEnd = 0x1FFFF;
constexpr uint32_t kRingSize = kRingEnd - kRingStart + 1;
constexpr double kUnit = 1e-7;  // radians per delta step
constexpr double kPi = 3.14159265358979323846;

class BitWriter {
public:
    void put(uint32_t v, int n) {
        for (int i = 0; i < n; ++i) {
            if (bit_ == 0) bytes.push_back(0);
            bytes.back() = static_cast<uint8_t>(bytes.back() | (((v >> i) & 1) << bit_));
            bit_ = (bit_ + 1) % 8;
        }
    }
    void align() { bit_ = 0; }
    std::vector<uint8_t> bytes;

private:
    int bit_ = 0;
};

struct Encoder {
    int64_t alt = 0, f2 = 0, f3 = 0, f4 = 0, time = 0, f5 = 0;
    double lat = 0, lon = 0;  // as the decoder sums them
    bool started = false;
    uint32_t lastFlags = 0;
};

// A full value or a delta of one field; sets the flag bits it needs.
struct Choice {
    bool full;
    bool negative;
    uint32_t bits;
};
Choice choose(int64_t current, int64_t target, int deltaWidth, bool force) {
    const int64_t d = target - current;
    if (!force && std::llabs(d) < (int64_t{1} << deltaWidth)) return {false, d < 0, static_cast<uint32_t>(std::llabs(d))};
    return {true, target < 0, static_cast<uint32_t>(std::llabs(target))};
}

int32_t semicircles(double rad) { return static_cast<int32_t>(std::lround(rad * 2147483648.0 / kPi)); }

}  // namespace

GraviterSim::GraviterSim(GraviterSimConfig c) : config_(std::move(c)) {
    memory_.assign(kRingEnd + 1 - kFirst, 0xFF);
    struct Placed {
        uint32_t position, length;
        std::vector<GraviterSimExpected> points;
    };
    std::vector<Placed> placed;
    uint32_t cursor = config_.firstPosition;
    uint64_t written = 0;
    for (const GraviterSimFlight& flight : config_.flights) {
        if (flight.fixes.empty()) continue;
        const int64_t midnight = flight.fixes.front().unixTime / 86400 * 86400;
        Encoder e;
        BitWriter w;
        std::vector<GraviterSimExpected> points;
        size_t records = 0;
        for (size_t k = 0; k < flight.fixes.size() && records < 65535; ++k) {
            const SimFix& f = flight.fixes[k];
            const double tlat = f.latMm / 60000.0 * kPi / 180, tlon = f.lonMm / 60000.0 * kPi / 180;
            const int64_t tod = f.unixTime - midnight;
            const bool first = !e.started;
            const bool gap = !first && f.unixTime - flight.fixes[k - 1].unixTime > 60;
            // Synthetic values for the fields the program does not use.
            const int64_t v2 = static_cast<int64_t>(k * 7 % 200), v3 = static_cast<int64_t>(k % 50),
                          v4 = static_cast<int64_t>(k % 40), v5 = static_cast<int64_t>(k % 90);
            const Choice alt = choose(e.alt, f.gpsAlt, 3, first);
            const Choice c2 = choose(e.f2, v2, 4, first), c3 = choose(e.f3, v3, 3, first), c4 = choose(e.f4, v4, 2, first);
            const Choice ct = choose(e.time, tod, 3, first || tod < e.time);
            uint32_t flags = (alt.full ? 1u : 0u) | (c2.full ? 2u : 0u) | (c3.full ? 4u : 0u) | (c4.full ? 8u : 0u) |
                             (alt.negative ? 16u : 0u) | (c2.negative ? 32u : 0u) | (c3.negative ? 64u : 0u) |
                             (c4.negative ? 128u : 0u) | (ct.full ? 256u : 0u);
            const int64_t dlat = std::llround((tlat - e.lat) / kUnit), dlon = std::llround((tlon - e.lon) / kUnit);
            const bool withPosition = flight.positions && (first || gap || dlat != 0 || dlon != 0 || k % 10 == 0);
            Choice c5{}, clat{}, clon{};
            float flat = 0, flon = 0;
            if (withPosition) {
                flags |= 1u << 9;
                c5 = choose(e.f5, v5, 3, first);
                clat = {first || std::llabs(dlat) > 127, first || std::llabs(dlat) > 127 ? tlat < 0 : dlat < 0,
                        static_cast<uint32_t>(std::llabs(dlat))};
                clon = {first || std::llabs(dlon) > 127, first || std::llabs(dlon) > 127 ? tlon < 0 : dlon < 0,
                        static_cast<uint32_t>(std::llabs(dlon))};
                if (clat.full) flat = static_cast<float>(std::fabs(tlat)), std::memcpy(&clat.bits, &flat, 4);
                if (clon.full) flon = static_cast<float>(std::fabs(tlon)), std::memcpy(&clon.bits, &flon, 4);
                flags |= (c5.full ? 1u << 11 : 0) | (clat.full ? 1u << 12 : 0) | (clon.full ? 1u << 13 : 0) |
                         (c5.negative ? 1u << 14 : 0) | (clat.negative ? 1u << 15 : 0) | (clon.negative ? 1u << 16 : 0) |
                         (gap ? 1u << 17 : 0);
            }
            // Write the record.
            w.put(flags & 0x3FF, 10);
            if (flags & (1u << 9)) w.put(flags >> 10, 8);
            w.put(alt.bits, alt.full ? 16 : 3);
            w.put(c2.bits, c2.full ? 8 : 4);
            w.put(c3.bits, c3.full ? 8 : 3);
            w.put(c4.bits, c4.full ? 6 : 2);
            w.put(ct.bits, ct.full ? 17 : 3);
            if (withPosition) {
                w.put(c5.bits, c5.full ? 8 : 3);
                w.put(clat.bits, clat.full ? 32 : 7);
                w.put(clon.bits, clon.full ? 32 : 7);
            }
            w.align();
            ++records;
            // What the decoder will hold after this record.
            const auto apply = [](int64_t& v, const Choice& ch) {
                const int64_t x = ch.negative ? -static_cast<int64_t>(ch.bits) : static_cast<int64_t>(ch.bits);
                v = ch.full ? x : v + x;
            };
            apply(e.alt, alt), apply(e.f2, c2), apply(e.f3, c3), apply(e.f4, c4);
            e.time = ct.full ? static_cast<int64_t>(ct.bits) : e.time + ct.bits;
            if (withPosition) {
                apply(e.f5, c5);
                e.lat = clat.full ? (clat.negative ? -static_cast<double>(flat) : static_cast<double>(flat))
                                  : e.lat + (clat.negative ? -1.0 : 1.0) * clat.bits * kUnit;
                e.lon = clon.full ? (clon.negative ? -static_cast<double>(flon) : static_cast<double>(flon))
                                  : e.lon + (clon.negative ? -1.0 : 1.0) * clon.bits * kUnit;
            }
            const bool repeat = e.started && flags == e.lastFlags && !points.empty() &&
                                points.back().unixTime == midnight + e.time &&
                                points.back().latSemicircles == semicircles(e.lat) &&
                                points.back().lonSemicircles == semicircles(e.lon);
            e.started = true;
            if (!flight.positions || repeat) continue;
            e.lastFlags = flags;
            points.push_back({midnight + e.time, semicircles(e.lat), semicircles(e.lon), static_cast<int32_t>(e.alt),
                              points.empty() || (flags >> 17 & 1)});
            // A flight longer than the ring keeps what fits.
            if (w.bytes.size() + 13 + 64 >= kRingSize) break;
        }
        // Header: day, month, year - 2000, start and end hour and minute, type, record count.
        const int64_t t0 = flight.fixes.front().unixTime, t1 = flight.fixes.back().unixTime;
        int y, m, d;
        civil_from_days(t0 / 86400, y, m, d);
        std::vector<uint8_t> blob = {0xFF, 0xFF, 0xFF, static_cast<uint8_t>(d), static_cast<uint8_t>(m),
                                     static_cast<uint8_t>(y - 2000), static_cast<uint8_t>(t0 % 86400 / 3600),
                                     static_cast<uint8_t>(t0 % 3600 / 60), static_cast<uint8_t>(t1 % 86400 / 3600),
                                     static_cast<uint8_t>(t1 % 3600 / 60), static_cast<uint8_t>(flight.positions ? 3 : 2),
                                     static_cast<uint8_t>(records >> 8), static_cast<uint8_t>(records & 0xFF)};
        blob.insert(blob.end(), w.bytes.begin(), w.bytes.end());
        const uint32_t length = static_cast<uint32_t>(blob.size());
        for (uint32_t k = 0; k < length; ++k) memory_[(cursor - kRingStart + k) % kRingSize + kRingStart - kFirst] = blob[k];
        // Older flights whose bytes were written over are gone.
        const auto overlaps = [&](const Placed& p) {
            const uint32_t startOffset = (p.position + kRingSize - cursor) % kRingSize;
            const uint32_t backOffset = (cursor + kRingSize - p.position) % kRingSize;
            return startOffset < length || backOffset < p.length;
        };
        std::erase_if(placed, overlaps);
        placed.push_back({cursor, length, std::move(points)});
        written += length;
        cursor = (cursor - kRingStart + length) % kRingSize + kRingStart;
    }
    wrapped_ = written + (config_.firstPosition - kRingStart) > kRingSize;
    // The chain: oldest survivor first.
    const auto put24 = [&](uint32_t position, uint32_t v) {
        for (uint32_t k = 0; k < 3; ++k) {
            const uint32_t p = position < kRingStart ? position + k : (position - kRingStart + k) % kRingSize + kRingStart;
            memory_[p - kFirst] = static_cast<uint8_t>(v >> (8 * (2 - k)));
        }
    };
    put24(kFirst, placed.empty() ? 0xFFFFFF : placed.front().position);
    for (size_t i = 0; i < placed.size(); ++i) {
        put24(placed[i].position, i + 1 < placed.size() ? placed[i + 1].position : 0xFFFFFF);
        expected_.insert(expected_.end(), placed[i].points.begin(), placed[i].points.end());
    }
    survivors_ = placed.size();
}

std::string GraviterSim::dump() const {
    std::lock_guard g(mutex_);
    std::string out = "y";
    uint8_t x = 0;
    for (uint8_t b : memory_) x ^= b;
    out.append(reinterpret_cast<const char*>(memory_.data()), memory_.size());
    out += '*';
    out += static_cast<char>(config_.badChecksum ? x ^ 1 : x);
    out += "\r\n";
    if (config_.truncateAfter > 0 && config_.truncateAfter < out.size()) out.resize(config_.truncateAfter);
    return out;
}

std::string GraviterSim::name() const {
    std::lock_guard g(mutex_);
    std::string n(reinterpret_cast<const char*>(settings_ + 208), 20);
    return n.substr(0, n.find('\0'));
}

std::string GraviterSim::answer(std::string_view r) {
    if (r == "V") return config_.ident + "\r\n";
    if (r == "y") return dump();
    if (r == "T") return config_.ack ? std::string(1, config_.ack) : std::string();
    if (r.size() == 10 && r[0] == 'W') {
        const int address = std::atoi(std::string(r.substr(1, 6)).c_str());
        const int value = std::atoi(std::string(r.substr(7, 3)).c_str());
        std::lock_guard g(mutex_);
        if (address >= 0 && address < 256 && value >= 0 && value < 256) settings_[address] = static_cast<uint8_t>(value);
    }
    return {};
}

void install_graviter_sim(Harness& h, std::shared_ptr<GraviterSim> sim) {
    h.set_framer([](std::string_view p) -> size_t {
        if (p[0] != 'W') return 1;  // one-letter commands; anything else is read over
        return p.size() >= 10 ? 10 : 0;
    });
    h.on("", [sim](Harness& hh, std::string_view request) {
        const std::string a = sim->answer(request);
        if (!a.empty()) hh.send(a);
    });
}

int graviter_sim_setup(Harness& h, const std::vector<std::string>& args, std::string& error) {
    GraviterSimConfig c;
    Faults faults;
    const auto file = [&](const std::string& path) {
        GraviterSimFlight f;
        if (!read_flight_fixes_arg(path, f.fixes, error)) return false;
        c.flights.push_back(std::move(f));
        return true;
    };
    const auto option = [&](const std::string& key, const std::string& value) {
        if (key == "--bad-checksum") c.badChecksum = true;
        else if (key == "--truncate") c.truncateAfter = static_cast<size_t>(std::atol(value.c_str()));
        else if (key == "--no-ack") c.ack = 0;
        else return take_fault_option(key, value, kLineFaultOptions, faults);
        return true;
    };
    if (!walk_sim_args(args, error, file, option)) return -1;
    if (c.flights.empty()) {
        c.flights.push_back({sim_generated_fixes(2024, 6, 14, 12, 0, 0, 1200), true});
        c.flights.push_back({sim_generated_fixes(2024, 6, 15, 11, 30, 0, 1800), true});
    }
    h.set_faults(faults);
    install_graviter_sim(h, std::make_shared<GraviterSim>(std::move(c)));
    return 0;
}

}  // namespace kestrum::sim
