// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The download station's rules, pure: the competition state the window
// keeps between downloads, the time-window fields of "Set Competition
// Times", the positions a competition save keeps, the pilot-ID waypoints an
// instrument may hold, the pilot look-ups of the save dialog, and a file
// name that never lands on an earlier pilot's file.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "competition/pilot_list.h"
#include "core/records.h"

namespace kestrum {

constexpr size_t kCurrentPilotNameMax = 60;

// What the window keeps while competition mode runs (the settings hold the
// flags, the time window and the folders).
struct CompetitionState {
    PilotList pilots;
    // The pilot of the track in hand: set by the instrument's ID waypoints
    // and by the dialogs; -1 = none.
    int32_t currentCompId = -1, currentCivlId = -1;
    std::string currentPilotName;
    // What the instrument itself held at the last download (-1 = no ID
    // waypoint): decides whether the IDs are offered for upload.
    int32_t instrumentCompId = -1, instrumentCivlId = -1;
    uint32_t instrumentProtocol = 0;  // ProtocolType of that download
    std::string instrumentPort;       // port name of that download
    int chosenPilot = -1;             // index into pilots of the last choice
};

// "YYYY-MM-DD  HH:MM:SS" (UTC; blanks allowed before, between and after;
// year below 3000, month 1..12, day 1..31, hour < 24, minute and second
// < 60). An empty or blank text is 0 (no limit). 0 or -1 (bad text, or a
// time before 1989-12-31 or past what GarminTime seconds can hold).
int parse_competition_time(std::string_view text, uint32_t& garminSeconds);
// The same form back; `none` for 0.
std::string format_competition_time(uint32_t garminSeconds, std::string_view none = {});

// Step 2 of a competition save: the positions kept (time 0, 0x7FFFFFFF and
// 0xFFFFFFFF dropped, then the time window applied) and why others went.
struct CompetitionPoints {
    std::vector<TrackPoint> points;
    bool badTimestamp = false;
    bool timeFiltered = false;
};
CompetitionPoints competition_points(std::span<const TrackPoint> points, uint32_t windowStart, uint32_t windowStop);
// "No positions found" with the reasons as the save reports them.
std::string no_positions_message(const CompetitionPoints& r);

// One waypoint read from an instrument in competition mode: with the
// special flag a name "-" followed by digits gives the competition ID (the
// digits); otherwise a name starting "CIVLID" or "COMPID" gives that ID from
// the position (semicircles). Untouched when the waypoint carries none.
void take_pilot_id_waypoint(std::string_view name, int32_t latitude, int32_t longitude, bool special,
                            int32_t& compId, int32_t& civlId);
// The waypoint that carries `id` into an instrument: `name` ("COMPID",
// "CIVLID") as its ID, "NAME id" as its comment, at the ID's position, made
// at `now` (GarminTime seconds).
Waypoint pilot_id_waypoint(const char* name, int32_t id, uint32_t now);

// Index of the first pilot with that ID, -1 when none (or id < 0).
int find_pilot_by_comp_id(const PilotList& list, int32_t compId);
int find_pilot_by_civl_id(const PilotList& list, int32_t civlId);
// The pilot of both IDs as the save dialog looks them up: the competition ID
// first, else the CIVL ID. -1 when none matches.
int find_pilot(const PilotList& list, int32_t compId, int32_t civlId);
// That pilot completes what is known: the name (cut to kCurrentPilotNameMax)
// and the ID that was missing. The pilot's index, or -1 with nothing
// changed.
int complete_pilot(const PilotList& list, int32_t& compId, int32_t& civlId, std::string& name);

// A whole number for an ID field: "" is -1, digits up to 2147483647 (blanks
// around allowed) their value; -2 for anything else.
int32_t parse_id_field(std::string_view text);
std::string id_field_text(int32_t id);

// The competition file name (without extension) for a save at `utcSeconds`
// that lands on no existing file: when "<stem>.igc" (or, with `withKml`,
// "<stem>.kml") exists, the time of saving moves on one second at a time
// (up to an hour), so the name keeps the form scorers parse. `taken` tells
// whether a path exists. `stem` is empty when no free name was found.
struct FreeStem {
    std::string stem;
    std::string firstChoice;  // the stem of `utcSeconds` itself
    bool moved = false;       // the first choice was taken
};
FreeStem free_competition_stem(std::string_view folder, std::string_view pilotName, int64_t utcSeconds,
                               int32_t civlId, int32_t compId, bool withKml,
                               const std::function<bool(const std::string&)>& taken);

// Adds `productLine` to the pilot's first free device slot unless it is
// there already; false when nothing changed.
bool add_pilot_device(PilotEntry& pilot, std::string_view productLine);

}  // namespace kestrum
