// SPDX-License-Identifier: GPL-3.0-or-later
// The IGC reader and writer checked against programs written elsewhere:
// npm's igc-parser and gpsbabel, on real flights and on files Kestrum writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/paths.h"
#include "tests/support/shell.h"
#include "trackfiles/igc_read.h"
#include "trackfiles/igc_write.h"
#include "trackfiles/write_file.h"

namespace kestrum {
namespace {

namespace fs = std::filesystem;
using test::have_program;
using test::run_capture;
using test::shell_quote;

constexpr int64_t kGarminEpochUnix = 631065600;  // 1989-12-31 00:00:00 UTC
constexpr double kDegreesToSemicircles = 2147483648.0 / 180.0;

fs::path igc_parser_dir() { return fs::path(KESTRUM_SOURCE_DIR) / "tools/node_modules/igc-parser"; }

bool have_igc_parser() { return have_program("node") && fs::exists(igc_parser_dir() / "package.json"); }

struct PeerFix {
    int64_t unixMs;
    double lat, lon;  // degrees
};

// igc-parser's fixes; `status` 2 when it refuses the file.
std::vector<PeerFix> igc_parser_fixes(const fs::path& file, bool strict, int& status) {
    const fs::path script = fs::path(KESTRUM_SOURCE_DIR) / "tests/trackfiles/igc_fixes.js";
    std::istringstream in(run_capture("node " + shell_quote(script) + " " + shell_quote(igc_parser_dir()) + " " +
                                          shell_quote(file) + (strict ? " strict" : "") + " 2>/dev/null",
                                      status));
    std::vector<PeerFix> out;
    PeerFix f;
    while (in >> f.unixMs >> f.lat >> f.lon) out.push_back(f);
    return out;
}

// igc-parser keeps every B record; Kestrum drops one that repeats the time
// of the fix before it.
std::vector<PeerFix> without_repeats(const std::vector<PeerFix>& fixes) {
    std::vector<PeerFix> out;
    for (const PeerFix& f : fixes)
        if (out.empty() || out.back().unixMs != f.unixMs) out.push_back(f);
    return out;
}

int64_t unix_ms(const TrackPoint& p) {
    return (int64_t{p.time.seconds} + kGarminEpochUnix) * 1000 + p.time.milliseconds;
}

void expect_same_fixes(const std::vector<TrackPoint>& ours, const std::vector<PeerFix>& peer,
                       const std::string& what) {
    ASSERT_EQ(ours.size(), peer.size()) << what;
    int reported = 0;
    for (size_t i = 0; i < ours.size() && reported < 5; ++i) {
        const bool ok = unix_ms(ours[i]) == peer[i].unixMs &&
                        std::abs(ours[i].latitude - peer[i].lat * kDegreesToSemicircles) <= 1.0 &&
                        std::abs(ours[i].longitude - peer[i].lon * kDegreesToSemicircles) <= 1.0;
        if (!ok) {
            ++reported;
            ADD_FAILURE() << what << " fix " << i << ": ours " << unix_ms(ours[i]) << " " << ours[i].latitude << " "
                          << ours[i].longitude << ", igc-parser " << peer[i].unixMs << " "
                          << peer[i].lat * kDegreesToSemicircles << " " << peer[i].lon * kDegreesToSemicircles;
        }
    }
}

// Every flight of the shared folders, from many loggers (glider recorders
// with C records and their own G records, phones, varios, converters).
std::vector<fs::path> shared_igc_files() {
    std::vector<fs::path> out = test::shared_flights();
    const fs::path other = test::shared_dir().empty() ? fs::path() : test::shared_dir() / "igc-other";
    if (!other.empty() && fs::is_directory(other)) {
        std::vector<fs::path> more;
        for (const auto& e : fs::directory_iterator(other))
            if (e.path().extension() == ".igc") more.push_back(e.path());
        std::sort(more.begin(), more.end());
        out.insert(out.end(), more.begin(), more.end());
    }
    return out;
}

TEST(IgcOutside, SharedFlightsReadLikeIgcParser) {
    const std::vector<fs::path> flights = shared_igc_files();
    if (flights.empty()) GTEST_SKIP() << "shared flights folder absent";
    if (!have_igc_parser()) GTEST_SKIP() << "node or igc-parser absent (run scripts/deps.sh)";
    for (const fs::path& f : flights) {
        IgcParsed ours;
        const int n = igc_parse(test::read_file(f), ours);
        ASSERT_GT(n, 0) << f.filename() << ": " << igc_parse_message(n, ours.errorLine);
        int st = 0;
        const std::vector<PeerFix> peer = without_repeats(igc_parser_fixes(f, false, st));
        ASSERT_EQ(st, 0) << f.filename();
        expect_same_fixes(ours.points, peer, f.filename().string());
    }
}

// A track over all four hemispheres and across midnight, plus a real flight.
std::vector<std::vector<TrackPoint>> tracks_to_write() {
    std::vector<std::vector<TrackPoint>> out;
    std::vector<TrackPoint> synth;
    CalendarTime start;
    start.year = 2024, start.month = 2, start.day = 29, start.hour = 23, start.minute = 58;
    const uint32_t t0 = calendar_to_garmin_time(start).seconds;
    std::mt19937 rng(7);
    for (int i = 0; i < 600; ++i) {
        TrackPoint p;
        p.time.seconds = t0 + static_cast<uint32_t>(i);
        p.latitude = static_cast<int32_t>(std::uniform_int_distribution<int64_t>(-1073741000, 1073741000)(rng));
        p.longitude = static_cast<int32_t>(std::uniform_int_distribution<int64_t>(-2147483000, 2147483000)(rng));
        p.gpsHeight = std::uniform_int_distribution<int32_t>(-100, 90000)(rng);
        p.pressureHeight = std::uniform_int_distribution<int32_t>(-50, 9000)(rng);
        synth.push_back(p);
    }
    out.push_back(synth);
    const fs::path shared = test::shared_dir();
    if (!shared.empty()) {
        IgcParsed real;
        if (igc_parse(test::read_file(shared / "flights" / "line.igc"), real) > 0) out.push_back(real.points);
    }
    return out;
}

std::string write_track(const std::vector<TrackPoint>& pts, const fs::path& file) {
    IgcEncodeRequest req;
    req.points = pts;
    req.sourceFlag = kSourceFlagDownload;
    req.pilot = "Test Pilot";
    req.gliderType = "Wing";
    req.gliderId = "D-1234";
    req.site = "Home";
    req.frSerial = "A1B";
    req.instrumentText = "Flight Instrument 1.0";
    req.securityWanted = true;
    req.downloadTime = garmin_time_to_calendar(GarminTime{pts.back().time.seconds + 600, 0});
    IgcEncoded enc;
    EXPECT_GT(igc_encode(req, enc), 0);
    EXPECT_EQ(write_file_atomic(file, enc.text), kWriteOk);
    return enc.text;
}

TEST(IgcOutside, WrittenFilePassesIgcParserStrict) {
    if (!have_igc_parser()) GTEST_SKIP() << "node or igc-parser absent (run scripts/deps.sh)";
    test::TempDir dir;
    int k = 0;
    for (const std::vector<TrackPoint>& pts : tracks_to_write()) {
        const fs::path file = dir / ("w" + std::to_string(k++) + ".igc");
        const std::string text = write_track(pts, file);
        int st = 0;
        const std::vector<PeerFix> peer = igc_parser_fixes(file, true, st);
        ASSERT_EQ(st, 0) << "igc-parser strict refused " << file.filename();
        IgcParsed ours;
        ASSERT_EQ(igc_parse(text, ours), static_cast<int>(pts.size()));
        expect_same_fixes(ours.points, peer, file.filename().string());
    }
}

// gpsbabel's unicsv gives degrees to 6 decimals, enough to recover every
// thousandth of a minute; times must match to the second.
TEST(IgcOutside, WrittenFileReadsInGpsbabel) {
    if (!have_program("gpsbabel")) GTEST_SKIP() << "gpsbabel absent";
    int st = 0;
    test::TempDir dir;
    int k = 0;
    for (const std::vector<TrackPoint>& pts : tracks_to_write()) {
        const fs::path file = dir / ("g" + std::to_string(k++) + ".igc");
        write_track(pts, file);
        std::istringstream csv(
            run_capture("gpsbabel -t -i igc -f " + shell_quote(file) + " -o unicsv,utc=0 -F - 2>&1", st));
        ASSERT_EQ(st, 0);
        std::string line;
        std::getline(csv, line);
        ASSERT_EQ(line, "No,Latitude,Longitude,Altitude,Date,Time\r");
        size_t i = 0;
        // gpsbabel makes one track from the GNSS and one from the pressure
        // altitudes: the fixes come twice, in order.
        while (std::getline(csv, line)) {
            int no, y, mo, d, h, mi, s;
            double lat, lon, alt;
            ASSERT_EQ(std::sscanf(line.c_str(), "%d,%lf,%lf,%lf,%d/%d/%d,%d:%d:%d", &no, &lat, &lon, &alt, &y, &mo, &d,
                                  &h, &mi, &s),
                      10)
                << line;
            const TrackPoint& p = pts[i % pts.size()];
            const LatLonInt m = semicircles_to_milliminutes(p.latitude, p.longitude);
            const CalendarTime c = garmin_time_to_calendar(p.time);
            ASSERT_EQ(std::lround(lat * 60000), m.lat) << line;
            ASSERT_EQ(std::lround(lon * 60000), m.lon) << line;
            ASSERT_EQ((CalendarTime{static_cast<uint16_t>(y), static_cast<uint16_t>(mo), 0, static_cast<uint16_t>(d),
                                    static_cast<uint16_t>(h), static_cast<uint16_t>(mi), static_cast<uint16_t>(s), 0}),
                      c)
                << line;
            ++i;
        }
        EXPECT_TRUE(i == pts.size() || i == 2 * pts.size()) << i << " rows for " << pts.size() << " fixes";
    }
}

// The exhaustive byte-by-byte check runs on a small file in igc_test.cpp;
// here a real flight written by Kestrum, with a sample of changes.
TEST(IgcOutside, WrittenRealFlightVerifies) {
    const std::vector<std::vector<TrackPoint>> tracks = tracks_to_write();
    test::TempDir dir;
    const std::string text = write_track(tracks.back(), dir / "v.igc");
    ASSERT_EQ(igc_verify(text), IgcVerifyResult::Passed);
    std::mt19937 rng(11);
    for (int k = 0; k < 300; ++k) {
        std::string f = text;
        const size_t i = std::uniform_int_distribution<size_t>(0, f.size() - 1)(rng);
        f[i] = static_cast<char>(f[i] ^ (1 << (k % 7)));
        ASSERT_NE(igc_verify(f), IgcVerifyResult::Passed) << "byte " << i;
    }
    for (int k = 0; k < 30; ++k) {
        const size_t at = text.find('\n', std::uniform_int_distribution<size_t>(0, text.size() - 40)(rng)) + 1;
        const size_t end = text.find('\n', at) + 1;
        ASSERT_EQ(igc_verify(text.substr(0, at) + text.substr(end)), IgcVerifyResult::Failed) << "line at " << at;
    }
}

}  // namespace
}  // namespace kestrum
