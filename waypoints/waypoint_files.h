// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Waypoint files: every format Kestrum reads and writes, the recognition of
// a file's format from its content, and the format a save chooses.
//
// Formats (text formats are 8-bit, code page 1252, CR LF):
//   Ozi        "OziExplorer Waypoint File Version 1.0", 4 header lines, then
//              one comma-separated line per waypoint; heights in feet,
//              -777 = none; a comma inside a text is written as 0xD1
//   UTM        "$FormatUTM", then ID, zone, easting, northing, height, comment
//   Geo        "$FormatGEO", then ID, N/S d m s.ss, E/W d m s.ss, height, comment
//              (GEO and UTM: a final " [A]" marks an airfield)
//   MapSource  binary, waypoints/mapsource.h
//   SeeYou     .cup: name,code,country,lat,lon,elev,style,...; DDMM.mmmN;
//              a line starting "-----" ends the waypoints (a task follows)
//   Gpx, Kml   XML (UTF-8): <wpt> elements; <Placemark>s of the folder "Waypoints"
//   WinPilot   .dat: number,DD:MM.mmmN,DDD:MM.mmmE,heightM,A|T,name,comment
//   CompeGps   "G  WGS 84", "U  1", then "W  ID A 46.5ºN 8.1ºE date time alt comment"
//              and "w Symbol,..." lines (symbol "Airport" = airfield)
#include <cstdint>
#include <functional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/records.h"

namespace kestrum {

enum class WptFormat { Ozi, Utm, Geo, MapSource, SeeYou, Gpx, Kml, WinPilot, CompeGps };

// The answer to "Modify (-> uppercase or truncate) this ID ?".
enum class IdAnswer { Yes, YesToAll, Skip, Cancel };

struct WptReadOptions {
    // Asked for each name that needs modification;
    // unset = not interactive: such a name becomes an ID by the rules, as
    // with "Yes to All". A waypoint whose file has no time keeps time 0 (none).
    std::function<IdAnswer(const std::string& name)> askModify;
    // A stop request (a halted background run) ends the read before the
    // next waypoint; the read then fails.
    std::stop_token stop;
};

struct WptReadResult {
    std::vector<Waypoint> waypoints;
    WptFormat format = WptFormat::Ozi;
    // On failure: the message box's caption and text ("Bad line 12 ...").
    std::string caption;
    std::string message;
    // On success: what was left out ("line 9 is cut off: ..."), else empty.
    std::string note;
};

// Recognises the format from the content and reads it. Returns the number
// of waypoints (0 when the file holds none), or -1 with caption and message.
int read_waypoint_text(std::string_view bytes, const WptReadOptions& options, WptReadResult& result);

// The whole file in `format`; `now` is the writing time (GPX metadata,
// CompeGPS dates).
std::string write_waypoint_text(WptFormat format, std::span<const Waypoint> waypoints, const CalendarTime& now);

// The command line's rule: "x.geo.wpt" GEO, ".utm.wpt" UTM, ".ozi.wpt"
// Ozi, ".com.wpt" CompeGPS, ".mps", ".cup", ".gpx", ".kml", ".dat" (any
// case). False for any other name.
bool wpt_format_for_output_name(std::string_view path, WptFormat& format);

// The save dialog's nine formats, in its order.
struct WptSaveFilter {
    WptFormat format;
    const char* name;       // "Ozi"
    const char* extension;  // ".wpt"
};
std::span<const WptSaveFilter> wpt_save_filters();
// The open dialog's formats ("Ozi/Kestrum" .wpt, MapSource .mps, ...).
std::span<const WptSaveFilter> wpt_open_filters();

// Reads a waypoint file whole (a regular file of at most 64 MB: a FIFO,
// device or folder is refused unread). 0, or -1 with a message naming the
// file and the reason.
int read_waypoint_file(const std::string& path, std::string& bytes, std::string& message);

// The command line's conversion (WPTSRC=, WPTDEST=): reads `source` in any
// format (names that need modification get IDs by the rules: nobody is
// asked) and writes `target` in the format its name chooses, through the
// temp-and-rename helper. The count written (`message` then holds the
// reader's note, if any), or -1 with caption and message. A stop request is
// looked at between waypoints and before the file is written: the target
// is then left as it was (-1).
int convert_waypoint_file(const std::string& source, const std::string& target, std::string& caption,
                          std::string& message, std::stop_token stop = {});

// Message captions of the XML formats.
inline constexpr const char* kGpxWptSaveCaption = "Save GPX waypoint file";
inline constexpr const char* kKmlWptSaveCaption = "Save KML waypoint file";
inline constexpr const char* kWptParseCaption = "Parsing waypoint file";
inline constexpr const char* kWptDecodeCaption = "Decoding waypoint file";

// The XML writers and readers (waypoints/waypoint_xml.cpp). Readers return
// the count or -1 with result.caption/message filled.
std::string write_gpx_waypoints(std::span<const Waypoint> waypoints, const CalendarTime& now);
std::string write_kml_waypoints(std::span<const Waypoint> waypoints);
int read_gpx_waypoints(std::string_view text, const WptReadOptions& options, WptReadResult& result);
int read_kml_waypoints(std::string_view text, const WptReadOptions& options, WptReadResult& result);

// A name that became another ID is kept in the comment: the comment when
// there was none, else "name - comment" (cut to the comment's length).
void keep_waypoint_name(Waypoint& w, std::string_view name);

// Shared by the readers: the ID of a name by the rules of waypoint_names.h,
// with the question when one is needed.
class IdTaker {
public:
    explicit IdTaker(const WptReadOptions& o) : options_(o) {}
    enum Result { Keep, Skip, Fail };
    Result take(std::string_view name, std::string& id);

private:
    const WptReadOptions& options_;
    bool yesToAll_ = false;
};

}  // namespace kestrum
