#pragma once
// One registration function per subsystem; register_all_commands calls
// them in order. Add yours here and in cmd_register.cpp.
namespace kestrum {

class Controller;

void register_all_commands(Controller& c);

void register_shell_commands(Controller& c);  // app/cmd_shell.cpp
void register_airspace_commands(Controller& c);  // app/cmd_airspace.cpp
void register_igc_commands(Controller& c);  // app/cmd_igc.cpp
void register_session_commands(Controller& c);  // app/sessions.cpp
void register_optimise_commands(Controller& c);  // app/cmd_optimise.cpp
void register_waypoint_commands(Controller& c);  // app/cmd_waypoints.cpp
void register_track_file_commands(Controller& c);  // app/cmd_tracks.cpp
void register_kml_commands(Controller& c);  // app/cmd_kml.cpp
void register_competition_commands(Controller& c);  // app/cmd_competition.cpp

void register_analysis_commands(Controller& c);  // app/cmd_analysis.cpp
void register_internet_commands(Controller& c);  // app/cmd_internet.cpp
void register_view_commands(Controller& c);  // app/cmd_views.cpp
void register_server_command(Controller& c);  // app/command_server.cpp

}  // namespace kestrum
