// SPDX-License-Identifier: GPL-3.0-or-later
#include "analysis/olc.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/optimise/track_maker.h"

using namespace kestrum;
using namespace kestrum::test;

namespace {

std::vector<TrackPoint> km_points(const std::vector<std::pair<double, double>>& v) {
    std::vector<TrackPoint> pts;
    for (size_t i = 0; i < v.size(); ++i) pts.push_back(point_at(v[i].first * 1000, v[i].second * 1000, 60 * uint32_t(i)));
    return pts;
}

// Corners of a 4 / 3 / 3 km triangle (perimeter 10 km) between a start and
// a finish `gap` km apart, both inside it, so no other choice closes better.
std::vector<TrackPoint> triangle_with_gap(double gap) {
    const double a = std::sqrt(0.5) * gap;
    return km_points({{0.3, 0.2}, {0, 0}, {4, 0}, {2, std::sqrt(5.0)}, {0.3 + a, 0.2 + a}});
}

}  // namespace

TEST(Olc, RefusesFewerThanFivePositions) {
    OlcResult r;
    EXPECT_EQ(olc_optimise(line_track(4, 1000), r), kOlcTooFewPoints);
    EXPECT_STREQ(olc_message(kOlcTooFewPoints), "Number of positions must be 5 or more");
    EXPECT_EQ(olc_optimise(line_track(5, 1000), r), 0);
    EXPECT_TRUE(r.finished);
    EXPECT_EQ(r.best, OlcKind::FreeDistance);
    EXPECT_NEAR(r.freePoints, r.free.total * 0.0015, 1e-9);
}

// A triangle is closed when its gap is under a fifth of the perimeter.
TEST(Olc, TriangleClosesOnlyWithGapUnderFifthOfPerimeter) {
    OlcResult r;
    ASSERT_EQ(olc_optimise(triangle_with_gap(2.5), r), 0);
    EXPECT_EQ(r.flatPoints, 0);
    EXPECT_EQ(r.faiPoints, 0);
    EXPECT_EQ(r.best, OlcKind::FreeDistance);

    ASSERT_EQ(olc_optimise(triangle_with_gap(1.9), r), 0);
    EXPECT_NEAR(r.flat.gap, 1900, 10);
    EXPECT_NEAR(r.flatPoints, (10 - 1.9) * 1.75, 0.1);
    EXPECT_NEAR(r.flatPoints, r.flat.total * 0.00175, 1e-9);
    // Sides of 30 % make it an FAI triangle as well, worth 2 points per km.
    EXPECT_EQ(r.best, OlcKind::FaiTriangle);
    EXPECT_NEAR(r.bestPoints, r.fai.total * 0.002, 1e-9);
    EXPECT_EQ(olc_best_text(r).rfind("Best result is FAI triangle with ", 0), 0u);
}

