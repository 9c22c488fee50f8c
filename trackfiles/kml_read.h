// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Reading KML track files written by kml_write: one track per flight
// folder (the placemark whose Metadata has type="track"), checked against
// its hash. Only that layout is understood; other elements are skipped.
//
// Depths counted from the track's Placemark (P):
//   P+1 Metadata type="track"    P+2 FsInfo (attributes kept)
//   P+3 SecondsFromTimeOfFirstPoint, PressureAltitude (inside FsInfo)
//   P+1 LineString               P+2 coordinates
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/read_progress.h"
#include "core/records.h"

namespace kestrum {

constexpr int kKmlMaxTracks = 50;

// One flight folder's track texts, whitespace normalised.
struct KmlTrackTexts {
    std::string fsInfo;        // FsInfo attribute text; empty when there was none
    bool hasFsInfo = false;
    std::string offsets;       // SecondsFromTimeOfFirstPoint
    std::string pressure;      // PressureAltitude
    bool hasPressure = false;
    std::string coordinates;
    // The gx:Track copies of the track in its folder (viewers and converters
    // take a gx:Track as the track, with its times): one entry per copy, its
    // <when> and <gx:coord> texts (blanks collapsed), each ended by '\n'. A
    // signed track verifies only when every copy holds exactly its points.
    struct Copy {
        std::string when, coord;
        size_t points = 0;   // <when> elements
        size_t coords = 0;   // <gx:coord> elements
    };
    std::vector<Copy> copies;
};

struct KmlScan {
    std::vector<KmlTrackTexts> tracks;
    bool limited = false;      // more than kKmlMaxTracks folders: "Number of tracks limited to %d"
    std::string message;       // the failure, when the scan returned -1
};

// Finds the tracks of a file. 0 (possibly with no track), or -1 with
// `message` (structure errors, "Multiple tracks in one <...> element").
int kml_scan_tracks(std::string_view text, KmlScan& out, ReadProgress* progress = nullptr);

// The Track List row of a track: "%d-%02d-%02d   %02d:%02d:%02d" (UTC),
// "Missing track time" or "Bad track time".
std::string kml_track_label(const KmlTrackTexts& t);

struct KmlTrack {
    std::vector<TrackPoint> points;
    int signature = 0;         // 2 when the hash matched, else 0
    uint32_t timeValid = 0;    // the time had a zone and the hash matched
    uint32_t hasPressure = 0;  // the track had PressureAltitude
};

// Builds the points of one track and checks its hash with `salt` (17
// characters; empty = the default). 0, or -1 with `message`; a missing or
// wrong hash is not a failure (signature 0). `progress` (optional) hears
// the bytes of `offsets` and then `coordinates` decoded; told to stop, the
// decode fails.
int kml_decode_track(const KmlTrackTexts& t, std::string_view salt, KmlTrack& out, std::string& message,
                     ReadProgress* progress = nullptr);

// Convenience for batch use (conversion, command line, fuzzing): the first
// track of a file. Returns the number of positions, 0 with `message`.
int kml_read_first_track(std::string_view text, std::string_view salt, KmlTrack& out, std::string& message);

// Offsets of the first "<Folder" and just after the last "</Folder>" at the
// level of the most recently opened folder. 0, or -1 when the text is not
// readable or holds no folder.
int kml_locate_folders(std::string_view text, size_t& first, size_t& end);

// Reads a whole KML file (up to 1 GiB). 0, or -1 with the system's text in
// `sysError`; -2 for an empty file, -3 for a file too large.
int kml_read_whole_file(const std::string& path, std::string& bytes, std::string& sysError);

}  // namespace kestrum
