// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A Bräuniger IQ Basic or Flytec 6015 on a pseudo-terminal: product data
// (RPA_00/01/02), the flight book in either of the two layouts real
// firmware writes, the flights as IGC files, the waypoint list, and
// waypoint uploads answered as the instrument does (" Done", " already
// exist", " full list", " Syntax Error").
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/harness.h"

namespace kestrum::sim {

struct IqBasicSimConfig {
    uint32_t deviceType = 1;   // 0 = Flytec 6015, else IQ Basic
    uint32_t serial = 12345;
    uint32_t version = 1105;   // shown as 1.1.05
    bool makerBookLayout = true;  // "nr;YY.MM.DD;time;utc offset;duration;..." (else "nr;DD.MM.YY;time;duration")
    std::string pilot = "not set", gliderType = "not set", gliderId = "not set";  // the flights' header
    std::vector<std::string> flights;    // IGC texts; flight 0 is the newest
    bool fileHeader = false;   // send each file's own A and H records, not the unit's header
    std::vector<std::string> waypoints;  // stored lines "name(16);N  dd'mm.mmm;E ddd'mm.mmm;  alt;radius"
    size_t waypointCapacity = 200;
    int64_t silentAt = -1;     // falls silent once this many bytes went out (-1 never)
};

class IqBasicSim {
public:
    explicit IqBasicSim(IqBasicSimConfig c) : config_(std::move(c)) {}
    IqBasicSimConfig config() const;
    std::vector<std::string> waypoints() const;

private:
    friend void install_iqbasic_sim(Harness& h, std::shared_ptr<IqBasicSim> sim);
    void handle(Harness& h, std::string_view request);
    bool falls_silent(Harness& h);
    // A list answer, cut at the very byte where the silence knob falls.
    void send_list(Harness& h, std::string text);

    mutable std::mutex mutex_;
    IqBasicSimConfig config_;
    bool expectWaypoint_ = false;
};

// The header this unit writes in front of every flight, after the maker's
// document (Communication_protocol_6015 1.3.00, page 9, "Get IGC Flight").
std::vector<std::string> iqbasic_sim_igc_header(const IqBasicSimConfig& c);
// Flight `index` as the unit sends it (empty when it holds no such flight).
std::string iqbasic_sim_flight(const IqBasicSimConfig& c, size_t index);

void install_iqbasic_sim(Harness& h, std::shared_ptr<IqBasicSim> sim);

// kestrum-sim iqbasic [--6015] [--serial=N] [--version=N] [--part-layout]
//   [--pilot=P] [--glider=TYPE] [--glider-id=ID] [--file-header]
//   [--throttle=BAUD] [--split=N] [--drop-byte=OFFSET] [--corrupt-byte=OFFSET]
//   [--silent-at=OFFSET] [FILE.igc...]
// Without files it holds one generated flight.
int iqbasic_sim_setup(Harness& h, const std::vector<std::string>& args, std::string& error);

}  // namespace kestrum::sim
