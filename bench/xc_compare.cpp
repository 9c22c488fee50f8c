// SPDX-License-Identifier: GPL-3.0-or-later
// Distance optimisation next to npm's igc-xc-score on the same IGC files in
// one run (bench/xc_compare.sh builds this and installs the peer):
//   build/bench_xc_compare [--maxtime S] [--gap M] [--phases] [--only plain|leagues]
//                          [--league-time S] [file.igc...]
// Default files: every flight in the shared flights folder. Per flight it
// prints the free distance (5 points), flat triangle and FAI triangle from
// both, the ratio of Kestrum's distance to the peer's and the ratio of the
// times. A peer run stopped by --maxtime (default 60 s per kind) is marked
// "~" (not proven optimal); "!" marks a ratio below 0.9995 where the peer
// proved its optimum. A summary gives the median and largest time ratio.
// Last, a generated 100,000-fix flight round a closed loop (every triangle
// closes): its time and the process's peak memory. --phases prints the processor time each
// phase took before its successor's progress text. The OLC search's time
// per flight follows the table.
// Then the leagues: per flight and league, Kestrum's best score under the
// league's rules next to the peer's under the same rule set (its own
// scoring-rules, Vincenty distances, --league-time seconds per league,
// default 60; "~" where it could not prove its optimum in that time), the
// ratio ("!" below 0.9995 where the peer proved its optimum), and per
// flight the processor time of all leagues together on both sides.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "analysis/leagues.h"
#include "analysis/olc.h"
#include "analysis/optimise.h"
#include "trackfiles/igc_read.h"

namespace fs = std::filesystem;
using namespace kestrum;

