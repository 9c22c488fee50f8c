// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/flymaster_sim.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace kestrum::sim {

namespace {

constexpr int64_t kUnixOf2000 = 946684800;
constexpr size_t kPage = 4096;

int height_of(int tenthsHpa) {
    const double ratio = std::fabs(tenthsHpa * 0.1 / 1013.25);
    return static_cast<int>(std::trunc((1 - std::pow(ratio, 0.190284)) * 44307.69 + 0.5));
}

void put16(std::string& out, int v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string& out, int64_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
// 24-bit value with its sign in the top bit of the following byte.
void put24s(std::string& out, int64_t v) {
    const int64_t bits = v < 0 ? v + (1 << 24) : v;
    for (int i = 0; i < 3; ++i) out.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
    out.push_back(static_cast<char>(v < 0 ? 0x80 : 0));
}

std::string block(uint8_t id, const std::string& data) {
    std::string out{static_cast<char>(id), static_cast<char>(id), static_cast<char>(data.size())};
    uint8_t sum = static_cast<uint8_t>(data.size());
    for (char c : data) sum ^= static_cast<uint8_t>(c);
    return out + data + static_cast<char>(sum);
}

std::string padded(std::string t, size_t n) {
    t.resize(n, ' ');
    return t;
}

std::string stamp_of(int64_t unixTime) {
    int y, m, d;
    civil_from_days(unixTime / 86400, y, m, d);
    const int64_t s = unixTime % 86400;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%02d%02d%02d%02d%02d%02d", y % 100, m, d, int(s / 3600), int(s / 60 % 60),
                  int(s % 60));
    return buf;
}

std::string checked(std::string_view line, bool& ok) {
    // "$BODY*HH" -> BODY when HH is right (either case)
    ok = false;
    if (line.empty() || line.front() != '$') return {};
    const size_t star = line.rfind('*');
    if (star == std::string_view::npos || star + 3 > line.size()) return std::string(line.substr(1));
    const std::string body(line.substr(1, star - 1));
    ok = std::strtol(std::string(line.substr(star + 1, 2)).c_str(), nullptr, 16) == Harness::nmea_checksum(body);
    return body;
}

double ddmm(const std::string& t) {
    const double v = std::atof(t.c_str());
    const double deg = std::floor(v / 100);
    return deg + (v - deg * 100) / 60;
}

}  // namespace

int flymaster_sim_pressure(int metres) {
    const double p0 = 10132.5 * std::pow(1 - metres / 44307.69, 1 / 0.190284);
    const int base = static_cast<int>(std::lround(p0));
    for (int d : {0, -1, 1, -2, 2, -3, 3})
        if (height_of(base + d) == metres) return base + d;
    return base;
}

namespace {

// A fix as both generations store it (longitude east negative, the raw
// pressure value, seconds since 2000) with its differences to the fix
// before; `fits` when they fit the one-byte form (seconds 0 to 255), which
// the first fix never does.
struct FixStep {
    int64_t lat, lon, alt, pressure, time;
    int64_t d[5];
    bool fits;
};

class FixSteps {
public:
    FixStep next(const SimFix& f) {
        FixStep s{f.latMm, -int64_t(f.lonMm), f.gpsAlt, flymaster_sim_pressure(f.pressureAlt),
                  f.unixTime - kUnixOf2000, {}, false};
        const int64_t v[5] = {s.lat, s.lon, s.alt, s.pressure, s.time};
        for (int i = 0; i < 5; ++i) s.d[i] = v[i] - previous_[i], previous_[i] = v[i];
        s.fits = seen_ && std::all_of(s.d, s.d + 4, [](int64_t x) { return x >= -128 && x <= 127; }) &&
                 s.d[4] >= 0 && s.d[4] <= 255;
        seen_ = true;
        return s;
    }

private:
    int64_t previous_[5] = {};
    bool seen_ = false;
};

}  // namespace

