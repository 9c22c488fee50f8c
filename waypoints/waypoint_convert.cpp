// SPDX-License-Identifier: GPL-3.0-or-later
// File to file: the command line's waypoint conversion.
#include <filesystem>
#include <fstream>

#include "trackfiles/write_file.h"
#include "waypoints/waypoint_files.h"

namespace kestrum {

namespace {
// Larger files are no waypoint lists; refused before reading them.
constexpr uintmax_t kMaxWaypointFileBytes = 64u << 20;
}  // namespace

int convert_waypoint_file(const std::string& source, const std::string& target, std::string& caption,
                          std::string& message) {
    namespace fs = std::filesystem;
    caption = "Reading waypoint file";
    WptFormat format;
    if (!wpt_format_for_output_name(target, format)) {
        caption = "Waypoint file conversion";
        message = "Unsupported waypoint file name " + target +
                  ": use .ozi.wpt, .geo.wpt, .utm.wpt, .com.wpt, .mps, .cup, .gpx, .kml or .dat";
        return -1;
    }
    std::error_code ec;
    const uintmax_t size = fs::file_size(source, ec);
    std::ifstream in(source, std::ios::binary);
    if (ec || !in) {
        message = "Error opening waypoint file " + source;
        return -1;
    }
    if (size == 0 || size > kMaxWaypointFileBytes) {
        message = size == 0 ? "File is empty" : "File buffer memory allocation: the file is too large";
        return -1;
    }
    std::string bytes(static_cast<size_t>(size), '\0');
    if (!in.read(bytes.data(), static_cast<std::streamsize>(size))) {
        message = "Waypoint file read error";
        return -1;
    }
    WptReadOptions options;
    options.now = calendar_to_garmin_time(system_time_utc()).seconds;
    WptReadResult r;
    const int n = read_waypoint_text(bytes, options, r);
    if (n <= 0) {
        caption = n < 0 ? r.caption : "Waypoint file conversion";
        message = n < 0 ? r.message : "No waypoints found in " + source;
        return -1;
    }
    std::string sysError;
    if (write_file_atomic(target, write_waypoint_text(format, r.waypoints, system_time_utc()), WriteMode::Replace,
                          &sysError) != kWriteOk) {
        caption = "Waypoint file conversion";
        message = "File write error: " + sysError;
        return -1;
    }
    return n;
}

}  // namespace kestrum
