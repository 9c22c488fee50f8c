// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/mtk_sim.h"

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "sim/flytec_sim.h"
#include "sim/igc_fixes.h"

namespace kestrum::sim {

namespace {

constexpr uint32_t kSector = 0x10000;
constexpr uint32_t kHeader = 0x200;
constexpr size_t kSentenceData = 0x800;  // bytes per "$PMTK182,8" sentence

void put_le(std::vector<uint8_t>& v, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) v.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
void put_float(std::vector<uint8_t>& v, float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    put_le(v, u, 4);
}
void put_double(std::vector<uint8_t>& v, double d) {
    uint64_t u;
    std::memcpy(&u, &d, 8);
    put_le(v, u, 8);
}

// One data record (fields in bit order, then "*" and the XOR checksum; the
// Holux variant has no "*").
std::vector<uint8_t> record(const IgcFix& f, uint32_t format, bool holux, bool fix, uint32_t index) {
    std::vector<uint8_t> r;
    constexpr int kSatellites = 5;
    for (int bit = 0; bit < 20; ++bit) {
        if (!(format & (1u << bit))) continue;
        switch (bit) {
        case 0: put_le(r, static_cast<uint32_t>(f.unixTime), 4); break;
        case 1: put_le(r, fix ? 0x0002 : 0x0001, 2); break;  // SPS fix / no fix
        case 2: holux ? put_float(r, static_cast<float>(f.lat)) : put_double(r, f.lat); break;
        case 3: holux ? put_float(r, static_cast<float>(f.lon)) : put_double(r, f.lon); break;
        case 4: {
            std::vector<uint8_t> h;
            put_float(h, static_cast<float>(f.gpsAlt));
            if (holux) r.insert(r.end(), h.begin() + 1, h.end());  // the upper three bytes
            else r.insert(r.end(), h.begin(), h.end());
            break;
        }
        case 5: put_float(r, 36.5f); break;
        case 6: put_float(r, static_cast<float>(index % 360)); break;
        case 7: put_le(r, 0, 2); break;
        case 8: put_le(r, 0, 4); break;
        case 9: case 10: case 11: put_le(r, 120, 2); break;
        case 12: put_le(r, 0x0708, 2); break;
        case 13:
            for (int s = 0; s < kSatellites; ++s) {
                r.push_back(static_cast<uint8_t>(s + 3));  // satellite ID
                r.push_back(1);                            // in use
                put_le(r, kSatellites, 2);
                if (format & (1u << 14)) put_le(r, 45, 2);
                if (format & (1u << 15)) put_le(r, 180, 2);
                if (format & (1u << 16)) put_le(r, 38, 2);
            }
            break;
        case 14: case 15: case 16: break;  // inside the satellite entries
        case 17: put_le(r, 1, 2); break;
        case 18: put_le(r, 0, 2); break;
        case 19: put_double(r, index * 10.0); break;
        }
    }
    uint8_t x = 0;
    for (uint8_t b : r) x ^= b;
    if (!holux) r.push_back('*');
    r.push_back(x);
    return r;
}

void sector_header(std::vector<uint8_t>& image, uint32_t sector, uint16_t count, uint32_t format) {
    uint8_t* h = image.data() + sector * kSector;
    std::memset(h, 0xFF, kHeader);
    h[0] = static_cast<uint8_t>(count), h[1] = static_cast<uint8_t>(count >> 8);
    for (int i = 0; i < 4; ++i) h[2 + i] = static_cast<uint8_t>(format >> (8 * i));
    // Log mode as loggers write it: 0x0104 (periodic, logging) or 0x0106
    // (with auto-log); other readers check it.
    h[6] = 0x04, h[7] = 0x01;
    h[8] = 10, h[9] = 0, h[10] = 0, h[11] = 0;           // period 1.0 s
    std::memset(h + 12, 0, 8);                          // distance, speed
    h[506] = '*';
    std::memset(h + 508, 0xBB, 4);
}

std::string strip(std::string_view r) {
    while (!r.empty() && (r.back() == '\n' || r.back() == '\r')) r.remove_suffix(1);
    return std::string(r);
}

}  // namespace

std::vector<uint8_t> mtk_build_image(const MtkSimConfig& c, uint32_t* usedBytes, uint32_t* records) {
    std::vector<IgcFix> fixes;
    for (const std::string& f : c.flights) {
        const auto more = igc_fixes(f);
        fixes.insert(fixes.end(), more.begin(), more.end());
    }
    std::vector<uint8_t> image;
    uint32_t sector = 0, pos = 0, count = 0, format = c.format, sectorFormat = c.format;
    auto open_sector = [&] {
        image.resize((sector + 1) * kSector, 0xFF);
        pos = kHeader;
        count = 0;
        sectorFormat = format;
        if (c.holux) {
            std::memcpy(image.data() + sector * kSector + pos, "HOLUXGR241LOGGER    ", 20);
            pos += 20;
        }
    };
    auto close_sector = [&] { sector_header(image, sector, static_cast<uint16_t>(count), sectorFormat); };
    open_sector();
    uint32_t n = 0;
    for (size_t i = 0; i < fixes.size(); ++i) {
        std::vector<uint8_t> special;
        if (c.formatChangeAt != 0 && i == c.formatChangeAt) {
            format = c.formatAfter;
            special.assign(7, 0xAA);
            special.push_back(0);
            put_le(special, format, 4);
            special.insert(special.end(), 4, 0xBB);
        }
        const bool fix = c.noFixEvery <= 0 || (i + 1) % static_cast<size_t>(c.noFixEvery) != 0;
        const std::vector<uint8_t> r = record(fixes[i], format, c.holux, fix, static_cast<uint32_t>(i));
        if (pos + special.size() + r.size() > kSector) {
            close_sector();
            ++sector;
            open_sector();
        }
        if (!special.empty()) std::memcpy(image.data() + sector * kSector + pos, special.data(), special.size());
        pos += static_cast<uint32_t>(special.size());
        std::memcpy(image.data() + sector * kSector + pos, r.data(), r.size());
        pos += static_cast<uint32_t>(r.size());
        ++count;
        ++n;
    }
    close_sector();
    if (usedBytes) *usedBytes = sector * kSector + pos;
    if (records) *records = n;
    return image;
}

MtkSim::MtkSim(MtkSimConfig c) : config_(std::move(c)) {
    image_ = mtk_build_image(config_, &used_, &records_);
}

std::vector<uint8_t> MtkSim::image() const {
    std::lock_guard g(mutex_);
    return image_;
}

uint32_t MtkSim::used_bytes() const {
    std::lock_guard g(mutex_);
    return used_;
}

bool MtkSim::logging_on() const {
    std::lock_guard g(mutex_);
    return config_.loggingOn;
}

bool MtkSim::erased() const {
    std::lock_guard g(mutex_);
    return erased_;
}

void MtkSim::send_chunk(Harness& h, uint32_t offset, uint32_t size) {
    std::vector<uint8_t> image;
    bool wrong;
    {
        std::lock_guard g(mutex_);
        image = image_;
        wrong = config_.wrongChunkOffset;
    }
    // Beyond the memory the flash reads as 0xFF.
    const uint64_t end = uint64_t(offset) + size;
    for (uint64_t at = offset; at < end; at += kSentenceData) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kSentenceData, end - at));
        std::string body;
        char head[32];
        std::snprintf(head, sizeof head, "PMTK182,8,%08X,", static_cast<unsigned>(wrong ? at + 0x100 : at));
        body = head;
        body.reserve(body.size() + 2 * n);
        static const char* kHex = "0123456789ABCDEF";
        for (size_t i = 0; i < n; ++i) {
            const uint8_t b = at + i < image.size() ? image[at + i] : 0xFF;
            body.push_back(kHex[b >> 4]);
            body.push_back(kHex[b & 15]);
        }
        h.send_nmea(body);
    }
    h.send_nmea("PMTK001,182,7,3");
}

