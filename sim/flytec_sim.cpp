// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/flytec_sim.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "sim/igc_fixes.h"

namespace kestrum::sim {

namespace {

constexpr char kXon = 0x11;
constexpr char kXoff = 0x13;

// What the track list says about one IGC text: its date, first fix and
// length. Unix seconds; 0 when the file has no date or no fix.
struct FlightFacts {
    int64_t start = 0;
    int64_t duration = 0;
};

FlightFacts facts_of(const std::string& igc) {
    FlightFacts f;
    std::istringstream in(igc);
    std::string line;
    int64_t first = -1, last = -1;
    IgcDay day;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (day.take_header(line)) continue;
        if (line.size() >= 7 && line[0] == 'B' && day.dated()) {
            const int64_t abs = day.unix_time(std::atoi(line.substr(1, 2).c_str()) * 3600 +
                                              std::atoi(line.substr(3, 2).c_str()) * 60 +
                                              std::atoi(line.substr(5, 2).c_str()));
            if (first < 0) first = abs;
            last = abs;
        }
    }
    if (first >= 0) {
        f.start = first;
        f.duration = last - first;
    }
    return f;
}

std::string pad17(std::string t) {
    t.resize(17, ' ');
    return t;
}

// A request line without the XON/XOFF bytes around it and without CR LF.
std::string_view strip(std::string_view r) {
    while (!r.empty() && (r.front() == kXon || r.front() == kXoff)) r.remove_prefix(1);
    while (!r.empty() && (r.back() == '\n' || r.back() == '\r')) r.remove_suffix(1);
    return r;
}

// The body of a sentence whose checksum is right, else empty.
std::string_view checked_body(std::string_view s) {
    if (s.size() < 4 || s.front() != '$') return {};
    const size_t star = s.rfind('*');
    if (star == std::string_view::npos || star + 3 != s.size()) return {};
    const std::string_view body = s.substr(1, star - 1);
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", Harness::nmea_checksum(body));
    if (s.substr(star + 1) != std::string_view(hex, 2)) return {};
    return body;
}

}  // namespace

FlytecSimConfig FlytecSim::config() const {
    std::lock_guard g(mutex_);
    return config_;
}

void FlytecSim::set_ack_status(char status) {
    std::lock_guard g(mutex_);
    config_.ackStatus = status;
}

std::vector<std::string> FlytecSim::waypoints() const {
    std::lock_guard g(mutex_);
    return config_.waypoints;
}

std::vector<std::vector<std::string>> FlytecSim::airspaces() const {
    std::lock_guard g(mutex_);
    return config_.airspaces;
}

std::vector<std::string> flytec_sim_igc_header(const FlytecSimConfig& c) {
    // The document's example comes from a 5030 (its product answer says
    // "5030") and names the type "FLYTEC,5030 / Compeo": the 5030 and the
    // Compeo share a firmware, so do, by the same document, the 5020 and the
    // Competino. Other models write their product name there (unverified).
    const auto is = [&](std::initializer_list<const char*> names) {
        for (const char* n : names)
            if (c.model == n) return true;
        return false;
    };
    const std::string type = is({"5030", "COMPEO", "COMPEO+"})           ? "5030 / Compeo"
                             : is({"5020", "COMPETINO", "COMPETINO+"}) ? "5020 / Competino"
                                                                       : c.model;
    std::string pilot = c.pilot;
    while (!pilot.empty() && pilot.back() == ' ') pilot.pop_back();
    return {"AFLY" + c.serial + "NO:01",
            "HFDTE",
            "HFFXA100",
            "HFPLTPILOT:" + pilot,
            "HFGTYGLIDERTYPE:" + c.gliderType,
            "HFGIDGLIDERID:" + c.gliderId,
            "HFDTM100GPSDATUM:WGS84",
            "HFGPSGPS:FURUNO_GN-79L",
            "HFRFWFIRMWAREVERSION:" + c.version,
            "HFRHWHARDWAREVERSION:1.00",
            "HFFTYFRTYPE:FLYTEC," + type};
}

