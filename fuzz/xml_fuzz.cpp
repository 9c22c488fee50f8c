// SPDX-License-Identifier: GPL-3.0-or-later
// XML toolkit and KML track reader on arbitrary bytes: no crash, no read
// outside the input, no hang; events stay inside the text and within the
// depth limit, decoded text never grows, and a track the reader accepts has
// as many points as it reports. Other programs' KML tracks: every track
// found has positions, and its first starts a segment.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "trackfiles/kml_foreign.h"
#include "trackfiles/kml_read.h"
#include "trackfiles/kml_write.h"
#include "trackfiles/xml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kestrum;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    XmlReader r = xml_reader(text);
    XmlEvent e;
    size_t lastOffset = 0;
    int events = 0;
    while (xml_read_next(r, e)) {
        if (e.endOffset > text.size() || e.offset >= e.endOffset) std::abort();
        if (e.offset < lastOffset) std::abort();
        lastOffset = e.offset;
        if (e.depth < 1 || e.depth > r.limits.maxDepth) std::abort();
        if (++events > static_cast<int>(2 * size + 2)) std::abort();  // no loop without progress
        std::string value;
        (void)xml_get_attribute(e.attributes, "hash", value, 79);
        if (value.size() > 79) std::abort();
        const std::string decoded = xml_element_text(e);
        if (decoded.size() > e.text.size()) std::abort();
        std::string norm = decoded;
        normalize_whitespace(norm);
        GarminTime t;
        bool zone = false;
        (void)parse_iso_time(norm, t, zone);
    }
    if (r.error == 0 && r.depth != 0) std::abort();

    KmlTrack track;
    std::string message;
    const int n = kml_read_first_track(text, {}, track, message);
    if (n < 0 || static_cast<size_t>(n) != track.points.size()) std::abort();
    if (n == 0 && message.empty()) std::abort();
    std::vector<KmlForeignTrack> foreign;
    if (read_kml_foreign_tracks(text, foreign, message) == 0) {
        if (foreign.size() > kKmlForeignMaxTracks) std::abort();
        for (const KmlForeignTrack& f : foreign)
            if (f.points.empty() || !(f.points.front().flags & kSegmentStart) || kml_foreign_track_label(f).empty())
                std::abort();
    } else if (!foreign.empty() || message.empty()) {
        std::abort();
    }
    size_t first = 0, end = 0;
    if (kml_locate_folders(text, first, end) == 0 && !(first < end && end <= text.size())) std::abort();
    // A logbook the quick append accepts (it checks the head and the last
    // folder only): where the full rewrite accepts it too, copying its
    // bytes up to the footer gives exactly the same file.
    std::string full;
    const std::string_view folder = "  <Folder>\r\n  </Folder>\r\n";
    if (kml_logbook_check(text, text, true) == 0 && kml_append_folder(text, folder, full) == 0) {
        std::string quick(text.substr(0, text.size() - std::string_view(kKmlFooter).size()));
        quick.append(folder).append(kKmlFooter);
        if (quick != full) std::abort();
    }
    return 0;
}
