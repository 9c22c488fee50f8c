// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// OpenAir airspace text: reader, writers (with arcs, or arcs replaced by
// points) and the editable text of one record.
//
//   AC class   AN name   AL floor   AH ceiling        record header
//   V D=+|-    V X=centre                            variables
//   DP pos     DA radius, start, end    DB pos, pos   DC radius
//
// Positions are "lat lon", each D, D.d, D:M, D:M.m, D:M:S or D:M:S.s ("." or
// "," as decimal sign) and a hemisphere letter. Distances are nautical miles,
// or kilometres with "km". Lines starting with "*" are comments.
#include <string>
#include <string_view>
#include <vector>

#include "airspace/ctr.h"

namespace kestrum {

// Caption of every parse error message.
inline constexpr const char* kOpenAirParseCaption = "Parsing CTR buffer";

enum OpenAirError : int {
    kOpenAirOk = 0,
    kOpenAirNoSegments = -1,       // "No segments in airspace (line %d)"
    kOpenAirMissingName = -2,      // empty AN or AC value
    kOpenAirBadCeiling = -3,
    kOpenAirBadFloor = -4,
    kOpenAirBadVariable = -5,
    kOpenAirBadDirection = -6,
    kOpenAirBadPosition = -7,
    kOpenAirMultipleCentre = -8,   // two V X= without an arc or circle between
    kOpenAirExpectedArc = -9,      // DP right after V X=
    kOpenAirBadArc = -10,
    kOpenAirMissingArcCentre = -11,
    kOpenAirMissingCircleCentre = -12,
    kOpenAirBadRadius = -13,
    kOpenAirUnknownType = -14,
    kOpenAirCentreUnused = -15,    // V X= at the end without DB, DA or DC
    kOpenAirNoMemory = -16,
    kOpenAirRadiusTooLarge = -17,  // DC, DA or DB farther than kCtrMaxRadius from the centre
};

struct OpenAirResult {
    CtrList records;
    int errorLine = 0;  // line of the failure (lines count from 1)
    // First lines of airspaces dropped because they hold a DY record, in
    // file order; the caller notifies the user of each (see
    // openair_dy_notice) unless told to skip further notifications.
    std::vector<int> droppedAirspaceLines;
};

// Reads `text` into `out.records`. Returns 0, or a negative OpenAirError with
// out.errorLine set; on failure out.records is empty (nothing half-read is
// handed on). The caller's own list is never touched.
int parse_openair(std::string_view text, OpenAirResult& out);
// The message for a failure (caption kOpenAirParseCaption).
std::string openair_error_text(int code, int line);
// The DY notification (caption "CTR error notification").
std::string openair_dy_notice(int line);

// Heights of AL / AH texts. Returns 0, or -1 for a bad format. `metres` is
// the height (0 floor / 100000 ceiling for texts such as "GND" or
// "UNLIMITED"); `normalised` the text to keep ("1500ft" -> "1500 ft").
int parse_ctr_height(std::string_view text, bool ceiling, double& metres, std::string& normalised);

// The selected records as OpenAir text (CR LF lines, records separated by an
// empty line). With `arcs` false every outline is written as DP points made
// with `segErrorMetres`.
std::string write_openair(const CtrList& list, bool arcs, double segErrorMetres);
// The editable text of one record, with its comment header.
std::string write_openair_single(const CtrRecord& rec);
// What "New CTR" starts from.
extern const char* const kNewCtrTemplate;

// "47:30:00 N" / "8:00:00 E": degrees, minutes and whole seconds.
std::string format_openair_coordinate(double degrees, bool isLatitude);

}  // namespace kestrum