std::string flytec_sim_flight(const FlytecSimConfig& c, size_t index) {
    if (index >= c.flights.size()) return {};
    return c.fileHeader ? c.flights[index] : igc_with_header(c.flights[index], flytec_sim_igc_header(c));
}

void FlytecSim::send_flight(Harness& h, size_t index) {
    std::string igc;
    {
        std::lock_guard g(mutex_);
        if (index >= config_.flights.size()) return;
        igc = flytec_sim_flight(config_, index);
    }
    int64_t silentAt;
    {
        std::lock_guard g(mutex_);
        silentAt = config_.silentAt;
    }
    // Whole lines with CR LF, in writes of about 2 KB (a write per line
    // would pace the line rate badly), cut at the very byte where the
    // silence knob falls, inside a line if that is where it falls.
    std::istringstream in(igc);
    std::string line, chunk;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        chunk += line + "\r\n";
        const bool silenceDue = silentAt >= 0 && h.bytes_sent() + static_cast<int64_t>(chunk.size()) >= silentAt;
        if (chunk.size() < 2048 && !silenceDue) continue;
        if (falls_silent(h)) return;
        if (silenceDue) chunk.resize(static_cast<size_t>(std::max<int64_t>(0, silentAt - h.bytes_sent())));
        h.send(chunk);
        chunk.clear();
    }
    if (!chunk.empty() && !falls_silent(h)) h.send(chunk);
}

void FlytecSim::take_waypoint(std::string_view body) {
    // PBRWPR,lat,N,lon,E,,name(17),alt  (native notation)
    const auto f = Harness::split_fields(body);
    if (f.size() < 8) return;
    std::string name = pad17(f[6].substr(0, 17));
    // The compatible 6-character name: three letters and the altitude in decametres.
    std::string id;
    for (char c : name)
        if (id.size() < 3 && c != ' ') id.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    id.resize(3, 'X');
    char alt[8];
    std::snprintf(alt, sizeof alt, "%03d", std::atoi(f[7].c_str()) / 10 % 1000);
    const std::string stored = "PBRWPS," + f[1] + "," + f[2] + "," + f[3] + "," + f[4] + "," + id + alt + "," + name +
                               "," + f[7];
    std::lock_guard g(mutex_);
    for (std::string& w : config_.waypoints) {
        const auto wf = Harness::split_fields(w);
        if (wf.size() > 6 && wf[6] == name) {  // the instrument keys waypoints by name
            w = stored;
            return;
        }
    }
    config_.waypoints.push_back(stored);
}

void FlytecSim::take_airspace_sentence(Harness& h, std::string_view body) {
    // PBRCTRW,count,index,...
    // Every valid command is framed by XOFF ... XON (the maker's interface
    // definition), each sentence of an airspace too; the last one's frame
    // holds the $PBRANS answer.
    const auto f = Harness::split_fields(body);
    if (f.size() < 4) return;
    h.send(std::string(1, kXoff));
    const int count = std::atoi(f[1].c_str()), index = std::atoi(f[2].c_str());
    char status;
    std::vector<std::string> block;
    {
        std::lock_guard g(mutex_);
        if (index == 0) block_.clear();
        if (index != static_cast<int>(block_.size())) {
            block_.clear();
            status = '2';  // plausibility: a sentence is missing
        } else {
            std::string stored = "PBRCTR" + std::string(body.substr(7));
            block_.push_back(stored);
            if (index + 1 < count) {
                h.send(std::string(1, kXon));
                return;
            }
            block.swap(block_);
            status = config_.ackStatus;
            if (status == '1') {
                const std::string name = Harness::split_fields(block[0])[3];
                bool replaced = false;
                for (auto& a : config_.airspaces)
                    if (Harness::split_fields(a[0])[3] == name) a = block, replaced = true;
                if (!replaced) config_.airspaces.push_back(block);
            }
        }
    }
    h.send(std::string(1, kXoff));
    h.send_nmea(std::string("PBRANS,") + status);
    h.send(std::string(1, kXon));
}

