// SPDX-License-Identifier: GPL-3.0-or-later
// The NMEA sentence helpers on arbitrary bytes: the sentence collector, the
// splitter and the field parsers. No crash, no read outside the input,
// codes from the documented set, and what we send (a completed, cleaned
// sentence) reads back as the same fields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "protocols/nmea.h"

namespace {
bool forbidden(char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7F || c == '$' || c == '*' || c == ',' || c == '!' || c == '\\' || c == '^' || c == '~';
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kestrum;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    NmeaCollector collector;
    for (size_t i = 0; i < size; ++i) {
        const int r = collector.feed(data[i]);
        if (r == NmeaCollector::kMore) continue;
        if (r == NmeaCollector::kComplete) {
            const std::string_view line = collector.line();
            if (line.empty() || line[0] != '$' || line.size() > 82) std::abort();
            // A collected sentence checks out with the splitter too.
            std::vector<std::string_view> f;
            if (split_nmea_sentence(nmea_complete(line).substr(0, line.size() + 3), f, 40) < 1) std::abort();
            continue;
        }
        if (r < NmeaCollector::kCodeBase + 1 || r > NmeaCollector::kCodeBase + 6) std::abort();
    }

    std::vector<std::string_view> fields;
    const int n = split_nmea_sentence(text, fields, 20);
    if (n < -5 || n > 20) std::abort();
    for (int i = 0; i < n; ++i) {
        const std::string_view f = fields[static_cast<size_t>(i)];
        if (f.data() < text.data() || f.data() + f.size() > text.data() + text.size()) std::abort();
        int32_t v;
        int a, b, c;
        (void)nmea_parse_int(f, v);
        if (nmea_parse_date(f, a, b, c) && (b < 1 || b > 12 || c < 1 || c > 31)) std::abort();
        if (nmea_parse_time(f, a, b, c) && (a > 23 || b > 59 || c > 59 || a < 0 || b < 0 || c < 0)) std::abort();
    }
    std::string_view rest = text, field;
    for (int i = 0; i < 100 && nmea_next_field(rest, field); ++i) {
    }

    // Our own sentence from outside text: cleaned fields survive the trip.
    const std::string cleaned = nmea_clean_text(text.substr(0, 60));
    for (char c : cleaned)
        if (forbidden(c)) std::abort();
    const std::string sentence = nmea_complete("$PXKM," + cleaned + "," + collapse_blanks(cleaned));
    std::vector<std::string_view> back;
    if (split_nmea_sentence(std::string_view(sentence).substr(0, sentence.size() - 2), back, 5) != 3) std::abort();
    if (back[1] != cleaned) std::abort();
    const std::string once = collapse_blanks(text.substr(0, 200));
    if (collapse_blanks(once) != once) std::abort();
    return 0;
}
