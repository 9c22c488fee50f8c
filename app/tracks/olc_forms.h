// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Dialogs of the distance optimisation and OLC statistics as form models.
//
// "Loop flight gap distance": the closing gap of out-and-returns and
// triangles in metres (0 switches them off).
// "OLC statistics": the search's results as notes, then the pilot's data for
// the .olc file; accept() checks them in the dialog's order.
#include <span>
#include <string>
#include <vector>

#include "analysis/olc.h"
#include "app/frame/form.h"
#include "core/records.h"
#include "core/settings.h"

namespace kestrum {

class LoopFlightGapForm : public Form {
public:
    explicit LoopFlightGapForm(const Settings& s);
    bool accept(std::string& error, std::string& errorCaption) override;
    uint32_t gap = 0;  // metres, after accept()
};

// The result lines the OLC dialog shows: times "%02d:%02d:%02d", legs
// "%.2f" with " km" after the last, gap and totals "%.2f km", triangle
// shares "%.2f %%", points "%.2f".
std::vector<std::string> olc_result_lines(const OlcResult& r, std::span<const TrackPoint> points);

// The dialog's note on the contest's closing rules.
inline constexpr const char* kOlcClosingNote =
    "OLC rules: a triangle counts when its closing gap is below 20 % of its perimeter and scores the perimeter "
    "less the gap; an out-and-return needs start and finish within 400 m. The flight statistics use the loop "
    "flight gap instead, so their triangles may differ.";

class OlcForm : public Form {
public:
    OlcForm(const Settings& s, const OlcResult& r, std::span<const TrackPoint> points);
    bool accept(std::string& error, std::string& errorCaption) override;
    void store(Settings& s) const;

    // After accept().
    OlcUserData user;
    bool includeIgc = true;
    bool longFileName = false;
};

}  // namespace kestrum