bool FlytecSim::falls_silent(Harness& h) {
    std::unique_lock g(mutex_);
    const int64_t at = config_.silentAt;
    g.unlock();
    return h.fall_silent_at(at);
}

void FlytecSim::send_sentence(Harness& h, std::string_view body) {
    if (falls_silent(h)) return;
    int64_t silentAt;
    {
        std::lock_guard g(mutex_);
        silentAt = config_.silentAt;
    }
    std::string text = Harness::nmea_sentence(body);
    if (silentAt < 0 || h.bytes_sent() + static_cast<int64_t>(text.size()) < silentAt) {
        h.send_nmea(body);  // whole, with the checksum faults
        return;
    }
    text.resize(static_cast<size_t>(std::max<int64_t>(0, silentAt - h.bytes_sent())));
    h.send(text);
    (void)falls_silent(h);
}

void FlytecSim::handle(Harness& h, std::string_view request) {
    const std::string_view body = checked_body(strip(request));
    if (body.empty()) return;  // the instrument ignores what it cannot read
    if (falls_silent(h)) return;
    const FlytecSimConfig c = config();
    if (body.rfind("PBRWPR,", 0) == 0) {
        h.send(std::string(1, kXoff));
        take_waypoint(body);
        h.send(std::string(1, kXon));
        return;
    }
    if (body.rfind("PBRCTRW,", 0) == 0) {
        take_airspace_sentence(h, body);
        return;
    }
    h.send(std::string(1, kXoff));
    if (body == "PBRSNP,") {
        h.send_nmea("PBRSNP," + c.model + "," + pad17(c.pilot) + "," + c.serial + "," + c.version);
    } else if (body == "PBRTL,") {
        for (size_t i = 0; i < c.flights.size(); ++i) {
            const FlightFacts ff = facts_of(c.flights[i]);
            int y, m, d;
            civil_from_days(ff.start / 86400, y, m, d);
            const int64_t sod = ff.start % 86400;
            char buf[96];
            std::snprintf(buf, sizeof buf, "PBRTL,%02zu,%02zu,%02d.%02d.%02d,%02d:%02d:%02d,%02d:%02d:%02d",
                          c.flights.size(), i, d, m, y % 100, int(sod / 3600), int(sod / 60 % 60), int(sod % 60),
                          int(ff.duration / 3600 % 24), int(ff.duration / 60 % 60), int(ff.duration % 60));
            send_sentence(h, buf);
        }
    } else if (body.rfind("PBRTR,", 0) == 0 && body.size() == 8) {
        send_flight(h, static_cast<size_t>((body[6] - '0') * 10 + (body[7] - '0')));
    } else if (body == "PBRIGC,") {
        send_flight(h, 0);  // the flight selected on the instrument's screen
    } else if (body == "PBRWPS,") {
        for (const std::string& w : c.waypoints) send_sentence(h, w);
    } else if (body == "PBRCTR,") {
        for (const auto& a : c.airspaces)
            for (const std::string& s : a) h.send_nmea(s);
        h.send_nmea("PBRANS,1");
    }
    h.send(std::string(1, kXon));
}

void install_flytec_sim(Harness& h, std::shared_ptr<FlytecSim> sim) {
    h.set_framing(Framing::Lines);
    h.on("", [sim](Harness& hh, std::string_view request) { sim->handle(hh, request); });
}

std::vector<std::string> flytec_sample_waypoints() {
    return {
        "PBRWPS,4743.564,N,01121.571,E,URT062,Urthaler Hof     ,0620",
        "PBRWPS,4754.426,N,01110.212,E,PAE058,Paehl            ,0580",
        "PBRWPS,4548.429,S,01147.065,W,BAS018,Bassano          ,0180",
    };
}