std::vector<std::string> flymaster_sim_blocks(const std::vector<SimFix>& fixes, const std::string& serial,
                                              const std::string& model, const std::string& version) {
    std::vector<std::string> out;
    std::string info;
    const int major = std::atoi(version.c_str());
    const size_t dot = version.find('.');
    const int minor = dot == std::string::npos ? 0 : std::atoi(version.c_str() + dot + 1);
    if (model == "F1") {
        put16(info, major * 100 + minor);  // the document's 16-bit firmware number
    } else {
        info.push_back(static_cast<char>(major)), info.push_back(static_cast<char>(minor));  // B1 Nav: two bytes
    }
    put16(info, 1);  // hardware
    put32(info, std::atoll(serial.c_str()));
    info += padded("42", 8) + padded("SAM PILOT", 15) + padded("SIM", 15) + padded("WING", 15);
    // The F1 document's 61 bytes; later firmware (B1 Nav 1.21j/k) adds two.
    info.resize(model == "F1" ? 61 : 63, '\0');
    out.push_back(block(0xA0, info));
    std::string deltas;
    const auto flush = [&] {
        if (!deltas.empty()) out.push_back(block(0xA2, deltas));
        deltas.clear();
    };
    FixSteps steps;
    for (const SimFix& f : fixes) {
        const FixStep s = steps.next(f);
        if (!s.fits) {
            flush();
            std::string key;
            key.push_back(static_cast<char>(f.valid ? 0x80 : 0));
            put32(key, s.lat), put32(key, s.lon);
            put16(key, static_cast<int>(s.alt)), put16(key, static_cast<int>(s.pressure));
            put32(key, s.time);
            out.push_back(block(0xA1, key));
        } else {
            deltas.push_back(static_cast<char>(f.valid ? 0x80 : 0));
            for (int i = 0; i < 5; ++i) deltas.push_back(static_cast<char>(s.d[i] & 0xFF));
            if (deltas.size() == 180) flush();  // 30 groups: blocks of at most 200 bytes
        }
    }
    flush();
    out.push_back(std::string(2, static_cast<char>(0xA3)));
    return out;
}

std::string flymaster_sim_dump(const std::vector<SimFix>& fixes, const std::vector<FlymasterSimWaypoint>& task,
                               bool flagged) {
    std::vector<std::string> records;
    records.push_back(std::string(1, 24) + std::string(23, '\0'));  // the flight header, passed over
    if (flagged) {  // later firmware: the pilot record, and a heart-rate record
        records.push_back(std::string(1, '\x3F') + padded("SAM PILOT", 30));
        records.push_back(std::string("\x24\x48\x00\x00", 4));
    }
    for (const FlymasterSimWaypoint& w : task) {
        std::string r(1, 30);
        r += std::string(3, '\0');
        put16(r, w.alt);
        put24s(r, std::lround(w.lat * 60000));
        put24s(r, std::lround(w.lon * 60000));
        std::string name = w.name.substr(0, 16);
        name.resize(16, '\0');
        r += name;
        records.push_back(r);
    }
    FixSteps steps;
    for (const SimFix& f : fixes) {
        const FixStep s = steps.next(f);
        std::string r;
        // Later firmware flags its position records with 0x40, every other
        // one in the form two bytes longer (0x53/0x55 key, 0x48/0x4A delta).
        const bool longer = flagged && records.size() % 2 == 0;
        const char flag = flagged ? 0x40 : 0;
        if (s.fits) {
            r.push_back(static_cast<char>(flag | (longer ? 10 : 8)));
            for (int i = 0; i < 5; ++i) r.push_back(static_cast<char>(s.d[i] & 0xFF));
            r += std::string(longer ? 4 : 2, '\0');
        } else {
            r.push_back(static_cast<char>(flag | (longer ? 21 : 19)));
            r.push_back(static_cast<char>(f.valid ? 1 : 0));
            put24s(r, s.lat), put24s(r, s.lon);
            put16(r, static_cast<int>(s.alt)), put16(r, static_cast<int>(s.pressure));
            put32(r, s.time);
            r += std::string(longer ? 3 : 1, '\0');
        }
        records.push_back(r);
    }
    std::string out;
    std::string page;
    const auto new_page = [&] {
        page.assign(12, '\0');
        page[0] = static_cast<char>(out.size() / kPage);
    };
    new_page();
    for (size_t i = 0; i < records.size(); ++i) {
        const std::string& r = records[i];
        if (page.size() + r.size() > kPage) {
            page.resize(kPage, '\0');
            out += page;
            new_page();
        }
        page += r;
    }
    page.resize(kPage, '\0');
    out += page;
    uint8_t fold[8] = {};
    for (size_t i = 0; i < out.size(); ++i) fold[i % 8] ^= static_cast<uint8_t>(out[i]);
    out.append(reinterpret_cast<const char*>(fold), 8);
    return out;
}