// A loop round a 10 km square whose start and finish are 500 m apart, fixes
// every 500 m: no two fixes (other than neighbours) lie within 400 m.
TEST(Olc, LoopWithFinish500mFromStartIsNoOutAndReturn) {
    const std::vector<TrackPoint> pts =
        polyline_track({{0, 0}, {0, 10'000}, {10'000, 10'000}, {10'000, -500}, {0, -500}}, 500.0);
    OlcResult r;
    ASSERT_EQ(olc_optimise(pts, r), 0);
    EXPECT_EQ(r.outReturn.total, 0);
    EXPECT_GT(r.free.total, 30'000);

    // Flown back along the same line it is one.
    const std::vector<TrackPoint> back = polyline_track({{0, 0}, {0, 10'000}, {0, 100}}, 500.0);
    ASSERT_EQ(olc_optimise(back, r), 0);
    EXPECT_NEAR(r.outReturn.total, 19'900, 100);
}

TEST(Olc, StopRequestEndsThePhaseWithItsMessage) {
    const std::vector<TrackPoint> pts = loop_track(200, 3, 20'000.0, 300.0);
    struct Case { const char* stopAt; const char* message; };
    const Case cases[] = {
        {"Computing distance matrix", "Computation halted"},
        {"Max. distance search", "Max. distance search aborted"},
        {"Out-and-return search", "Out-and-return search aborted"},
        {"Triangle search", "Triangle search aborted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stopAt);
        std::stop_source halt;
        std::string last;
        OlcReport report;
        report.status = [&](const std::string& s) {
            last = s;
            if (s == c.stopAt) halt.request_stop();
        };
        OlcResult r;
        ASSERT_EQ(olc_optimise(pts, r, halt.get_token(), report), 0);
        EXPECT_FALSE(r.finished);
        EXPECT_EQ(r.haltText, c.message);
        EXPECT_EQ(last, c.message);
        EXPECT_EQ(r.flat.total, 0);
        EXPECT_EQ(r.best, OlcKind::None);
    }
}

TEST(Olc, UrlEncodingLeavesNoSeparatorRaw) {
    struct Case { const char* in; const char* out; };
    const Case cases[] = {
        {"Anna Maria", "Anna%20Maria"},
        {"R&D", "R%26D"},  // a raw & would start a field of its own
        {"x+y=z", "x%2By%3Dz"},
        {"M\xFCller", "M%FCller"},
        {"!$()*,-._09azAZ", "!$()*,-._09azAZ"},
        {"B1\r\n%", "B1%0D%0A%25"},
    };
    for (const Case& c : cases) EXPECT_EQ(olc_url_encode(c.in), c.out);
}

TEST(Olc, UserDataCheckedInDialogOrder) {
    const OlcUserData good{"Anna", "Berg", "3.7.85", 3, "Ozone", "Fiesch", "CH", "HB-123", "2"};
    struct Case { void (*spoil)(OlcUserData&); const char* message; };
    const Case cases[] = {
        {[](OlcUserData& u) { u.firstName = " "; }, "Missing first name"},
        {[](OlcUserData& u) { u.lastName.clear(); }, "Missing last name"},
        {[](OlcUserData& u) { u.birthDate.clear(); }, "Missing birth date"},
        {[](OlcUserData& u) { u.birthDate = "3.13.85"; }, "Bad birth date format"},
        {[](OlcUserData& u) { u.birthDate = "3-7-85"; }, "Bad birth date format"},
        {[](OlcUserData& u) { u.classNumber = 0; }, "Combo box read error"},
        {[](OlcUserData& u) { u.gliderType.clear(); }, "Missing glider type"},
        {[](OlcUserData& u) { u.startPlace.clear(); }, "Missing start place"},
        {[](OlcUserData& u) { u.flightNumber.clear(); }, "Missing flight number"},
        {[](OlcUserData& u) { u.flightNumber = "2a"; }, "Bad flight number input"},
        {[](OlcUserData& u) { u.flightNumber = "36"; }, "Flight number out of range"},
    };
    for (const Case& c : cases) {
        OlcUserData u = good;
        c.spoil(u);
        std::string message;
        EXPECT_EQ(olc_check_user_data(u, message), -1);
        EXPECT_EQ(message, c.message);
    }
    OlcUserData u = good;
    std::string message;
    ASSERT_EQ(olc_check_user_data(u, message), 0);
    EXPECT_EQ(u.birthDate, "03.07.85");
    EXPECT_EQ(u.flight, 2);
}

TEST(Olc, FileHoldsEncodedFieldsInOrder) {
    // Five fixes 46 deg 30.000' N, 7 deg 30.000' E and round about.
    std::vector<TrackPoint> pts = km_points({{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0.1}});
    OlcUserData u{"Anna", "Berg & Co", "03.07.85", 3, "Ozone", "Fiesch", "", "HB-123", "2", 2};
    const int32_t score[5] = {0, 1, 2, 3, 4};
    const std::string text = olc_file_text(u, pts, score, "2024-03-01-XKM-000-02.igc",
                                           "AXKM000\r\nB1200\r\n", 0, 1);
    EXPECT_EQ(text.rfind("OLCvnolc=Anna&na=Berg%20%26%20Co&geb=03.07.85&gty=Ozone&sta=Fiesch&gid=HB-123"
                         "&klasse=3&igcfn=2024-03-01-XKM-000-02.igc&flugzeug=1&ft=",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("&w0bh=N&w0bg=46&w0bm=30&w0bmd=000&w0lh=E&w0lg=7&w0lm=30&w0lmd=000&w1bh=N"), std::string::npos)
        << text;
    EXPECT_NE(text.find("&s4=01%3A50%3A40&software=Kestrum001&IGCigcIGC=AXKM000%0D%0AB1200%0D%0A"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("region"), std::string::npos);
    // Day of the flight counted from 1601-01-01.
    const uint32_t day = pts[0].time.seconds / 86400 + 142078;
    EXPECT_NE(text.find("&ft=" + std::to_string(day) + "&s0="), std::string::npos);
    // Every field is name=value with nothing raw that could split it.
    EXPECT_EQ(text.find_first_of(" \r\n+"), std::string::npos);

    u.region = "CH";
    EXPECT_NE(olc_file_text(u, pts, score, "f.igc", "", 0, 1).find("&sta=Fiesch&region=CH&gid="), std::string::npos);
}
