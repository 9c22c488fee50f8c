// SPDX-License-Identifier: GPL-3.0-or-later
#include "analysis/statistics.h"

#include <gtest/gtest.h>

#include <cmath>

#include "analysis/geodesy.h"
#include "tests/analysis/b_records.h"
#include "tests/support/paths.h"

using namespace kestrum;

namespace {

// Due north at `mps` m/s, one fix a second, climbing `climbDm` dm/s.
std::vector<TrackPoint> northwards(int n, double mps, int32_t climbDm) {
    std::vector<TrackPoint> pts;
    for (int i = 0; i < n; ++i) {
        TrackPoint p;
        p.time.seconds = 1000000000u + static_cast<uint32_t>(i);
        p.latitude = degrees_to_semicircles(46.0 + i * mps / 111132.0);
        p.longitude = degrees_to_semicircles(8.0);
        p.gpsHeight = 15000 + i * climbDm;
        pts.push_back(p);
    }
    return pts;
}

}  // namespace

TEST(FlightStatistics, SteadyClimbingFlight) {
    FlightStatistics s;
    s.points = northwards(601, 10, 25);  // 10 min, 10 m/s, 2.5 m/s
    s.points[300].gpsHeight = -45;       // a dip no glider flies: left out
    compute_basic_statistics(s);
    EXPECT_EQ(s.duration, 600u);
    EXPECT_EQ(s.impossibleHeights, 1);
    EXPECT_EQ(s.minHeight, 1500);
    EXPECT_EQ(s.maxHeight, 3000);
    EXPECT_NEAR(s.totalDistance, 6000, 10);
    EXPECT_NEAR(s.meanSpeed, 36, 0.1);
    EXPECT_NEAR(s.topSpeed, 36, 0.1);
    EXPECT_NEAR(s.maxMeanSpeed, 36, 0.1);
    // The dip decides neither sink nor climb.
    EXPECT_GE(s.maxSink, -0.1);
    EXPECT_NEAR(s.maxClimb, 2.5, 0.1);
    // Sinking to the sea: -4.5 m rounds to -5 m (not -4).
    FlightStatistics low;
    low.points = northwards(601, 10, -25);  // 1500 m down to 0
    low.points.back().gpsHeight = -45;
    compute_basic_statistics(low);
    EXPECT_EQ(low.impossibleHeights, 0);
    EXPECT_EQ(low.minHeight, -5);
    EXPECT_EQ(format_statistics(low).minHeight, "-5 m");

    const StatisticsTexts t = format_statistics(s);
    EXPECT_EQ(t.date, "2021-09-08");
    EXPECT_EQ(t.start, "01:46:40");
    EXPECT_EQ(t.finish, "01:56:40");
    EXPECT_EQ(t.duration, "0:10:00");
    EXPECT_EQ(t.minHeight, "1500 m");
    EXPECT_EQ(t.topSpeed, "36 km/h");
    EXPECT_EQ(t.distance, "6.0 km");
}

TEST(FlightStatistics, BackwardTimesAndTinyTracksStaySane) {
    FlightStatistics s;
    s.points = northwards(20, 10, 0);
    s.points.back().time.seconds = s.points.front().time.seconds - 5;  // ends before it starts
    compute_basic_statistics(s);
    EXPECT_EQ(s.duration, 0u);
    EXPECT_EQ(s.meanSpeed, 0);
    EXPECT_TRUE(std::isfinite(s.maxMeanSpeed));

    s.points.resize(1);
    compute_basic_statistics(s);
    EXPECT_EQ(s.totalDistance, 0);
    EXPECT_EQ(s.minHeight, 1500);
}

