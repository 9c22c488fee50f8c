// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The fixes of an IGC text, read for the simulators that hold real flights
// in their own memory formats. Independent of the program's IGC reader on
// purpose: a simulator must not share the code it tests.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/records.h"
#include "sim/harness.h"

namespace kestrum::sim {

struct IgcFix {
    int64_t unixTime = 0;  // seconds since 1970-01-01 UTC
    double lat = 0, lon = 0;  // degrees, north and east positive
    int pressureAlt = 0, gpsAlt = 0;  // metres
    int latMilliminutes = 0, lonMilliminutes = 0;  // as written, signed
};

// Dates the B records of an IGC text read line by line: the HFDTE header
// (both forms) gives the day, and a time of day that falls back by an hour
// or more passes midnight.
class IgcDay {
public:
    // Takes an "HFDTE" line (true); any other line is the caller's (false).
    bool take_header(const std::string& line);
    // A date header came before.
    bool dated() const { return date_ >= 0; }
    // Unix seconds of the next fix, given its time of day (seconds since
    // midnight); fixes in file order.
    int64_t unix_time(int64_t secondOfDay);

private:
    int64_t date_ = -1, dayOffset_ = 0, previous_ = -1;
};

// B records of the file, dated by its HFDTE header (both forms); a time of
// day that falls back by an hour or more passes midnight. Empty when the
// file has no date.
std::vector<IgcFix> igc_fixes(const std::string& igc);


// Reads a whole file; false when it cannot be read.
bool read_whole_file(const std::string& path, std::string& out);

// The same fixes in whole units, as instruments that store thousandths of
// a minute keep them.
struct SimFix {
    int64_t unixTime = 0;     // seconds since 1970-01-01 UTC
    int32_t latMm = 0;        // thousandths of a minute, north positive
    int32_t lonMm = 0;        // thousandths of a minute, east positive
    int32_t pressureAlt = 0;  // metres
    int32_t gpsAlt = 0;       // metres
    bool valid = true;        // a 3D fix
};
std::vector<SimFix> igc_sim_fixes(const std::string& igc);

// The IGC text an instrument sends for a flight held as `igc`: the file's A
// and H records give way to `header`, the instrument's own, in its order;
// a "HFDTE" entry alone stands for the file's date line, kept as it is
// (the flight's date, in whichever of the two forms it has). Every other
// record stays, in order; lines end with CR LF.
std::string igc_with_header(const std::string& igc, const std::vector<std::string>& header);

// A generated flight as fixes: `count` fixes every `intervalS` seconds from
// the given UTC start, circling and climbing around 46.5 N 8.0 E.
std::vector<SimFix> sim_generated_fixes(int year, int month, int day, int hour, int minute, int second, int count,
                                        int intervalS = 1);

// ---- the command line of a simulator (kestrum-sim NAME ARGS...)

// Walks a simulator's arguments in order: "--key=value" (or "--key", value
// "") goes to `option`, which answers false for a key it does not take
// ("unknown option ARG"); any other argument names a file and goes to
// `file`, which sets `error` and answers false when it cannot use it.
bool walk_sim_args(const std::vector<std::string>& args, std::string& error,
                   const std::function<bool(const std::string& path)>& file,
                   const std::function<bool(const std::string& key, const std::string& value)>& option);

// An IGC file named on the command line: its text; false with
// "cannot read PATH" in `error`.
bool read_flight_arg(const std::string& path, std::string& text, std::string& error);
// Its dated fixes; false with "cannot read PATH" or "PATH holds no dated
// fixes" in `error`.
bool read_flight_fixes_arg(const std::string& path, std::vector<SimFix>& fixes, std::string& error);

// File callbacks of walk_sim_args: each file's text kept as one flight,
// its dated fixes as one flight, or its dated fixes added to one track log.
std::function<bool(const std::string&)> keep_flight_texts(std::vector<std::string>& flights, std::string& error);
std::function<bool(const std::string&)> keep_flight_fixes(std::vector<std::vector<SimFix>>& flights,
                                                          std::string& error);
std::function<bool(const std::string&)> append_flight_fixes(std::vector<SimFix>& track, std::string& error);

// The harness's fault knobs as command-line options; a simulator takes the
// ones that make sense for its link.
enum FaultOption : unsigned {
    kThrottleOption = 1,      // --throttle=BAUD
    kSplitOption = 2,         // --split=N
    kDropByteOption = 4,      // --drop-byte=OFFSET
    kCorruptByteOption = 8,   // --corrupt-byte=OFFSET
    kBadChecksumsOption = 16, // --bad-checksums=N (NMEA sentences)
    kLineFaultOptions = kThrottleOption | kSplitOption | kDropByteOption | kCorruptByteOption,
};
// Sets the knob `key` names when it is one of `taken`; false otherwise.
bool take_fault_option(const std::string& key, const std::string& value, unsigned taken, Faults& faults);

}  // namespace kestrum::sim
