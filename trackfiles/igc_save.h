// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Saving IGC files: the checks of the IGC save dialogs, the IGC file names,
// the raw IGC log of an instrument, and the automatic save with a free
// flight number that command-line and competition jobs use.
//
// File names (the date is the first fix's UTC date):
//   long   2021-09-05-XKM-ABC-01.igc   year-month-day-maker-serial-flight
//   short  195XABC1.igc                year digit, month, day, 'X', serial,
//                                      flight; 10..35 are written 'A'..'Z'
// Maker and serial come from A records written elsewhere: only letters and
// digits of them reach a file name.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/records.h"
#include "trackfiles/igc_security.h"
#include "trackfiles/igc_write.h"

namespace kestrum {

// IgcSaveMask bits.
constexpr uint32_t kIgcMaskSecurity = 1;
constexpr uint32_t kIgcMaskLongName = 2;
constexpr uint32_t kIgcMaskShortName = 4;

constexpr int kIgcMaxFlightNumber = 35;

// Dialog checks; each returns nullptr when the entry is good, else the
// message to show.
const char* igc_check_flight_number(std::string_view text, int& flight);
const char* igc_check_fr_serial(std::string_view text);

// '0'..'9' for 0..9, 'A'.. for 10 and more (months, days, flight numbers).
char igc_name_char(int value);
// Letters and digits of `code` only; `fallback` when none are left.
std::string igc_name_code(std::string_view code, std::string_view fallback = "000");
std::string igc_long_file_name(const CalendarTime& date, std::string_view maker, std::string_view serial, int flight);
std::string igc_short_file_name(const CalendarTime& date, std::string_view serial, int flight);

// The maker code and FR serial of a text's A record (first line), by the
// reader's rules; false when the first line is no valid A record.
bool igc_a_record_codes(std::string_view text, std::string& maker, std::string& serial);

// What the automatic save writes: the instrument's own file unchanged when
// `useRawLog` (instruments that deliver their IGC file), else the encoded
// track log.
struct IgcAutoSaveRequest {
    const TrackLog* log = nullptr;
    bool useRawLog = false;
    std::filesystem::path target;  // a folder ending in '/', or a file
    bool overwrite = false;
    std::string pilot, gliderId;   // from the command line
    IgcSecurityKey key = kDefaultIgcSecurityKey;
    int versionNumber = kKestrumVersionNumber;  // major * 100 + minor
};

struct IgcAutoSaveResult {
    std::filesystem::path path;  // the file written
    int positions = 0;           // positions written (encoded case)
    std::string message;         // failure text (caption "Save IGC log")
};

// Returns 0, or -1 with `result.message` set. Never replaces an existing file
// unless `overwrite`; with a folder target it tries flight numbers 1 to 35.
int igc_auto_save(const IgcAutoSaveRequest& req, IgcAutoSaveResult& result);

}  // namespace kestrum
