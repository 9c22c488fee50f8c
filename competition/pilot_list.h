// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The competition's pilot list and the station's naming rules, pure:
// readers of the three list formats (an FS database "*.fsdb", a RACE
// database, a CSV file), the CSV writer, the pilot-ID waypoint positions
// and the competition file name "<Name>.<Time>.<CIVLID>.<COMPID>".
//
// Formats, recognised from the content:
//   FS:   <?xml ...?><Fs><FsParticipants><FsParticipant name=".." id="12" CIVLID="345">
//           (or the CIVL ID in a child <FsCivlPilot id="345"/>)
//   RACE: <RACE><tblPilot><tblPilot pilFirstName=".." pilLastName=".." pilNumber="12"
//           pilIDGlobal="345"/>...</tblPilot></RACE>
//   CSV:  Name,CompId,CivlId,Device1..Device4 (header optional; CR LF, LF or CR)
// Names are UTF-8 throughout (the file's own encoding).
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrum {

constexpr size_t kPilotNameMax = 80;
constexpr size_t kPilotDeviceMax = 50;

struct PilotEntry {
    std::string name;
    int32_t civlId = -1;
    int32_t compId = -1;
    std::array<std::string, 4> devices;  // instruments the pilot has used; first empty slot free
    friend bool operator==(const PilotEntry&, const PilotEntry&) = default;
};
using PilotList = std::vector<PilotEntry>;

constexpr const char* kPilotListCaption = "Decoding pilot list file";

// Reads a whole pilot-list file. 0 with `out` filled (replaced only on
// success), or -1 with `error` holding the message (caption
// kPilotListCaption): "No pilots found", "Missing name for pilot 3 in list",
// "Bad CompId number on line 7", the XML structure messages, ...
int read_pilot_list(std::string_view text, PilotList& out, std::string& error);

// The CSV text of a list ("Name,CompId,CivlId,Device1,...", CR LF lines).
std::string pilot_list_csv(const PilotList& list);

// How a pilot shows in a choice: "Name (comp. 12, CIVL 345)", "Name (CIVL
// 345)", "Name (comp. 12)" or "Name".
std::string pilot_label(const PilotEntry& p);

// A pilot ID (up to eight digits) carried by a waypoint's position, north
// and east in whole arc-seconds. Positions in semicircles.
struct PilotIdPosition {
    int32_t latitude = 0, longitude = 0;
};
PilotIdPosition encode_pilot_id_position(int32_t id);
// The ID, or -1 when the position carries none.
int32_t decode_pilot_id_position(int32_t latitude, int32_t longitude);

// "<folder>/<Name>.<YYYYMMDD-hhmmss>.<CIVLID>.<COMPID>" without extension,
// with "[pilot name]", "[CIVLID]" and "[COMPID]" for what is unknown. The
// name is made one safe file-name component (no '/', no leading '.', no
// control characters). `utcSeconds` is the time of saving (Unix time).
std::string competition_file_stem(std::string_view folder, std::string_view pilotName, int64_t utcSeconds,
                                  int32_t civlId, int32_t compId);

// The competition time window: true when a fix at `t` (GarminTime seconds)
// is kept. 0 = open; with start >= stop (both set) nothing is cut.
bool in_competition_window(uint32_t t, uint32_t start, uint32_t stop);

}  // namespace kestrum
