// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Garmin application packets, shared by the serial link (DLE frames) and the
// USB transport (12-byte headers): packet IDs and commands, the serial frame
// codec, the protocol capabilities and the data-type conversions between
// Garmin's records and the program's Waypoint and TrackPoint.
//
// Serial frame: DLE, ID, size, data..., checksum, DLE, ETX. Size, data and
// checksum bytes equal to DLE go out twice; the ID never does (an ID of
// DLE would be ambiguous, so none exists). The checksum is the two's
// complement of the 8-bit sum of ID, size and data.
//
// All multi-byte numbers are little-endian; positions are semicircles,
// times seconds since 1989-12-31 00:00:00 UTC (the program's own GarminTime),
// floats IEEE single precision, and 1.0e25 means "unknown" in every float.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/records.h"

namespace kestrum {

// Packet IDs (L001; the USB application layer uses the same numbers).
enum GarminPid : uint8_t {
    kPidAck = 6,
    kPidCommandData = 10,
    kPidXferCmplt = 12,
    kPidNak = 21,
    kPidRecords = 27,
    kPidTrkData = 34,
    kPidWptData = 35,
    kPidTrkHdr = 99,
    kPidExtProductData = 248,
    kPidProtocolArray = 253,
    kPidProductRqst = 254,
    kPidProductData = 255,
};

// Device commands (A010), a 16-bit value in Command_Data and Xfer_Cmplt.
enum GarminCommand : uint16_t {
    kCmdAbortTransfer = 0,
    kCmdTransferTrk = 6,
    kCmdTransferWpt = 7,
    kCmdTurnOffPwr = 8,
};

constexpr uint8_t kDle = 0x10;
constexpr uint8_t kEtx = 0x03;

struct GarminPacket {
    uint8_t id = 0;
    uint8_t size = 0;
    std::array<uint8_t, 255> data{};
    std::span<const uint8_t> bytes() const { return {data.data(), size}; }
};

// The serial frame of one packet (data of at most 255 bytes; more is cut).
std::string garmin_frame(uint8_t id, std::span<const uint8_t> data);

// Byte-by-byte receiver of serial frames. A frame with a bad checksum, a
// stray DLE or a missing DLE ETX is dropped without a word: the sender
// repeats it or the waiting side times out.
class GarminDecoder {
public:
    // True when `b` completed a good packet (then packet() holds it).
    bool feed(uint8_t b);
    const GarminPacket& packet() const { return packet_; }
    void reset() { state_ = St::Idle; }
    uint32_t dropped() const { return dropped_; }

private:
    enum class St { Idle, Id, Size, Data, Checksum, TrailerDle, TrailerEtx };
    bool stuffed(uint8_t b, uint8_t& out);
    void drop();
    St state_ = St::Idle;
    bool pendingDle_ = false;
    uint8_t sum_ = 0;
    size_t filled_ = 0;
    GarminPacket packet_;
    uint32_t dropped_ = 0;
};

// What a receiver speaks. 0 means none. The order is that of the built-in
// table's rows.
struct GarminCapabilities {
    uint16_t productId = 0;
    uint16_t versionLow = 0, versionHigh = 0;  // software range of a table row
    uint16_t physical = 0, link = 0, command = 0, tProtocol = 0;
    uint16_t wptProtocol = 0, wptType = 0;
    uint16_t rteProtocol = 0, rteHeader = 0, rteWptType = 0, rteLinkType = 0;
    uint16_t trkProtocol = 0, trkHeader = 0, trkType = 0;
    uint16_t prxProtocol = 0, prxType = 0;
    uint16_t almProtocol = 0, almType = 0;
};

// Fills `c` from Protocol_Array data (3-byte entries: tag, 16-bit number).
// 0, or -1 at a tag other than P, L, A, D, T.
int garmin_parse_protocol_array(std::span<const uint8_t> data, GarminCapabilities& c);

// The built-in row for a receiver that does not report its protocols:
// false when no row has this product and a range holding the version.
bool garmin_builtin_capabilities(uint16_t productId, int16_t version, GarminCapabilities& c);

// Empty when the program can talk to the receiver, else the message
// ("E180 Unsupported link protocol", ...).
std::string garmin_check_capabilities(const GarminCapabilities& c);

bool garmin_waypoint_type_supported(uint16_t type);
bool garmin_track_type_supported(uint16_t type);

// Wpt_Data -> Waypoint. 0; -1 for a wrong ID or a packet shorter than the
// type needs; -2 for a D109/D110 packet with a wrong type or attribute byte.
// `downloadTime` becomes the waypoint's time (D110 carries its own).
int garmin_waypoint_from_packet(const GarminPacket& p, uint16_t type, uint32_t downloadTime, Waypoint& out);
// Waypoint -> Wpt_Data data for the receiver's type; empty for a type the
// program does not write.
std::string garmin_waypoint_to_packet(const Waypoint& w, uint16_t type);

// Trk_Data -> TrackPoint. 0, or -1 when the packet is shorter than the type.
int garmin_trackpoint_from_packet(const GarminPacket& p, uint16_t type, TrackPoint& out);
// The upload's Trk_Data: 13, 21 or 25 bytes under A300, A301, A302, with
// only latitude and longitude set.
std::string garmin_upload_trackpoint(const Waypoint& w, uint16_t trkProtocol);
// The A301 Trk_Hdr: display on, colour 0, the zero-terminated name.
std::string garmin_track_header(std::string_view name);

// Little-endian helpers.
inline uint16_t garmin_u16(std::span<const uint8_t> d, size_t at) {
    return static_cast<uint16_t>(d[at] | (d[at + 1] << 8));
}
inline uint32_t garmin_u32(std::span<const uint8_t> d, size_t at) {
    return static_cast<uint32_t>(d[at]) | static_cast<uint32_t>(d[at + 1]) << 8 |
           static_cast<uint32_t>(d[at + 2]) << 16 | static_cast<uint32_t>(d[at + 3]) << 24;
}
std::string garmin_u16_bytes(uint16_t v);

}  // namespace kestrum
