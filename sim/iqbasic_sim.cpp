// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/iqbasic_sim.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "sim/flytec_sim.h"
#include "sim/igc_fixes.h"

namespace kestrum::sim {

namespace {

std::string hex_le(uint64_t v, int bytes) {
    std::string out;
    char buf[4];
    for (int i = 0; i < bytes; ++i) {
        std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned>((v >> (8 * i)) & 0xFF));
        out += buf;
    }
    return out;
}

std::string trimmed_right(std::string t) {
    while (!t.empty() && t.back() == ' ') t.pop_back();
    return t;
}

std::string pad16(std::string t) {
    t.resize(std::max<size_t>(t.size(), 16), ' ');
    return t;
}

}  // namespace

std::vector<std::string> iqbasic_sim_igc_header(const IqBasicSimConfig& c) {
    // The document's example begins "AFLY000A 00010": read here as the
    // serial number in hexadecimal and in decimal (10 both ways; a guess
    // the example cannot settle). Names are padded to 16, glider type and
    // ID behind a blank, as printed. Only the IQ Basic's type line is
    // documented; the 6015's is written alike (unverified).
    char a[32], fw[48];
    std::snprintf(a, sizeof a, "AFLY%04X %05u", c.serial & 0xFFFF, c.serial % 100000);
    std::snprintf(fw, sizeof fw, "HFRFWFIRMWAREVERSION: %u.%u.%02u Ger", c.version / 1000, c.version / 100 % 10,
                  c.version % 100);
    return {a,
            "HFDTE",
            "HFFXA010",
            "HFPLTPILOT:" + pad16(c.pilot),
            "HFGTYGLIDERTYPE: " + pad16(c.gliderType),
            "HFGIDGLIDERID: " + pad16(c.gliderId),
            "HFDTM100GPSDATUM:WGS84",
            fw,
            "HFRHWHARDWAREVERSION:1.00",
            c.deviceType == 0 ? "HFFTYFRTYPE:Flytec,6015" : "HFFTYFRTYPE:Brauniger,IQ-Basic GPS",
            "HFGPS:FASTRAX,IT321,20",
            "HFPRSPRESSALTSENSOR:INTERSEMA,MS5401BM,12000",
            "HFTZNUTCOFFSET: 1",
            "HFATS1013.3"};
}

std::string iqbasic_sim_flight(const IqBasicSimConfig& c, size_t index) {
    if (index >= c.flights.size()) return {};
    return c.fileHeader ? c.flights[index] : igc_with_header(c.flights[index], iqbasic_sim_igc_header(c));
}

IqBasicSimConfig IqBasicSim::config() const {
    std::lock_guard g(mutex_);
    return config_;
}

std::vector<std::string> IqBasicSim::waypoints() const {
    std::lock_guard g(mutex_);
    return config_.waypoints;
}

bool IqBasicSim::falls_silent(Harness& h) {
    std::unique_lock g(mutex_);
    const int64_t at = config_.silentAt;
    g.unlock();
    return h.fall_silent_at(at);
}

void IqBasicSim::send_list(Harness& h, std::string text) {
    const int64_t at = config().silentAt;
    if (at >= 0 && h.bytes_sent() + static_cast<int64_t>(text.size()) >= at)
        text.resize(static_cast<size_t>(std::max<int64_t>(0, at - h.bytes_sent())));
    h.send(text);
    (void)falls_silent(h);
}

