// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// MapSource (.mps) files: the subset Kestrum writes (waypoints or one
// track) and the rules by which it reads them.
//
// Little-endian; strings are 8-bit (code page 1252) ended by a zero byte.
//   "MsRcd\0"  then records:  u32 length n | type letter | n data bytes
//   'D' 2  'i' 0                     format version 105: 'd' (100) MapSource 3,
//                                    'e'..'h' MapSource 4, 'i' MapSource 5
//   'A' 27 F8 01 "SQA\0" "Nov  6 2003\0" "16:01:32\0"
//   'W' per waypoint, or one 'T' with every track point
//   'V' 2  00 01                     the last record (map set name, auto-name flag)
// 'W': name\0, u32 class, country\0, a fixed block (17 bytes in version
//   100, 22 in 101..105), i32 lat, i32 lon (semicircles), u8 altitude
//   present, f64 altitude m, comment\0, proximity (u8 + f64), u32 display,
//   colour and symbol, city\0 state\0 facility\0, 1 byte, depth (u8 + f64),
//   then 2 bytes (version 100) or 6 bytes and notes\0 (101..105).
//   Kestrum writes the 22-byte block, 18 as symbol, empty notes. MapSource
//   itself is not bound to these sizes by version (MapSource 4 writes 22
//   fixed bytes in version 103 files): the reader takes the layout whose
//   fields end exactly at the record's end.
// 'T' (the same in every version): name\0 (28 bytes written), u8 display 1,
//   u32 colour 0, u32 count, 31 bytes per point: i32 lat, i32 lon, u8 1,
//   f64 altitude m, u8 1, u32 seconds since 1970 (= GarminTime +
//   631065600), depth (u8 + f64, written 0).
// 'R' routes and 'L' map segments are passed over (a route's points are
// 'W' records of their own).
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
// error at %08xh: " and why) when nothing could be read; caption
// kMapSourceCaption. Records in no known layout, a file cut off (its whole
// positions are read) and bytes after the end are left out and said once
// in `note` (optional; empty when nothing was left out). Versions after
// MapSource 5's are read when their records fit a known layout. Waypoints
// get time and type 0, the notes as description; track points of each 'T'
// record start a segment.
int read_mapsource_waypoints(std::string_view bytes, std::vector<Waypoint>& out, std::string& message,
                             std::string* note = nullptr);
// `progress` (optional) hears the bytes read every few thousand positions.
int read_mapsource_track(std::string_view bytes, std::vector<TrackPoint>& out, std::string& message,
                         ReadProgress* progress = nullptr, std::string* note = nullptr);

}  // namespace kestrum