TEST(FlightStatistics, Preparation) {
    FilterSettings f;
    std::vector<TrackPoint> none;
    EXPECT_EQ(prepare_statistics_points(none, f).status, PrepareStatus::NoneSelected);
    auto nine = northwards(9, 10, 0);
    EXPECT_EQ(prepare_statistics_points(nine, f).status, PrepareStatus::TooFewSelected);

    // Every pair far too fast: the speed analysis finds no start; the
    // points stay as they were for the caller.
    auto wild = northwards(30, 400, 0);
    const auto copy = wild;
    EXPECT_EQ(prepare_statistics_points(wild, f).status, PrepareStatus::TooFewAfterSpeed);
    EXPECT_EQ(wild, copy);

    auto ok = northwards(40, 10, 0);
    ok[20].latitude += degrees_to_semicircles(0.3);
    ok[30].gpsHeight += 5000;
    f.varioFilter = 20;
    const PrepareResult r = prepare_statistics_points(ok, f);
    EXPECT_EQ(r.status, PrepareStatus::Ok);
    EXPECT_EQ(r.varioRemoved, 1);
    EXPECT_TRUE(r.speedRemoved);
    EXPECT_EQ(ok.size(), 38u);

    FlightStatistics s;
    TrackLog log;
    log.sourceFlag = kSourceFlagDownload;
    log.timeValid = 1;
    set_statistics_provenance(s, log, 12345);
    EXPECT_TRUE(s.signedFlag);
    EXPECT_EQ(s.downloadTime, 12345);
    log.sourceFlag = kSourceFlagNone;
    set_statistics_provenance(s, log, 12345);
    EXPECT_FALSE(s.signedFlag);
    EXPECT_EQ(s.downloadTime, -1);
    EXPECT_EQ(s.timeValid, 1u);
}

// Every real flight: prepared and analysed without error, figures sane.
TEST(FlightStatistics, EveryRealFlight) {
    const auto flights = test::shared_flights();
    if (flights.empty()) GTEST_SKIP() << "shared flights folder absent";
    for (const auto& path : flights) {
        SCOPED_TRACE(path.filename().string());
        FlightStatistics s;
        s.points = test::read_b_records(test::read_file(path));
        ASSERT_GE(s.points.size(), 10u);
        const PrepareResult r = prepare_statistics_points(s.points, FilterSettings{});
        ASSERT_EQ(r.status, PrepareStatus::Ok);
        compute_basic_statistics(s);
        EXPECT_GT(s.totalDistance, 0);
        EXPECT_LE(s.minHeight, s.maxHeight);
        for (double v : {s.topSpeed, s.maxMeanSpeed, s.meanSpeed, s.maxClimb, s.maxSink})
            EXPECT_TRUE(std::isfinite(v));
        EXPECT_GE(s.topSpeed, 0);
        EXPECT_LT(s.topSpeed, 400);  // km/h, after the speed analysis
        EXPECT_GE(s.meanSpeed, 0);
        EXPECT_LT(s.meanSpeed, 400);
        EXPECT_GE(s.maxClimb, 0);
        EXPECT_LE(s.maxSink, 0);
    }
}

TEST(StatisticsWorker, RunsToTheEndOrHaltsAndIsJoined) {
    FlightStatistics small;
    small.points = northwards(300, 10, 0);
    StatisticsWorker w;
    w.start(small, OptimiseSettings{});
    w.join();
    EXPECT_TRUE(w.finished());
    EXPECT_FALSE(w.memoryError());
    EXPECT_NEAR(small.optimisation.path[0].total, 2990, 5);  // straight 299 x 10 m
    EXPECT_NE(w.status().find("Computing completed"), std::string::npos);

    // A large track halted at once: the destructor-less path (halt, join)
    // ends promptly and the flags say so.
    FlightStatistics big;
    big.points = northwards(5000, 3, 0);
    for (size_t i = 0; i < big.points.size(); ++i)  // a loop, so the triangle search has work
        big.points[i].longitude += degrees_to_semicircles(0.05 * std::sin(static_cast<double>(i) / 800));
    {
        StatisticsWorker w2;
        w2.start(big, OptimiseSettings{});
        w2.halt();
        w2.join();
        EXPECT_TRUE(big.halt);
        EXPECT_TRUE(w2.finished());
    }
    // Destroying a running worker stops and joins it.
    { StatisticsWorker w3; w3.start(big, OptimiseSettings{}); }
    EXPECT_TRUE(big.finished);
}

