// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/ascent_sim.h"

#include <cstdlib>

#include "sim/flytec_sim.h"
#include "sim/igc_fixes.h"

namespace kestrum::sim {

namespace {

void be16(std::string& s, int v) {
    s.push_back(static_cast<char>((v >> 8) & 0xFF));
    s.push_back(static_cast<char>(v & 0xFF));
}

// Degrees*100+minutes and ten-thousandths of a minute of |thousandths of a minute|.
void position(std::string& s, int milliminutes) {
    const int a = std::abs(milliminutes);
    be16(s, a / 60000 * 100 + a / 1000 % 60);
    be16(s, a % 1000 * 10);
}

void time_record(std::string& s, int64_t unix) {
    int y, m, d;
    civil_from_days(unix / 86400, y, m, d);
    const int64_t sod = unix % 86400;
    s += static_cast<char>(0xFE);
    for (int v : {int(sod / 3600), int(sod / 60 % 60), int(sod % 60), d, m, y - 2000}) s.push_back(static_cast<char>(v));
}

}  // namespace

AscentSim::AscentSim(AscentSimConfig c) : config_(std::move(c)) {
    for (size_t i = 0; i < config_.flights.size(); ++i) {
        const auto fixes = igc_fixes(config_.flights[i]);
        if (fixes.empty()) continue;
        const uint16_t log = log_number(i);
        // The list entry.
        int y, m, d;
        civil_from_days(fixes.front().unixTime / 86400, y, m, d);
        const int64_t sod = fixes.front().unixTime % 86400;
        std::string e;
        be16(e, 1);
        be16(e, log);
        for (int v : {int(sod / 3600), int(sod / 60 % 60), d, m, y - 2000}) e.push_back(static_cast<char>(v));
        be16(e, static_cast<int>((fixes.back().unixTime - fixes.front().unixTime) / 60 + 1));
        e.resize(81, '\0');
        listPayloads_.push_back(e);
        // The track data: flash header, a location before any time (not
        // used), the time, one location a second, a later time record (not used).
        std::string t;
        t += static_cast<char>(0xFE);
        be16(t, log);
        t.append(6, '\x55');
        std::string early(1, static_cast<char>(0xFA));
        early.append(12, '\0');
        t += early;
        time_record(t, fixes.front().unixTime);
        for (size_t k = 0; k < fixes.size(); ++k) {
            if (k == fixes.size() / 2) time_record(t, fixes[k].unixTime + 3600);
            const IgcFix& f = fixes[k];
            t += static_cast<char>(0xF8 | (f.latMilliminutes < 0 ? 1 : 0) | (f.lonMilliminutes >= 0 ? 2 : 0));
            position(t, f.latMilliminutes);
            position(t, f.lonMilliminutes);
            be16(t, f.gpsAlt);
            t.append(2, '\0');  // the record's last two bytes are not used
        }
        std::vector<std::string> blocks;
        for (size_t at = 0; at < t.size(); at += 255) blocks.push_back(t.substr(at, 255));
        blocks.push_back({});  // the last block (number 0) carries no data
        trackPayloads_.push_back(blocks);
    }
    // The end of the list; an empty list still comes as blocks 1 and 0.
    if (listPayloads_.empty()) listPayloads_.push_back(std::string(81, '\0'));
    listPayloads_.push_back(std::string(81, '\0'));
}

int AscentSim::sectors() const {
    std::lock_guard g(mutex_);
    return config_.sectors;
}

std::string AscentSim::block(uint8_t id, const std::vector<std::string>& payloads) {
    if (next_ >= payloads.size()) next_ = 0;
    size_t index = next_++;
    if (config_.midTransfer) {
        config_.midTransfer = false;
        index = payloads.size() - 1;  // someone else's transfer ends first
        next_ = 0;
    }
    int number = index + 1 == payloads.size() ? 0 : static_cast<int>(index + 1);
    if (config_.skipBlock && number == 2) number = 3;
    std::string m(1, static_cast<char>(id));
    be16(m, number);
    const std::string& p = payloads[index];
    const size_t size = id == 5 ? 81 : 255;
    m.push_back(static_cast<char>(id == 5 ? 1 : p.size()));
    m += p;
    m.resize(4 + size, '\0');
    return m;
}

std::string AscentSim::answer(std::string_view r) {
    std::lock_guard g(mutex_);
    if (r.empty()) return {};
    const std::string request(r);
    if (request != current_) current_ = request, next_ = 0;
    if (r[0] == 0x01 || (r.size() == 2 && r[0] == 0x03 && r[1] == 0x02)) {
        if (r[0] == 0x03 && config_.sectors > 0) --config_.sectors;
        std::string p(1, 2);
        for (int i = 3; i >= 0; --i) p.push_back(static_cast<char>((config_.serial >> (8 * i)) & 0xFF));
        be16(p, config_.hardware);
        be16(p, config_.software);
        p.push_back(0);
        be16(p, config_.sectors);
        p.resize(config_.shortProduct ? 17 : 18, '\0');
        return p;
    }
    if (r.size() == 2 && r[0] == 0x03 && r[1] == 0x05) return block(5, listPayloads_);
    if (r.size() == 4 && r[0] == 0x03 && r[1] == 0x03) {
        const int log = static_cast<uint8_t>(r[2]) << 8 | static_cast<uint8_t>(r[3]);
        const size_t i = static_cast<size_t>(log - 101);
        if (log < 101 || i >= trackPayloads_.size()) return {};
        return block(4, trackPayloads_[i]);
    }
    return {};
}

void install_ascent_sim(Harness& h, std::shared_ptr<AscentSim> sim) {
    h.set_framer([](std::string_view p) -> size_t {
        if (p[0] == 0x01) return 1;
        if (p[0] != 0x03) return 1;  // junk, read over
        if (p.size() < 2) return 0;
        if (p[1] == 0x05 || p[1] == 0x02) return 2;
        if (p[1] == 0x03) return p.size() >= 4 ? 4 : 0;
        return 2;
    });
    h.on("", [sim](Harness& hh, std::string_view request) {
        const std::string a = sim->answer(request);
        if (!a.empty()) hh.send(a);
    });
}

int ascent_sim_setup(Harness& h, const std::vector<std::string>& args, std::string& error) {
    AscentSimConfig c;
    Faults faults;
    const auto option = [&](const std::string& key, const std::string& value) {
        if (key == "--sectors") c.sectors = std::atoi(value.c_str());
        else return take_fault_option(key, value, kLineFaultOptions, faults);
        return true;
    };
    if (!walk_sim_args(args, error, keep_flight_texts(c.flights, error), option)) return -1;
    if (c.flights.empty()) c.flights.push_back(flytec_generated_flight(2024, 6, 15, 11, 30, 0, 900));
    h.set_faults(faults);
    install_ascent_sim(h, std::make_shared<AscentSim>(std::move(c)));
    return 0;
}

}  // namespace kestrum::sim
