// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// XC Trainer and Top Navigator. The instrument sends on its own once the
// pilot starts a transfer on it; we only listen, acknowledge waypoint lines
// and frames with "@@OK" and send waypoint frames.
//
//   ProtocolType 2 Top Navigator text log, 9600 baud, no flow control
//   ProtocolType 7 XC Trainer text log, 57600 baud, XON/XOFF
//   ProtocolType 9 / 10 the same instruments' checksummed MXP log, 57600
//   waypoints: Top Navigator text lines / XC Trainer 31-byte frames, 9600;
//   uploads are frames for both.
//
// Text log (hexadecimal text lines, CR LF; the maker's Datenformat_TNC_1): a
// 78-character "@TN" header (character 4 the polar, a two-digit year from
// 1995 on, the local time's offset from UTC in hours as a signed hex byte), a
// 14-character time line before every block of up to 30 one-second point
// lines of 30 characters with one height (34 with two), "@EOF" at the end.
// Reserved characters of the maker's layout (marked "x" there) are not
// checked. MXP: "@xc"/"@tn" header with the start time, the number of
// positions and the height mode, "**" and the check sum; then position lines
// numbered from 0 (1 accepted too), mode 2 holding the GPS height before the
// pressure height, each line ending in the XOR of its characters as two
// hexadecimal digits.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/read_progress.h"
#include "link/session.h"

namespace kestrum {

// Routines of ProtocolTypes 2, 7, 9 and 10 (AccessTypes 0, 1, 3).
extern const ModuleEntry kXcTrainerModule;     // ProtocolTypes 2 and 7
extern const ModuleEntry kXcTrainerMxpModule;  // ProtocolTypes 9 and 10
int xctrainer_read_track(Session& s);
int xctrainer_read_waypoints(Session& s);
int xctrainer_write_waypoints(Session& s);

// Handed to a session in s.extra: the UtcOffsetForTN setting (seconds),
// subtracted from text-log times and from Top Navigator MXP times.
struct TopNavOptions {
    int32_t utcOffsetS = 0;
};

struct XcTrainerTimings {
    int mxpFirstDataMs = 10000;   // MXP: wait for the first byte
    int mxpSilenceMs = 2000;      // MXP: silence that ends the log
    int waypointSilenceMs = 10000;// XC Trainer waypoints: silence that ends the list
    int waypointPauseMs = 400;    // between uploaded frames
    // Text logs and Top Navigator waypoints end with an end line, and the
    // instrument sends them in one go: a pause this long once data flows is
    // a cut transfer (a stalled adapter, a pulled cable), not the end.
    int textSilenceMs = 5000;
};
void set_xctrainer_timings(const XcTrainerTimings& t);
XcTrainerTimings xctrainer_timings();

// The text log's line and block rules, fed one line (without CR LF) at a
// time. line() returns 0 to go on, 1 after "@EOF", or a failure: a negative
// line code (-1 no time line after the header, -2 time step under 30 s,
// -3 a 41st line in a block) or a block code (-10 .. -14 for the block
// closed at "@EOF"; -20 .. -24 for one closed by a time line).
class TopNavLogParser {
public:
    TopNavLogParser(bool topNavigator, int32_t utcOffsetS) : topNav_(topNavigator), utcOffset_(utcOffsetS) {}
    int line(std::string_view text);
    bool header_seen() const { return state_ != St::Header; }
    int height_mode() const { return mode_; }
    uint32_t serial() const { return serial_; }
    int erroneous_blocks() const { return errorBlocks_; }
    std::vector<TrackPoint> points;
    int lineNumber = 0;   // lines seen, for the saved-log messages
    bool blockError = false;  // the last failure came from closing a block

private:
    enum class St { Header, FirstTime, Body, Done };
    struct Entry {
        bool good;
        TrackPoint p;
    };
    int close_block(bool last);
    bool parse_point(std::string_view t, TrackPoint& p);
    St state_ = St::Header;
    bool topNav_;
    int32_t utcOffset_;
    int mode_ = -1;  // 0 pressure, 1 GPS, 2 both; -1 until the first point line
    uint32_t serial_ = 0;
    int64_t date_ = 0;        // header date, GarminTime seconds of 00:00
    int64_t dayOffset_ = 0;
    int timeOfDay_ = -1;
    std::vector<Entry> block_;
    int errorBlocks_ = 0;
};

// MXP lines (without CR LF). line() returns 0 to go on, 1 when the
// announced number of positions has arrived (or the header announces none),
// or an error code 1 to 18 (xctrainer_mxp_message).
class MxpParser {
public:
    MxpParser(bool topNavigator, int32_t utcOffsetS) : topNav_(topNavigator), utcOffset_(utcOffsetS) {}
    int line(std::string_view text);
    bool header_seen() const { return headerSeen_; }
    uint32_t announced() const { return announced_; }
    std::string description;  // "XC Trainer V4.2-01, S/N 4660"
    uint32_t serial = 0;
    int heightMode = 0;
    std::vector<TrackPoint> points;

private:
    bool topNav_;
    int32_t utcOffset_;
    bool headerSeen_ = false;
    uint32_t announced_ = 0;
    int64_t start_ = 0;
    int64_t dayOffset_ = 0;
    int lastTime_ = -1;
    int lastRecord_ = -1;
};
// "Too long line", "Bad checksum", ... ("Unknown error" for others).
const char* xctrainer_mxp_message(int code);

// The 31-byte waypoint frame of both instruments.
std::array<uint8_t, 31> xctrainer_waypoint_frame(const Waypoint& w);
// A received frame: 0, or 2 bad XOR, 3..6 bytes 0..3 not "@@WP".
int xctrainer_parse_waypoint_frame(std::span<const uint8_t, 31> frame, Waypoint& w);
// A Top Navigator waypoint line: true when it is one.
bool topnav_parse_waypoint_line(std::string_view line, Waypoint& w);

// A stored log (a download's raw bytes or a file holding them) back into
// points: the text log, or an MXP log, recognised by its "@tn"/"@xc" header
// (MXP failures read "Bad checksum on line 7" and the like; an MXP log that
// ends before its announced count gives the positions it holds). 0, or -1 with `error` set ("Error 2 on block line 40",
// "Missing end-of-file record", "Missing start record"; caption "Reading Top
// Navigator Log File"). The header's height mode is followed.
// `progress` (optional) hears the bytes read every few thousand lines.
int topnav_read_saved_log(std::string_view text, int32_t utcOffsetS, std::vector<TrackPoint>& points,
                          std::string& error, ReadProgress* progress = nullptr);

}  // namespace kestrum
