// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/cmd_register.h"

#include "app/competition/cmd_competition.h"
#include "app/instruments/instrument_forms.h"
#include "app/instruments/sessions.h"
#include "app/remote/cmd_internet.h"
#include "app/remote/command_server.h"
#include "app/tracks/cmd_analysis.h"
#include "app/tracks/cmd_igc.h"
#include "app/tracks/cmd_kml.h"
#include "app/tracks/cmd_optimise.h"
#include "app/tracks/cmd_score.h"
#include "app/tracks/cmd_tracks.h"
#include "app/tracks/cmd_views.h"
#include "app/waypoints/cmd_airspace.h"
#include "app/waypoints/cmd_waypoints.h"

namespace kestrum {

void register_all_commands(Controller& c) {
    register_shell_commands(c);
    register_analysis_commands(c);
    register_airspace_commands(c);
    register_igc_commands(c);
    register_session_commands(c);
    register_optimise_commands(c);
    register_score_commands(c);
    register_internet_commands(c);
    register_view_commands(c);
    register_waypoint_commands(c);
    register_server_command(c);
    register_track_file_commands(c);
    register_instrument_commands(c);
    register_kml_commands(c);
    register_competition_commands(c);  // last: wraps the session start and Save log
}

}  // namespace kestrum