std::vector<std::vector<std::string>> flytec_sample_airspaces() {
    return {
        {"PBRCTR,008,000,Kreisbogen       ,3440", "PBRCTR,008,001,Remark Kreisbogen",
         "PBRCTR,008,002,P,4710.001,N,01104.700,E", "PBRCTR,008,003,P,4711.002,N,01055.600,E",
         "PBRCTR,008,004,X,4712.003,N,01100.500,E", "PBRCTR,008,005,T,4703.004,N,01110.400,E,+",
         "PBRCTR,008,006,Z,4714.005,N,01148.300,E,+", "PBRCTR,008,007,P,4710.002,N,01104.704,E"},
        {"PBRCTR,003,000,Kreis            ,3440", "PBRCTR,003,001,Remark Kreis     ",
         "PBRCTR,003,002,C,4710.001,N,01104.700,E,12345"},
    };
}

std::string flytec_generated_flight(int year, int month, int day, int hour, int minute, int second, int fixes,
                                    int intervalS, bool dateForm2) {
    std::string out = "AFLY01001\r\n";
    char buf[128];
    if (dateForm2) std::snprintf(buf, sizeof buf, "HFDTEDATE:%02d%02d%02d,01\r\n", day, month, year % 100);
    else std::snprintf(buf, sizeof buf, "HFDTE%02d%02d%02d\r\n", day, month, year % 100);
    out += buf;
    out += "HFPLTPILOT:SAM PILOT\r\nHFFTYFRTYPE:FLYTEC,6030\r\nI013638TAS\r\n";
    const int64_t start = days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    for (int i = 0; i < fixes; ++i) {
        const int64_t t = (start + int64_t(i) * intervalS) % 86400;
        const double a = i * 0.02;
        const double lat = 46.5 + 0.01 * std::sin(a) + i * 1e-5, lon = 8.0 + 0.015 * std::cos(a);
        const auto mm = [](double deg) { return static_cast<int>(std::lround(deg * 60000)); };
        const int la = mm(lat), lo = mm(lon);
        const int alt = 1500 + static_cast<int>(200 * std::sin(a / 3)) + i / 10;
        std::snprintf(buf, sizeof buf, "B%02d%02d%02d%02d%05dN%03d%05dEA%05d%05d%03d\r\n", int(t / 3600),
                      int(t / 60 % 60), int(t % 60), la / 60000, la % 60000, lo / 60000, lo % 60000, alt - 12, alt,
                      i % 1000);
        out += buf;
    }
    out += "LFLY generated by the simulator\r\nG0123456789ABCDEF0123456789ABCDEF\r\n";
    return out;
}

int flytec_sim_setup(Harness& h, const std::vector<std::string>& args, std::string& error) {
    FlytecSimConfig c;
    Faults faults;
    const auto option = [&](const std::string& key, const std::string& value) {
        if (key == "--model") c.model = value;
        else if (key == "--version") c.version = value;
        else if (key == "--pilot") c.pilot = value;
        else if (key == "--serial") c.serial = value;
        else if (key == "--glider") c.gliderType = value;
        else if (key == "--glider-id") c.gliderId = value;
        else if (key == "--file-header") c.fileHeader = true;
        else if (key == "--ack" && value.size() == 1) c.ackStatus = value[0];
        else if (key == "--silent-at") c.silentAt = std::atoll(value.c_str());
        else return take_fault_option(key, value, kLineFaultOptions | kBadChecksumsOption, faults);
        return true;
    };
    if (!walk_sim_args(args, error, keep_flight_texts(c.flights, error), option)) return -1;
    if (c.flights.empty()) c.flights.push_back(flytec_generated_flight(2024, 6, 15, 11, 30, 0, 1800));
    c.waypoints = flytec_sample_waypoints();
    c.airspaces = flytec_sample_airspaces();
    h.set_faults(faults);
    install_flytec_sim(h, std::make_shared<FlytecSim>(std::move(c)));
    return 0;
}

}  // namespace kestrum::sim
