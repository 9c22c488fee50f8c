// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/syride_sim.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "sim/flytec_sim.h"
#include "sim/igc_fixes.h"

namespace kestrum::sim {

namespace {

// Flight slot s of a V3 starts at kV3Flights + s * kV3Stride, so slot 2 lands at 0x136C000;
// waypoint records start at kV3Waypoints (V3) or kSysNavWaypoints (SYS-Nav).
constexpr uint32_t kV3Flights = 0x110C000, kV3Stride = 0x130000;
constexpr uint32_t kV3Waypoints = 0xE80000;
constexpr uint32_t kSysNavWaypoints = 0x1A000;

// The byte size a flight of d one-second samples takes, used as the minimum length of
// flight_memory's output: d = 60 gives 5 * (59 + 2) + 540 + 18 = 863, while the samples themselves
// fill 8 + 19 + 59 * 14 = 853, so 10 zero bytes are appended.
uint32_t flight_bytes(uint32_t d) { return 5 * (59 * d / 60 + 2 * (d / 60)) + 9 * d + 18; }

// Writes the low `bytes` bytes of x most significant first; a negative x comes out in two's
// complement, so be(v, -2, 2) appends 0xFF, 0xFE.
void be(std::vector<uint8_t>& v, int64_t x, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) v.push_back(static_cast<uint8_t>((x >> (8 * i)) & 0xFF));
}

// Degrees to integer units of 1e-7 degree, rounded to nearest: 47.726066 becomes 477260660.
int32_t e7(double deg) { return static_cast<int32_t>(std::lround(deg * 1e7)); }

// The instrument's flight bytes: 8 bytes of its own, then one sample a
// second (a 19-byte key sample every minute, 14-byte deltas between), padded
// to the size the duration takes.
std::vector<uint8_t> flight_memory(const std::vector<IgcFix>& fixes) {
    std::vector<uint8_t> out(8, 0x5A);
    int32_t lat = 0, lon = 0, alt = 0;
    for (size_t i = 0; i < fixes.size(); ++i) {
        const int32_t la = e7(fixes[i].lat), lo = e7(fixes[i].lon), al = fixes[i].gpsAlt;
        // Samples 0, 60, 120 and so on are key samples: absolute latitude and longitude in 4 bytes
        // each, altitude in 2, then 9 filler bytes, 19 in all.
        if (i % 60 == 0) {
            be(out, la, 4), be(out, lo, 4), be(out, al, 2);
            out.insert(out.end(), 9, 0x11);
        } else {
            // A delta sample stores previous minus current: latitude and longitude keep only their
            // low 16 bits, and the altitude step is clamped to a signed byte, 2 + 2 + 1 + 9 filler
            // = 14 bytes.
            be(out, lat - la, 2), be(out, lon - lo, 2), be(out, std::clamp(alt - al, -128, 127), 1);
            out.insert(out.end(), 9, 0x22);
        }
        // Latitude and longitude follow the real fix, but altitude follows the value a reader
        // would rebuild, so a clamped jump is made up over later samples: from 100 to a steady 400
        // the stored steps give 228, then 356, then 400.
        lat = la, lon = lo, alt = i % 60 == 0 ? al : alt - std::clamp(alt - al, -128, 127);
    }
    out.resize(std::max<size_t>(out.size(), flight_bytes(static_cast<uint32_t>(fixes.size()))), 0);
    return out;
}

// Each 64-byte write queues the simulator's answer; each read hands out the oldest queued answer.
// The shared_ptr keeps the simulator alive while a device is open.
class SimDevice : public HidDevice {
public:
    explicit SimDevice(std::shared_ptr<SyrideSim> sim) : sim_(std::move(sim)) {}
    int write(std::span<const uint8_t> report) override {
        // Any other report size is refused with -1 and nothing is queued.
        if (report.size() != 64) return -1;
        std::array<uint8_t, 64> r;
        std::copy(report.begin(), report.end(), r.begin());
        pending_.push_back(sim_->answer(r));
        return 0;
    }
    int read(uint8_t* buf, size_t cap, int) override {
        // With nothing queued a read returns 0 at once; the timeout argument is ignored.
        if (pending_.empty()) return 0;
        // A buffer smaller than 64 bytes gets only the front of the answer; the rest is dropped
        // with the entry.
        const size_t n = std::min(cap, pending_.front().size());
        std::memcpy(buf, pending_.front().data(), n);
        pending_.erase(pending_.begin());
        return static_cast<int>(n);
    }

private:
    std::shared_ptr<SyrideSim> sim_;
    std::vector<std::array<uint8_t, 64>> pending_;
};

}  // namespace

