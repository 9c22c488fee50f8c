// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The main list's columns and cells. Cells are formatted on demand from the
// record, so a list of 100,000 track points costs nothing until drawn.
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "airspace/ctr.h"
#include "core/records.h"

namespace kestrum {

struct ShellPilot;

struct ColumnDef {
    const char* title;
    int width;                 // average character widths of the list font
    const char* tip = nullptr; // the header's tooltip: what the column holds, in which unit
};

// view: 0 waypoints, 1 track log, 2 CTR, 3 pilots.
std::span<const ColumnDef> view_columns(uint32_t view, bool utm);

constexpr size_t kCellMax = 79;

using Speed60 = std::function<double(const TrackLog&, int index)>;

std::string track_cell(const TrackLog& log, int row, int col, bool utm, const Speed60& speed60);
std::string waypoint_cell(const Waypoint& w, int col, bool utm);
std::string ctr_cell(const CtrRecord& c, int col);
std::string pilot_cell(const ShellPilot& p, int col);

}  // namespace kestrum
