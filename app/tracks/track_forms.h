// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Forms of the track file commands: the CSV column options ("Set .csv
// parameters") and the question what to do with a track read while another
// one is loaded ("New Track Log").
#include <string>
#include <vector>

#include "app/frame/form.h"
#include "core/records.h"
#include "core/settings.h"

namespace kestrum {

// The eight CSV settings. Window lengths are whole seconds; empty or 0
// switches a column off.
class CsvParamsForm : public Form {
public:
    explicit CsvParamsForm(const Settings& s);
    bool accept(std::string& error, std::string& errorCaption) override;
    // What OK accepted; store() writes it into the settings.
    void store(Settings& s) const;

private:
    uint32_t bearing_ = 0, speed_ = 0, vario_ = 0;
};

// First and last time and duration of both tracks, and the choice between
// replacing the current track and appending the new one to it.
class NewTrackLogForm : public Form {
public:
    NewTrackLogForm(const std::vector<TrackPoint>& current, const std::vector<TrackPoint>& incoming);
    bool append() const { return number("action") == 1; }
};

// "2021-03-06  10:34:11 to 2021-03-06  12:01:02, 01:26:51" for a track.
std::string track_span_text(const std::vector<TrackPoint>& points);

}  // namespace kestrum