// A GPS height spike (two fixes 2600 m above the flight's top, as a real
// receiver wrote them) decides neither the maximum nor the climb, wherever
// it lies; the statistics count the fixes left out. On the real flights
// few fixes are left out, and the 465 km flight's own spike (5462 m in a
// flight whose top is 2875 m) is one of them.
TEST(FlightStatistics, HeightSpikeDecidesNothing) {
    const auto flights = test::shared_flights();
    if (flights.empty()) GTEST_SKIP() << "shared flights folder absent";
    for (const auto& path : flights) {
        SCOPED_TRACE(path.filename().string());
        FlightStatistics clean;
        clean.points = test::read_b_records(test::read_file(path));
        compute_basic_statistics(clean);
        EXPECT_LE(clean.impossibleHeights, int32_t(clean.points.size() / 200 + 2));
        if (path.filename() == "freeflight-xcontest-465.33.igc") {
            EXPECT_GE(clean.impossibleHeights, 2);
            EXPECT_LT(clean.maxHeight, 2900);
        }
        if (path.filename() != "marcourt.igc") continue;
        for (size_t at : {size_t(0), clean.points.size() / 2, clean.points.size() - 2}) {
            SCOPED_TRACE(at);
            FlightStatistics spiked;
            spiked.points = clean.points;
            for (size_t k = at; k < at + 2; ++k) spiked.points[k].gpsHeight = (clean.maxHeight + 2600) * 10;
            compute_basic_statistics(spiked);
            EXPECT_EQ(spiked.impossibleHeights, 2);
            EXPECT_EQ(spiked.maxHeight, clean.maxHeight);
            EXPECT_EQ(spiked.minHeight, clean.minHeight);
            EXPECT_LE(spiked.maxClimb, clean.maxClimb + 0.5);
            EXPECT_GE(spiked.maxSink, clean.maxSink - 0.5);
        }
    }
}

TEST(Filters, ImpossibleHeightsFollowTheRateLimit) {
    // 1 fix a second, 1000 m: climbs of 29 m in a second are possible, 31 m not.
    struct Case {
        std::vector<int> heights;   // metres
        std::vector<uint8_t> flags;
    };
    const Case cases[] = {
        {{1000, 1001, 1030, 1031, 1032}, {0, 0, 0, 0, 0}},
        {{1000, 1001, 1040, 1002, 1003}, {0, 0, 1, 0, 0}},
        {{5000, 1000, 1001, 1002, 1003}, {1, 0, 0, 0, 0}},     // the very first fix
        {{1000, 1001, 1002, 4000, 4000}, {0, 0, 0, 1, 1}},     // the last two
        {{1000, 1001, 0, 0, 1002, 1003}, {0, 0, 1, 1, 0, 0}},  // two fixes at 0 m
    };
    for (const Case& c : cases) {
        std::vector<TrackPoint> pts;
        for (size_t i = 0; i < c.heights.size(); ++i) {
            TrackPoint p;
            p.time.seconds = 1000 + static_cast<uint32_t>(i);
            p.gpsHeight = c.heights[i] * 10;
            pts.push_back(p);
        }
        EXPECT_EQ(impossible_heights(pts, kGliderRateLimit, HeightSource::Gps), c.flags) << c.heights[2];
        std::vector<TrackPoint> level = pts;
        const int32_t changed = level_impossible_heights(level, kGliderRateLimit);
        EXPECT_EQ(changed, std::count(c.flags.begin(), c.flags.end(), 1));
        for (size_t i = 0; i < level.size(); ++i)
            if (c.flags[i]) {
                EXPECT_LT(std::abs(level[i].gpsHeight - 10000), 100) << i;
            }
    }
}