namespace {

using kestrum::bench::read_all;
using kestrum::bench::source_dir;

std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

struct PeerKind {
    double km = 0, secs = 0;
    bool optimal = false, ok = false;
};

// Runs the peer on one file; kinds in the order free, flat, fai.
bool run_peer(const fs::path& modules, double maxSecs, int gap, const fs::path& file, PeerKind out[3]) {
    const std::string cmd = "node " + quoted((source_dir() / "bench/xc_compare.js").string()) + " " +
                            quoted(modules.string()) + " " + std::to_string(maxSecs) + " " +
                            std::to_string(gap / 1000.0) + " " + quoted(file.string());
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return false;
    char code[16];
    int optimal = 0;
    for (int k = 0; k < 3; ++k) {
        if (std::fscanf(p, "%15s %lf %lf %d", code, &out[k].km, &out[k].secs, &optimal) != 4) break;
        out[k].optimal = optimal != 0;
        out[k].ok = true;
    }
    return ::pclose(p) == 0 && out[2].ok;
}

double ms_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

// Processor time of this process, ms: the machine is shared, so wall-clock
// times say more about the neighbours than about the code.
double cpu_ms() {
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// `n` fixes flown round a 30 km triangle and back to the start, with a
// 150 m wobble: every start/finish pair closes.
std::vector<TrackPoint> closed_loop(int n) {
    std::vector<TrackPoint> pts;
    const double cx[4] = {0, 30000, 14000, 0}, cy[4] = {0, 2000, 26000, 0};
    for (int i = 0; i < n; ++i) {
        const double f = 3.0 * i / (n - 1);
        const int s = std::min(2, int(f));
        const double w = f - s;
        const double e = cx[s] + (cx[s + 1] - cx[s]) * w + 150 * std::sin(i * 0.7);
        const double nn = cy[s] + (cy[s + 1] - cy[s]) * w + 150 * std::cos(i * 1.3);
        TrackPoint p;
        p.time.seconds = 1'000'000'000u + uint32_t(i);
        p.latitude = int32_t(std::lround((46.5 + nn / 111'195.0) * 2147483648.0 / 180.0));
        p.longitude = int32_t(std::lround((7.5 + e / 76'500.0) * 2147483648.0 / 180.0));
        pts.push_back(p);
    }
    return pts;
}


// A long flight as a 10 Hz logger records a two-day trek: about 1.2 m
// between fixes, the heading wandering, a thermal circled (60 m radius)
// every 20 minutes; the first n fixes of the same flight for every n.
std::vector<TrackPoint> long_flight(int n) {
    std::vector<TrackPoint> pts;
    pts.reserve(size_t(n));
    uint64_t seed = 12345;
    auto rnd = [&] {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return double(seed >> 11) / 9007199254740992.0;
    };
    double e = 0, nn = 0, heading = 0.3, turn = 0;
    for (int i = 0; i < n; ++i) {
        const int phase = i % 12000;
        if (phase < 1500) {
            heading += 1.2 / 60.0;  // circling: 1.2 m steps on a 60 m radius
        } else {
            if (i % 50 == 0) turn = (rnd() - 0.5) * 0.004;
            heading += turn;
        }
        e += 1.2 * std::sin(heading);
        nn += 1.2 * std::cos(heading);
        TrackPoint p;
        p.time.seconds = 1'000'000'000u + uint32_t(i / 10);
        p.latitude = int32_t(std::lround((46.5 + nn / 111'195.0) * 2147483648.0 / 180.0));
        p.longitude = int32_t(std::lround((7.5 + e / 76'500.0) * 2147483648.0 / 180.0));
        pts.push_back(p);
    }
    return pts;
}

// Every league scored on the first n fixes of long_flight, each size in a
// process of its own (so that the peak memory is that size's): fixes,
// processor and wall-clock time, peak memory, the XContest score. The
// goals (1.5 million fixes in 10 s and 500 MB) printed as ratios.
void growth(int largest) {
    std::printf("\nGrowth: every league on a generated long flight (10 Hz, circling every 20 min); each size in "
                "its own process\n%10s %12s %12s %10s %10s  %s\n",
                "fixes", "cpu ms", "wall ms", "peak MB", "us/fix", "XContest");
    for (const int n : {10'000, 30'000, 100'000, 300'000, 1'000'000, 1'500'000}) {
        if (n > largest) break;
        int fd[2];
        if (::pipe(fd) != 0) return;
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(fd[0]);
            const std::vector<TrackPoint> pts = long_flight(n);
            const auto t0 = std::chrono::steady_clock::now();
            const double c0 = cpu_ms();
            std::vector<LeagueScore> scores;
            score_leagues(pts, scores);
            char line[256];
            std::string xc = "-";
            for (const LeagueScore& s : scores)
                if (std::string(s.league->name) == "XContest") xc = league_score_text(s);
            const int len = std::snprintf(line, sizeof line, "%.1f %.1f %s", cpu_ms() - c0, ms_since(t0), xc.c_str());
            if (::write(fd[1], line, size_t(len)) != len) ::_exit(1);
            ::_exit(0);
        }
        ::close(fd[1]);
        char buf[256] = {};
        size_t got = 0;
        for (ssize_t r; got < sizeof buf - 1 && (r = ::read(fd[0], buf + got, sizeof buf - 1 - got)) > 0;) got += size_t(r);
        ::close(fd[0]);
        int status = 0;
        rusage ru{};
        ::wait4(pid, &status, 0, &ru);
        double cpu = 0, wall = 0;
        int used = 0;
        if (std::sscanf(buf, "%lf %lf %n", &cpu, &wall, &used) < 2) {
            std::printf("%10d failed (status %d)\n", n, status);
            continue;
        }
        std::printf("%10d %12.0f %12.0f %10.0f %10.2f  %s\n", n, cpu, wall, ru.ru_maxrss / 1024.0, cpu * 1000 / n,
                    buf + used);
        if (n == 1'500'000)
            std::printf("1.5 million fixes: processor time / 10 s = %.3f, peak memory / 500 MB = %.3f (goals: at most 1)\n",
                        cpu / 10'000, ru.ru_maxrss / 1024.0 / 500);
        std::fflush(stdout);
    }
}
}  // namespace

namespace {

struct PeerLeague {
    std::string name, kind;
    double score = 0, km = 0, secs = 0;
    bool optimal = false;
};

// Runs the peer under every league rule set on one file.
std::vector<PeerLeague> run_peer_leagues(const fs::path& modules, double maxSecs, const fs::path& file) {
    std::string names;
    for (const League& l : leagues()) names += std::string(names.empty() ? "" : ",") + l.name;
    const std::string cmd = "node " + quoted((source_dir() / "bench/xc_leagues.js").string()) + " " +
                            quoted(modules.string()) + " " + std::to_string(maxSecs) + " " +
                            quoted(file.string()) + " " + names;
    std::vector<PeerLeague> out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return out;
    char line[512];
    while (std::fgets(line, sizeof line, p)) {
        std::istringstream in(line);
        PeerLeague r;
        int optimal = 0;
        if (!(in >> r.name >> r.score >> r.km >> r.secs >> optimal)) continue;
        r.optimal = optimal != 0;
        std::getline(in >> std::ws, r.kind);
        if (!r.kind.empty() && r.kind.back() == '\n') r.kind.pop_back();
        out.push_back(r);
    }
    ::pclose(p);
    return out;
}

void compare_leagues(const std::vector<fs::path>& files, const fs::path& modules, bool peer, double maxSecs) {
    std::printf("\nLeagues: best score under each league's rules (points; distance km in brackets); "
                "times ms of processor time for all leagues\n");
    std::printf("%-28s %-14s %-36s %16s %16s %8s\n", "flight", "league", "Kestrum kind", "Kestrum", "peer", "ratio");
    std::vector<double> ours, tRatios;
    double worst = 1e300;
    int unproven = 0, proven = 0;
    for (const fs::path& f : files) {
        IgcParsed parsed;
        if (igc_parse(read_all(f), parsed) <= 0) continue;
        const double c0 = cpu_ms();
        std::vector<LeagueScore> scores;
        score_leagues(parsed.points, scores);
        const double ms = cpu_ms() - c0;
        ours.push_back(ms);
        const std::vector<PeerLeague> pl = peer ? run_peer_leagues(modules, maxSecs, f) : std::vector<PeerLeague>{};
        double peerSecs = 0;
        for (const PeerLeague& p : pl) peerSecs += p.secs;
        for (size_t n = 0; n < scores.size(); ++n) {
            const LeagueScore& s = scores[n];
            const int dec = s.league->finalDecimals;
            char mine[48], theirs[48] = "-", ratio[24] = "-";
            std::snprintf(mine, sizeof mine, "%.*f (%.*f)", dec, s.score, dec, s.distanceKm);
            for (const PeerLeague& p : pl)
                if (p.name == s.league->name) {
                    std::snprintf(theirs, sizeof theirs, "%s%.*f (%.*f)", p.optimal ? "" : "~", dec, p.score, dec, p.km);
                    if (p.optimal) ++proven; else ++unproven;
                    if (p.score > 0) {
                        const double q = s.score / p.score;
                        std::snprintf(ratio, sizeof ratio, "%.5f%s", q, p.optimal && q < 0.9995 ? "!" : "");
                        if (p.optimal) worst = std::min(worst, q);
                    } else if (s.score == 0) {
                        std::snprintf(ratio, sizeof ratio, "=");
                    }
                }
            std::printf("%-28s %-14s %-36s %16s %16s %8s\n", n ? "" : f.filename().c_str(), s.league->name,
                        s.kind ? s.kind->name : "-", mine, theirs, ratio);
        }
        char t[160];
        if (peerSecs > 0) {
            tRatios.push_back(ms / (peerSecs * 1000));
            std::snprintf(t, sizeof t, "  %zu fixes: Kestrum %.1f ms, peer %.0f ms, ratio %.4f\n", parsed.points.size(),
                          ms, peerSecs * 1000, ms / (peerSecs * 1000));
        } else {
            std::snprintf(t, sizeof t, "  %zu fixes: Kestrum %.1f ms\n", parsed.points.size(), ms);
        }
        std::fputs(t, stdout);
        std::fflush(stdout);
    }
    auto median = [](std::vector<double> v) {
        if (v.empty()) return 0.0;
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    };
    if (!ours.empty())
        std::printf("leagues, %zu flights: Kestrum median %.1f ms, largest %.1f ms (all leagues of a flight)\n",
                    ours.size(), median(ours), *std::max_element(ours.begin(), ours.end()));
    if (!tRatios.empty())
        std::printf("leagues: time ratio Kestrum / peer median %.4f, largest %.4f; peer proved %d of %d optima; "
                    "smallest score ratio where it did %.5f\n",
                    median(tRatios), *std::max_element(tRatios.begin(), tRatios.end()), proven, proven + unproven,
                    worst);
}

}  // namespace

int main(int argc, char** argv) {
    double maxSecs = 60, leagueSecs = 60;
    int gap = 800;
    bool phases = false;
    int growthMax = 1'500'000;
    std::string only;
    std::vector<fs::path> files;
    for (int a = 1; a < argc; ++a) {
        if (!std::strcmp(argv[a], "--maxtime") && a + 1 < argc) maxSecs = std::atof(argv[++a]);
        else if (!std::strcmp(argv[a], "--league-time") && a + 1 < argc) leagueSecs = std::atof(argv[++a]);
        else if (!std::strcmp(argv[a], "--gap") && a + 1 < argc) gap = std::atoi(argv[++a]);
        else if (!std::strcmp(argv[a], "--phases")) phases = true;
        else if (!std::strcmp(argv[a], "--only") && a + 1 < argc) only = argv[++a];
        else if (!std::strcmp(argv[a], "--growth") && a + 1 < argc) growthMax = std::atoi(argv[++a]);
        else files.emplace_back(argv[a]);
    }
    if (files.empty()) {
        const fs::path dir = fs::path(KESTRUM_SHARED_DIR) / "flights";
        if (fs::is_directory(dir))
            for (const auto& e : fs::directory_iterator(dir))
                if (e.path().extension() == ".igc") files.push_back(e.path());
        std::sort(files.begin(), files.end());
    }

    const fs::path modules = source_dir() / "tools/node_modules";
    const bool peer = std::system("command -v node >/dev/null 2>&1") == 0 &&
                      fs::exists(modules / "igc-xc-score/package.json") &&
                      fs::exists(modules / "igc-parser/package.json");
    if (!peer) std::printf("igc-xc-score absent (node or tools/node_modules): Kestrum's figures only\n");
    if (only == "growth") {
        growth(growthMax);
        return 0;
    }
    if (only == "leagues") {
        compare_leagues(files, modules, peer, leagueSecs);
        growth(growthMax);
        return 0;
    }
    std::printf("closing gap %d m, FAI sides >= 28 %%, no multipliers; distances km, times ms of processor time\n", gap);
    std::printf("%-28s %6s %-5s %10s %10s %7s %9s %9s %8s\n", "flight", "fixes", "kind", "Kestrum",
                "peer", "ratio", "Kestrum", "peer", "t-ratio");

    double sumOurs = 0, sumPeer = 0;
    std::vector<double> oursMs, tRatios;
    double worstRatio = 1e300;
    std::string olcTimes;
    for (const fs::path& f : files) {
        IgcParsed parsed;
        if (igc_parse(read_all(f), parsed) <= 0) {
            std::printf("%-28s unreadable\n", f.filename().c_str());
            continue;
        }
        const double c0 = cpu_ms();
        double lap = c0;
        OptimiseStatus status;
        if (phases)
            status = [&](const std::string& text) {
                const double now = cpu_ms();
                std::printf("  %7.1f ms  %s\n", now - lap, text.c_str());
                lap = now;
            };
        OptimisationResult r;
        if (optimise_track(parsed.points, {gap, false}, r, {}, status) < 0) {
            std::printf("%-28s out of memory\n", f.filename().c_str());
            continue;
        }
        const double ours = cpu_ms() - c0;
        PeerKind pk[3];
        const bool peerOk = peer && run_peer(modules, maxSecs, gap, f, pk);
        const double mine[3] = {r.path[3].total / 1000, r.flat.total / 1000, r.fai.total / 1000};
        const char* kinds[3] = {"free", "flat", "fai"};
        double peerMs = 0;
        for (int k = 0; k < 3; ++k) peerMs += pk[k].secs * 1000;
        for (int k = 0; k < 3; ++k) {
            char peerKm[32] = "-", ratio[16] = "-", peerT[32] = "-", tRatio[16] = "-";
            if (peerOk) {
                std::snprintf(peerKm, sizeof peerKm, "%s%.2f", pk[k].optimal ? "" : "~", pk[k].km);
                if (pk[k].km > 0) {
                    const double q = mine[k] / pk[k].km;
                    std::snprintf(ratio, sizeof ratio, "%.5f%s", q, pk[k].optimal && q < 0.9995 ? "!" : "");
                    if (pk[k].optimal) worstRatio = std::min(worstRatio, q);
                }
                std::snprintf(peerT, sizeof peerT, "%.0f", pk[k].secs * 1000);
            }
            if (k == 0 && peerOk && peerMs > 0) std::snprintf(tRatio, sizeof tRatio, "%.3f", ours / peerMs);
            std::printf("%-28s %6zu %-5s %10.2f %10s %7s %9s %9s %8s\n", k ? "" : f.filename().c_str(),
                        k ? size_t(0) : parsed.points.size(), kinds[k], mine[k], peerKm, ratio,
                        k ? "" : std::to_string(int(ours + 0.5)).c_str(), peerT, tRatio);
        }
        sumOurs += ours;
        oursMs.push_back(ours);
        if (peerOk) sumPeer += peerMs;
        if (peerOk && peerMs > 0) tRatios.push_back(ours / peerMs);

        const double o0 = cpu_ms();
        OlcResult olc;
        olc_optimise(parsed.points, olc);
        char line[160];
        std::snprintf(line, sizeof line, "  %-28s %6.0f ms  %s\n", f.filename().c_str(), cpu_ms() - o0,
                      olc_best_text(olc).c_str());
        olcTimes += line;
    }
    if (!olcTimes.empty()) std::printf("OLC search (processor time):\n%s", olcTimes.c_str());
    if (sumPeer > 0)
        std::printf("total time: Kestrum %.0f ms (all seven groups), peer %.0f ms (three kinds), ratio %.3f\n",
                    sumOurs, sumPeer, sumOurs / sumPeer);

    auto median = [](std::vector<double> v) {
        if (v.empty()) return 0.0;
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    };
    if (!oursMs.empty())
        std::printf("%zu flights: Kestrum median %.0f ms, largest %.0f ms\n", oursMs.size(), median(oursMs),
                    *std::max_element(oursMs.begin(), oursMs.end()));
    if (!tRatios.empty())
        std::printf("time ratio Kestrum / peer: median %.4f, largest %.4f; smallest distance ratio where the peer "
                    "proved its optimum %.5f\n", median(tRatios), *std::max_element(tRatios.begin(), tRatios.end()),
                    worstRatio);

    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    const std::vector<TrackPoint> loop = closed_loop(100'000);
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = cpu_ms();
    OptimisationResult r;
    optimise_track(loop, {gap, false}, r);
    const double cpu = cpu_ms() - c0, wall = ms_since(t0);
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    std::printf("100,000-fix closed loop: whole optimisation %.0f ms processor time, %.0f ms wall; flat %.2f km, "
                "FAI %.2f km; peak memory of the process %.0f MB (%.0f MB before)\n",
                cpu, wall, r.flat.total / 1000, r.fai.total / 1000, after.ru_maxrss / 1024.0,
                before.ru_maxrss / 1024.0);
    if (only != "plain") {
        compare_leagues(files, modules, peer, leagueSecs);
        growth(growthMax);
    }
    return 0;
}