FlymasterSimConfig FlymasterSim::config() const {
    std::lock_guard g(mutex_);
    return config_;
}

std::vector<FlymasterSimWaypoint> FlymasterSim::waypoints() const {
    std::lock_guard g(mutex_);
    return config_.waypoints;
}

std::vector<std::string> FlymasterSim::settings() const {
    std::lock_guard g(mutex_);
    return settings_;
}

std::string FlymasterSim::handshake() const {
    std::lock_guard g(mutex_);
    return handshake_;
}

void FlymasterSim::send_block(Harness& h, bool resend) {
    std::string out;
    {
        std::lock_guard g(mutex_);
        if (!streaming_ || next_ >= blocks_.size()) return;
        if (config_.silentAfterBlocks >= 0 && next_ >= static_cast<size_t>(config_.silentAfterBlocks)) return;
        out = blocks_[next_];
        const bool always = config_.badBlockAlways == static_cast<int>(next_);
        const bool once = config_.badBlockOnce == static_cast<int>(next_) && !spoiled_[next_];
        if ((always || once) && out.size() > 2) {
            out.back() = static_cast<char>(out.back() ^ 0x5A);
            spoiled_[next_] = true;
        }
        if (next_ + 1 == blocks_.size()) streaming_ = false;  // A3 A3: back in command mode
        (void)resend;
    }
    h.send(out);
}

void FlymasterSim::start_download(Harness& h, std::string_view stamp, bool dump) {
    std::vector<SimFix> fixes;
    std::vector<FlymasterSimWaypoint> task;
    std::string serial, model, version;
    bool badCheck, flagged;
    int silentAfter, badOnce, badAlways;
    {
        std::lock_guard g(mutex_);
        for (const auto& f : config_.flights)
            if (!f.empty() && stamp_of(f.front().unixTime) == stamp) fixes = f;
        task = config_.task;
        serial = config_.serial;
        model = config_.model;
        version = config_.version;
        badCheck = config_.badDumpCheck;
        flagged = config_.flaggedRecords;
        silentAfter = config_.silentAfterBlocks;
        badOnce = dumpSpoiled_ ? -1 : config_.badBlockOnce;
        badAlways = config_.badBlockAlways;
        if (dump && badOnce >= 0) dumpSpoiled_ = true;
        if (fixes.empty()) return;  // no such flight: nothing comes
        if (!dump) {
            blocks_ = flymaster_sim_blocks(fixes, serial, model, version);
            spoiled_.assign(blocks_.size(), false);
            next_ = 0;
            streaming_ = true;
        }
    }
    if (!dump) {
        send_block(h, false);
        return;
    }
    std::string data = flymaster_sim_dump(fixes, task, flagged);
    if (badCheck) data.back() = static_cast<char>(data.back() ^ 1);
    for (size_t i = 0, page = 0; i < data.size(); i += kPage, ++page) {
        if (silentAfter >= 0 && page >= static_cast<size_t>(silentAfter)) return;
        std::string piece = data.substr(i, kPage);
        if (static_cast<int>(page) == badOnce || static_cast<int>(page) == badAlways)
            piece[piece.size() / 2] = static_cast<char>(piece[piece.size() / 2] ^ 0x5A);
        h.send(piece);
    }
}

