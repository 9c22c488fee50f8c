// SPDX-License-Identifier: GPL-3.0-or-later
#include "trackfiles/dat_track.h"

#include <cmath>

#include "analysis/geodesy.h"

namespace kestrum {
namespace {

constexpr uint32_t kValidationModulus = 1431655777u;
constexpr double kPi = 3.14159265358979323846;

uint32_t word_at(std::string_view b, uint64_t index) {
    const auto* p = reinterpret_cast<const unsigned char*>(b.data()) + index * 4;
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

int fail(TrackFileRead& out, const char* message) {
    out.points.clear();
    out.message = message;
    return -1;
}

}  // namespace

uint32_t dat_validation_step(uint32_t h, uint32_t w) {
    uint64_t v = h;
    for (int bit = 0; bit < 32; ++bit) {
        v = 2 * v + (w >> 31);
        w <<= 1;
        if (v >= kValidationModulus) v -= kValidationModulus;
    }
    return static_cast<uint32_t>(v);
}

int read_dat_track(std::string_view b, TrackFileRead& out, ReadProgress* progress) {
    out = TrackFileRead{};
    if (b.size() < 16) return fail(out, "File header too small");
    if (b.size() % 4 != 0) return fail(out, "File size not a multiple of 4");
    const uint64_t words = b.size() / 4;
    const bool heights = b[4] != 0;
    const uint64_t n = word_at(b, 2);
    if (n == 0) return fail(out, "Zero track positions");
    const auto b12 = static_cast<unsigned char>(b[12]);
    if (!(b12 & 0x80)) return fail(out, "Bad DWORD number 4");
    const uint64_t k = heights ? 4 : 3;
    bool validated;
    if (words == 5 + k * n) validated = false;
    else if (words == 6 + k * n) validated = true;
    else return fail(out, "File size not consistent with track positions");

    // The checksum word closes the sum; the validation word (if any) follows it.
    const uint64_t summed = 5 + k * n;
    uint32_t sum = 0;
    for (uint64_t i = 0; i < summed; ++i) sum += word_at(b, i);
    if (sum != 0) return fail(out, "Checksum verification failed");
    if (validated) {
        uint32_t h = 0;
        for (uint64_t i = 0; i < summed; ++i) h = dat_validation_step(h, word_at(b, i));
        if (word_at(b, summed) + 1 + h != 0) return fail(out, "Data validation failed");
    }

    // Zone and letter are not checked by the sums' makers; a zone outside
    // 1..60 or a byte that is no band letter would put every position at a
    // made-up place.
    const int32_t zone = static_cast<unsigned char>(b[14]);
    const char letter = b[15];
    if (zone < 1 || zone > 60 || letter < 'C' || letter > 'X' || letter == 'I' || letter == 'O')
        return fail(out, "Bad DWORD number 4");

    out.points.resize(static_cast<size_t>(n));
    for (uint64_t i = 0; i < n; ++i) {
        const uint64_t w = 4 + i * k;
        if (read_tick(progress, static_cast<size_t>(w * 4))) return -1;  // stopped: the caller drops it
        TrackPoint& p = out.points[static_cast<size_t>(i)];
        p.time.seconds = word_at(b, w);
        UtmPos utm;
        utm.easting = word_at(b, w + 1);
        utm.northing = word_at(b, w + 2);
        utm.zone = zone;
        utm.letter = letter;
        GeoPos g;
        utm_to_latlon(utm, g);
        // The sums prove the file whole, not sensible: a position far outside
        // its zone has no latitude and longitude.
        if (!utm_easting_in_range(utm.easting) || !utm_northing_in_range(utm.northing) || !std::isfinite(g.lat) ||
            !std::isfinite(g.lon) || std::fabs(g.lat) >= kPi / 2 || std::fabs(g.lon) > kPi) {
            out.points.clear();
            out.message = "Bad position " + std::to_string(i + 1);
            return -1;
        }
        const LatLonInt s = radians_to_semicircles(g.lat, g.lon);
        p.latitude = s.lat;
        p.longitude = s.lon;
        if (heights) {
            const uint32_t h = word_at(b, w + 3) & 0xFFFFFFu;
            p.gpsHeight = static_cast<int32_t>(h ^ 0x800000u) - 0x800000;  // sign-extend 24 bits
        }
        if (i == 0) p.flags = kSegmentStart;
    }
    return static_cast<int>(n);
}

}  // namespace kestrum
