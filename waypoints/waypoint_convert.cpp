// SPDX-License-Identifier: GPL-3.0-or-later
// File to file: the command line's waypoint conversion.
#include "core/read_file.h"
#include "trackfiles/write_file.h"
#include "waypoints/waypoint_files.h"

namespace kestrum {

int read_waypoint_file(const std::string& path, std::string& bytes, std::string& message) {
    // Larger files are no waypoint lists; refused before reading them.
    constexpr uint64_t kMaxWaypointFileBytes = 64u << 20;
    return read_regular_file(path, kMaxWaypointFileBytes, bytes, message, "a waypoint file") == kReadFileOk ? 0 : -1;
}

int convert_waypoint_file(const std::string& source, const std::string& target, std::string& caption,
                          std::string& message, std::stop_token stop) {
    const auto halted = [&] {
        caption = "Waypoint file conversion";
        message = "Halted: nothing written";
        return -1;
    };
    caption = "Reading waypoint file";
    WptFormat format;
    if (!wpt_format_for_output_name(target, format)) {
        caption = "Waypoint file conversion";
        message = "Unsupported waypoint file name " + target +
                  ": use .ozi.wpt, .geo.wpt, .utm.wpt, .com.wpt, .mps, .cup, .gpx, .kml or .dat";
        return -1;
    }
    std::string bytes;
    if (read_waypoint_file(source, bytes, message) < 0) return -1;
    WptReadOptions options;
    options.stop = stop;
    WptReadResult r;
    const int n = read_waypoint_text(bytes, options, r);
    if (stop.stop_requested()) return halted();
    if (n <= 0) {
        caption = n < 0 ? r.caption : "Waypoint file conversion";
        message = n < 0 ? r.message + " (" + source + ")" : "No waypoints found in " + source;
        return -1;
    }
    const std::string text = write_waypoint_text(format, r.waypoints, system_time_utc());
    if (stop.stop_requested()) return halted();
    std::string sysError;
    if (write_file_atomic(target, text, WriteMode::Replace, &sysError) != kWriteOk) {
        caption = "Waypoint file conversion";
        message = "File write error: " + sysError + " (" + target + ")";
        return -1;
    }
    message = r.note;
    return n;
}

}  // namespace kestrum
