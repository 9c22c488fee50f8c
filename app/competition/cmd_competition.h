// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Competition mode in the program: the "Competition &Mode" dialog, reading
// and saving the pilot list, the pilot choice and the competition save after
// every track download, the pilot-ID waypoints (read during the download,
// offered for upload when the instrument held none, and the "Select pilot"
// dialog before a waypoint upload), and the command-line jobs COMP_LOG and
// USERNAME.
//
// A station's day: the organiser reads the pilot list once (it is read
// again at every start while the mode is on), sets the time window and the
// folder; then for each instrument the operator presses the download
// button, picks the pilot (already chosen when the instrument holds its
// pilot's IDs) and presses Save. Files are "<Name>.<YYYYMMDD-hhmmss>.
// <CIVLID>.<COMPID>.igc" (and ".kml"); an existing file is never replaced:
// the time part moves on to the next free second and the status says so.
#include <string>

#include "competition/cmdline.h"
#include "protocols/flytec.h"

namespace kestrum {

class Controller;

constexpr int kCmdCompetitionMode = 40121;
constexpr int kCmdSavePilotList = 40143;
constexpr const char* kCompSaveCaption = "Save log for competition";

void register_competition_commands(Controller& c);
// Today at 00:00 local time as GarminTime seconds: the competition start
// time until one is set.
uint32_t today_local_midnight();

// Reads a pilot list file: `file` empty asks for it. `fromDialog` asks
// before an existing list is replaced. 0, or -1 after a message (the list
// in memory is kept).
int read_pilot_list_file(Controller& c, const std::string& file, bool fromDialog);
// "Save pilot list as .csv". 0 when written.
int save_pilot_list_csv(Controller& c);

// The competition save of the track log: all positions or the selected ones.
struct CompSaveOptions {
    bool allPositions = true;
    bool commandLine = false;  // report lines on stdout
    bool kml = false;          // a KML file beside the IGC file
    bool speedFilter = false;  // the track speed analysis (LogFilter / not NOCHECK)
};
struct CompSaveResult {
    std::string igcPath, kmlPath;
    bool signature = false;
};
int save_competition_log(Controller& c, const CompSaveOptions& o, CompSaveResult* result = nullptr);

// After a track download in competition mode (message 1024, wParam 2): the
// pilot choice, the save and the pilot-ID upload offer.
void competition_download_finished(Controller& c, bool installed);

// The command-line jobs. Execute: 0 when the step started. Continue:
// whether the job succeeded.
int comp_log_job_execute(Controller& c, const CommandRecord& r);
bool comp_log_job_continue(Controller& c, const CommandRecord& r, bool success);
int username_job_execute(Controller& c, const CommandRecord& r);
// WPTSRC=/WPTDEST=: converts and tells the notify listener; 0 or -1.
int waypoint_convert_job(Controller& c, const CommandRecord& r);

// ProtocolTypes whose track download can read the pilot-ID waypoints first
// (Garmin serial and USB, MLR, Flytec, Magellan, Flymaster, IQ Basic), and
// the identification a competition download hands them (the special title
// makes "-NNN" waypoints count).
bool reads_pilot_ids(uint32_t protocol);
PilotIdentification pilot_identification(const Controller& c);

// COMP_FS at parse time: reads the list to check it (the job reads it again).
int check_pilot_list_file(const std::string& file, std::string& message);

}  // namespace kestrum