// The slot is the flight's index in config_.flights plus 2, so an IGC text with no fixes is
// skipped but still uses up its slot number, and flights_ indices can then differ from slot - 2.
SyrideSim::SyrideSim(SyrideSimConfig c) : config_(std::move(c)) {
    // Flights: V3 one block per slot; SYS-Nav a chain of 64 KiB sectors from
    // sector <slot> (slots from 2: sector 1 holds the waypoints), further
    // sectors taken from 64 on.
    uint8_t nextSpare = 64;
    for (size_t i = 0; i < config_.flights.size(); ++i) {
        auto fixes = igc_fixes(config_.flights[i]);
        if (fixes.empty()) continue;
        const std::vector<uint8_t> mem = flight_memory(fixes);
        // Start is the first fix's unix time; duration is the number of fixes, one per second.
        Flight f{static_cast<uint32_t>(fixes.front().unixTime), static_cast<uint32_t>(fixes.size()),
                 static_cast<uint8_t>(i + 2)};
        if (config_.shortFlight && i == 0) f.duration += 60;
        flights_.push_back(f);
        if (config_.v3) {
            // V3 puts the whole flight in one contiguous block for its slot, with no chaining.
            for (size_t k = 0; k < mem.size(); ++k) poke(kV3Flights + f.slot * kV3Stride + static_cast<uint32_t>(k), mem[k]);
            continue;
        }
        uint32_t sector = f.slot;
        // SYS-Nav chains 64 KiB sectors: a 24-byte header whose byte 3 names the next sector (255
        // ends the chain), then up to 65512 data bytes. A 100000-byte flight in slot 2 fills
        // sector 2 with 65512 bytes pointing to 64, and sector 64 with 34488 bytes ending the
        // chain.
        for (size_t done = 0; done < mem.size();) {
            const size_t n = std::min<size_t>(65512, mem.size() - done);
            const bool more = done + n < mem.size();
            const uint8_t next = more ? nextSpare++ : 255;
            for (uint32_t k = 0; k < 24; ++k) poke(sector * 0x10000 + k, k == 3 ? next : 0);
            for (size_t k = 0; k < n; ++k) poke(sector * 0x10000 + 24 + static_cast<uint32_t>(k), mem[done + k]);
            done += n;
            sector = next;
        }
    }
    // Waypoints: 20-byte records; V3 25 to a 512-byte block.
    for (size_t i = 0; i < config_.waypoints.size(); ++i) {
        const SyrideSimWaypoint& w = config_.waypoints[i];
        // V3 fits 25 records of 20 bytes into each 512-byte block and leaves the last 12 bytes
        // unused: record 26 sits at kV3Waypoints + 512 + 20.
        const uint32_t at = config_.v3 ? kV3Waypoints + static_cast<uint32_t>(i / 25 * 512 + i % 25 * 20)
                                       : kSysNavWaypoints + static_cast<uint32_t>(i * 20);
        std::vector<uint8_t> r;
        // Each record holds latitude and longitude as 4-byte little-endian values (unlike the
        // big-endian flight samples), altitude in 2 bytes little-endian, then a 10-byte name, 20
        // bytes in all.
        for (int32_t v : {e7(w.lat), e7(w.lon)})
            for (int b = 0; b < 4; ++b) r.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * b)));
        r.push_back(static_cast<uint8_t>(w.altitude)), r.push_back(static_cast<uint8_t>(w.altitude >> 8));
        // Longer names are cut to 10 bytes, shorter ones padded with NUL; stored_waypoints reads
        // them back the same way.
        std::string name = w.name.substr(0, 10);
        name.resize(10, '\0');
        r.insert(r.end(), name.begin(), name.end());
        for (size_t k = 0; k < r.size(); ++k) poke(at + static_cast<uint32_t>(k), r[k]);
    }
}

// Pages never written read as 0xFF, the erased state.
uint8_t SyrideSim::peek(uint32_t address) const {
    const auto it = pages_.find(address / 4096);
    return it == pages_.end() ? 0xFF : it->second[address % 4096];
}

// The first write into a 4096-byte page allocates it filled with 0xFF, so the untouched bytes
// around a write still read as erased.
void SyrideSim::poke(uint32_t address, uint8_t value) {
    auto it = pages_.find(address / 4096);
    if (it == pages_.end()) {
        std::array<uint8_t, 4096> page;
        page.fill(0xFF);
        it = pages_.emplace(address / 4096, page).first;
    }
    it->second[address % 4096] = value;
}

