// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A Flymaster instrument on a pseudo-terminal. New generation (GpsSD, Live,
// Nav...): product data in the real layout with its empty field, flights as
// memory dumps of 4096-byte pages with a task; old generation (F1): flights
// as the binary block stream with its B1/B2/B3 handshake, a block with a
// bad check byte sent again after B2. Both: the track list, the waypoint
// list closed by an empty $PFMWPL, waypoint uploads answered per waypoint,
// pilot data, altitude alarm and power off, which it records.
//
// Variants (--model): f1 plays the F1 as its document describes it
// ("$PFMSNP,Flymaster F1,HW:n,FW:k.kk,serial", a 61-byte flight information
// block with a 16-bit firmware number); b1nav the B1 Nav 1.21k as another
// download program's notes describe it (six-field answers to $PFMSNP and
// $PBRSNP, 63-byte information block with the version as two bytes,
// waypoints as "047.0737"); gpssd and the other model names the new
// generation (memory dumps; --flagged-records for the later firmware's
// record types). Every model answers the block stream too.
//
// Like the real instrument it does not check the checksum of $PFMDNL
// requests.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/harness.h"
#include "sim/igc_fixes.h"

namespace kestrum::sim {

struct FlymasterSimWaypoint {
    double lat = 0, lon = 0;  // degrees, north and east positive
    int alt = 0;              // metres
    std::string name;         // up to 16
    bool airfield = false;
};

struct FlymasterSimConfig {
    bool newGeneration = true;
    std::string model = "GpsSD";  // "F1" or "B1NAV" for the old generation
    std::string serial = "02988";
    std::string version = "1.06j";
    std::vector<std::vector<SimFix>> flights;  // flight 0 is the newest
    std::vector<FlymasterSimWaypoint> waypoints;
    std::vector<FlymasterSimWaypoint> task;    // turn points stored with every dump
    bool echoUploads = false;      // answer an upload with the sentence itself (B1 Nav)
    // The faults act on both transfers: a block of the stream, or a 4096-byte
    // page of a memory dump (damaged in its middle; the dump's check bytes
    // then fail; "once" damages the first dump asked for only).
    int badBlockOnce = -1;         // block n leaves with a wrong check byte, the resend is good
    int badBlockAlways = -1;       // block n always leaves with a wrong check byte
    int silentAfterBlocks = -1;    // the stream (the dump) stops after n blocks (pages)
    int64_t listCutAt = -1;        // a waypoint or flight list answer stops after n bytes, and so does the instrument
    bool badDumpCheck = false;     // memory dumps end with wrong check bytes
    bool flaggedRecords = false;   // dumps in the later firmware's records (0x40-flagged positions, 0x3F pilot)
};

class FlymasterSim {
public:
    explicit FlymasterSim(FlymasterSimConfig c) : config_(std::move(c)) {}
    FlymasterSimConfig config() const;
    std::vector<FlymasterSimWaypoint> waypoints() const;
    std::vector<std::string> settings() const;  // $PFMPLT/$PFMALT/$PFMIDS/$PFMOFF bodies received
    // The bytes answered to the block stream (B1, B2, B3), in order.
    std::string handshake() const;

private:
    friend void install_flymaster_sim(Harness& h, std::shared_ptr<FlymasterSim> sim);
    void handle(Harness& h, std::string_view request);
    void start_download(Harness& h, std::string_view stamp, bool dump);
    void send_block(Harness& h, bool resend);

    mutable std::mutex mutex_;
    FlymasterSimConfig config_;
    std::vector<std::string> settings_;
    std::string handshake_;
    std::vector<std::string> blocks_;  // the stream being sent
    size_t next_ = 0;
    bool streaming_ = false;
    std::vector<bool> spoiled_;  // blocks already sent once with a bad check byte
    bool dumpSpoiled_ = false;   // a dump page already sent once damaged (--bad-block)
};

void install_flymaster_sim(Harness& h, std::shared_ptr<FlymasterSim> sim);

// The block stream and the memory dump the simulator sends for a flight
// (benchmarks and tests size their expectations with them).
std::vector<std::string> flymaster_sim_blocks(const std::vector<SimFix>& fixes, const std::string& serial,
                                              const std::string& model = "F1", const std::string& version = "1.16");
std::string flymaster_sim_dump(const std::vector<SimFix>& fixes, const std::vector<FlymasterSimWaypoint>& task,
                               bool flagged = false);
// Tenths of a hectopascal whose standard-atmosphere height is `metres`.
int flymaster_sim_pressure(int metres);

// kestrum-sim flymaster [--model=f1|b1nav|gpssd|M] [--old (= f1)] [--serial=S] [--version=V] [--flagged-records]
//   [--echo-uploads] [--bad-block=N] [--bad-block-always=N] [--silent-after=N]
//   [--list-cut-at=N] [--bad-dump] [--throttle=BAUD] [--split=N] [--drop-byte=OFFSET]
//   [--corrupt-byte=OFFSET] [FILE.igc...]
// Without files it holds one generated flight.
int flymaster_sim_setup(Harness& h, const std::vector<std::string>& args, std::string& error);

}  // namespace kestrum::sim
