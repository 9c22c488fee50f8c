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
    s.points[300].gpsHeight = -45;       // -4.5 m rounds to -5 m (not -4)
    compute_basic_statistics(s);
    EXPECT_EQ(s.duration, 600u);
    EXPECT_EQ(s.minHeight, -5);
    EXPECT_EQ(s.maxHeight, 3000);
    EXPECT_NEAR(s.totalDistance, 6000, 10);
    EXPECT_NEAR(s.meanSpeed, 36, 0.1);
    EXPECT_NEAR(s.topSpeed, 36, 0.1);
    EXPECT_NEAR(s.maxMeanSpeed, 36, 0.1);
    // The dip at point 300 shows as sink and climb in the 60-s windows around it.
    EXPECT_LT(s.maxSink, -20);
    EXPECT_GT(s.maxClimb, 20);

    const StatisticsTexts t = format_statistics(s);
    EXPECT_EQ(t.date, "2021-09-08");
    EXPECT_EQ(t.start, "01:46:40");
    EXPECT_EQ(t.finish, "01:56:40");
    EXPECT_EQ(t.duration, "0 : 10 : 00");
    EXPECT_EQ(t.minHeight, "-5 m");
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
