// SPDX-License-Identifier: GPL-3.0-or-later
// OpenAir reader: any bytes give a result or an error code, never a crash;
// whatever it reads, the writers' text reads back to as many records with
// as many segments, and the outline and both exports run on it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "airspace/ctr_export.h"
#include "airspace/openair.h"

using namespace kestrum;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    OpenAirResult r;
    if (parse_openair(text, r) < 0) {
        if (!r.records.empty()) std::abort();
        return 0;
    }
    for (CtrRecord& rec : r.records) rec.selected = true;

    OpenAirResult back;
    if (parse_openair(write_openair(r.records, true, 10), back) < 0) std::abort();
    if (back.records.size() != r.records.size()) std::abort();
    for (size_t i = 0; i < r.records.size(); ++i)
        if (back.records[i].segments.size() != r.records[i].segments.size()) std::abort();

    // Without arcs every airspace is its outline points; only one whose
    // outline came out empty may fail to read back.
    OpenAirResult flat;
    if (parse_openair(write_openair(r.records, false, 50), flat) < 0) {
        bool anyEmpty = false;
        for (const CtrRecord& rec : r.records) anyEmpty = anyEmpty || ctr_outline(rec, 50).empty();
        if (!anyEmpty) std::abort();
    }

    for (const CtrRecord& rec : r.records) {
        OpenAirResult single;
        if (parse_openair(write_openair_single(rec), single) < 0 || single.records.size() != 1) std::abort();
    }
    (void)ctr_gpx_text(r.records, 50, CalendarTime{});
    (void)ctr_script_text(r.records, 50);
    return 0;
}
