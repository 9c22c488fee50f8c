// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Commands of geodesy, filters and flight statistics, and the helpers other
// commands call: the filter settings, the filters after a download, and
// the split of a copied selection into parts.
#include <functional>
#include <string>
#include <vector>

#include "analysis/filters.h"
#include "analysis/statistics.h"
#include "core/records.h"
#include "core/settings.h"

namespace kestrum {

class Controller;

FilterSettings filter_settings(const Settings& s);

// After a track download completes (DownloadFilter on): time, height and
// speed analysis as set, off the controller thread; the warning "%d points
// removed by filter(s)" (caption "Analyze track") when points went. A speed
// analysis that would leave nothing keeps the track and says so. Halted,
// the track stays as downloaded (and the status says so): false.
bool apply_download_filters(Controller& c, std::vector<TrackPoint>& points);

// Lets the user keep some parts of a copied selection when it spans time
// gaps ("Split Log"); the search for parts and the cut run off the
// controller thread. Returns the new count; 0 when cancelled or halted. Nothing is
// done below 2 points or while a NOSPLIT command-line job runs.
int split_track_parts(Controller& c, std::vector<TrackPoint>& points);
// The same with the parts found already (find_track_parts, which takes a
// while on a long track and may run off the controller thread).
int choose_track_parts(Controller& c, std::vector<TrackPoint>& points, const std::vector<TrackPart>& parts);

// A copy of the selected rows of the track log, in order; empty unless the
// track log is shown.
std::vector<TrackPoint> selected_track_points(Controller& c);

// The "&Save" of the statistics dialog: writes the logbook (KML) file with
// the statistics, the description and the product text; 0 when written.
// Filled by the KML writer's command module.
using SaveLogbook = std::function<int(Controller&, const FlightStatistics&, const std::string& description)>;
void set_save_logbook(SaveLogbook save);

void register_analysis_commands(Controller& c);

// Its preparation off the controller thread (app/frame/background.h): the
// working copy of `rows`, the parts (the user may choose), the height and
// speed analyses and the figures. False when halted, refused or failed
// (the messages were shown).
bool prepare_flight_statistics(Controller& c, const std::vector<int>& rows, FlightStatistics& s);

// The "Flight statistics" dialog over the selected positions (the Save log
// command outside competition mode).
void flight_statistics(Controller& c);

}  // namespace kestrum
