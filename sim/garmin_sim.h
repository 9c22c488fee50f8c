// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A Garmin GPS receiver: the application side (product data, protocol
// capabilities, the track log and waypoint transfers in both directions) in
// GarminSim, independent of the transport, and the serial link on a
// pseudo-terminal (DLE frames, ACK/NAK, resends) in install_garmin_sim.
// The USB packet layer over the same core is sim/garmin_usb_sim.h.
//
// The frames and data types are coded here on their own, from Garmin's
// published interface, not with the program's codec: what both sides
// agree on is then checked from two ends, and gpsbabel checks this one.
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "sim/harness.h"

namespace kestrum::sim {

struct GarminSimPoint {
    int32_t lat = 0, lon = 0;    // semicircles
    uint32_t time = 0;           // seconds since 1989-12-31 UTC
    float alt = 0;               // metres
    bool newTrack = false;
};

struct GarminSimWaypoint {
    std::string ident, comment;
    int32_t lat = 0, lon = 0;
    float alt = 1.0e25f;  // metres; 1.0e25 = unknown
    uint16_t symbol = 18;
    uint32_t time = 0xFFFFFFFF;
};

struct GarminSimConfig {
    uint16_t productId = 693;
    int16_t version = 330;
    std::string description = "Garmin receiver (simulated) Software Version 3.30";
    bool protocolArray = true;     // false: an old unit that leaves it to the host's table
    bool extendedProduct = false;  // Extended Product Data (ID 248) before the array
    uint16_t link = 1;
    uint16_t wptType = 108;        // D100 to D103, D108, D109 or D110
    uint16_t trkProtocol = 301;    // A300 (D300), A301 (D310 + D301), A302 (D311 + D302)
    std::vector<std::vector<GarminSimPoint>> tracks;
    std::vector<GarminSimWaypoint> waypoints;
    // Faults of the receiver itself (the harness adds line faults).
    int nakFirst = 0;          // NAK the first N packets from the host
    bool nakForever = false;   // NAK everything
    int resendMs = 1000;       // an unacknowledged packet goes again after this (0 never)
    int extraRecords = 0;      // the Records count claims this many more than are sent
    int silentAfterRecords = -1;  // stops after this many data records (-1 never)
    // Busy for stallMs once the host acknowledged data record n (from 1):
    // the ACK waits on the line, so the receiver's resend timer fires
    // first and record n comes twice, then the transfer goes on.
    int stallAfterRecords = -1;
    int stallMs = 1500;
};

// The receiver's memory and its transfer state.
class GarminSim {
public:
    explicit GarminSim(GarminSimConfig c) : c_(std::move(c)) {}

    // One application packet from the host; the answer packets are queued.
    void take(uint8_t id, std::string_view data);
    // The next queued packet; false when none.
    bool next(uint8_t& id, std::string& data);
    void clear_queue();

    GarminSimConfig config() const;
    std::vector<GarminSimWaypoint> waypoints() const;     // including uploads
    std::vector<GarminSimPoint> uploaded_track() const;   // the last track uploaded
    std::string uploaded_track_name() const;
    std::vector<std::vector<GarminSimPoint>> uploaded_tracks() const;  // all, in order
    bool powered_off() const;
    int records_sent() const;  // data records of downloads so far

private:
    void queue(uint8_t id, std::string data);
    void start_track_download();
    void start_waypoint_download();

    mutable std::mutex m_;
    GarminSimConfig c_;
    std::deque<std::pair<uint8_t, std::string>> out_;
    // Upload in progress: what the host announced and sent so far.
    std::vector<GarminSimWaypoint> wptUpload_;
    std::vector<GarminSimPoint> trkUpload_;
    std::string trkUploadName_;
    std::vector<std::vector<GarminSimPoint>> uploadedTracks_;
    std::string lastTrackName_;
    bool poweredOff_ = false;
    int recordsSent_ = 0;
};

// The serial link of `sim` on `h`: frames, ACKs for every good packet from
// the host, NAKs for damaged ones, and one packet in flight at a time.
void install_garmin_sim(Harness& h, std::shared_ptr<GarminSim> sim);

// The sim's codec, for tests that check the wire: a frame and its reverse
// (false for a bad checksum or layout).
std::string garmin_sim_frame(uint8_t id, std::string_view data);
bool garmin_sim_unframe(std::string_view frame, uint8_t& id, std::string& data);

// Fixes of an IGC text as one track (the first point starts it).
std::vector<GarminSimPoint> garmin_sim_track_from_igc(const std::string& igc);
// `n` fixes one second apart from 2024-06-15 11:30:00 UTC near 46.5 N 8 E.
std::vector<GarminSimPoint> garmin_sim_generated_track(int n);
// A few waypoints (one an airfield) or `n` generated ones.
std::vector<GarminSimWaypoint> garmin_sim_sample_waypoints();
std::vector<GarminSimWaypoint> garmin_sim_generated_waypoints(int n);

// kestrum-sim garmin [--product=ID] [--version=V] [--no-protocol-array]
//   [--waypoint-type=D] [--track-protocol=A] [--points=N] [--waypoints=N]
//   [--nak-first=N] [--nak-forever] [--resend-ms=MS] [--extra-records=N]
//   [--silent-after=N] [--stall-after=N [--stall-ms=MS]] [--throttle=BAUD]
//   [--split=N] [--drop-byte=OFFSET] [--corrupt-byte=OFFSET] [FILE.igc...]
// Without files it holds one generated track of 1800 points.
int garmin_sim_setup(Harness& h, const std::vector<std::string>& args, std::string& error);
// Parses the same options into a configuration (the USB simulator shares them).
int garmin_sim_config(const std::vector<std::string>& args, GarminSimConfig& c, Faults& f, std::string& error);

}  // namespace kestrum::sim