void IqBasicSim::handle(Harness& h, std::string_view request) {
    while (!request.empty() && (request.back() == '\n' || request.back() == '\r')) request.remove_suffix(1);
    if (falls_silent(h)) return;
    const IqBasicSimConfig c = config();
    bool waypointLine;
    {
        std::lock_guard g(mutex_);
        waypointLine = expectWaypoint_;
        expectWaypoint_ = false;
    }
    if (waypointLine) {
        // name(16);N  dd'mm.mmm;E ddd'mm.mmm;alt(6);radius(6)
        const std::string line(request);
        if (line.size() < 56 || line[16] != ';' || (line[17] != 'N' && line[17] != 'S') ||
            (line[30] != 'E' && line[30] != 'W')) {
            h.send(" Syntax Error\r\n");
            return;
        }
        const std::string name = trimmed_right(line.substr(0, 16));
        std::lock_guard g(mutex_);
        for (const std::string& w : config_.waypoints)
            if (trimmed_right(w.substr(0, 16)) == name) {
                h.send(" already exist\r\n");
                return;
            }
        if (config_.waypoints.size() >= config_.waypointCapacity) {
            h.send(" full list\r\n");
            return;
        }
        config_.waypoints.push_back(line);
        h.send(" Done\r\n");
        return;
    }
    if (request == "ACT_BD_00") {  // the model name, which other programs detect the unit by
        h.send(c.deviceType == 0 ? "Flytec 6015\r\n" : "IQ-Basic GPS\r\n");
    } else if (request == "RPA_00") {
        h.send("RPA_00_" + hex_le(c.serial, 4) + "\r\n");
    } else if (request == "RPA_01") {
        h.send("RPA_01_" + hex_le(c.deviceType, 1) + "\r\n");
    } else if (request == "RPA_02") {
        h.send("RPA_02_" + hex_le(c.version, 2) + "\r\n");
    } else if (request == "ACT_20_  " || request == "ACT_20_00") {
        std::string out;
        for (size_t i = 0; i < c.flights.size(); ++i) {
            const auto fixes = igc_sim_fixes(c.flights[i]);
            if (fixes.empty()) continue;
            const int64_t start = fixes.front().unixTime, dur = fixes.back().unixTime - start;
            int y, m, d;
            civil_from_days(start / 86400, y, m, d);
            const int64_t sod = start % 86400;
            char buf[256];
            if (c.makerBookLayout)
                std::snprintf(buf, sizeof buf,
                              "%6zu; %02d.%02d.%02d; %02d:%02d:%02d;%9d; %02d:%02d:%02d;%11d;%11d;%10d;%7.2f;%11.2f;"
                              "%8.2f;not-set   ;not set   ;not set   \r\n",
                              i, y % 100, m, d, int(sod / 3600), int(sod / 60 % 60), int(sod % 60), 1,
                              int(dur / 3600), int(dur / 60 % 60), int(dur % 60), 0, 2000, 500, 3.5, -2.9, 1.38);
            else
                std::snprintf(buf, sizeof buf, "%6zu; %02d.%02d.%02d; %02d:%02d:%02d; %02d:%02d:%02d\r\n", i, d, m,
                              y % 100, int(sod / 3600), int(sod / 60 % 60), int(sod % 60), int(dur / 3600),
                              int(dur / 60 % 60), int(dur % 60));
            out += buf;
        }
        out += " Done\r\n";
        send_list(h, out);
    } else if (request.rfind("ACT_21_", 0) == 0 && request.size() == 9) {
        const size_t n = std::strtoul(std::string(request.substr(7)).c_str(), nullptr, 16);
        if (n >= c.flights.size()) return;
        // Whole lines, in writes of about 2 KB, up to where the silence knob falls.
        const std::string igc = iqbasic_sim_flight(c, n);
        std::string chunk;
        size_t from = 0;
        while (from < igc.size()) {
            size_t lf = igc.find('\n', from);
            if (lf == std::string::npos) lf = igc.size() - 1;
            std::string line = igc.substr(from, lf + 1 - from);
            from = lf + 1;
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
            if (line.empty()) continue;
            chunk += line + "\r\n";
            const bool due = c.silentAt >= 0 && h.bytes_sent() + static_cast<int64_t>(chunk.size()) >= c.silentAt;
            if (chunk.size() < 2048 && !due) continue;
            if (due) chunk.resize(static_cast<size_t>(std::max<int64_t>(0, c.silentAt - h.bytes_sent())));
            h.send(chunk);
            chunk.clear();
            if (falls_silent(h)) return;
        }
        if (!chunk.empty()) h.send(chunk);
    } else if (request == "ACT_31_00") {
        if (c.waypoints.empty()) {
            h.send("No Data\r\n");
            return;
        }
        std::string out;
        for (const std::string& w : c.waypoints) out += w + "\r\n";
        out += " Done\r\n";
        send_list(h, out);
    } else if (request == "ACT_32_00") {
        std::lock_guard g(mutex_);
        expectWaypoint_ = true;
    }
}

void install_iqbasic_sim(Harness& h, std::shared_ptr<IqBasicSim> sim) {
    h.set_framing(Framing::Lines);
    h.on("", [sim](Harness& hh, std::string_view request) { sim->handle(hh, request); });
}

int iqbasic_sim_setup(Harness& h, const std::vector<std::string>& args, std::string& error) {
    IqBasicSimConfig c;
    Faults faults;
    const auto option = [&](const std::string& key, const std::string& value) {
        if (key == "--6015") c.deviceType = 0;
        else if (key == "--serial") c.serial = static_cast<uint32_t>(std::atol(value.c_str()));
        else if (key == "--version") c.version = static_cast<uint32_t>(std::atol(value.c_str()));
        else if (key == "--part-layout") c.makerBookLayout = false;
        else if (key == "--pilot") c.pilot = value;
        else if (key == "--glider") c.gliderType = value;
        else if (key == "--glider-id") c.gliderId = value;
        else if (key == "--file-header") c.fileHeader = true;
        else if (key == "--silent-at") c.silentAt = std::atoll(value.c_str());
        else return take_fault_option(key, value, kLineFaultOptions, faults);
        return true;
    };
    if (!walk_sim_args(args, error, keep_flight_texts(c.flights, error), option)) return -1;
    if (c.flights.empty()) c.flights.push_back(flytec_generated_flight(2024, 6, 15, 11, 30, 0, 1800));
    c.waypoints = {"WP Name 1       ;N  47'00.847;E 008'18.466;  2000;    20",
                   "WP Name 2       ;S  23'15.543;W 110'58.489;   100;   400"};
    h.set_faults(faults);
    install_iqbasic_sim(h, std::make_shared<IqBasicSim>(std::move(c)));
    return 0;
}

}  // namespace kestrum::sim
