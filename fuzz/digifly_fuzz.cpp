// SPDX-License-Identifier: GPL-3.0-or-later
// Digifly Air / Leonardo Pro decoders on arbitrary bytes: memory answers,
// the flight list, track and waypoint records, the reading plan of a track
// between two addresses. No crash, no read outside the input, answers only
// with the byte count asked for, pieces only of whole records inside a page.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "protocols/digifly.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kestrum;
    if (size < 8) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 8), size - 8);
    std::vector<uint8_t> bytes;
    if (digifly_parse_memory(text, data[0] % 101, bytes) == 0 && bytes.size() != data[0] % 101u) std::abort();
    std::vector<DigiflyFlight> flights;
    (void)digifly_parse_flight_list(text, flights);
    for (size_t i = 0; i + kDigiflyTrackRecord <= size; i += kDigiflyTrackRecord) (void)digifly_track_point(data + i);
    Waypoint wp;
    for (size_t i = 0; i + kDigiflyWaypointRecord <= size; i += kDigiflyWaypointRecord)
        if (digifly_waypoint(data + i, 0, wp) && digifly_encode_waypoint(wp).size() != kDigiflyWaypointRecord) std::abort();
    // Addresses within a few pages of each other keep the plan small.
    const uint32_t start = (uint32_t(data[1]) << 16 | uint32_t(data[2]) << 8 | data[3]) & 0xFF1FFF;
    const uint32_t end = start + ((uint32_t(data[4]) << 16 | uint32_t(data[5]) << 8 | data[6]) & 0x031FFF);
    for (const DigiflyPiece& p : digifly_track_pieces(start, end))
        if (p.length <= 0 || p.length > 92 || p.length % 23 || p.offset + p.length > 4096) std::abort();
    return 0;
}
