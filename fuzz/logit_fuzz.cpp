// SPDX-License-Identifier: GPL-3.0-or-later
// The LogIt byte parsers on arbitrary bytes: the binary track frames with
// the transfer's sequence rules (restart requests interleaved), the
// identification and the point count. No crash, no read outside a frame,
// every code documented, points only from complete frames.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "protocols/logit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kestrum;
    LogItFrameParser frames;
    LogItTransfer transfer;
    LogItIdentParser ident;
    LogItCountParser count;
    for (size_t i = 0; i < size; ++i) {
        const uint8_t b = data[i];
        int r = frames.feed(b);
        if (r == LogItFrameParser::kFrame) {
            if (frames.records().size() % 18 != 0 || frames.records().size() > 16 * 18) std::abort();
            const size_t before = transfer.points.size();
            r = transfer.apply(frames);
            if (r != 0 && transfer.points.size() != before) std::abort();
            // A Tracklogger asks for a restart after a sequence fault.
            if (r >= 50 && transfer.started()) transfer.expect_restart();
            if (r != 0 && (r < 50 || r > 55)) std::abort();
        } else if (r != LogItFrameParser::kMore && (r < 2 || r > 10)) {
            std::abort();
        }
        const int id = ident.feed(b);
        if (id != LogItIdentParser::kMore && id != LogItIdentParser::kComplete && (id < 1 || id > 13)) std::abort();
        if (id == LogItIdentParser::kComplete && (ident.product().model.size() > 20 || ident.product().software.size() > 40))
            std::abort();
        const int c = count.feed(b);
        if (c != LogItCountParser::kMore && c != LogItCountParser::kComplete && (c < 1 || c > 8)) std::abort();
    }
    return 0;
}
