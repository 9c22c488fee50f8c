// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// KML track files in the program: the "&Save" of the flight statistics
// dialog (logbook file, append or overwrite), the interactive and quiet
// read with the Track List choice, and the command-line jobs KML_LOG
// (save after the download), IGC2KML and CHKKML.
#include <string>
#include <string_view>

#include "analysis/statistics.h"
#include "competition/cmdline.h"
#include "trackfiles/kml_read.h"
#include "trackfiles/kml_write.h"

namespace kestrum {

class Controller;

void register_kml_commands(Controller& c);

constexpr int kCmdConvertKmlToIgc = 40170;
constexpr int kCmdConvertIgcToKml = 40171;

// The hash salt: the KmlHashSalt settings value when it has 17
// characters, else the default that scoring programs know.
std::string kml_salt(const Controller& c);
KmlWriteOptions kml_write_options(const Controller& c);

// "Save Logbook file": asks for the file, appends to or overwrites an
// existing one; 0 when written (messages shown).
int save_logbook_file(Controller& c, const FlightStatistics& s, const std::string& description);

// Reads one track of a KML text: with two or more tracks and not quiet the
// user chooses in "Track List". Returns the number of positions, 0 after a
// message (none when quiet) or when the user cancelled.
int kml_read_track(Controller& c, std::string_view text, bool quiet, KmlTrack& out, std::string* message = nullptr);

// Command-line jobs. Each returns 0 on success, -1 after reporting.
// KML_LOG after its download (the track log of the controller).
int kml_log_job_save(Controller& c, const CommandRecord& r);
// IGC2KML: file (with or without ".igc") to the same name with ".kml".
int kml_convert_igc_job(Controller& c, const CommandRecord& r);
// DAT2KML: "flight" or "flight.dat" (the old binary track file) to flight.kml.
int kml_convert_dat_job(Controller& c, const CommandRecord& r);
// CHKKML: sets the exit code 1 when the file's hash is verified, else 0.
void kml_check_job(Controller& c, const CommandRecord& r);

// "Read all Flytec Tracks": the logbook download of every chosen flight;
// its completion asks for the file and writes it. 0 when the session started.
int start_logbook_download(Controller& c);

// "$date" -> YYYYMMDD and "$time" -> hhmmss of `t`.
std::string kml_expand_file_name(std::string_view name, GarminTime t);

}  // namespace kestrum
