// SPDX-License-Identifier: GPL-3.0-or-later
// IGC reader, verifier and writer on arbitrary bytes: no crash, no read
// outside the input, and whatever the reader accepts writes back into a
// file that reads again and carries a valid security record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "trackfiles/igc_read.h"
#include "trackfiles/igc_write.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kestrum;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)igc_verify(text);

    IgcParsed parsed;
    const int n = igc_parse(text, parsed);
    if (n <= 0) {
        if (!parsed.points.empty()) std::abort();
        return 0;
    }
    if (static_cast<size_t>(n) != parsed.points.size()) std::abort();

    IgcEncodeRequest req;
    req.points = parsed.points;
    req.sourceFlag = kSourceFlagDownload;
    req.securityWanted = true;
    req.instrumentText = std::string(text.substr(0, 40));  // outside text into the A record
    req.frSerial = parsed.frSerial;
    IgcEncoded out;
    if (igc_encode(req, out) <= 0 || !out.securityWritten) std::abort();
    if (igc_verify(out.text) != IgcVerifyResult::Passed) std::abort();
    IgcParsed again;
    if (igc_parse(out.text, again) <= 0) std::abort();
    return 0;
}