std::vector<HidDeviceInfo> SyrideSim::enumerate(uint16_t vendor) {
    std::lock_guard g(mutex_);
    // Only vendor 0x0483 lists a device; its product id is the configured one or the model's own,
    // and its path is the one open() accepts.
    if (vendor != 0x0483) return {};
    const uint16_t product = config_.productId ? config_.productId : (config_.v3 ? 0x5754 : 0x5753);
    return {{"sim-syride", 0x0483, product, config_.v3 ? "SYS-Nav V3" : "SYS-Nav"}};
}

std::unique_ptr<HidDevice> SyrideSim::open(const std::string& path) {
    {
        std::lock_guard g(mutex_);
        // The lock covers only the checks; a locked configuration fails like a device found but
        // not permitted. shared_from_this needs this object to be owned by a shared_ptr.
        if (path != "sim-syride" || config_.locked) return nullptr;
    }
    return std::make_unique<SimDevice>(shared_from_this());
}

// Every request is recorded; answer byte 0 is always 1, q[1] selects the command, byte 62 is 23 in
// a good answer, and byte 63 is the sum of bytes 1 to 62 modulo 256.
std::array<uint8_t, 64> SyrideSim::answer(const std::array<uint8_t, 64>& q) {
    std::lock_guard g(mutex_);
    requests_.push_back(q);
    std::array<uint8_t, 64> a{};
    a[0] = 1;
    const auto le32 = [&](size_t at) { return uint32_t(q[at]) | uint32_t(q[at + 1]) << 8 | uint32_t(q[at + 2]) << 16 | uint32_t(q[at + 3]) << 24; };
    const auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) a[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
    };
    bool checked = true;
    switch (q[1]) {
    // Serial number little-endian in bytes 1 to 4, then 8 identification characters in bytes 5 to
    // 12.
    case 0: put32(1, config_.serial); std::memcpy(a.data() + 5, "SYRIDE01", 8); break;
    // The count is truncated to one byte.
    case 3: a[1] = static_cast<uint8_t>(flights_.size()); break;
    case 5:
        // An index past the list leaves the payload zero; otherwise the start goes in bytes 1 to
        // 4, the slot in byte 7 and the duration little-endian in bytes 9 and 10.
        if (q[2] < flights_.size()) {
            const Flight& f = flights_[q[2]];
            put32(1, f.start);
            a[1 + 6] = f.slot;
            a[1 + 8] = static_cast<uint8_t>(f.duration), a[1 + 9] = static_cast<uint8_t>(f.duration >> 8);
        }
        break;
    case 6: {
        const uint32_t address = le32(2);
        // The address is little-endian in q[2..5] and the count in q[6], capped at 61 so the data
        // stays in bytes 1 to 61, before the marker byte.
        const size_t n = std::min<size_t>(q[6], 61);
        for (size_t i = 0; i < n; ++i) a[1 + i] = peek(address + static_cast<uint32_t>(i));
        break;
    }
    case 11: {  // into the write buffer
        // Offset little-endian in q[2..3], count in q[4] capped at 58 (data bytes 5 to 62); bytes
        // that would fall past the 512-byte buffer are dropped.
        const size_t off = q[2] | q[3] << 8, n = std::min<size_t>(q[4], 58);
        for (size_t i = 0; i < n && off + i < buffer_.size(); ++i) buffer_[off + i] = q[5 + i];
        checked = false;
        break;
    }
    case 13: {  // the buffer to memory: V3 a block number, SYS-Nav a byte address (256-byte pages)
        const uint32_t target = le32(2);
        if (config_.v3) {
            // Block 3 fills addresses 1536 to 2047 from the whole buffer; SYS-Nav instead writes
            // only the buffer's first 256 bytes at the given byte address.
            for (uint32_t i = 0; i < 512; ++i) poke(target * 512 + i, buffer_[i]);
        } else {
            for (uint32_t i = 0; i < 256; ++i) poke(target + i, buffer_[i]);
        }
        checked = false;
        break;
    }
    case 29: {
        // The address is rounded down to its 4096-byte sector, which is then set to 0xFF: 0x1A123
        // erases 0x1A000 to 0x1AFFF.
        const uint32_t sector = le32(2) / 4096 * 4096;
        for (uint32_t i = 0; i < 4096; ++i) poke(sector + i, 0xFF);
        checked = false;
        break;
    }
    // Unknown commands get a zero payload and are not counted for disturbance.
    default: checked = false; break;
    }
    a[62] = 23;
    // Only commands 0, 3, 5 and 6 are counted; with badAnswerEvery 3 the 3rd, 6th, 9th such answer
    // has byte 62 zeroed. The sum is taken afterwards, so it matches the disturbed answer.
    if (checked && config_.badAnswerEvery > 0 && ++checkedAnswers_ % static_cast<uint64_t>(config_.badAnswerEvery) == 0)
        a[62] = 0;  // a disturbed answer; asked again, it comes right
    uint8_t sum = 0;
    for (size_t i = 1; i <= 62; ++i) sum = static_cast<uint8_t>(sum + a[i]);
    a[63] = sum;
    return a;
}

