// SPDX-License-Identifier: GPL-3.0-or-later
// The Garmin frame decoder and the data-type decoders on arbitrary bytes:
// no crash, no read beyond a packet, every decoded packet re-encodes to a
// frame that decodes to the same packet, and what a decoder accepts it can
// write back in the same type with the same position.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "protocols/garmin_packets.h"

namespace {

using namespace kestrum;

constexpr uint16_t kWaypointTypes[] = {100, 101, 102, 103, 104, 107, 108, 109, 110, 150, 151, 152, 154, 155};
constexpr uint16_t kTrackTypes[] = {300, 301, 302, 303, 304};

void check_packet(const GarminPacket& p) {
    // The frame of a decoded packet decodes to itself (IDs DLE and ETX exist
    // on no wire: a frame cannot carry them).
    if (p.id != kDle && p.id != kEtx) {
        GarminDecoder again;
        int packets = 0;
        for (char c : garmin_frame(p.id, p.bytes()))
            if (again.feed(static_cast<uint8_t>(c))) {
                ++packets;
                if (again.packet().id != p.id || again.packet().size != p.size ||
                    std::memcmp(again.packet().data.data(), p.data.data(), p.size) != 0)
                    std::abort();
            }
        if (packets != 1) std::abort();
    }

    GarminCapabilities caps;
    if (garmin_parse_protocol_array(p.bytes(), caps) == 0) (void)garmin_check_capabilities(caps);
    GarminPacket asWpt = p;
    asWpt.id = kPidWptData;
    for (uint16_t t : kWaypointTypes) {
        Waypoint w;
        if (garmin_waypoint_from_packet(asWpt, t, 0, w) != 0) continue;
        if (w.id.size() > kWaypointIdMax || w.comment.size() > kWaypointCommentMax) std::abort();
        GarminPacket back;
        const std::string d = garmin_waypoint_to_packet(w, t);
        if (d.empty() || d.size() > 255) std::abort();
        back.id = kPidWptData;
        back.size = static_cast<uint8_t>(d.size());
        std::memcpy(back.data.data(), d.data(), d.size());
        Waypoint w2;
        if (garmin_waypoint_from_packet(back, t, 0, w2) != 0) std::abort();
        if (w2.latitude != w.latitude || w2.longitude != w.longitude) std::abort();
    }
    GarminPacket asTrk = p;
    asTrk.id = kPidTrkData;
    for (uint16_t t : kTrackTypes) {
        TrackPoint tp;
        (void)garmin_trackpoint_from_packet(asTrk, t, tp);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The bytes as a line: every packet the decoder gives.
    GarminDecoder d;
    for (size_t i = 0; i < size; ++i)
        if (d.feed(data[i])) check_packet(d.packet());
    // The bytes as one packet's data, so the type decoders see everything.
    if (size > 0) {
        GarminPacket p;
        p.id = data[0];
        p.size = static_cast<uint8_t>(std::min<size_t>(size - 1, 255));
        std::memcpy(p.data.data(), data + 1, p.size);
        check_packet(p);
    }
    return 0;
}