void FlymasterSim::handle(Harness& h, std::string_view request) {
    if (request.size() == 1 && static_cast<uint8_t>(request[0]) >= 0xB1 && static_cast<uint8_t>(request[0]) <= 0xB3) {
        const uint8_t b = static_cast<uint8_t>(request[0]);
        {
            std::lock_guard g(mutex_);
            handshake_.push_back(request[0]);
            if (b == 0xB1 && streaming_) ++next_;
            if (b == 0xB3) streaming_ = false;
        }
        send_block(h, b == 0xB2);
        return;
    }
    while (!request.empty() && (request.back() == '\n' || request.back() == '\r')) request.remove_suffix(1);
    bool ok = false;
    const std::string body = checked(request, ok);
    const FlymasterSimConfig c = config();
    // Identification: the F1 as its document prints it; the later layout
    // (a B1 Nav also under PBRSNP) with an empty third field.
    const std::string later = "," + c.model + ",," + c.serial + "," + c.version + ", 872.20,";
    if (body == "PFMSNP,") {
        if (c.model == "F1") h.send_nmea("PFMSNP,Flymaster F1,HW:1,FW:" + c.version + "," + c.serial);
        else h.send_nmea("PFMSNP" + later);
        return;
    }
    // A list answer's sentences, cut listCutAt bytes into the answer; the
    // instrument then falls silent for good.
    int64_t listSent = 0;
    const auto list_sentence = [&](std::string_view b) {
        std::string text = Harness::nmea_sentence(b);
        if (c.listCutAt < 0 || listSent + static_cast<int64_t>(text.size()) <= c.listCutAt) {
            listSent += static_cast<int64_t>(text.size());
            h.send_nmea(b);
            return;
        }
        text.resize(static_cast<size_t>(std::max<int64_t>(0, c.listCutAt - listSent)));
        listSent = c.listCutAt;
        h.send(text);
        (void)h.fall_silent_at(h.bytes_sent());
    };
    if (body.rfind("PFMDNL,", 0) == 0) {  // the instrument does not check these checksums
        const auto f = Harness::split_fields(body);
        if (f.size() >= 2 && f[1] == "LST") {
            for (size_t i = 0; i < c.flights.size(); ++i) {
                if (c.flights[i].empty()) continue;
                const int64_t start = c.flights[i].front().unixTime;
                const int64_t dur = c.flights[i].back().unixTime - start;
                const std::string st = stamp_of(start);
                char buf[160];
                std::snprintf(buf, sizeof buf, "PFMLST,%03zu,%03zu,%s.%s.%s,%s:%s:%s,%02d:%02d:%02d", c.flights.size(),
                              i, st.substr(4, 2).c_str(), st.substr(2, 2).c_str(), st.substr(0, 2).c_str(),
                              st.substr(6, 2).c_str(), st.substr(8, 2).c_str(), st.substr(10, 2).c_str(),
                              int(dur / 3600 % 100), int(dur / 60 % 60), int(dur % 60));
                list_sentence(buf);
            }
        } else if (f.size() >= 3 && f[1].size() == 12) {
            start_download(h, f[1], f[2] == "2" && c.newGeneration);
        }
        return;
    }
    if (!ok) return;  // the instrument ignores what it cannot read
    if (body == "PBRSNP,") {
        if (c.model == "B1NAV") h.send_nmea("PBRSNP" + later);
    } else if (body == "PFMWPL,") {
        for (const FlymasterSimWaypoint& w : c.waypoints) {
            // Two layouts seen: " 45.92732" (GpsSD) and "047.0737" (B1 Nav).
            const char* format = c.model == "B1NAV" ? "PFMWPL,%08.4f,%c,%08.4f,%c,%d,%-16s,%d"
                                                    : "PFMWPL,%9.5f,%c,%9.5f,%c,%d,%-16s,%d";
            char buf[128];
            std::snprintf(buf, sizeof buf, format, std::fabs(w.lat), w.lat < 0 ? 'S' : 'N', std::fabs(w.lon),
                          w.lon < 0 ? 'W' : 'E', w.alt, w.name.substr(0, 16).c_str(), w.airfield ? 1 : 0);
            list_sentence(buf);
        }
        list_sentence("PFMWPL,");
    } else if (body.rfind("PFMWPR,", 0) == 0) {
        const auto f = Harness::split_fields(body);
        if (f.size() < 8) return;
        FlymasterSimWaypoint w;
        w.lat = ddmm(f[1]) * (f[2] == "S" ? -1 : 1);
        w.lon = ddmm(f[3]) * (f[4] == "W" ? -1 : 1);
        w.name = f[6];
        w.alt = std::atoi(f[7].c_str());
        w.airfield = f.size() > 8 && f[8] == "1";
        {
            std::lock_guard g(mutex_);
            config_.waypoints.push_back(w);
        }
        if (c.echoUploads) {
            h.send_nmea(body);
        } else if (c.version == "1.14") {
            h.send_nmea("PFMWPR," + f[6]);
        } else {
            std::string n = f[6];
            for (char& ch : n) {
                ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
                if (!std::isalnum(static_cast<unsigned char>(ch))) ch = ' ';
            }
            h.send_nmea("PFMWPR,ACK," + n);
        }
    } else if (body.rfind("PFMPLT,", 0) == 0 || body.rfind("PFMALT,", 0) == 0 || body.rfind("PFMIDS,", 0) == 0 ||
               body == "PFMOFF") {
        std::lock_guard g(mutex_);
        settings_.push_back(body);
    }
}

