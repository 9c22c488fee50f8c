// SPDX-License-Identifier: GPL-3.0-or-later
// DSX track list and connection answer decoders on arbitrary bytes: no
// crash, at most 100 entries, numbers of 3 digits and counts of 6.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "protocols/dsx.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kestrum;
    DsxTrackListParser list;
    DsxConnectMatcher connect;
    for (size_t i = 0; i < size; ++i) {
        (void)connect.feed(data[i]);
        if (list.feed(data[i])) break;
    }
    if (list.entries().size() > DsxTrackListParser::kMaxEntries) std::abort();
    for (const auto& [number, count] : list.entries())
        if (number < 0 || number > 999 || count < 0 || count > 999999) std::abort();
    return 0;
}
