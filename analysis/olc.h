// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// OLC scoring of one flight: the best free distance over five points, the
// best out-and-return (start and finish within 400 m), and the best flat and
// FAI triangles whose closing gap is under 20 % of the perimeter; their
// points (1.5 per km free, 1.75 flat, 2.0 FAI), and the submission file.
//
// Every result is the exact optimum over every fix with ellipsoid distances
// (analysis/xc_search.h): free distance i1 < ... < i5; out-and-return
// start < turnpoint < finish with d(start, finish) at most 400 m, scoring
// both legs; triangles t1 < t2 < t3 with the least gap d(start, finish) over
// start <= t1, finish >= t3 at most 20 % of the perimeter, scoring the
// perimeter less the gap (FAI: each side at least 28 % of the perimeter).
//
// .olc file: one line "OLCvnolc=<first name>&na=<last name>&geb=...", every
// value URL-encoded (letters, digits and ! $ ( ) * , - . _ stay, every other
// byte becomes %XX), so a value holding "&", "+" or "=" cannot start or
// corrupt another field; the IGC file follows, encoded the same way.
#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "analysis/optimise.h"
#include "core/records.h"

namespace kestrum {

constexpr int kOlcNoMemory = -1;       // "Could not allocate memory for distance table"
constexpr int kOlcTooFewPoints = -2;   // "Number of positions must be 5 or more"
constexpr int32_t kOlcMinPoints = 5;
constexpr int32_t kOlcOutReturnGap = 400;  // metres between start and finish

constexpr double kOlcFreePointsPerMetre = 0.0015;
constexpr double kOlcFlatPointsPerMetre = 0.00175;
constexpr double kOlcFaiPointsPerMetre = 0.002;

enum class OlcKind { None, FreeDistance, FlatTriangle, FaiTriangle };

struct OlcOutReturn {
    int32_t index[3] = {};   // start, turnpoint, finish (full track)
    double leg[2] = {};      // start-turnpoint, turnpoint-finish, metres
    double total = 0;        // legs summed, metres (no points are given)
};

struct OlcResult {
    PathResult free;         // 5 points
    OlcOutReturn outReturn;
    TriangleResult flat, fai;
    double freePoints = 0, flatPoints = 0, faiPoints = 0;
    OlcKind best = OlcKind::None;
    int32_t bestIndex[5] = {};  // the scoring points of the .olc file
    double bestPoints = 0;
    bool finished = false;      // every phase ran
    std::string haltText;       // the message of the phase a stop request ended
};

struct OlcReport {
    std::function<void(const std::string&)> status;  // phase texts and halt messages
    // Results to show at once: each phase's result, and during the triangle
    // search every flat or FAI candidate better by more than 1/16.
    std::function<void(const OlcResult&)> show;
    std::atomic<int>* percent = nullptr;              // progress 0..100
};

// The worker's search. Returns 0 (also when stopped: `haltText` says where),
// kOlcTooFewPoints or kOlcNoMemory.
int olc_optimise(std::span<const TrackPoint> points, OlcResult& out, std::stop_token stop = {},
                 const OlcReport& report = {});

// "Best result is free distance with %.2f points" and its two siblings;
// empty before the search finished.
std::string olc_best_text(const OlcResult& r);

// The user's text for an olc_optimise code.
const char* olc_message(int code);

// ---------------------------------------------------------------------------
// The submission file.

struct OlcRegion {
    const char* code;   // empty for "   Unknown"
    const char* label;
};
std::span<const OlcRegion> olc_regions();
// Class list in the dialog's order; the class number is the row + 1.
std::span<const char* const> olc_classes();

struct OlcUserData {
    std::string firstName, lastName;
    std::string birthDate;       // typed "d.m.yy"; rewritten "dd.mm.yy" by the check
    int classNumber = 0;         // 1..5, 0 when the combo box gave nothing
    std::string gliderType, startPlace;
    std::string region;          // code, empty for none
    std::string gliderId;        // call sign
    std::string flightNumber;    // typed text
    int flight = 0;              // parsed by the check, 1..35
};

// Checks in the dialog's order. Returns 0, or -1 with `message` set to the
// text shown with caption "User information input".
int olc_check_user_data(OlcUserData& u, std::string& message);

std::string olc_url_encode(std::string_view s);

// The whole file: `score` holds the five scoring points (full-track indices
// into `points`), `igcText` the IGC file to include (empty for none).
std::string olc_file_text(const OlcUserData& u, std::span<const TrackPoint> points, const int32_t score[5],
                          std::string_view igcFileName, std::string_view igcText, int versionMajor,
                          int versionMinor);

}  // namespace kestrum
