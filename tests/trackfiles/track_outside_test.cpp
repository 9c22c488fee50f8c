// SPDX-License-Identifier: GPL-3.0-or-later
// The exchange formats checked against programs written elsewhere, on every
// shared flight: the GPX and OziExplorer files Kestrum writes are read by
// gpsbabel (and the GPX passes xmllint), and gpsbabel's own GPX, OziExplorer
// and CSV output of the flight is read by Kestrum with the same points.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/paths.h"
#include "tests/support/shell.h"
#include "trackfiles/csv_track.h"
#include "trackfiles/gpx_track.h"
#include "trackfiles/igc_read.h"
#include "trackfiles/ozi_track.h"
#include "trackfiles/write_file.h"

namespace kestrum {
namespace {

namespace fs = std::filesystem;
using test::run_capture;
using test::shell_quote;

// One row of gpsbabel's unicsv output.
struct BabelPoint {
    double lat = 0, lon = 0, alt = 0;
    bool hasAlt = false;
    uint32_t seconds = 0;  // GarminTime
};

// gpsbabel's view of a file as unicsv: "No,Latitude,Longitude,Altitude,Date,Time".
std::vector<BabelPoint> babel_points(const std::string& inputArgs, int& status) {
    // Stderr is merged into the captured text, so any gpsbabel message lands in the first line and
    // fails the header check below. TZ=UTC and utc=0 keep the printed times in UTC so they match
    // the UTC seconds of Kestrum's points. status is filled by run_capture from the process.
    std::istringstream in(run_capture("TZ=UTC gpsbabel -t " + inputArgs + " -o unicsv,utc=0 -F - 2>&1", status));
    std::vector<BabelPoint> out;
    std::string line;
    std::getline(in, line);
    // rfind at position 0 is a prefix test. -1 tells the caller that the output was not unicsv
    // even when gpsbabel exited with 0, and every caller asserts status == 0.
    if (line.rfind("No,Latitude,Longitude", 0) != 0) {
        status = -1;
        return out;
    }
    // The header decides whether a row may carry an altitude. For example,
    // "1,46.000000,8.000000,1234.5,2021/07/04,08:00:00" then scans into 10 fields and sets hasAlt.
    const bool altColumn = line.find(",Altitude,") != std::string::npos;
    while (std::getline(in, line)) {
        BabelPoint b;
        int no, y, mo, d, h, mi, s;
        double alt = 0;
        CalendarTime c;
        if (altColumn && std::sscanf(line.c_str(), "%d,%lf,%lf,%lf,%d/%d/%d,%d:%d:%d", &no, &b.lat, &b.lon, &alt, &y, &mo,
                                     &d, &h, &mi, &s) == 10) {
            b.alt = alt;
            b.hasAlt = true;
        } else if (std::sscanf(line.c_str(), "%d,%lf,%lf,,%d/%d/%d,%d:%d:%d", &no, &b.lat, &b.lon, &y, &mo, &d, &h, &mi,
                               &s) != 9 &&
                   std::sscanf(line.c_str(), "%d,%lf,%lf,%d/%d/%d,%d:%d:%d", &no, &b.lat, &b.lon, &y, &mo, &d, &h, &mi,
                               &s) != 9) {
            // ADD_FAILURE records the failure without leaving the function; status -1 then stops
            // the caller at its ASSERT_EQ.
            ADD_FAILURE() << "unexpected gpsbabel line: " << line;
            status = -1;
            return out;
        }
        c.year = static_cast<uint16_t>(y), c.month = static_cast<uint16_t>(mo), c.day = static_cast<uint16_t>(d);
        c.hour = static_cast<uint16_t>(h), c.minute = static_cast<uint16_t>(mi), c.second = static_cast<uint16_t>(s);
        // The date and time of the row are turned into whole seconds on Kestrum's own time scale,
        // so they can be compared exactly with TrackPoint::time.seconds.
        b.seconds = calendar_to_garmin_time(c).seconds;
        out.push_back(b);
    }
    return out;
}

std::vector<TrackPoint> igc_points(const fs::path& flight) {
    IgcParsed parsed;
    const int n = igc_parse(test::read_file(flight), parsed);
    // EXPECT rather than ASSERT: the (possibly empty) points are still returned, and the callers'
    // size checks fail next.
    EXPECT_GT(n, 0) << flight;
    return parsed.points;
}

class TrackOutside : public ::testing::Test {
protected:
    void SetUp() override {
        flights = test::shared_flights();
        // A skip in SetUp skips the test body too, so every test below may assume at least one
        // flight and gpsbabel.
        if (flights.empty()) GTEST_SKIP() << "no shared flights beside the checkout (../shared/flights)";
        if (!test::have_program("gpsbabel")) GTEST_SKIP() << "gpsbabel is not installed (scripts/deps.sh installs it)";
    }
    std::vector<fs::path> flights;
    // Each test gets its own temporary folder, and the files written into it are named per flight.
    test::TempDir dir;
};

TEST_F(TrackOutside, KestrumGpxIsValidAndGpsbabelReadsTheSamePoints) {
    if (!test::have_program("xmllint")) GTEST_SKIP() << "xmllint is not installed (scripts/deps.sh installs it)";
    CalendarTime now;
    // Only year, month and day of the date given to the writer are set. The date is fixed rather
    // than read from the clock.
    now.year = 2026, now.month = 12, now.day = 13;
    for (const fs::path& flight : flights) {
        SCOPED_TRACE(flight.filename().string());
        const std::vector<TrackPoint> pts = igc_points(flight);
        const fs::path gpx = dir / (flight.stem().string() + ".gpx");
        ASSERT_EQ(write_file_atomic(gpx, gpx_track_text(pts, now, 10)), kWriteOk);
        int st = 0;
        const std::string lint = run_capture("xmllint --noout " + shell_quote(gpx) + " 2>&1", st);
        // EXPECT so that an invalid file still goes on to the gpsbabel comparison, with xmllint's
        // messages shown.
        EXPECT_EQ(st, 0) << lint;

        const std::vector<BabelPoint> b = babel_points("-i gpx -f " + shell_quote(gpx), st);
        ASSERT_EQ(st, 0);
        ASSERT_EQ(b.size(), pts.size());
        for (size_t i = 0; i < pts.size(); ++i) {
            // Six decimals on both sides: the same text.
            ASSERT_NEAR(b[i].lat, semicircles_to_degrees(pts[i].latitude), 0.51e-6) << i;
            ASSERT_NEAR(b[i].lon, semicircles_to_degrees(pts[i].longitude), 0.51e-6) << i;
            ASSERT_TRUE(b[i].hasAlt) << i;
            // gpsHeight is in decimetres, so 12345 becomes 1234.5 m. 0.051 allows the altitude to
            // differ by one printed tenth of a metre.
            ASSERT_NEAR(b[i].alt, pts[i].gpsHeight * 0.1, 0.051) << i;
            ASSERT_EQ(b[i].seconds, pts[i].time.seconds) << i;
        }
    }
}

TEST_F(TrackOutside, KestrumOziIsReadByGpsbabel) {
    for (const fs::path& flight : flights) {
        SCOPED_TRACE(flight.filename().string());
        const std::vector<TrackPoint> pts = igc_points(flight);
        const fs::path plt = dir / (flight.stem().string() + ".plt");
        ASSERT_EQ(write_file_atomic(plt, ozi_track_text(pts, CalendarTime{2026, 12, 0, 13})), kWriteOk);
        int st = 0;
        const std::vector<BabelPoint> b = babel_points("-i ozi -f " + shell_quote(plt), st);
        ASSERT_EQ(st, 0);
        ASSERT_EQ(b.size(), pts.size());
        for (size_t i = 0; i < pts.size(); ++i) {
            ASSERT_NEAR(b[i].lat, semicircles_to_degrees(pts[i].latitude), 0.51e-6) << i;
            ASSERT_NEAR(b[i].lon, semicircles_to_degrees(pts[i].longitude), 0.51e-6) << i;
            // One foot is 0.3048 m, so 0.31 allows up to a whole foot of difference between the
            // heights.
            ASSERT_NEAR(b[i].alt, pts[i].gpsHeight * 0.1, 0.31) << i;  // whole feet
            // Days with seven decimals: 8.64 ms, so the second may round either way.
            ASSERT_LE(std::abs(static_cast<int64_t>(b[i].seconds) - pts[i].time.seconds), 1) << i;
        }
    }
}

TEST_F(TrackOutside, GpsbabelGpxOziAndCsvAreReadByKestrum) {
    for (const fs::path& flight : flights) {
        SCOPED_TRACE(flight.filename().string());
        // gpsbabel reads an IGC file as two tracks (pressure and GNSS
        // heights); the GNSS one is what Kestrum keeps as gpsHeight.
        const std::string input = "-i igc -f " + shell_quote(flight) + " -x track,name=GNSSALTTRK";
        int st = 0;
        // gpsbabel's own unicsv reading of the IGC GNSS track is the reference that all three
        // files read by Kestrum are checked against.
        const std::vector<BabelPoint> ref = babel_points(input, st);
        ASSERT_EQ(st, 0);
        ASSERT_FALSE(ref.empty());

        // The same three names are reused for every flight; each pass overwrites the previous
        // flight's files.
        const fs::path plt = dir / "babel.plt", csv = dir / "babel.csv", gpx = dir / "babel.gpx";
        // Only the exit status of these conversions matters; their captured text is thrown away.
        run_capture("TZ=UTC gpsbabel -t " + input + " -o gpx -F " + shell_quote(gpx) + " 2>&1", st);
        ASSERT_EQ(st, 0);
        run_capture("TZ=UTC gpsbabel -t " + input + " -o ozi -F " + shell_quote(plt) + " 2>&1", st);
        ASSERT_EQ(st, 0);
        run_capture("TZ=UTC gpsbabel -t " + input + " -o unicsv,utc=0 -F " + shell_quote(csv) + " 2>&1", st);
        ASSERT_EQ(st, 0);

        GpxSegments g;
        ASSERT_GE(read_gpx_segments(test::read_file(gpx), g), 1) << g.message;
        std::vector<TrackPoint> fromGpx;
        // The points of all GPX segments are joined in order, so that they can be compared index
        // by index with the single reference list.
        for (const auto& seg : g.segments) fromGpx.insert(fromGpx.end(), seg.begin(), seg.end());
        ASSERT_EQ(fromGpx.size(), ref.size());
        TrackFileRead ozi, text;
        // Each reader returns its point count, which must equal the reference count before
        // ozi.points and text.points are indexed below.
        ASSERT_EQ(read_ozi_track(test::read_file(plt), ozi), static_cast<int>(ref.size())) << ozi.message;
        ASSERT_EQ(read_csv_track(test::read_file(csv), text), static_cast<int>(ref.size())) << text.message;
        for (size_t i = 0; i < ref.size(); ++i) {
            const TrackPoint& o = ozi.points[i];
            const TrackPoint& c = text.points[i];
            const TrackPoint& x = fromGpx[i];
            ASSERT_EQ(x.time.seconds, ref[i].seconds) << i;
            ASSERT_NEAR(x.gpsHeight * 0.1, ref[i].hasAlt ? ref[i].alt : 0, 0.1) << i;
            // Latitude and longitude are checked for all three readers. Time and height differ by
            // format, so they are checked separately.
            for (const TrackPoint* p : {&o, &c, &x}) {
                ASSERT_NEAR(semicircles_to_degrees(p->latitude), ref[i].lat, 0.51e-6) << i;
                ASSERT_NEAR(semicircles_to_degrees(p->longitude), ref[i].lon, 0.51e-6) << i;
            }
            ASSERT_EQ(c.time.seconds, ref[i].seconds) << i;
            // The OziExplorer time may be off by one second, for the reason given in
            // KestrumOziIsReadByGpsbabel.
            ASSERT_LE(std::abs(static_cast<int64_t>(o.time.seconds) - ref[i].seconds), 1) << i;
            // Feet with one decimal in the Ozi file; no height (-777 feet, an
            // empty CSV field) reads as 0.
            ASSERT_NEAR(c.gpsHeight * 0.1, ref[i].hasAlt ? ref[i].alt : 0, 0.1) << i;
            ASSERT_NEAR(o.gpsHeight * 0.1, ref[i].hasAlt ? ref[i].alt : 0, 0.1) << i;
        }
    }
}

}  // namespace
}  // namespace kestrum
