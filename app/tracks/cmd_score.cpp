// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/tracks/cmd_score.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stop_token>
#include <thread>

#include "app/frame/background.h"
#include "app/frame/controller.h"
#include "app/tracks/cmd_tracks.h"
#include "app/tracks/cmd_views.h"

namespace kestrum {

namespace {

constexpr const char* kCaption = "League scores";

bool print_scores(Controller& c, const std::vector<TrackPoint>& points, const CommandRecord& r) {
    std::vector<LeagueScore> scores;
    if (!run_league_scoring(c, points, scores, r.scoreSeconds)) return false;
    const std::string json = league_scores_json(points, scores);
    std::fprintf(stdout, "%s\n", json.c_str());
    std::fflush(stdout);
    return true;
}

}  // namespace

bool run_league_scoring(Controller& c, const std::vector<TrackPoint>& points, std::vector<LeagueScore>& out,
                        uint32_t seconds, const League* league) {
    out.clear();
    bool timedOut = false;
    std::vector<LeagueScore> scores;
    // Without a window the progress goes to standard error, a line each
    // tenth of the work, so that a calling script sees the job is alive.
    const bool console = c.hidden_command_line();
    int tenths = -1;
    const auto tell = [&](double done) {
        const int t = std::clamp(int(done * 10), 0, 10);
        if (!console || t <= tenths) return;
        tenths = t;
        std::fprintf(stderr, "%s: %d %% of %zu positions scored\n", kCaption, t * 10, points.size());
        std::fflush(stderr);
    };
    const bool ran = run_computation(c, kCaption, [&](Computation& job) {
        job.set_phase("Scoring " + std::to_string(points.size()) + " positions in " +
                      (league ? std::string(league->name) : "every league"));
        job.set_total(1000);
        tell(0);
        // The time limit is a stop request of its own: a watcher thread
        // asks the search to stop when the time is up (or the run ends).
        std::stop_source limit;
        std::stop_callback forward(job.stop_token(), [&] { limit.request_stop(); });
        std::jthread watcher;
        if (seconds > 0)
            watcher = std::jthread([&, seconds](std::stop_token done) {
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
                while (!done.stop_requested() && std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                if (!done.stop_requested()) {
                    timedOut = true;
                    limit.request_stop();
                }
            });
        const League* one[1] = {league};
        std::span<const League* const> which = league ? std::span<const League* const>(one) : std::span<const League* const>{};
        if (!score_leagues(points, scores, which, limit.get_token(),
                           [&](double done) {
                               job.set_done(int64_t(done * 1000));
                               tell(done);
                           }))
            scores.clear();
        if (watcher.joinable()) {
            watcher.request_stop();
            watcher.join();
        }
    });
    if (!ran || timedOut || scores.empty()) {
        const std::string why = timedOut ? "Scoring stopped: the time limit of " + std::to_string(seconds) +
                                               " s ran out before every league was scored"
                                         : "Scoring halted: no league was scored";
        if (c.hidden_command_line()) {
            c.set_status(why);
            c.error_box(kCaption, why);
        }
        return false;
    }
    out = std::move(scores);
    return true;
}

namespace {

std::string route_times(const std::vector<TrackPoint>& points, const LeagueScore& s) {
    std::string t;
    for (const RoutePoint& p : s.turnpoints) {
        const uint32_t sec = points[size_t(p.index)].time.seconds % 86400;
        char b[16];
        std::snprintf(b, sizeof b, "%02u:%02u:%02u", sec / 3600, sec / 60 % 60, sec % 60);
        t += (t.empty() ? "" : ", ") + std::string(p.onTrack ? "" : "~") + b;
    }
    return t;
}

void league_scores_dialog(Controller& c) {
    if (c.trackLog.count() < 2) {
        c.error_box(kCaption, "No track log to score: download or open one first");
        return;
    }
    std::vector<LeagueScore> scores;
    if (!run_league_scoring(c, c.trackLog.points, scores)) {
        c.set_status("Scoring halted: no league was scored");
        return;
    }
    LeagueScoresForm form(scores, c.trackLog.points, &chosen_league(c), [&c](const LeagueScore& s) {
        if (!s.kind) {
            c.warning_box(kCaption, league_score_text(s) + ": no route to draw");
            return;
        }
        show_route_plot(c, league_score_text(s), league_route(s));
    });
    if (c.front().run_form(form)) c.settings.League = form.chosen();
}

}  // namespace

std::vector<RouteTurnpoint> league_route(const LeagueScore& s) {
    std::vector<RouteTurnpoint> r;
    if (!s.kind || s.turnpoints.empty()) return r;
    const std::vector<RoutePoint>& t = s.turnpoints;
    switch (s.kind->route) {
        case RouteKind::FreeDistance:
            for (size_t i = 0; i < t.size(); ++i)
                r.push_back({i == 0 ? "S" : i + 1 == t.size() ? "F" : "TP" + std::to_string(i), t[i].pos});
            break;
        case RouteKind::Triangle:
        case RouteKind::OutReturnTwo:
            for (size_t i = 0; i < t.size(); ++i) r.push_back({"TP" + std::to_string(i + 1), t[i].pos});
            r.push_back(r.front());
            break;
        case RouteKind::OutReturnOne:
            // turnpoints: the turnpoint, then the middle of start and finish
            r = {{"SF", t[1].pos}, {"TP", t[0].pos}, {"SF", t[1].pos}};
            break;
    }
    return r;
}

LeagueScoresForm::LeagueScoresForm(const std::vector<LeagueScore>& scores, const std::vector<TrackPoint>& points,
                                   const League* chosen, ShowRoute showRoute)
    : Form("League scores"), scores_(scores), showRoute_(std::move(showRoute)) {
    FormField choice{"league", FieldKind::Choice, "&League of the status line and the plot"};
    for (size_t n = 0; n < scores.size(); ++n) {
        const LeagueScore& s = scores[n];
        std::string line = league_score_text(s);
        if (s.kind) line += "; turnpoints " + route_times(points, s);
        add({std::string("score.") + s.league->name, FieldKind::Note, "", line});
        choice.choices.push_back(s.league->name);
        if (s.league == chosen) choice.number = int64_t(n);
    }
    add(choice);
    add({"route", FieldKind::Button, "Show its &route on the track plot"});
}

std::string LeagueScoresForm::chosen() const {
    const int64_t n = number("league");
    return n >= 0 && size_t(n) < scores_.size() ? scores_[size_t(n)].league->name : kDefaultLeague;
}

void LeagueScoresForm::changed(const FormField& field) {
    const int64_t n = number("league");
    if (field.key == "route" && showRoute_ && n >= 0 && size_t(n) < scores_.size()) showRoute_(scores_[size_t(n)]);
}

const League& chosen_league(const Controller& c) {
    const League* l = find_league(c.settings.League);
    return l ? *l : *find_league(kDefaultLeague);
}

void show_league_score(Controller& c, const std::string& status) {
    if (c.trackLog.count() < 2) return;
    std::vector<LeagueScore> scores;
    if (!run_league_scoring(c, c.trackLog.points, scores, 0, &chosen_league(c))) {
        if (!c.quitting) c.set_status(status + "   (scoring halted)");
        return;
    }
    c.set_status(status + "   " + league_score_text(scores.front()));
}

void register_score_commands(Controller& c) {
    c.register_command(kCmdLeagueScores, [](Controller& c, int) { league_scores_dialog(c); });
}

int score_file_job(Controller& c, const CommandRecord& r) {
    const int format = track_read_format_of(r.fileName);
    if (format == 0) {
        c.error_box(kCaption, "Unsupported track log file extension: " + r.fileName);
        return -1;
    }
    LoadedTrack t;
    if (load_track_file(c, r.fileName, format, t, "Reading track log file", false) < 0) return -1;
    if (t.read.points.empty()) {
        c.error_box(kCaption, "No positions found in " + r.fileName);
        return -1;
    }
    return print_scores(c, t.read.points, r) ? 0 : -1;
}

bool score_track_log_job(Controller& c, const CommandRecord& r) {
    if (c.trackLog.empty()) {
        c.error_box(kCaption, "No positions to score");
        return false;
    }
    return print_scores(c, c.trackLog.points, r);
}

}  // namespace kestrum
