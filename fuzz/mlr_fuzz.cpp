// SPDX-License-Identifier: GPL-3.0-or-later
// MLR frame decoder and transfer checks on arbitrary bytes, as track and
// as waypoint frames; and the identification line. No crash, no read
// outside the input, records only in whole frames.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "protocols/mlr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kestrum;
    if (size == 0) return 0;
    const bool waypoints = data[0] & 1;
    MlrFrameParser parser(waypoints);
    MlrTransfer transfer(waypoints, data[0] & 2);
    for (size_t i = 1; i < size; ++i) {
        const int r = parser.feed(data[i]);
        if (r != MlrFrameParser::kFrame) continue;
        if (parser.records().size() != static_cast<size_t>(parser.count()) * (waypoints ? 22u : 18u)) std::abort();
        if (transfer.apply(parser)) break;
    }
    MlrProduct p;
    (void)mlr_parse_identification(std::string_view(reinterpret_cast<const char*>(data), size), p);
    return 0;
}
