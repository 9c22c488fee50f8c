// SPDX-License-Identifier: GPL-3.0-or-later
// The Flytec answer decoders on arbitrary instrument bytes: waypoint
// answers, track list lines and the CTR list (through the NMEA collector,
// as a download runs it). No crash, no read outside the input, codes from
// the documented set, positions on the globe and names within their sizes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "protocols/flytec.h"
#include "protocols/nmea.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kestrum;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    std::vector<Waypoint> wps;
    const int w = flytec_decode_waypoints(text, 1000000000u, wps);
    if (w < 0 || w > 21) std::abort();
    for (const Waypoint& p : wps) {
        if (p.latitude < -(1 << 30) || p.latitude > (1 << 30)) std::abort();
        if (p.id.empty() || p.id.size() > kWaypointIdMax || p.comment.size() > kWaypointCommentMax) std::abort();
    }

    // Track list: each line as the session cuts it ("$" to LF, CR dropped, 80 bytes at most).
    size_t start = 0;
    while ((start = text.find('$', start)) != std::string_view::npos) {
        const size_t lf = text.find('\n', start);
        std::string line;
        for (size_t i = start; i < (lf == std::string_view::npos ? text.size() : lf); ++i)
            if (text[i] != '\r' && line.size() < 80) line.push_back(text[i]);
        FlytecTrackListEntry e;
        std::string message;
        const int r = flytec_decode_track_list_line(line, e, message);
        if (r != 0 && (r != -1 || message.empty())) std::abort();
        if (r == 0 && (e.index < 0 || e.duration >= 86400)) std::abort();
        if (lf == std::string_view::npos) break;
        start = lf + 1;
    }

    NmeaCollector collector;
    FlytecCtrListDecoder ctrs;
    for (size_t i = 0; i < size; ++i) {
        const int c = collector.feed(data[i]);
        if (c != NmeaCollector::kComplete) continue;
        const int r = ctrs.feed(collector.line());
        if (r < 0 || r == 1) break;
        if (r > 2) std::abort();
    }
    for (const CtrRecord& rec : ctrs.list()) {
        if (rec.name.size() > kCtrNameMax) std::abort();
        for (const CtrSegment& s : rec.segments)
            if (s.latitude < -90.01 || s.latitude > 90.01 || s.longitude < -180.01 || s.longitude > 180.01) std::abort();
    }
    return 0;
}
