// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Turning the IGC text an instrument sends line by line into TrackPoints,
// and joining several downloaded tracks into one log. Shared by every
// instrument that hands out its flights as IGC files over the wire.
//
// B record, fixed columns (1-based), whatever extensions the I record adds
// behind column 35:
//   B HHMMSS DDMMmmm N DDDMMmmm E V PPPPP GGGGG
//     2-7    8-15      16-24      25 26-30 31-35
//   P pressure altitude, G GNSS altitude, metres, "-" allowed in front.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records.h"
#include "link/session.h"

namespace kestrum {

// What the interpreter keeps between lines of one download.
struct IgcLineState {
    std::string manufacturer;    // A record bytes 2-4
    std::string frSerial;        // A record bytes 5-7
    bool haveDate = false;
    uint32_t dateBase = 0;       // GarminTime of 00:00 UTC of the last HFDTE date
    uint32_t dayOffset = 0;      // seconds, a multiple of 86400
    int32_t previousTimeOfDay = 0;  // seconds
    int32_t gRecords = 0;
    bool firstFix = true;        // the next B record starts a track
};

// Resets the per-track part (the next B record opens a new segment); the A
// record facts and the G record count carry over.
void igc_begin_track(IgcLineState& st);

// Interprets one line (without CR LF). Returns 1 when `point` was filled from
// a B record, 0 for any other line, or a negative format code:
//   -1..-5 HFDTE year/month/day, -7 altitude, -8..-11 longitude,
//   -12 E/W, -13..-16 latitude, -17 N/S, -18..-23 seconds/minutes/hours,
//   -24 B record shorter than 35 bytes, -25 B record before any date.
// An A record of any length or content is taken (serial "000" when it has none).
// Both date forms are accepted: "HFDTEDDMMYY" and "HFDTEDATE:DDMMYY,NN".
int igc_interpret_line(IgcLineState& st, std::string_view line, TrackPoint& point);

// Assembles lines from the byte stream: CR and LF between lines are skipped,
// a line must start with "A".."Z".
class IgcLineAssembler {
public:
    static constexpr size_t kMaxLine = 81;
    enum Result { kMore = 0, kLine = 1, kBadRecordType = -1, kTooLong = -2 };
    Result feed(uint8_t byte);
    std::string_view line() const { return line_; }
    uint8_t badByte() const { return badByte_; }
    // True when bytes of a line came but not yet its LF: a stream that
    // stops here was cut off.
    bool inside_line() const { return inLine_ && !complete_; }
private:
    std::string line_;
    bool inLine_ = false;
    bool complete_ = false;
    uint8_t badByte_ = 0;
};

// One IGC file an instrument sends byte by byte, for the modules that read
// IGC over the wire. The module keeps its own read loop (its reader,
// time-outs and end marks differ) and hands every byte to feed(): lines are
// assembled and interpreted, each fix is kept in `pts` and announced
// (notify_position), the first with "Receiving track log", and every 100th
// with "Track position % (%m %s)" (or "Track position %" when no time left
// can be told) and the "Progress %/?" notification. Errors are reported
// under the caption and make feed() return -1.
class IgcTrackStream {
public:
    // Seconds still to go from the milliseconds since the first fix and the
    // fixes so far.
    using SecondsLeft = std::function<uint32_t(uint64_t elapsedMs, const std::vector<TrackPoint>& pts)>;
    struct Setup {
        std::string_view caption;
        bool errorCodes = true;      // "E205 Bad record type (..)", "E206 ..", "E207 ..": false drops the codes
        uint32_t progressPhase = 0;  // progress at the fixes n > 1 with n % 100 == progressPhase
        uint32_t earlierPoints = 0;  // fixes of tracks read before, counted in "Progress %/?"
        SecondsLeft secondsLeft;     // empty: no time left in the status
    };
    // The time left of a track whose duration the instrument listed
    // (remaining_download_seconds).
    static SecondsLeft by_duration(uint32_t expectedDuration);

    IgcTrackStream(Session& s, IgcLineState& st, std::vector<TrackPoint>& pts, Setup setup);
    // 0 to go on, -1 after an error was reported.
    int feed(uint8_t byte);
    // After the last byte: "% points received", then the errors for a file
    // without fixes or without its A record. 0 or -1.
    int finish();
    // -1 after "Transfer incomplete: N fixes to HH:MM:SS UTC, <why>".
    int incomplete(std::string_view why);
    // The last fix may fall kListedEndSlackS before the end the instrument's
    // `list` gives for the flight (the list rounds; logging may stop a little
    // early); further before, the flight was cut off: incomplete(). 0 or -1.
    static constexpr uint32_t kListedEndSlackS = 60;
    int check_listed_end(uint32_t listedStart, uint32_t listedDuration, std::string_view list);
    const IgcLineAssembler& lines() const { return lines_; }

private:
    std::string coded(const char* code, std::string_view text) const;

    Session& s_;
    IgcLineState& st_;
    std::vector<TrackPoint>& pts_;
    Setup setup_;
    IgcLineAssembler lines_;
    std::chrono::steady_clock::time_point firstTick_;
};

// Hands a finished IGC download to the session: the fixes, the
// instrument's own file (kept unless a server owns the session) with the
// number of logs in it, the source with its pressure heights, and whether
// the download counts as the instrument's signed data; an unsigned one is
// reported as "No G-records found".
void hand_over_igc_download(Session& s, std::vector<TrackPoint>&& pts, std::string&& raw, int32_t logs,
                            uint32_t sourceKind, bool signedData);

// Joins `next` (one downloaded track) with the points read before. When it
// starts after them it goes behind, when it ends before them it goes in
// front; the seam loses its segment-start flag so the log stays one segment.
// Returns 0, -1 when the tracks overlap in time, -2 when the gap exceeds
// maxGapSeconds.
int join_tracks(std::vector<TrackPoint>& joined, std::vector<TrackPoint>&& next, uint32_t maxGapSeconds);
constexpr uint32_t kMaxTrackGapSeconds = 3600;

// join_tracks with kMaxTrackGapSeconds, its failures reported under
// `caption`: "Overlapping tracks (%08X,%08X)(%08X,%08X)" with the first and
// last fix times of both (or, as some modules word it, "Overlapping track
// start/stop times"), "Time gap between tracks greater than 3600". 0 or -1.
enum class OverlapText { WithTimes, StartStop };
int join_tracks_reported(Session& s, std::vector<TrackPoint>& joined, std::vector<TrackPoint>&& next,
                         std::string_view caption, OverlapText overlap = OverlapText::WithTimes);

// Remaining download time in seconds for a track of expectedDuration seconds
// whose fixes so far run from firstFix to latestFix (GarminTime seconds),
// received in elapsedMs: proportional, capped at 5999 (99m 59s).
uint32_t remaining_download_seconds(uint64_t elapsedMs, uint32_t firstFix, uint32_t latestFix,
                                    uint32_t expectedDuration);

}  // namespace kestrum
