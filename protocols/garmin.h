// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Garmin GPS receivers on a serial port (ProtocolType 0) and on Garmin USB
// (ProtocolType 8). Serial line: 9600 8N1, no XON/XOFF, packets in DLE
// frames (protocols/garmin_packets.h), every packet answered by an ACK
// (ID 6, data: the acknowledged ID, 0). USB: the same application packets
// behind a 12-byte header, no ACKs (link/usb.h).
//
//   host: Product_Rqst          GPS: Product_Data (ID, version, description)
//                               GPS: Protocol_Array (newer units; older ones
//                                    are looked up in a built-in table)
//   host: Command_Data 6/7      GPS: Records (count), Trk_Hdr/Trk_Data or
//                                    Wpt_Data per record, Xfer_Cmplt
//   host: Records, Wpt_Data..., Xfer_Cmplt 7           (waypoint upload)
//   host: Records, [Trk_Hdr], Trk_Data..., Xfer_Cmplt 6 (track upload)
//
// Quirks: a receiver NAKs (ID 21) a packet it could not read and expects it
// again; some send Extended Product Data (ID 248) before the Protocol_Array.
// The Records count of a track log includes its headers.
//
// Pauses: a receiver reading its flash may pause between packets; each
// packet after the product data is waited for packetMs (5 s, the time
// gpsbabel's serial code gives every packet, GPS_TIME_OUT). A receiver whose
// ACK does not come within about a second sends its packet again, so after
// a pause of either side the same packet can come twice in a row: the copy
// is acknowledged and not taken. A wait that runs out says "the instrument
// fell silent for 5 s".
#include <cstdint>

#include "link/session.h"

namespace kestrum {

extern const ModuleEntry kGarminModule;
extern const ModuleEntry kGarminUsbModule;

// Serial routines (AccessTypes 0, 1, 3, 6, 7).
int garmin_read_waypoints(Session& s);
int garmin_read_track(Session& s);       // s.extra may hold a PilotIdentification
int garmin_write_waypoints(Session& s);  // s.waypoints
int garmin_write_track(Session& s);      // s.waypoints sent as one track log
int garmin_write_ctr(Session& s);        // s.extra = CtrList: the airspaces to send
// The same over Garmin USB.
int garmin_usb_read_waypoints(Session& s);
int garmin_usb_read_track(Session& s);
int garmin_usb_write_waypoints(Session& s);
int garmin_usb_write_track(Session& s);
int garmin_usb_write_ctr(Session& s);

// The session parameter of both Garmin protocols: option bits and, in bits
// 8-23, the CTR outline tolerance in metres (CtrSegError; 0 means 10).
enum GarminParameter : uint32_t {
    kGarminPowerOffCommandLine = 1u << 0,  // /PWROFF: every transfer switches the GPS off
    kGarminPowerOffMenu = 1u << 1,         // the menu toggle: downloads and waypoint uploads
    kGarminUsbCheckWaypoints = 1u << 2,    // USB in competition mode: identify from waypoints
};
constexpr uint32_t garmin_parameter(bool powerOffCommandLine, bool powerOffMenu, bool usbCheckWaypoints,
                                    uint32_t ctrSegErrorM) {
    return (powerOffCommandLine ? kGarminPowerOffCommandLine : 0u) | (powerOffMenu ? kGarminPowerOffMenu : 0u) |
           (usbCheckWaypoints ? kGarminUsbCheckWaypoints : 0u) | ((ctrSegErrorM & 0xFFFFu) << 8);
}

// Waits, milliseconds. Tests shorten them; the defaults are what real
// receivers need.
struct GarminTimings {
    int productMs = 2000;     // one product request and its answer
    int packetMs = 5000;      // every packet after that
    int nakRetries = 3;       // a packet NAKed this often more is given up
};
void set_garmin_timings(const GarminTimings& t);
GarminTimings garmin_timings();

}  // namespace kestrum
