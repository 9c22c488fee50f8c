// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The View menu's plots: "Show &Track" (40141), "Show &Vario" (40175),
// "Show &Glide" (40176), "Show &Polar" (40178), "Show &Barogram" (40212) and
// "Set intervals" (40177).
// The series are computed here (views/plots.h); the front end draws them.
#include <string>
#include <vector>

#include "views/plots.h"

namespace kestrum {

class Controller;

constexpr int kCmdShowTrack = 40141;
constexpr int kCmdShowBarogram = 40212;
constexpr int kCmdShowVario = 40175;
constexpr int kCmdShowGlide = 40176;
constexpr int kCmdShowPolar = 40178;
constexpr int kCmdSetIntervals = 40177;

void register_view_commands(Controller& c);

// The intervals in force (kept in the settings file).
ViewIntervals view_intervals(const Controller& c);

// A track plot of the whole track log with one route over it, named
// `label` (a league's scored route), instead of the optimised ones.
void show_route_plot(Controller& c, const std::string& label, const std::vector<RouteTurnpoint>& route);

}  // namespace kestrum
