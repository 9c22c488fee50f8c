// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Airspace export for map programs: a GPX file with one track per airspace,
// and a script fragment for a web map page with one coloured polygon per
// airspace (outlines as encoded polylines). Both take the selected records
// and their outline points, so arcs and circles follow CtrSegError.
#include <string>
#include <string_view>
#include <vector>

#include "airspace/ctr.h"
#include "core/records.h"

namespace kestrum {

inline constexpr const char* kCtrGpxCaption = "Save CTR(s) in .gpx file";
inline constexpr const char* kCtrScriptCaption = "Save CTR(s) in Google API file";

// The GPX document (CR LF lines) of the selected records; `now` is the
// metadata time (UTC). Heights: each track point's ele is the ceiling and its
// depth extension the floor, in metres.
std::string ctr_gpx_text(const CtrList& list, double segErrorMetres, const CalendarTime& now);

// The map script (CR LF lines) of the selected records, highest floor first.
std::string ctr_script_text(const CtrList& list, double segErrorMetres);

// Encoded polyline of positions in degrees (1e-5 degree steps). With
// `forScriptString` every backslash is doubled so that the text can stand
// inside a quoted script string.
std::string encode_polyline(const std::vector<CtrPointDeg>& points, bool forScriptString = false);

// Text escaping of both outputs. Bytes of 128 and above are Latin-1 and
// become UTF-8; control characters become blanks.
std::string xml_escape_latin1(std::string_view s);
// For a single-quoted script string that a page shows as HTML: HTML
// specials as entities, apostrophes left out, backslashes doubled.
std::string script_html_escape_latin1(std::string_view s);

}  // namespace kestrum
