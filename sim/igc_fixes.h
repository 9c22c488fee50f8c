#pragma once
// The fixes of an IGC text, read for the simulators that hold real flights
// in their own memory formats. Independent of the program's IGC reader on
// purpose: a simulator must not share the code it tests.
#include <cstdint>
#include <string>
#include <vector>

namespace kestrum::sim {

struct IgcFix {
    int64_t unixTime = 0;  // seconds since 1970-01-01 UTC
    double lat = 0, lon = 0;  // degrees, north and east positive
    int pressureAlt = 0, gpsAlt = 0;  // metres
    int latMilliminutes = 0, lonMilliminutes = 0;  // as written, signed
};

// B records of the file, dated by its HFDTE header (both forms); a time of
// day that falls back by an hour or more passes midnight. Empty when the
// file has no date.
std::vector<IgcFix> igc_fixes(const std::string& igc);

// Days from 1970-01-01 (proleptic Gregorian) and back.
int64_t days_from_civil(int y, int m, int d);
void civil_from_days(int64_t z, int& y, int& m, int& d);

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

// A generated flight as fixes: `count` fixes every `intervalS` seconds from
// the given UTC start, circling and climbing around 46.5 N 8.0 E.
std::vector<SimFix> sim_generated_fixes(int year, int month, int day, int hour, int minute, int second, int count,
                                        int intervalS = 1);

}  // namespace kestrum::sim
