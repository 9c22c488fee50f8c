// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// IGC flight-recorder files written by Kestrum (logger code "XKM").
//
// Record order: A, HFDTE, seven H lines, I (ENL only), C (task), B (fixes),
// two L lines, G (security record; only for a track downloaded in this run).
// Every line ends in CR LF.
//
//   B HHMMSS DDMMmmmN DDDMMmmmE A PPPPP GGGGG [EEE]
//     P pressure altitude metres (-0012 style when negative), G GNSS altitude
//     metres from decimetres ((dm + 5) / 10, 0 when negative), E ENL from the
//     track's depth in feet (0..999).
//
// Values that would not fit their columns are clamped to the column's range
// (a logger's height of 123456 m or a latitude beyond the pole cannot widen a
// record), and texts are cleaned of control characters so that no value can
// start a line of its own.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/records.h"
#include "trackfiles/igc_security.h"

namespace kestrum {

// Program version as one integer, major * 100 + minor ("LXKM Kestrum
// version 0.01" for 0.1.x).
constexpr int parse_version_number(std::string_view v) {
    int major = 0, minor = 0, *cur = &major;
    for (char ch : v) {
        if (ch == '.') {
            if (cur == &minor) break;
            cur = &minor;
        } else if (ch >= '0' && ch <= '9') {
            *cur = *cur * 10 + (ch - '0');
        }
    }
    return major * 100 + minor % 100;
}
#ifdef KESTRUM_VERSION
inline constexpr int kKestrumVersionNumber = parse_version_number(KESTRUM_VERSION);
#else
inline constexpr int kKestrumVersionNumber = 1;
#endif

struct IgcEncodeRequest {
    std::span<const TrackPoint> points;  // at least one
    uint32_t sourceFlag = kSourceFlagNone;  // the G record needs kSourceFlagDownload
    // Header values; an empty text leaves its prefix alone on the line.
    std::string pilot, competitionId, gliderType, gliderId, competitionClass, site;
    std::string instrumentText;  // A record, after the serial and one space
    std::string frSerial;        // letters and digits, at most 3
    CalendarTime downloadTime;   // UTC, second L record
    bool securityWanted = false;
    bool enlWanted = false;
    bool taskWanted = false;
    const TaskDeclaration* task = nullptr;  // C records when taskWanted and it has points
    IgcSecurityKey key = kDefaultIgcSecurityKey;
    int versionNumber = kKestrumVersionNumber;
};

struct IgcEncoded {
    std::string text;
    bool securityWritten = false;  // exactly when security was wanted and sourceFlag is 1
};

constexpr int kIgcEncodeNoPoints = -1;
constexpr int kIgcEncodeNoMemory = -2;

// Builds the whole file. Returns its length in bytes (> 0) or a negative code.
int igc_encode(const IgcEncodeRequest& req, IgcEncoded& out);

// Replaces control characters (below 0x20 and DEL) by spaces.
std::string igc_clean_text(std::string_view s);

}  // namespace kestrum
