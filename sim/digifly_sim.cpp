// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/digifly_sim.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kestrum::sim {

namespace {

constexpr int64_t kUnixOfGpsEpoch = 315964800;  // 1980-01-06
constexpr uint32_t kPage = 4096, kRecord = 23, kWpt = 44;
constexpr double kPi = 3.14159265358979323846;

void le32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void be16(uint8_t* p, int v) {
    p[0] = static_cast<uint8_t>((v >> 8) & 0xFF);
    p[1] = static_cast<uint8_t>(v & 0xFF);
}
uint32_t float_bits(double v) { return std::bit_cast<uint32_t>(static_cast<float>(v)); }

std::string hex(const uint8_t* p, size_t n) {
    std::string out;
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02X", p[i]);
        out += b;
    }
    return out;
}

std::string sentence(const std::string& body) {
    char tail[8];
    std::snprintf(tail, sizeof tail, "*%02X", Harness::nmea_checksum(body));
    return "$" + body + tail;
}

}  // namespace

uint8_t* DigiflySim::at(uint32_t page, uint32_t offset) {
    auto it = pages_.find(page);
    if (it == pages_.end()) {
        std::array<uint8_t, kPage> blank;
        blank.fill(0xFF);
        it = pages_.emplace(page, blank).first;
    }
    return it->second.data() + offset;
}

DigiflySim::DigiflySim(DigiflySimConfig c) : config_(std::move(c)) {
    uint32_t page = config_.firstTrackAddress >> 16, offset = config_.firstTrackAddress & 0xFFFF;
    for (const auto& flight : config_.flights) {
        const uint32_t startAddress = page << 16 | offset;
        for (size_t i = 0; i < flight.size(); ++i) {
            if (offset + kRecord > kPage) ++page, offset = 0;
            const SimFix& f = flight[i];
            uint8_t* r = at(page, offset);
            std::memset(r, 0, kRecord);
            r[0] = i == 0 ? 1 : 0;
            le32(r + 1, static_cast<uint32_t>(f.unixTime - kUnixOfGpsEpoch));
            le32(r + 5, float_bits(f.latMm / 60000.0 * kPi / 180.0));
            le32(r + 9, float_bits(f.lonMm / 60000.0 * kPi / 180.0));
            be16(r + 13, f.pressureAlt);
            be16(r + 21, f.gpsAlt);
            offset += kRecord;
        }
        const uint32_t endAddress = page << 16 | (offset > 0 ? offset - 1 : 0);  // the flight's last byte
        uint8_t e[14];
        le32(e, static_cast<uint32_t>((flight.empty() ? kUnixOfGpsEpoch : flight.front().unixTime) - kUnixOfGpsEpoch));
        e[4] = static_cast<uint8_t>(startAddress >> 16), e[5] = static_cast<uint8_t>(startAddress >> 8),
        e[6] = static_cast<uint8_t>(startAddress);
        le32(e + 7, static_cast<uint32_t>((flight.empty() ? kUnixOfGpsEpoch : flight.back().unixTime) - kUnixOfGpsEpoch));
        e[11] = static_cast<uint8_t>(endAddress >> 16), e[12] = static_cast<uint8_t>(endAddress >> 8),
        e[13] = static_cast<uint8_t>(endAddress);
        flightList_ += hex(e, sizeof e);
    }
    const auto store = [&](const std::vector<DigiflySimWaypoint>& list, uint32_t firstPage, const std::vector<int>& slots) {
        for (uint32_t p : {firstPage, firstPage + 1}) at(p, 0);  // the pages exist, all slots empty
        for (size_t i = 0; i < list.size(); ++i) {
            const int slot = i < slots.size() ? slots[i] : static_cast<int>(i);
            uint8_t* r = at(firstPage + static_cast<uint32_t>(slot / 93), static_cast<uint32_t>(slot % 93) * kWpt);
            std::memset(r, 0, kWpt);
            std::string id = list[i].id.substr(0, 6), name = list[i].name.substr(0, 16);
            id.resize(6, ' ');
            name.resize(16, ' ');
            std::memcpy(r, id.data(), 6);
            le32(r + 6, float_bits(list[i].lat * kPi / 180.0));
            le32(r + 10, float_bits(list[i].lon * kPi / 180.0));
            r[14] = static_cast<uint8_t>(list[i].alt & 0xFF);
            r[15] = static_cast<uint8_t>((list[i].alt >> 8) & 0xFF);
            r[16] = static_cast<uint8_t>(list[i].kind);
            std::memcpy(r + 17, name.data(), 16);
        }
    };
    store(config_.userWaypoints, 230, config_.userSlots);
    store(config_.compWaypoints, 228, {});
}

std::vector<std::array<uint8_t, 44>> DigiflySim::waypoint_table(bool comp) const {
    std::lock_guard g(mutex_);
    std::vector<std::array<uint8_t, 44>> out;
    const uint32_t first = comp ? 228 : 230;
    for (int slot = 0; slot < 186; ++slot) {
        std::array<uint8_t, 44> rec;
        rec.fill(0xFF);
        const auto it = pages_.find(first + static_cast<uint32_t>(slot / 93));
        if (it != pages_.end()) std::memcpy(rec.data(), it->second.data() + (slot % 93) * kWpt, kWpt);
        out.push_back(rec);
    }
    return out;
}

