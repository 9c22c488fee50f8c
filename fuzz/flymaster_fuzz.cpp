// SPDX-License-Identifier: GPL-3.0-or-later
// Flymaster decoders on arbitrary bytes: the memory dump of the new
// generation, the block stream of the F1 and the waypoint sentence. No
// crash, no read outside the input, points only from a dump that passed its
// length and check-byte tests.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "protocols/flymaster.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kestrum;
    if (size == 0) return 0;
    const std::span<const uint8_t> rest(data + 1, size - 1);
    switch (data[0] % 3) {
    case 0: {
        // Short inputs would never pass the length test: repeat them into
        // pages and fix the check bytes so the record walk is reached.
        std::vector<uint8_t> dump;
        const size_t pages = 1 + rest.size() / 4096;
        dump.reserve(pages * 4096 + 8);
        for (size_t i = 0; i < pages * 4096; ++i) dump.push_back(rest.empty() ? 0 : rest[i % rest.size()]);
        uint8_t fold[8] = {};
        for (size_t i = 0; i < dump.size(); ++i) fold[i % 8] ^= dump[i];
        dump.insert(dump.end(), fold, fold + 8);
        std::vector<TrackPoint> pts;
        std::optional<TaskDeclaration> task;
        if (flymaster_decode_dump(dump, pts, task, 0) != 0) std::abort();
        std::vector<TrackPoint> raw;
        std::optional<TaskDeclaration> rawTask;
        if (flymaster_decode_dump(rest, raw, rawTask, 0) != 0 && !raw.empty()) std::abort();
        break;
    }
    case 1: {
        FlymasterBlockCollector blocks;
        FlymasterTrackBuilder builder;
        for (uint8_t b : rest) {
            const auto r = blocks.feed(b);
            if (r == FlymasterBlockCollector::kBlock && builder.apply(blocks.id(), blocks.data())) break;
            if (blocks.data().size() > 255) std::abort();
        }
        break;
    }
    default: {
        Waypoint wp;
        std::string name;
        (void)flymaster_parse_waypoint(std::string_view(reinterpret_cast<const char*>(rest.data()), rest.size()), wp,
                                       name);
    }
    }
    return 0;
}