void MtkSim::handle(Harness& h, std::string_view request) {
    const std::string line = strip(request);
    MtkSimConfig c;
    {
        std::lock_guard g(mutex_);
        c = config_;
    }
    if (c.trace) std::fprintf(stderr, "mtk <- %s\n", line.c_str());
    if (h.fall_silent_at(c.silentAt)) return;
    const std::string body = Harness::checked_nmea_body(line, true);
    if (body.empty()) return;  // the chip ignores what it cannot read
    const auto f = Harness::split_fields(body);
    const std::string& cmd = f[0];
    if (cmd == "PMTK605") {
        // Release, model ID, model name (Holux loggers name themselves here).
        h.send_nmea("PMTK705," + c.release + "," + c.modelId + "," + (c.holux ? "GR-245" : "") + ",1.0");
        return;
    }
    if (cmd == "PMTK000") {  // test packet
        h.send_nmea("PMTK001,0,3");
        return;
    }
    if (cmd != "PMTK182" || f.size() < 2) {
        const std::string id = cmd.size() > 4 ? cmd.substr(4) : cmd;
        h.send_nmea("PMTK001," + id + ",1");
        return;
    }
    const int op = std::atoi(f[1].c_str());
    char buf[64];
    switch (op) {
    case 2: {  // query
        const int what = f.size() > 2 ? std::atoi(f[2].c_str()) : -1;
        uint32_t used;
        {
            std::lock_guard g(mutex_);
            used = config_.usedOverride >= 0 ? static_cast<uint32_t>(config_.usedOverride) : used_;
        }
        switch (what) {
        case 2: std::snprintf(buf, sizeof buf, "PMTK182,3,2,%08X", c.format); break;
        case 3: std::snprintf(buf, sizeof buf, "PMTK182,3,3,10"); break;  // period, 0.1 s
        case 4: std::snprintf(buf, sizeof buf, "PMTK182,3,4,0"); break;
        case 5: std::snprintf(buf, sizeof buf, "PMTK182,3,5,0"); break;
        case 6: std::snprintf(buf, sizeof buf, "PMTK182,3,6,1"); break;  // overwrite when full
        case 7: std::snprintf(buf, sizeof buf, "PMTK182,3,7,%d", c.loggingOn ? 2 : 0); break;
        case 8: std::snprintf(buf, sizeof buf, "PMTK182,3,8,%08X", used); break;
        case 10: std::snprintf(buf, sizeof buf, "PMTK182,3,10,%08X", records_); break;
        case 11: std::snprintf(buf, sizeof buf, "PMTK182,3,11,00000000"); break;  // failed sectors: none
        default:
            std::snprintf(buf, sizeof buf, "PMTK001,182,2,1");
            h.send_nmea(buf);
            return;
        }
        h.send_nmea(buf);
        std::snprintf(buf, sizeof buf, "PMTK001,182,2,3");
        h.send_nmea(buf);
        return;
    }
    case 4:
    case 5: {
        {
            std::lock_guard g(mutex_);
            config_.loggingOn = op == 4;
        }
        std::snprintf(buf, sizeof buf, "PMTK001,182,%d,3", op);
        h.send_nmea(buf);
        return;
    }
    case 6: {  // erase
        std::this_thread::sleep_for(std::chrono::milliseconds(c.eraseMs));
        {
            std::lock_guard g(mutex_);
            std::fill(image_.begin(), image_.end(), 0xFF);
            image_.resize(kSector, 0xFF);
            used_ = kHeader;
            records_ = 0;
            erased_ = true;
        }
        h.send_nmea("PMTK001,182,6,3");
        return;
    }
    case 7: {  // read memory: offset, size (hexadecimal)
        if (f.size() < 4) break;
        const uint32_t offset = static_cast<uint32_t>(std::strtoul(f[2].c_str(), nullptr, 16));
        const uint32_t size = static_cast<uint32_t>(std::strtoul(f[3].c_str(), nullptr, 16));
        send_chunk(h, offset, std::min<uint32_t>(size, 0x100000));
        return;
    }
    default: break;
    }
    std::snprintf(buf, sizeof buf, "PMTK001,182,%d,1", op);
    h.send_nmea(buf);
}

