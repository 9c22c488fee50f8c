// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// League scores in the program: the /SCORE command-line job (a track log
// file's best score in every league, as JSON on standard output), the same
// after a download job, and the scoring run that both share: off the
// controller thread, with progress and Halt, and a time limit (SCORETIME).
#include <functional>
#include <string>
#include <vector>

#include "analysis/leagues.h"
#include "app/frame/form.h"
#include "competition/cmdline.h"
#include "core/records.h"
#include "views/plots.h"

namespace kestrum {

class Controller;

// Scores `points` in every league (or only in `league` when given). False
// when halted or out of time (the status says which); `out` then empty.
bool run_league_scoring(Controller& c, const std::vector<TrackPoint>& points, std::vector<LeagueScore>& out,
                        uint32_t seconds = 0, const League* league = nullptr);

// The league of the League setting (XContest when empty or unknown).
const League& chosen_league(const Controller& c);
// After a download or Open log: the track log's score in the chosen league
// follows `status` on the status line ("1234 positions read   XContest:
// FAI Triangle ..."); halted, the status says so after `status`.
void show_league_score(Controller& c, const std::string& status);

constexpr int kCmdLeagueScores = 40220;

// A league's scored route as the track plot draws it: a free distance S,
// TP1, TP2, TP3, F; a triangle TP1, TP2, TP3 and back to TP1; an
// out-and-return TP1, TP2, TP1, or (over one turnpoint) SF (the middle of
// start and finish), TP, SF. Empty when no route counts.
std::vector<RouteTurnpoint> league_route(const LeagueScore& s);

// "League scores": every league's best score of the track log, one note per
// league (kind, distance, multiplier, score, turnpoint times; "~" marks a
// turnpoint off the track: a cylinder centre or a middle); the league of the
// status line (a choice, kept on OK), and a button that draws the chosen
// league's route on the track plot.
class LeagueScoresForm : public Form {
public:
    using ShowRoute = std::function<void(const LeagueScore&)>;
    LeagueScoresForm(const std::vector<LeagueScore>& scores, const std::vector<TrackPoint>& points,
                     const League* chosen = nullptr, ShowRoute showRoute = {});
    // The league of the choice.
    std::string chosen() const;

protected:
    void changed(const FormField& field) override;

private:
    std::vector<LeagueScore> scores_;
    ShowRoute showRoute_;
};

void register_score_commands(Controller& c);

// /SCORE=file: reads the track log file and prints the JSON; 0 or -1 (told why).
int score_file_job(Controller& c, const CommandRecord& r);
// /SCORE after a download job: the track log's scores printed; false on failure.
bool score_track_log_job(Controller& c, const CommandRecord& r);

}  // namespace kestrum
