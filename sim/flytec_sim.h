// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A Flytec 5020/5030/6020/6030 or Bräuniger Compeo/Competino on a
// pseudo-terminal: product data, the track list and the flights as IGC
// files, the waypoint list, the airspace (CTR) list, and uploads of
// waypoints and airspaces, which it keeps and hands out again.
//
// Like the real instrument it answers every valid request with XOFF, the
// reply and XON, sends every IGC line with CR LF, ignores sentences with a
// wrong checksum and answers an airspace block with "$PBRANS,<status>".
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/harness.h"

namespace kestrum::sim {

struct FlytecSimConfig {
    std::string model = "6030";          // "5020", "COMPEO", "COMPETINO+", ...
    std::string pilot = "SAM PILOT";  // padded to 17 on the wire; empty = 17 blanks
    std::string serial = "01001";
    std::string version = "2.00";
    std::string gliderType, gliderId;  // as the pilot entered them (the flights' header)
    std::vector<std::string> flights;  // IGC texts; flight 0 is the newest
    // The flights go out with the header this unit writes (see
    // flytec_sim_igc_header); true sends each file's own A and H records
    // instead (a file read from such a unit before, or an odd header).
    bool fileHeader = false;
    // Stored waypoints and airspaces as sentence bodies without "$" and
    // checksum ("PBRWPS,..." and "PBRCTR,..."); one vector per airspace.
    std::vector<std::string> waypoints;
    std::vector<std::vector<std::string>> airspaces;
    char ackStatus = '1';        // answer to an airspace block
    int64_t silentAt = -1;       // falls silent once this many bytes went out (-1 never)
};

// The instrument's memory, shared by the harness rules and whoever watches.
class FlytecSim {
public:
    explicit FlytecSim(FlytecSimConfig c) : config_(std::move(c)) {}
    FlytecSimConfig config() const;
    void set_ack_status(char status);
    // Uploaded sentences as the instrument stores them.
    std::vector<std::string> waypoints() const;
    std::vector<std::vector<std::string>> airspaces() const;

private:
    friend void install_flytec_sim(Harness& h, std::shared_ptr<FlytecSim> sim);
    void handle(Harness& h, std::string_view request);
    void send_flight(Harness& h, size_t index);
    void take_waypoint(std::string_view body);
    void take_airspace_sentence(Harness& h, std::string_view body);
    bool falls_silent(Harness& h);  // the silentAt knob
    // One sentence of a list answer, cut at the very byte where the
    // silentAt knob falls (inside the sentence if that is where it falls).
    void send_sentence(Harness& h, std::string_view body);

    mutable std::mutex mutex_;
    FlytecSimConfig config_;
    std::vector<std::string> block_;  // airspace sentences being uploaded
};

// Sets up `h`'s rules to play `sim`.
void install_flytec_sim(Harness& h, std::shared_ptr<FlytecSim> sim);

// The header this unit writes in front of every flight, after the maker's
// interface document (page 20, the IGC example of the track download):
// "AFLY<serial>NO:01", the flight's date, then pilot, glider, datum, GPS
// receiver, firmware, hardware and "HFFTYFRTYPE:FLYTEC,<type>".
std::vector<std::string> flytec_sim_igc_header(const FlytecSimConfig& c);
// Flight `index` as the unit sends it (empty when it holds no such flight).
std::string flytec_sim_flight(const FlytecSimConfig& c, size_t index);

// The sample waypoints and airspaces of the maker's interface document.
std::vector<std::string> flytec_sample_waypoints();
std::vector<std::vector<std::string>> flytec_sample_airspaces();

// A generated flight as IGC text (CR LF lines, A/H/B/G records): `fixes`
// fixes every `intervalS` seconds from the given UTC start, circling and
// climbing around 46.5 N 8.0 E. `dateForm2` writes "HFDTEDATE:DDMMYY,01".
std::string flytec_generated_flight(int year, int month, int day, int hour, int minute, int second, int fixes,
                                    int intervalS = 1, bool dateForm2 = false);

// kestrum-sim flytec [--model=M] [--version=V] [--pilot=P] [--serial=S]
//   [--glider=TYPE] [--glider-id=ID] [--file-header]
//   [--ack=C] [--throttle=BAUD] [--split=N] [--bad-checksums=N]
//   [--drop-byte=OFFSET] [--corrupt-byte=OFFSET] [--silent-at=OFFSET] [FILE.igc...]
// Without files it holds one generated flight.
int flytec_sim_setup(Harness& h, const std::vector<std::string>& args, std::string& error);

}  // namespace kestrum::sim
