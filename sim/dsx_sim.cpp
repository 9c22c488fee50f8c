// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/dsx_sim.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kestrum::sim {

namespace {

constexpr uint32_t kOpenBaud = 9600, kFastBaud = 38400;
constexpr size_t kChunk = 4096;  // bytes per write of a file

std::string b_record(const SimFix& f) {
    const int64_t day = f.unixTime % 86400;
    const int32_t la = std::abs(f.latMm), lo = std::abs(f.lonMm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "B%02d%02d%02d%02d%05d%c%03d%05d%cA%05d%05d\r\n", int(day / 3600),
                  int(day / 60 % 60), int(day % 60), la / 60000, la % 60000, f.latMm < 0 ? 'S' : 'N', lo / 60000,
                  lo % 60000, f.lonMm < 0 ? 'W' : 'E', f.pressureAlt, f.gpsAlt);
    return buf;
}

}  // namespace

std::string dsx_sim_igc(const std::vector<SimFix>& fixes, bool signedFile, bool aRecord) {
    std::string out;
    if (aRecord) out += "ADSX042 FLIGHT RECORDER\r\n";  // DSX: the IGC code of the maker
    if (!fixes.empty()) {
        int y, m, d;
        civil_from_days(fixes.front().unixTime / 86400, y, m, d);
        char buf[32];
        std::snprintf(buf, sizeof buf, "HFDTE%02d%02d%02d\r\n", d, m, y % 100);
        out += buf;
    }
    out += "HFPLTPILOT:SAM PILOT\r\nHFGTYGLIDERTYPE:ALPHA 6\r\nHFDTM100GPSDATUM:WGS-1984\r\n";
    for (const SimFix& f : fixes) out += b_record(f);
    if (signedFile) out += "G3F8A09C2D1E4B7A6\r\n";
    return out;
}

std::string dsx_sim_track_list(const std::vector<std::vector<SimFix>>& flights) {
    std::string out = "#\r\n";
    for (size_t i = 0; i < flights.size(); ++i) {
        int y = 2000, m = 1, d = 1, hh = 0, mm = 0;
        if (!flights[i].empty()) {
            const int64_t t = flights[i].front().unixTime;
            civil_from_days(t / 86400, y, m, d);
            hh = int(t % 86400 / 3600), mm = int(t % 3600 / 60);
        }
        char buf[80];
        std::snprintf(buf, sizeof buf, "%03zu recs n.%zu %02d/%02d/%02d %02d:%02d\r\n", i + 1, flights[i].size(), d,
                      m, y % 100, hh, mm);
        out += buf;
    }
    return out + "#";
}

DsxSimConfig DsxSim::config() const {
    std::lock_guard g(mutex_);
    return config_;
}

std::vector<std::string> DsxSim::writes() const {
    std::lock_guard g(mutex_);
    return writes_;
}

