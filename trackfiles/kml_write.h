// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// KML track files: the pilot's logbook and the competition file that
// scoring programs read. A file is
//
//   <?xml version="1.0" encoding="UTF-8"?>      (CR LF line ends everywhere)
//   <Document>
//   <open>1</open>
//     <Folder>  one trip folder per flight:
//       <Metadata src="Kestrum" v="0.10" type="trip"/>, name, description
//           (CDATA with the statistics in a <pre> block)
//       <Placemark> per optimisation result (5, 4, 3 points, open distance,
//           out-and-return, flat and FAI triangle; Metadata type
//           "distance_..." with FsInfo track_idx = 0-based point indices)
//       <Placemark> the track: Metadata type="track" with
//           <FsInfo time_of_first_point=".." [civl_pilot_id comp_pilot_id]
//                   [instrument] [downloaded] [hash]>
//             <SecondsFromTimeOfFirstPoint> 25 per line
//             [<PressureAltitude>] metres, 25 per line
//           and a LineString of "lon,lat,alt" (degrees %.6f, whole metres), 5 per line
//       <Placemark> the same track as a gx:Track with a time per point
//           (namespace declared on the element), for viewers and converters
//           that take times from KML
//     </Folder>
//   </Document>
//
// There is no kml root element: scoring programs expect this layout. The
// hash (kml_hash.h) covers the time line, instrument, download time, the
// offsets, pressure heights and coordinates as written, so any edit of
// them shows.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "analysis/statistics.h"
#include "core/records.h"

namespace kestrum {

inline constexpr const char* kKmlHeader = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Document>\r\n<open>1</open>\r\n";
inline constexpr const char* kKmlFooter = "</Document>\r\n";

struct KmlWriteOptions {
    int versionNumber = 0;        // written v/100 "." v%100 ("0.10")
    int32_t loopFlightGap = 800;  // LoopFlightGap, metres: shown in the loop headings
    std::string salt;             // 17 characters; empty = kml_default_salt()
};

// Appends one trip folder. `s` must hold the basic statistics and the
// optimisation; when any point has no valid time, every point gets i x 5 s
// and s.timeValid is cleared (the caller's copy of the points changes).
// `instrument` null = "unknown". Returns 0.
int write_trip_folder(std::string& out, FlightStatistics& s, std::string_view description,
                      const std::string* instrument, const KmlWriteOptions& o);

// Header, folders, footer.
std::string kml_document(std::string_view folders);

// Adds `folder` as the last folder of an existing file's text. 0 with the
// new file text, or -1 when the existing text is not a readable KML file
// with folders ("Error(s) parsing existing file").
int kml_append_folder(std::string_view existing, std::string_view folder, std::string& out);

// Appending a flight to a logbook file on disk, atomically (the old file is
// whole until the new one is renamed over it; its mode is kept).
//
// A file as this writer leaves it (the header, then folders, the last one
// ending in "  </Folder>\r\n</Document>\r\n") is extended without being
// read whole: its head and its last folder are checked, its bytes up to
// "</Document>" are copied by the kernel, the new folder and the footer
// follow. Any other file (another program's layout, a byte-order mark,
// trailing text) takes the full path: read, located with the XML scanner,
// rewritten. Both give the same file for a file of this writer.
enum : int {
    kKmlAppendOk = 0,
    kKmlAppendOpenError = -1,  // "Error opening existing file" (sysError)
    kKmlAppendEmpty = -2,      // "Existing file is empty"
    kKmlAppendTooLarge = -3,   // "File buffer memory allocation"
    kKmlAppendBadFile = -4,    // "Error(s) parsing existing file"
    kKmlAppendWriteError = -5, // the save failed: writeRc, sysError
};
struct KmlAppendResult {
    bool quick = false;  // took the head-and-tail path
    int writeRc = 0;     // write_file_atomic's code when the save failed
    std::string sysError;
};
int kml_append_to_logbook(const std::string& path, std::string_view folder, KmlAppendResult& r);

// The quick path's test on a file: 0 with `offset` = where "</Document>"
// starts, 1 when the file is not in this writer's layout (read it whole),
// -1 when it cannot be read (sysError), -2 when it is empty.
int kml_logbook_insert_offset(const std::string& path, uint64_t& offset, std::string& sysError);
// The same test on the file's first bytes and its last bytes: 0 when the
// head is the writer's and `tail` ends in a whole, well-formed last folder
// and the footer; 2 when `tail` does not reach back to the last folder's
// start (read more, unless `tailIsWhole`); 1 otherwise.
int kml_logbook_check(std::string_view head, std::string_view tail, bool tailIsWhole);

// A whole file for automation and conversion: statistics and optimisation
// of `points` (at least 5), one trip folder described by the first point's
// date. 0, or -1 with `message`/`caption` ("Too few track positions",
// "Memory allocation error").
struct KmlTrackFacts {
    bool signedFlag = false;
    uint32_t timeValid = 0;
    uint32_t hasPressureHeight = 0;
    const std::string* instrument = nullptr;
    bool noLoopOpt = false;
    // A competition file: the pilot's IDs in FsInfo (-1 = none), the download
    // time (GarminTime seconds, -1 = none) and the folder's description
    // (empty = the first point's date).
    bool competition = false;
    int32_t compId = -1, civlId = -1;
    int64_t downloadTime = -1;
    std::string description;
};
// `work` (optional) counts the statistics' progress and stops the
// statistics and the optimisation when its stop is requested: then -2 and
// `out` is left empty (a halted conversion writes nothing).
int kml_track_document(std::span<const TrackPoint> points, const KmlTrackFacts& facts, const KmlWriteOptions& o,
                       std::string& out, std::string& caption, std::string& message, WorkProgress* work = nullptr);

}  // namespace kestrum
