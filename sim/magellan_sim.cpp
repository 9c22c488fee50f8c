// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/magellan_sim.h"

#include <strings.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "sim/flytec_sim.h"
#include "sim/igc_fixes.h"

namespace kestrum::sim {

namespace {

std::string strip(std::string_view r) {
    while (!r.empty() && (r.back() == '\n' || r.back() == '\r')) r.remove_suffix(1);
    return std::string(r);
}

// "DDMM.mmm,N" / "DDDMM.mmm,E" from signed thousandths of a minute.
std::string position(int milliminutes, bool latitude) {
    const int a = std::abs(milliminutes);
    char buf[24];
    std::snprintf(buf, sizeof buf, latitude ? "%02d%02d.%03d,%c" : "%03d%02d.%03d,%c", a / 60000, a / 1000 % 60,
                  a % 1000, latitude ? (milliminutes < 0 ? 'S' : 'N') : (milliminutes < 0 ? 'W' : 'E'));
    return buf;
}

}  // namespace

std::vector<std::string> magellan_track_bodies(const std::string& igc, bool feet, int noFixEvery) {
    std::vector<std::string> out;
    const auto fixes = igc_fixes(igc);
    for (size_t i = 0; i < fixes.size(); ++i) {
        const IgcFix& f = fixes[i];
        int y, m, d;
        civil_from_days(f.unixTime / 86400, y, m, d);
        const int64_t sod = f.unixTime % 86400;
        const int alt = feet ? static_cast<int>(std::lround(f.gpsAlt / 0.3048)) : f.gpsAlt;
        const bool fix = noFixEvery <= 0 || (i + 1) % static_cast<size_t>(noFixEvery) != 0;
        char buf[128];
        std::snprintf(buf, sizeof buf, "PMGNTRK,%s,%s,%05d,%c,%02d%02d%02d.00,%c,,%02d%02d%02d",
                      position(f.latMilliminutes, true).c_str(), position(f.lonMilliminutes, false).c_str(), alt,
                      feet ? 'F' : 'M', int(sod / 3600), int(sod / 60 % 60), int(sod % 60), fix ? 'A' : 'V', d, m,
                      y % 100);
        out.push_back(buf);
    }
    return out;
}

std::vector<std::string> magellan_sample_waypoints() {
    return {
        "PMGNWPL,4743.564,N,01121.571,E,0000620,M,URTHAL,Urthaler Hof,a",
        "PMGNWPL,4754.426,N,01110.212,E,0000580,M,PAEHL,Paehl landing,a",
        "PMGNWPL,4548.429,S,01147.065,W,0000180,M,BASS-1,Bassano,a",
    };
}

MagellanSimConfig MagellanSim::config() const {
    std::lock_guard g(mutex_);
    return config_;
}

std::vector<std::string> MagellanSim::waypoints() const {
    std::lock_guard g(mutex_);
    return config_.waypoints;
}

bool MagellanSim::handshake() const {
    std::lock_guard g(mutex_);
    return handshake_;
}

bool MagellanSim::falls_silent(Harness& h) {
    std::unique_lock g(mutex_);
    const int64_t at = config_.silentAt;
    g.unlock();
    return h.fall_silent_at(at);
}

// Sends the sentences one after the other on the harness's stream thread;
// with the handshake on each waits for the client's acknowledge first.
void MagellanSim::transfer(Harness& h, std::vector<std::string> bodies) {
    bool noEnd;
    {
        std::lock_guard g(mutex_);
        stop_ = false;
        noEnd = config_.noEnd;
    }
    if (!noEnd) bodies.push_back("PMGNCMD,END");
    auto next = std::make_shared<size_t>(0);
    auto list = std::make_shared<std::vector<std::string>>(std::move(bodies));
    h.stream(
        [this, &h, next, list]() -> std::string {
            std::unique_lock l(mutex_);
            if (stop_ || *next >= list->size()) return {};
            if (handshake_ && *next > 0) {
                // The receiver waits for the acknowledge of the previous sentence.
                const uint64_t want = acks_ + 1;
                cv_.wait_for(l, std::chrono::milliseconds(config_.ackWaitMs), [&] { return acks_ >= want || stop_; });
                if (stop_) return {};
            }
            const std::string body = (*list)[(*next)++];
            l.unlock();
            if (falls_silent(h)) return {};
            return Harness::nmea_sentence(body);
        },
        0);
}

void MagellanSim::handle(Harness& h, std::string_view request) {
    const std::string line = strip(request);
    const MagellanSimConfig c = config();
    if (c.trace) std::fprintf(stderr, "magellan <- %s\n", line.c_str());
    if (falls_silent(h)) return;
    const std::string body = Harness::checked_nmea_body(line, false);
    if (body.empty()) return;  // the receiver ignores what it cannot read
    const auto f = Harness::split_fields(body);
    bool handshake;
    {
        std::lock_guard g(mutex_);
        if (f[0] == "PMGNCSM") {
            ++acks_;
            cv_.notify_all();
            return;
        }
        handshake = handshake_;
    }
    if (handshake) {
        char ack[16];
        std::snprintf(ack, sizeof ack, "PMGNCSM,%02X", Harness::nmea_checksum(body));
        h.send_nmea(ack);
    }
    if (f[0] == "PMGNWPL") {
        std::lock_guard g(mutex_);
        // The receiver keys waypoints by name.
        for (std::string& w : config_.waypoints) {
            const auto wf = Harness::split_fields(w);
            if (wf.size() > 7 && f.size() > 7 && wf[7] == f[7]) {
                w = body;
                return;
            }
        }
        config_.waypoints.push_back(body);
        return;
    }
    if (f[0] != "PMGNCMD" || f.size() < 2) return;
    const std::string& cmd = f[1];
    if (cmd == "VERSION") {
        char buf[128];
        std::snprintf(buf, sizeof buf, "PMGNVER,%d,%s,%s", c.model, c.version.c_str(), c.description.c_str());
        h.send_nmea(buf);
    } else if (cmd == "HANDON" || cmd == "HANDOFF") {
        std::lock_guard g(mutex_);
        handshake_ = cmd == "HANDON";
    } else if (cmd == "STOP") {
        std::lock_guard g(mutex_);
        stop_ = true;
        cv_.notify_all();
    } else if (cmd == "TRACK") {
        std::vector<std::string> bodies;
        for (const std::string& igc : c.flights) {
            auto more = magellan_track_bodies(igc, c.feet, c.noFixEvery);
            bodies.insert(bodies.end(), more.begin(), more.end());
        }
        transfer(h, std::move(bodies));
    } else if (cmd == "WAYPOINT") {
        transfer(h, c.waypoints);
    } else if (cmd == "BAUD" || cmd == "NMEAOFF" || cmd == "END") {
        // Nothing to change on a pty; the receiver goes on.
    }
}

void install_magellan_sim(Harness& h, std::shared_ptr<MagellanSim> sim) {
    h.set_framing(Framing::Lines);
    h.on("", [sim](Harness& hh, std::string_view request) { sim->handle(hh, request); });
}

int magellan_sim_setup(Harness& h, const std::vector<std::string>& args, std::string& error) {
    MagellanSimConfig c;
    Faults faults;
    const auto option = [&](const std::string& key, const std::string& value) {
        if (key == "--model") c.model = std::atoi(value.c_str());
        else if (key == "--version") c.version = value;
        else if (key == "--feet") c.feet = true;
        else if (key == "--no-fix-every") c.noFixEvery = std::atoi(value.c_str());
        else if (key == "--no-end") c.noEnd = true;
        else if (key == "--handshake-on") c.handshakeOn = true;
        else if (key == "--trace") c.trace = true;
        else if (key == "--silent-at") c.silentAt = std::atoll(value.c_str());
        else return take_fault_option(key, value, kLineFaultOptions | kBadChecksumsOption, faults);
        return true;
    };
    if (!walk_sim_args(args, error, keep_flight_texts(c.flights, error), option)) return -1;
    if (c.flights.empty()) c.flights.push_back(flytec_generated_flight(2024, 6, 15, 11, 30, 0, 600));
    c.waypoints = magellan_sample_waypoints();
    h.set_faults(faults);
    install_magellan_sim(h, std::make_shared<MagellanSim>(std::move(c)));
    return 0;
}

}  // namespace kestrum::sim