void DsxSim::handle(Harness& h, std::string_view request) {
    while (!request.empty() && (request.back() == '\r' || request.back() == '\n')) request.remove_suffix(1);
    while (!request.empty() && request.front() == '\n') request.remove_prefix(1);
    const DsxSimConfig c = config();
    const uint32_t line = h.line_baud();
    const auto setSpeed = [&](bool fast) {
        fast_ = fast;
        if (c.throttleFollowsSpeed) {
            Faults f = h.faults();
            f.throttleBaud = fast ? kFastBaud : kOpenBaud;
            h.set_faults(f);
        }
    };
    if (request == "V1" && line == kOpenBaud) {
        ++generation_;
        setSpeed(false);
        if (c.connectNoise) h.send(std::string("Conn\n\rX"));
        h.send(std::string("Conn\n\r\r\n#"));
        return;
    }
    if (line != (fast_ ? kFastBaud : kOpenBaud)) {
        ++noise_;  // sent at a speed the instrument does not listen at
        return;
    }
    if (request == "V4") {
        setSpeed(true);
        return;
    }
    if (!fast_) {
        ++noise_;
        return;
    }
    if (request == "FL") {
        std::string list = dsx_sim_track_list(c.flights);
        if (c.listCutAt >= 0 && static_cast<size_t>(c.listCutAt) < list.size()) {
            list.resize(static_cast<size_t>(c.listCutAt));
            h.send(list);
            (void)h.fall_silent_at(h.bytes_sent());
            return;
        }
        h.send(list);
        return;
    }
    if (request.size() == 4 && request[0] == 'F') {
        const int n = std::atoi(std::string(request.substr(1)).c_str());
        if (n < 1 || static_cast<size_t>(n) > c.flights.size()) {
            h.send("#ZZZZ\r\n");
            return;
        }
        std::vector<SimFix> fixes = c.flights[static_cast<size_t>(n - 1)];
        bool cut = false;
        if (c.silentAfterFixes >= 0 && static_cast<size_t>(c.silentAfterFixes) < fixes.size()) {
            fixes.resize(static_cast<size_t>(c.silentAfterFixes));
            cut = true;
        }
        std::string file = dsx_sim_igc(fixes, c.signedFiles && !cut, !c.noARecord);
        if (c.badFixAt >= 0) {
            size_t at = 0;
            for (int k = 0; k <= c.badFixAt && at != std::string::npos; ++k) at = file.find("\r\nB", at + 1);
            if (at != std::string::npos) file[at + 2 + 9] = 'X';  // a latitude digit
        }
        if (cut) file += "B1234";  // the line breaks off
        else file += "ZZZZ\r\n";
        auto text = std::make_shared<std::string>("#" + file);
        auto pos = std::make_shared<size_t>(0);
        const uint64_t gen = generation_;
        h.stream([this, text, pos, gen]() -> std::string {
            if (generation_ != gen || *pos >= text->size()) return {};
            const std::string part = text->substr(*pos, kChunk);
            *pos += part.size();
            return part;
        }, 1);
        return;
    }
    if (request.size() == 2 && request[0] == 'E' && request[1] >= '1' && request[1] <= '5') {
        h.send(c.fields[static_cast<size_t>(request[1] - '1')] + "\r");
        return;
    }
    if ((request.size() >= 2 && request[0] == 'H' && request[1] >= '1' && request[1] <= '5') ||
        request.rfind("C1", 0) == 0) {
        std::lock_guard g(mutex_);
        writes_.emplace_back(request);
        if (request[0] == 'H') config_.fields[static_cast<size_t>(request[1] - '1')] = std::string(request.substr(2));
        return;
    }
    if (request == "V0") {
        ++ends_;
        setSpeed(false);
    }
}

void install_dsx_sim(Harness& h, std::shared_ptr<DsxSim> sim) {
    // Commands end with CR (an LF some terminals add is dropped in handle()).
    h.set_framer([](std::string_view pending) -> size_t {
        const size_t cr = pending.find('\r');
        if (cr != std::string_view::npos) return cr + 1;
        return pending.size() > 200 ? pending.size() : 0;
    });
    h.on("", [sim](Harness& hh, std::string_view request) { sim->handle(hh, request); });
}

int dsx_sim_setup(Harness& h, const std::vector<std::string>& args, std::string& error) {
    DsxSimConfig c;
    Faults faults;
    const auto option = [&](const std::string& key, const std::string& value) {
        if (key == "--unsigned") c.signedFiles = false;
        else if (key == "--no-a-record") c.noARecord = true;
        else if (key == "--bad-fix") c.badFixAt = std::atoi(value.c_str());
        else if (key == "--silent-after") c.silentAfterFixes = std::atoi(value.c_str());
        else if (key == "--list-cut-at") c.listCutAt = std::atoll(value.c_str());
        else if (key == "--connect-noise") c.connectNoise = true;
        else if (key == "--throttle") c.throttleFollowsSpeed = true, faults.throttleBaud = kOpenBaud;
        else return take_fault_option(key, value, kSplitOption, faults);
        return true;
    };
    if (!walk_sim_args(args, error, keep_flight_fixes(c.flights, error), option)) return -1;
    if (c.flights.empty()) {
        c.flights.push_back(sim_generated_fixes(2024, 6, 14, 12, 0, 0, 900, 2));
        c.flights.push_back(sim_generated_fixes(2024, 6, 15, 11, 30, 0, 1800));
    }
    h.set_faults(faults);
    install_dsx_sim(h, std::make_shared<DsxSim>(std::move(c)));
    return 0;
}

}  // namespace kestrum::sim