std::vector<SyrideSimWaypoint> SyrideSim::stored_waypoints() const {
    std::lock_guard g(mutex_);
    std::vector<SyrideSimWaypoint> out;
    // Records are read in order up to the model's capacity; the first whose name byte reads 0xFF
    // ends the list, while a record with an empty name reads 0 there and is still returned.
    const size_t total = config_.v3 ? 25600 : 1228;
    for (size_t i = 0; i < total; ++i) {
        const uint32_t at = config_.v3 ? kV3Waypoints + static_cast<uint32_t>(i / 25 * 512 + i % 25 * 20)
                                       : kSysNavWaypoints + static_cast<uint32_t>(i * 20);
        if (peek(at + 10) == 0xFF) break;
        uint8_t r[20];
        for (uint32_t k = 0; k < 20; ++k) r[k] = peek(at + k);
        SyrideSimWaypoint w;
        const auto s32 = [&](int o) { return static_cast<int32_t>(r[o] | r[o + 1] << 8 | r[o + 2] << 16 | uint32_t(r[o + 3]) << 24); };
        w.lat = s32(0) / 1e7, w.lon = s32(4) / 1e7;
        w.altitude = static_cast<int16_t>(r[8] | r[9] << 8);
        // The name ends at the first NUL or after 10 bytes.
        for (int k = 10; k < 20 && r[k]; ++k) w.name.push_back(static_cast<char>(r[k]));
        out.push_back(w);
    }
    return out;
}

uint32_t SyrideSim::flight_start(size_t i) const {
    std::lock_guard g(mutex_);
    // Indexes the flights actually stored, so skipped IGC texts do not count; out of range yields
    // 0.
    return i < flights_.size() ? flights_[i].start : 0;
}

std::vector<std::array<uint8_t, 64>> SyrideSim::requests() const {
    std::lock_guard g(mutex_);
    // A copy taken under the lock.
    return requests_;
}

// The returned handle owns no object; its deleter unregisters the port when the last copy is
// released, so the backend stays registered exactly as long as some copy lives.
std::shared_ptr<void> install_syride_sim(const std::string& port, std::shared_ptr<SyrideSim> sim) {
    set_port_hid_backend(port, sim);
    return std::shared_ptr<void>(nullptr, [port](void*) { set_port_hid_backend(port, nullptr); });
}

int syride_sim_setup(Harness& h, const std::vector<std::string>& args, std::string& error) {
    SyrideSimConfig c;
    const auto option = [&](const std::string& key, const std::string& value) {
        // --sysnav selects the older model; --bad-answer-every takes atoi of its value; any other
        // key returns false for walk_sim_args to handle.
        if (key == "--sysnav") c.v3 = false;
        else if (key == "--bad-answer-every") c.badAnswerEvery = std::atoi(value.c_str());
        else return false;
        return true;
    };
    if (!walk_sim_args(args, error, keep_flight_texts(c.flights, error), option)) return -1;
    // Without files, one flight text from flytec_generated_flight is used, so a run with no
    // arguments still has a flight text to load.
    if (c.flights.empty()) c.flights.push_back(flytec_generated_flight(2024, 6, 15, 11, 30, 0, 900));
    c.waypoints = {{"Urthaler", 47.726066, 11.359516, 620}, {"Paehl LZ", 47.9071, 11.1702, 580}};
    // The device answers sessions on this simulator's port for as long as
    // the simulator lives (its rules hold the registration).
    auto registration = install_syride_sim(h.port_path(), std::make_shared<SyrideSim>(std::move(c)));
    // The no-op rule exists only to hold the registration handle, which unregisters the device
    // when the rules are dropped.
    h.on("", [registration](Harness&, std::string_view) {});
    return 0;
}

}  // namespace kestrum::sim
