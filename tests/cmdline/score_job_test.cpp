// SPDX-License-Identifier: GPL-3.0-or-later
// /SCORE as a calling script runs it, on real flights: every route it
// reports is re-checked from the IGC file's own fixes under the league's
// rules as the leagues publish them, with distances from GeographicLib's
// GeodSolve (an outside program), and the scores are compared with npm's
// igc-xc-score under the same rule sets where it proves its optimum.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/paths.h"
#include "tests/support/process.h"

namespace fs = std::filesystem;
using kestrum::test::built_program;
using kestrum::test::ChildProcess;
using kestrum::test::TempDir;

namespace {

struct Fix {
    std::string time;  // hh:mm:ss
    double lat = 0, lon = 0;
};

// B records read here, not by the program: time, DDMMmmm, DDDMMmmm.
std::vector<Fix> igc_fixes(const fs::path& file) {
    std::vector<Fix> out;
    std::ifstream in(file);
    std::string l;
    while (std::getline(in, l)) {
        if (l.size() < 24 || l[0] != 'B') continue;
        Fix f;
        f.time = l.substr(1, 2) + ":" + l.substr(3, 2) + ":" + l.substr(5, 2);
        f.lat = std::stoi(l.substr(7, 2)) + std::stoi(l.substr(9, 5)) / 60000.0;
        if (l[14] == 'S') f.lat = -f.lat;
        f.lon = std::stoi(l.substr(15, 3)) + std::stoi(l.substr(18, 5)) / 60000.0;
        if (l[23] == 'W') f.lon = -f.lon;
        out.push_back(f);
    }
    return out;
}

struct Point {
    std::string time;
    double lat = 0, lon = 0;
    int fix = -1;  // the fix at that time and place; -1 off the track
};

struct Entry {
    std::string league, kind, code;
    double distance = 0, multiplier = 0, score = 0, penalty = 0;
    std::vector<Point> tps, closing;
};

std::vector<Point> points_of(const std::string& text) {
    std::vector<Point> out;
    static const std::regex re(R"re(\{"time": "([0-9:]+)", "lat": ([-0-9.]+), "lon": ([-0-9.]+)\})re");
    for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it)
        out.push_back({(*it)[1], std::stod((*it)[2]), std::stod((*it)[3])});
    return out;
}

std::vector<Entry> parse(const std::string& json) {
    std::vector<Entry> out;
    static const std::regex re(
        R"re(\{"league": "([^"]+)", "kind": "([^"]+)", "code": "([a-z]+)", "distance_km": ([0-9.]+), )re"
        R"re("multiplier": ([0-9.]+), "score": ([0-9.]+), "penalty_km": ([0-9.]+), "turnpoints": \[([^\]]*)\])re"
        R"re((, "closing": \[([^\]]*)\])?\})re");
    for (std::sregex_iterator it(json.begin(), json.end(), re), end; it != end; ++it) {
        Entry e{(*it)[1], (*it)[2], (*it)[3], std::stod((*it)[4]), std::stod((*it)[5]), std::stod((*it)[6]),
                std::stod((*it)[7])};
        e.tps = points_of((*it)[8]);
        e.closing = points_of((*it)[10]);
        out.push_back(e);
    }
    return out;
}

// GeodSolve on a batch of pairs: ellipsoid distances in km.
std::vector<double> geod_km(const std::vector<std::array<double, 4>>& pairs, const TempDir& tmp) {
    const fs::path in = tmp / "pairs.txt";
    {
        std::ofstream f(in);
        f.precision(10);
        for (const auto& p : pairs) f << p[0] << ' ' << p[1] << ' ' << p[2] << ' ' << p[3] << '\n';
    }
    std::vector<double> out;
    FILE* p = ::popen(("GeodSolve -i -p 3 < '" + in.string() + "'").c_str(), "r");
    double a1, a2, s;
    while (p && std::fscanf(p, "%lf %lf %lf", &a1, &a2, &s) == 3) out.push_back(s / 1000);
    if (p) ::pclose(p);
    return out;
}

// The leagues' rules in their own words (km), to re-check against.
struct Rules {
    double minSide = 0, maxSide = 0, fixed = 0, relative = 0, free = 0, least = 0, cylinder = 0;
    int decimals = 2;
};
Rules rules_of(const Entry& e) {
    Rules r;
    const bool fai = e.kind.find("FAI") != std::string::npos && e.code != "od" && e.code != "oar";
    if (e.league == "FFVL") r = {fai ? 0.28 : 0, 0, 3, 0.05, 3, 0, 0, 2};
    if (e.league == "XContest")
        r = {fai ? 0.28 : 0, 0, 0, e.kind.rfind("Closed", 0) == 0 ? 0.05 : 0.2, 0, 0, 0, 2};
    if (e.league == "FAI" || e.league == "FAI-OAR" || e.league == "FAI-OAR2") r = {fai ? 0.28 : 0, 0, 0.8, 0, 0.8, 0, 0, 1};
    if (e.league == "FAI-Cylinders") r = {fai ? 0.28 : 0, 0, 0.8, 0, 0.8, 0, 0.4, 1};
    if (e.league == "XCLeague") {
        r = {fai ? 0.28 : (e.code == "tri" ? 0.15 : 0), fai || e.code != "tri" ? 0 : 0.45, 0.8, 0, 0, 0, 0, 1};
        const std::smatch m = [&] { std::smatch x; std::regex_search(e.kind, x, std::regex(">=([0-9]+)km")); return x; }();
        r.least = m.empty() ? 5 : std::stod(m[1]);
    }
    return r;
}