void DigiflySim::handle(Harness& h, std::string_view request) {
    while (!request.empty() && (request.back() == '\n' || request.back() == '\r')) request.remove_suffix(1);
    std::unique_lock g(mutex_);
    const DigiflySimConfig& c = config_;
    if (h.line_baud() != (c.air ? 115200u : 38400u)) {
        ++noise_;
        return;
    }
    // Requests are NMEA sentences; a wrong checksum is ignored as on the
    // instrument.
    const size_t star = request.rfind('*');
    if (request.empty() || request[0] != '$' || star == std::string_view::npos || star + 3 != request.size()) return;
    char cs[4];
    std::snprintf(cs, sizeof cs, "%02X", Harness::nmea_checksum(request.substr(1, star - 1)));
    if (request.substr(star + 1) != cs) return;
    const std::string_view body = request.substr(1, star - 1);
    if (body == "PDGFVID") {
        const std::string answer = sentence("PDGFVID," + std::string(c.air ? "Air" : "LeoPro") + ",2.14,004711," + c.pilot);
        g.unlock();
        h.send(answer + "\r\n");
        return;
    }
    if (body == "PDGFFLL") {
        const std::string answer =
            sentence("PDGFFLL," + std::to_string(c.flights.size()) + (c.flights.empty() ? "" : ",") + flightList_);
        g.unlock();
        h.send(answer + "\n");
        return;
    }
    int mode = 0, page = 0, offset = 0, length = 0;
    if (body.rfind("PDGFRMM,", 0) == 0) {
        if (std::sscanf(std::string(body).c_str(), "PDGFRMM,%d,%d,%d,%d", &mode, &page, &offset, &length) != 4) return;
        const int n = reads_++;
        if (c.silentAfterReads >= 0 && n >= c.silentAfterReads) return;
        if (page < 0 || page > 255 || offset < 0 || length < 0 || length > 100 || offset + length > int(kPage)) return;
        std::string answer = sentence("PDGFRMM," + hex(at(static_cast<uint32_t>(page), static_cast<uint32_t>(offset)),
                                                       static_cast<size_t>(length)));
        if (n == c.badReadAt) answer.back() = answer.back() == '0' ? '1' : '0';
        g.unlock();
        h.send(answer + "\n");
        return;
    }
    if (body.rfind("PDGFWMM,", 0) == 0) {
        int consumed = 0;
        if (std::sscanf(std::string(body).c_str(), "PDGFWMM,%d,%d,%d,%d,%n", &mode, &page, &offset, &length, &consumed) != 4)
            return;
        const std::string_view data = body.substr(static_cast<size_t>(consumed));
        if (mode != 1 || page < 0 || page > 255 || offset < 0 || length < 0 || offset + length > int(kPage) ||
            data.size() != static_cast<size_t>(length) * 2)
            return;
        uint8_t* p = at(static_cast<uint32_t>(page), static_cast<uint32_t>(offset));
        for (int i = 0; i < length; ++i)
            p[i] = static_cast<uint8_t>(std::strtoul(std::string(data.substr(static_cast<size_t>(2 * i), 2)).c_str(), nullptr, 16));
        const bool ack = writes_++ >= c.unacknowledgedWrites;
        g.unlock();
        if (ack) h.send("$PDGFWMM*42\r\n");
    }
}

void install_digifly_sim(Harness& h, std::shared_ptr<DigiflySim> sim) {
    h.set_framing(Framing::Lines);
    h.on("", [sim](Harness& hh, std::string_view request) { sim->handle(hh, request); });
}

int digifly_sim_setup(Harness& h, const std::vector<std::string>& args, std::string& error) {
    DigiflySimConfig c;
    Faults faults;
    bool throttle = false;
    const auto option = [&](const std::string& key, const std::string& value) {
        if (key == "--leonardo-pro") c.air = false;
        else if (key == "--bad-read") c.badReadAt = std::atoi(value.c_str());
        else if (key == "--silent-after") c.silentAfterReads = std::atoi(value.c_str());
        else if (key == "--no-write-ack") c.unacknowledgedWrites = std::atoi(value.c_str());
        else if (key == "--throttle") throttle = true;  // at the variant's own speed
        else return false;
        return true;
    };
    if (!walk_sim_args(args, error, keep_flight_fixes(c.flights, error), option)) return -1;
    if (c.flights.empty()) c.flights.push_back(sim_generated_fixes(2024, 6, 15, 11, 30, 0, 1800));
    c.userWaypoints = {{"TAKEOF", 45.92732, 6.35088, 1993, 3, "Col de la Forcla"}, {"LAND01", 45.9, 6.4, 450, 1, "Lac"}};
    c.compWaypoints = {{"B01", 46.1, 6.2, 1200, 3, "Turnpoint 1"}};
    if (throttle) faults.throttleBaud = c.air ? 115200 : 38400;
    h.set_faults(faults);
    install_digifly_sim(h, std::make_shared<DigiflySim>(std::move(c)));
    return 0;
}

}  // namespace kestrum::sim