void install_flymaster_sim(Harness& h, std::shared_ptr<FlymasterSim> sim) {
    // Handshake bytes of the block stream stand alone; everything else is a
    // line up to LF (the new-generation requests end without CR).
    h.set_framer([](std::string_view pending) -> size_t {
        const uint8_t b = static_cast<uint8_t>(pending[0]);
        if (b >= 0xB1 && b <= 0xB3) return 1;
        const size_t lf = pending.find('\n');
        return lf == std::string_view::npos ? 0 : lf + 1;
    });
    h.on("", [sim](Harness& hh, std::string_view request) { sim->handle(hh, request); });
}

int flymaster_sim_setup(Harness& h, const std::vector<std::string>& args, std::string& error) {
    FlymasterSimConfig c;
    Faults faults;
    bool modelGiven = false, versionGiven = false;
    const auto option = [&](const std::string& key, const std::string& value) {
        if (key == "--old") c.newGeneration = false;
        else if (key == "--model") c.model = value, modelGiven = true;
        else if (key == "--flagged-records") c.flaggedRecords = true;
        else if (key == "--serial") c.serial = value;
        else if (key == "--version") c.version = value, versionGiven = true;
        else if (key == "--echo-uploads") c.echoUploads = true;
        else if (key == "--bad-block") c.badBlockOnce = std::atoi(value.c_str());
        else if (key == "--bad-block-always") c.badBlockAlways = std::atoi(value.c_str());
        else if (key == "--silent-after") c.silentAfterBlocks = std::atoi(value.c_str());
        else if (key == "--list-cut-at") c.listCutAt = std::atoll(value.c_str());
        else if (key == "--bad-dump") c.badDumpCheck = true;
        else return take_fault_option(key, value, kLineFaultOptions, faults);
        return true;
    };
    if (!walk_sim_args(args, error, keep_flight_fixes(c.flights, error), option)) return -1;
    // The known variants by their short names; other names play a new-generation model.
    if (!c.newGeneration && !modelGiven) c.model = "f1";
    if (c.model == "f1" || c.model == "F1") {
        c.model = "F1", c.newGeneration = false;
        if (!versionGiven) c.version = "1.16";
    } else if (c.model == "b1nav" || c.model == "B1NAV") {
        c.model = "B1NAV", c.newGeneration = false;
        if (!versionGiven) c.version = "1.21k";
    } else if (c.model == "gpssd") {
        c.model = "GpsSD";
    }
    if (c.flights.empty()) c.flights.push_back(sim_generated_fixes(2024, 6, 15, 11, 30, 0, 1800));
    c.waypoints = {{45.92732, 6.35088, 1993, "LACHAT THONES", false},
                   {46.36745, 6.48012, 420, "AIRFIELD", true}};
    c.task = {{45.9, 6.4, 1800, "TP01 FORCLAZ", false}, {46.0, 6.5, 900, "GOAL", false}};
    h.set_faults(faults);
    install_flymaster_sim(h, std::make_shared<FlymasterSim>(std::move(c)));
    return 0;
}

}  // namespace kestrum::sim