double round_to(double v, int decimals) {
    const double f = std::pow(10.0, decimals);
    return std::round(v * f) / f;
}

void recheck(const Entry& e, const std::vector<Fix>& fixes, const TempDir& tmp) {
    SCOPED_TRACE(e.league + ": " + e.kind);
    const Rules r = rules_of(e);
    // On-track points are fixes of the file, at their own time and place.
    auto locate = [&](Point& p) {
        for (size_t i = 0; i < fixes.size(); ++i)
            if (fixes[i].time == p.time && std::abs(fixes[i].lat - p.lat) < 2e-6 && std::abs(fixes[i].lon - p.lon) < 2e-6) {
                p.fix = int(i);
                return;
            }
    };
    std::vector<Point> tps = e.tps, closing = e.closing;
    for (Point& p : tps) locate(p);
    for (Point& p : closing) locate(p);
    std::vector<std::array<double, 4>> pairs;
    auto pair_of = [](const Point& a, const Point& b) { return std::array<double, 4>{a.lat, a.lon, b.lat, b.lon}; };
    const bool open = e.code == "od";
    const bool oar1 = e.code == "oar" && e.league == "FAI-OAR";
    const size_t legs = open ? tps.size() - 1 : (e.code == "oar" ? 1 : tps.size());
    for (size_t i = 0; i < legs; ++i) pairs.push_back(pair_of(tps[i], tps[(i + 1) % tps.size()]));
    if (!closing.empty()) pairs.push_back(pair_of(closing[0], closing[1]));
    const std::vector<double> km = geod_km(pairs, tmp);
    ASSERT_EQ(km.size(), pairs.size());

    // Time order: every turnpoint a fix (cylinder centres come from fixes
    // at their time), closing points before the first and after the last.
    if (r.cylinder == 0) {
        for (size_t i = 0; i < tps.size(); ++i)
            if (!(oar1 && i == 1)) {
                ASSERT_GE(tps[i].fix, 0) << "turnpoint " << i << " is not a fix";
            }
        for (size_t i = 1; i < tps.size(); ++i)
            if (!(oar1 && i == 1)) {
                EXPECT_LT(tps[i - 1].fix, tps[i].fix);
            }
    }
    for (const Point& p : closing) ASSERT_GE(p.fix, 0);
    if (!closing.empty() && r.cylinder == 0) {
        if (oar1) {
            EXPECT_LT(closing[0].fix, tps[0].fix);
            EXPECT_GT(closing[1].fix, tps[0].fix);
            // The second turnpoint is the middle of start and finish.
            EXPECT_NEAR(tps[1].lat, (closing[0].lat + closing[1].lat) / 2, 1e-5);
            EXPECT_NEAR(tps[1].lon, (closing[0].lon + closing[1].lon) / 2, 1e-5);
        } else {
            EXPECT_LE(closing[0].fix, tps.front().fix);
            EXPECT_GE(closing[1].fix, tps.back().fix);
        }
    }

    double distance = 0;
    std::vector<double> sides;
    for (size_t i = 0; i < legs; ++i) {
        sides.push_back(km[i]);
        distance += round_to(km[i], 2) - 2 * r.cylinder;
    }
    if (e.code == "oar") distance *= 2;
    distance = round_to(distance, r.decimals);
    // Positions are printed to 0.1 m: a leg may round the other way.
    EXPECT_NEAR(e.distance, distance, 0.0101 * double(legs) + 1e-9);
    EXPECT_GE(e.distance + 1e-9, r.least);
    if (e.code == "tri" || e.code == "fai") {
        const double p = sides[0] + sides[1] + sides[2];
        for (double s : sides) {
            if (r.minSide > 0 && r.cylinder == 0) {
                EXPECT_GE(s, r.minSide * p - 0.001);
            }
            if (r.maxSide > 0) {
                EXPECT_LE(s, r.maxSide * p + 0.001);
            }
        }
    }
    double penalty = 0;
    if (!closing.empty()) {
        const double gap = km.back();
        EXPECT_LE(gap, std::max(r.fixed, r.relative * e.distance) + 0.001);
        penalty = gap > r.free ? round_to(gap, 2) : 0;
        EXPECT_NEAR(e.penalty, penalty, 0.0101);
    }
    EXPECT_NEAR(e.score, round_to((e.distance - e.penalty) * e.multiplier, r.decimals), 1e-9);
}

