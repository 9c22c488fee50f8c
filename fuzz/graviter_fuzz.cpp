// SPDX-License-Identifier: GPL-3.0-or-later
// The Graviter dump decoder (flight chain, ring wrap, bit-packed records)
// on arbitrary bytes. The first input byte picks the form: odd, the input
// is the memory itself, framed and checksummed here so that the decoder
// gets past the frame checks and walks the chain; even, the whole input
// is the received stream. No crash, no read outside the input, every code
// documented, points only inside the decoded flights.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "protocols/graviter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kestrum;
    if (size == 0) return 0;
    std::vector<uint8_t> stream;
    if (data[0] & 1) {
        // Memory from position 1697; a short input leaves the rest erased,
        // with the chain start placed near the ring's end so that flights wrap.
        std::vector<uint8_t> mem(kGraviterRingEnd + 1 - kGraviterFirstPosition, 0xFF);
        const size_t body = size - 1;
        const size_t head = std::min<size_t>(body, 3);
        for (size_t i = 0; i < head; ++i) mem[i] = data[1 + i];
        // The rest of the input goes to the ring's end and on from its start.
        const size_t ringBytes = mem.size() - 3;
        const size_t from = (data[0] & 2) ? ringBytes - std::min<size_t>(ringBytes, 600) : 0;
        for (size_t i = head; i < body && i - head < ringBytes; ++i) mem[3 + (from + i - head) % ringBytes] = data[1 + i];
        stream.push_back('y');
        uint8_t x = 0;
        for (uint8_t b : mem) x ^= b;
        stream.insert(stream.end(), mem.begin(), mem.end());
        stream.push_back('*'), stream.push_back(x), stream.push_back('\r'), stream.push_back('\n');
    } else {
        stream.assign(data + 1, data + size);
    }
    GraviterDecoded d;
    const int r = graviter_decode_dump(stream, d);
    const bool known = r == 0 || (r >= 1 && r <= 4) || (r >= 10 && r <= 19) || (r >= 20 && r <= 37);
    if (!known) std::abort();
    size_t counted = 0;
    for (const GraviterFlight& f : d.flights) {
        if (f.firstPoint != counted) std::abort();
        counted += f.pointCount;
    }
    if (r == 0 && counted != d.points.size()) std::abort();
    return 0;
}
