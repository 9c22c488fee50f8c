// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// IGC commands of the main window: "Save log in &IGC format" (40043), "Save
// IGC log from &GPS" (40072), "&Verify IGC log from Kestrum" (40073), and
// the IGC parts others call: the read of an .igc file for "&Open log", and
// the automatic save of command-line and competition jobs.
#include <string>

#include "trackfiles/igc_read.h"
#include "trackfiles/igc_save.h"

namespace kestrum {

class Controller;

constexpr int kCmdSaveIgc = 40043;
constexpr int kCmdSaveRawIgc = 40072;
constexpr int kCmdVerifyIgc = 40073;

void register_igc_commands(Controller& c);

// Settings-file keys of the security key (salt: one character; table: 64
// numbers); absent = the built-in key.
constexpr const char* kIgcSecuritySaltKey = "IgcSecuritySalt";
constexpr const char* kIgcSecurityTableKey = "IgcSecurityTable";

// The security key of the running program (salt and bit table). Its
// defaults are the built-in values; it is never written into a log or shown.
IgcSecurityKey igc_security_key(const Controller& c);

// The steps behind the commands; each shows its own messages.
int igc_save_track(Controller& c);
int igc_save_raw_log(Controller& c);
void igc_verify_file(Controller& c);

// Reads a whole IGC file for a check (verification, online validation):
// 0, or -1 after a message with the caption "Reading track log file".
int igc_read_track_log_file(Controller& c, const std::string& path, std::string& bytes);
// The messages of that read for igc_read_whole_file's code `rc`; 0 for none.
int report_read_error(Controller& c, int rc, const std::string& sysError);

// "&Open log" with an .igc file: reads and parses `path`. On success the
// file's bytes replace the track log's raw IGC log (log count kept) and the
// positions are handed back in `parsed` for the caller to install; on
// failure a message with the caption "Reading IGC log file" is shown,
// nothing of the track log changes, and -1 is returned.
int igc_open_file(Controller& c, const std::string& path, IgcParsed& parsed);

// The automatic save of a command-line or competition job (caption "Save
// IGC log"). On success the status shows "%d positions written" (encoded
// case) and the product field the file name, and the log counts as saved.
int igc_auto_save_job(Controller& c, const IgcAutoSaveRequest& req, IgcAutoSaveResult& result);

}  // namespace kestrum
