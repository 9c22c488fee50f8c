// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The progress bar of the status bar: what it shows is read from the
// status texts that transfers and computations already report ("Track
// position 120 of 1800", "Done: 42 %", "Track position 300 (2m 10s)",
// "Connecting to GPS (12)"), so every module gets a bar and an estimate of
// the time left without a second way of reporting.
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrum {

struct ProgressView {
    bool visible = false;
    int percent = -1;      // 0..100; -1 = unknown (a moving bar)
    int secondsLeft = -1;  // -1 = unknown
    std::string timeText;  // "1:05 left", "about 3 min left", "" when unknown
};

// What one status text says about progress.
struct ProgressParse {
    bool found = false;
    int percent = -1;
    int secondsLeft = -1;
};
ProgressParse parse_progress(std::string_view status);

// "0:42 left", "12:05 left", "about 1 h 5 min left" for 3900 s.
std::string time_left_text(int seconds);

class ProgressTracker {
public:
    // A status text arrived, or a transfer started or ended (`busy`).
    // Times in milliseconds of a steady clock.
    ProgressView update(std::string_view status, bool busy, int64_t nowMs);
    // The clock moved on without a new text: the estimate counts down.
    ProgressView tick(bool busy, int64_t nowMs);

private:
    ProgressView view(bool busy, int64_t nowMs) const;
    std::string status_;
    ProgressParse last_;
    int64_t lastMs_ = 0;       // when last_ arrived
    int64_t startMs_ = -1;     // when the fraction started to grow
    int startPercent_ = 0;
    bool wasBusy_ = false;
};

}  // namespace kestrum