void install_mtk_sim(Harness& h, std::shared_ptr<MtkSim> sim) {
    h.set_framing(Framing::Lines);
    h.on("", [sim](Harness& hh, std::string_view request) { sim->handle(hh, request); });
}

int mtk_sim_setup(Harness& h, const std::vector<std::string>& args, std::string& error) {
    MtkSimConfig c;
    Faults faults;
    std::string dump;
    const auto option = [&](const std::string& key, const std::string& value) {
        if (key == "--holux") c.holux = true;
        else if (key == "--format") c.format = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 16));
        else if (key == "--no-fix-every") c.noFixEvery = std::atoi(value.c_str());
        else if (key == "--logging") c.loggingOn = value != "0";
        else if (key == "--trace") c.trace = true;
        else if (key == "--dump") dump = value;
        else if (key == "--silent-at") c.silentAt = std::atoll(value.c_str());
        else return take_fault_option(key, value, kLineFaultOptions | kBadChecksumsOption, faults);
        return true;
    };
    if (!walk_sim_args(args, error, keep_flight_texts(c.flights, error), option)) return -1;
    if (c.flights.empty()) c.flights.push_back(flytec_generated_flight(2024, 6, 15, 11, 30, 0, 1800));
    auto sim = std::make_shared<MtkSim>(std::move(c));
    if (!dump.empty()) {
        const auto image = sim->image();
        std::ofstream out(dump, std::ios::binary);
        out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
        if (!out) {
            error = "cannot write " + dump;
            return -1;
        }
    }
    h.set_faults(faults);
    install_mtk_sim(h, sim);
    return 0;
}

}  // namespace kestrum::sim
