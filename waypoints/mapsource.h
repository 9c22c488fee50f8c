// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// MapSource (.mps) files: the subset Kestrum writes (waypoints or one
// track) and the rules by which it reads them.
//
// Little-endian; strings are 8-bit (code page 1252) ended by a zero byte.
//   "MsRcd\0"  then records:  u32 length n | type letter | n data bytes
//   'D' 2  'i' 0                     format version 105 ('d'..'i' = 100..105 read)
//   'A' 27 F8 01 "SQA\0" "Nov  6 2003\0" "16:01:32\0"
//   'W' per waypoint, or one 'T' with every track point
//   'V' 2  00 01                     must be the last bytes of the file
// 'W': name\0, u32 class 0, subclass "\0", 22 fixed bytes (17 in version
//   100, 18 in 101..104), i32 lat, i32 lon (semicircles), u8 altitude
//   present, f64 altitude m, comment\0, 17 zero bytes, u32 18, three empty
//   strings, 17 zero bytes (12 in version 100). Length = id + comment + 87.
//   MapSource itself is not bound to these sizes by version (MapSource 4
//   writes 22 fixed bytes in version 103 files): the reader takes the
//   layout whose fields end exactly at the record's end.
// 'T': name\0 (28 bytes written), u8 display 1, u32 colour 0, u32 count,
//   31 bytes per point: i32 lat, i32 lon, u8 1, f64 altitude m, u8 1,
//   u32 seconds since 1970 (= GarminTime + 631065600), 9 zero bytes.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/read_progress.h"
#include "core/records.h"

namespace kestrum {

inline constexpr const char* kMapSourceCaption = "Decoding MapSource file";
// Seconds from 1970-01-01 to 1989-12-31.
constexpr uint32_t kUnixToGarminSeconds = 631065600;

std::string write_mapsource_waypoints(std::span<const Waypoint> waypoints);
std::string write_mapsource_track(std::span<const TrackPoint> points);

// Both readers return the count read (0: none), or -1 with `message`
// ("Not a MapSource file", "Unsupported MapSource version", "File format
// error at %08xh"); caption kMapSourceCaption. Waypoints get time and type
// 0; track points of each 'T' record start a segment.
int read_mapsource_waypoints(std::string_view bytes, std::vector<Waypoint>& out, std::string& message);
// `progress` (optional) hears the bytes read every few thousand positions.
int read_mapsource_track(std::string_view bytes, std::vector<TrackPoint>& out, std::string& message,
                         ReadProgress* progress = nullptr);

}  // namespace kestrum
