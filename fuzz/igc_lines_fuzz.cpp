// SPDX-License-Identifier: GPL-3.0-or-later
// The IGC line assembler and interpreter on arbitrary instrument bytes, as a
// download feeds them: no crash, no read outside the input, lines within
// their length and starting with a record letter, result codes from the
// documented set, and every fix a position on the globe at a time after the
// date that came before it. The fixes then join as downloaded tracks do.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "protocols/igc_lines.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kestrum;
    IgcLineAssembler lines;
    IgcLineState st;
    std::vector<TrackPoint> track;
    std::vector<TrackPoint> joined;
    for (size_t i = 0; i < size; ++i) {
        const IgcLineAssembler::Result r = lines.feed(data[i]);
        if (r == IgcLineAssembler::kMore) continue;
        if (r == IgcLineAssembler::kBadRecordType || r == IgcLineAssembler::kTooLong) {
            // A download stops here; the next bytes start a new track.
            lines = IgcLineAssembler{};
            igc_begin_track(st);
            (void)join_tracks(joined, std::move(track), kMaxTrackGapSeconds);
            track.clear();
            continue;
        }
        if (r != IgcLineAssembler::kLine) std::abort();
        const std::string_view l = lines.line();
        if (l.empty() || l.size() > IgcLineAssembler::kMaxLine || l[0] < 'A' || l[0] > 'Z') std::abort();
        TrackPoint p;
        const int rc = igc_interpret_line(st, l, p);
        if (rc < -29 || rc > 1) std::abort();
        if (rc == 1) {
            if (l[0] != 'B' || !st.haveDate) std::abort();
            if (p.latitude < -(1 << 30) || p.latitude > (1 << 30)) std::abort();  // beyond 90 degrees
            if (p.time.seconds < st.dateBase) std::abort();
            track.push_back(p);
        }
    }
    (void)lines.inside_line();
    (void)join_tracks(joined, std::move(track), kMaxTrackGapSeconds);
    for (size_t i = 1; i < joined.size(); ++i)
        if (joined[i].flags & kSegmentStart) std::abort();  // one segment after the joins
    (void)remaining_download_seconds(size, 0, static_cast<uint32_t>(size), static_cast<uint32_t>(size * 7));
    return 0;
}