std::string run_score(const fs::path& flight, const TempDir& home) {
    ChildProcess p({built_program("kestrum"), "/SCORE=" + flight.string(), "/WIN=0"},
                   {"XDG_CONFIG_HOME=" + (home / "config").string(), "DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="});
    EXPECT_EQ(p.wait(600000), 0) << p.err();
    return p.out();
}

}  // namespace

TEST(ScoreJob, EveryReportedRoutePassesTheLeaguesRules) {
    if (kestrum::test::shared_dir().empty()) GTEST_SKIP() << "no shared flights folder";
    if (std::system("command -v GeodSolve >/dev/null 2>&1") != 0) GTEST_SKIP() << "GeodSolve absent (scripts/deps.sh)";
    TempDir home;
    for (const char* name : {"marcourt.igc", "tri.igc", "MurphyJ-2022-03-26.igc"}) {
        SCOPED_TRACE(name);
        const fs::path flight = kestrum::test::shared_dir() / "flights" / name;
        const std::string out = run_score(flight, home);
        // One JSON object, one line.
        ASSERT_EQ(out.rfind("{\"leagues\": [", 0), 0u) << out;
        ASSERT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
        const std::vector<Entry> entries = parse(out);
        ASSERT_GE(entries.size(), 6u);
        std::map<std::string, int> seen;
        for (const Entry& e : entries) ++seen[e.league];
        for (const char* league : {"FFVL", "XContest", "FAI", "FAI-Cylinders", "FAI-OAR", "XCLeague"})
            EXPECT_TRUE(seen.count(league) || out.find(std::string("\"league\": \"") + league + "\", \"kind\": null") !=
                                                  std::string::npos)
                << league;
        const std::vector<Fix> fixes = igc_fixes(flight);
        for (const Entry& e : entries) recheck(e, fixes, home);
    }
}

// Where igc-xc-score proves its optimum under a league's rule set, ours
// scores at least as much (within 0.05 %: it rounds its FAI sides before
// the 28 % test, which can let a triangle just short of FAI pass).
TEST(ScoreJob, ScoresMeetIgcXcScoreUnderEachLeague) {
    const fs::path src = KESTRUM_SOURCE_DIR;
    const fs::path modules = src / "tools/node_modules";
    if (kestrum::test::shared_dir().empty()) GTEST_SKIP() << "no shared flights folder";
    if (std::system("command -v node >/dev/null 2>&1") != 0 || !fs::exists(modules / "igc-xc-score/package.json"))
        GTEST_SKIP() << "node or tools/node_modules/igc-xc-score absent (scripts/deps.sh installs them)";
    TempDir home;
    const fs::path flight = kestrum::test::shared_dir() / "flights" / "marcourt.igc";
    const std::vector<Entry> entries = parse(run_score(flight, home));
    const std::string cmd = "node '" + (src / "bench/xc_leagues.js").string() + "' '" + modules.string() + "' 120 '" +
                            flight.string() + "' FFVL,XContest,FAI,FAI-OAR,FAI-OAR2,XCLeague";
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char league[64];
    double score = 0, km = 0, secs = 0;
    int optimal = 0, compared = 0;
    char kind[256];
    while (std::fscanf(p, "%63s %lf %lf %lf %d %255[^\n]", league, &score, &km, &secs, &optimal, kind) == 6) {
        SCOPED_TRACE(league);
        if (!optimal) continue;
        double ours = 0;
        for (const Entry& e : entries)
            if (e.league == league) ours = e.score;
        EXPECT_GE(ours, 0.9995 * score);
        ++compared;
    }
    ::pclose(p);
    EXPECT_GT(compared, 0);
}

// /SCORE after a download job: the saved file's path, then the scores of
// the flight downloaded (the built-in simulator's), whose routes pass the
// same re-check against the saved IGC file.
TEST(ScoreJob, DownloadJobScoresTheDownloadedFlight) {
    if (std::system("command -v GeodSolve >/dev/null 2>&1") != 0) GTEST_SKIP() << "GeodSolve absent (scripts/deps.sh)";
    TempDir tmp;
    ChildProcess p({built_program("kestrum"), "/IGC_LOG=" + tmp.path().string() + "/", "/GPS=IQCOMPEO",
                    "/COM=sim:flytec", "/TRACK=0", "/SCORE", "/EXIT", "/WIN=0"},
                   {"XDG_CONFIG_HOME=" + (tmp / "config").string(), "DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="});
    ASSERT_EQ(p.wait(600000), 0) << p.err();
    std::istringstream out(p.out());
    std::string path, json;
    ASSERT_TRUE(std::getline(out, path));
    ASSERT_TRUE(std::getline(out, json));
    ASSERT_TRUE(fs::exists(path)) << path;
    const std::vector<Entry> entries = parse(json);
    ASSERT_GE(entries.size(), 6u) << json;
    const std::vector<Fix> fixes = igc_fixes(path);
    for (const Entry& e : entries) recheck(e, fixes, tmp);
}
