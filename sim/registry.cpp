// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/registry.h"

#include "sim/ascent_sim.h"
#include "sim/flymaster_sim.h"
#include "sim/flytec_sim.h"
#include "sim/magellan_sim.h"
#include "sim/mtk_sim.h"
#include "sim/garmin_sim.h"
#include "sim/syride_sim.h"
#include "sim/xctrainer_sim.h"
#include "sim/iqbasic_sim.h"
#include "sim/mlr_sim.h"
#include "sim/dsx_sim.h"
#include "sim/digifly_sim.h"
#include "sim/logit_sim.h"
#include "sim/graviter_sim.h"

namespace kestrum::sim {

// Any argument fails with -1 and a message; otherwise two rules are registered, one under "$PING"
// that answers through send_nmea("PONG") and one under the empty key that echoes the line it is
// given, and 0 is returned.
int echo_sim_setup(Harness& h, const std::vector<std::string>& args, std::string& error) {
    if (!args.empty()) {
        error = "echo takes no arguments";
        return -1;
    }
    h.on("$PING", [](Harness& hh, std::string_view) { hh.send_nmea("PONG"); });
    h.on("", [](Harness& hh, std::string_view line) {
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
        hh.send("OK " + std::string(line) + "\r\n");
    });
    return 0;
}

// The function-local static is built once, on the first call, and lives to program end, so
// references and the pointers find_simulator hands out stay valid; the order here is the order
// callers list.
const std::vector<SimulatorEntry>& simulators() {
    // One line per simulator.
    static const std::vector<SimulatorEntry> list = {
        {"echo", "demo instrument: answers every line with \"OK <line>\"", &echo_sim_setup},
        {"flytec", "Flytec 50xx/60xx, Compeo/Competino: FILE.igc... flights, waypoints, airspaces", &flytec_sim_setup},
        {"mtk", "MTK/Pentagram GPS logger: FILE.igc... as its log memory", &mtk_sim_setup},
        {"magellan", "Magellan receiver ($PMGN): FILE.igc... as its track log, waypoints, uploads", &magellan_sim_setup},
        {"garmin", "Garmin GPS, serial: FILE.igc... track logs, waypoints, uploads kept", &garmin_sim_setup},
        {"xctrainer", "XC Trainer: text log (--mxp: MXP log) or waypoints, sent every 5 s as if started on it", &xctrainer_sim_setup},
        {"topnav", "Top Navigator: text log (--mxp: MXP log) or waypoints, sent every 5 s as if started on it", &topnav_sim_setup},
        {"syride", "Syride SYS-Nav (USB HID, simulated inside Kestrum only): FILE.igc... as its flights", &syride_sim_setup},
        {"ascent", "Ascent variometer (128000 baud): FILE.igc... as its flights, sector erase", &ascent_sim_setup},
        {"iqbasic", "IQ Basic / Flytec 6015 (--6015): FILE.igc... flights, flight book, waypoints", &iqbasic_sim_setup},
        {"mlr", "MLR SP24 / Digifly Leonardo / CoMo / CPilot: FILE.igc... as its track log, binary and NMEA waypoints", &mlr_sim_setup},
        {"logit", "LogIt track logger (--tracklogger: Tracklogger): FILE.igc... as its track log, erase, owner name", &logit_sim_setup},
        {"graviter", "Graviter: FILE.igc... as flights in its memory ring (38400 baud), owner name", &graviter_sim_setup},
        {"flymaster", "Flymaster GpsSD/Live/Nav (--old: F1 block stream): FILE.igc... flights, waypoints", &flymaster_sim_setup},
        {"dsx", "DSX flight recorder (9600, then 38400 after V4): FILE.igc... as its IGC flights, pilot data", &dsx_sim_setup},
        {"digiflyair", "Digifly Air (--leonardo-pro: Leonardo Pro), read as memory: FILE.igc... flights, waypoint sets", &digifly_sim_setup},
    };
    return list;
}

// Linear search with an exact, case-sensitive comparison against each entry's name; the first
// match wins, and an unknown name yields nullptr.
const SimulatorEntry* find_simulator(const std::string& name) {
    for (const SimulatorEntry& e : simulators())
        if (name == e.name) return &e;
    return nullptr;
}

}  // namespace kestrum::sim
