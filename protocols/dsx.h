// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// DSX flight recorders. Short text commands ended by CR; the line opens at
// 9600 8N1 without flow control and goes to 38400 once the connection
// stands (the instrument changes its speed on "V4").
//
//   V1\r           -> "Conn" LF CR CR LF "#"      open the connection (9600)
//   V4\r              (no answer; both sides switch to 38400 after it)
//   FL\r           -> "#", then per track "NNN recs n.CCCCCC <date and time>" CR LF
//   FNNN\r         -> the track NNN as an IGC file after a "#", ended by "ZZZZ" CR
//   E1\r ... E5\r  -> user field 1..5 as text up to CR
//   H1<text>\r ... H5<text>\r, C1<text>\r   write user field 1..5, the sixth field
//   V0\r              end of the pilot data exchange
//
// The track list has no count and no end marker: 2 s of silence ends it.
// A silence between two lines is its end to any reader; a silence inside a
// line is an instrument that stopped, and fails the download.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "link/session.h"

namespace kestrum {

// ProtocolType 13: AccessType 1 (track download with the single-track
// choice) and 5 (pilot data).
extern const ModuleEntry kDsxModule;
int dsx_read_track(Session& s);
int dsx_write_pilot_data(Session& s);  // s.extra = DsxPilotData

// The pilot data session's input (in s.extra). The five fields are read from
// the instrument first; `edit` (run on the worker thread; a window front end
// has its form shown on its own thread and waits for it, giving up when
// `abort` is set) gets them and returns false to cancel. Without
// `edit`, `fields` and `sixth` as handed in are what the user wants.
// Fields 1..5 that are empty or equal to what was read are not sent; the
// sixth is sent when not empty.
struct DsxPilotData {
    std::array<std::string, 5> fields;
    std::string sixth;
    std::function<bool(DsxPilotData&, const std::atomic<bool>& abort)> edit;
    std::array<std::string, 5> read;  // out: what the instrument held
};

// The field labels of the pilot data form for the setting DsxDataMode.
std::array<const char*, 5> dsx_field_labels(uint32_t dataMode);
constexpr size_t kDsxFieldMax = 80;          // kept of an answer
constexpr size_t kDsxPilotNameMax = 62;      // field 1
constexpr size_t kDsxCompIdMax = 6;          // field 2

struct DsxTimings {
    int connectAttemptMs = 2000;  // one "V1" and its answer
    int afterV4Ms = 200;          // before the speed change
    int listSilenceMs = 2000;     // ends the track list
    int trackFirstMs = 10000;     // silence before the first byte of a track
    int trackFlowMs = 2000;       // silence once data flows (ends the track)
    int fieldAnswerMs = 1000;     // silence before "Response timeout"
    int fieldPauseMs = 200;       // after each field answer
    int beforeWriteMs = 1000;     // before each H/C command
    int beforeEndMs = 500;        // before "V0"
    int afterEndMs = 200;         // after "V0"
};
void set_dsx_timings(const DsxTimings& t);
DsxTimings dsx_timings();

// ---- Decoders, free of I/O (also the fuzz target's entry points).

// Matches "Conn" LF CR CR LF "#" byte by byte; a mismatch restarts the
// match (at the byte itself when it is a "C"). True once complete.
class DsxConnectMatcher {
public:
    bool feed(uint8_t b);
private:
    size_t matched_ = 0;
};

// The track list answer, byte by byte. feed() returns 0 to go on or a
// positive format code: 1 a non-digit in the number, 2 no blank after its
// 3 digits, 3 a mismatch in "recs n.", 4 a non-digit in the count, 5 a
// character other than a blank or a line end after the count, 6 more than
// 100 entries, 7 bad state. A line that ends right after the count is not
// an entry.
class DsxTrackListParser {
public:
    static constexpr size_t kMaxEntries = 100;
    int feed(uint8_t b);
    // (track number, record count) in the order listed.
    const std::vector<std::pair<int, int>>& entries() const { return entries_; }
    // True while a line is begun and not yet ended.
    bool inside_line() const { return st_ != St::LineStart; }
private:
    enum class St { LineStart, Number, Blank, Recs, Count, Rest };
    St st_ = St::LineStart;
    int number_ = 0, digits_ = 0, count_ = 0;
    size_t recs_ = 0;
    std::vector<std::pair<int, int>> entries_;
};

// "F" + the track number as 3 digits + CR; empty outside 0..999.
std::string dsx_track_request(int number);

}  // namespace kestrum
