// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The dialogs of competition mode as form models (tested without a
// display; the Qt front end renders them):
//
// "Competition Mode"           the mode switch, the pilot list, the time
//                              window and whether a KML file goes with the IGC
// "Set Competition Times"      the time window, UTC
// "Save competition log"       whose track this is, after each download
// "Select pilot"               the IDs to put into an instrument
// "No pilot ID"                confirms the upload of a pilot's IDs
//
// Buttons that open other dialogs (a file chooser, the times) call the
// actions the caller hands in; the forms refresh what those changed.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/frame/form.h"
#include "competition/station.h"
#include "core/settings.h"

namespace kestrum {

class CompModeForm : public Form {
public:
    struct Actions {
        std::function<void()> readPilotList;  // asks for the file, reads it
        std::function<void()> setTimes;      // "Set Competition Times"
        std::function<void()> station;       // the station dialog (downloads on several ports)
    };
    CompModeForm(const Settings& s, const CompetitionState& state, Actions actions);
    bool accept(std::string& error, std::string& errorCaption) override;
    // After accept(): the two check boxes.
    bool modeOn = false;
    bool addKml = false;

protected:
    void changed(const FormField& field) override;

private:
    void refresh_notes();
    const Settings& s_;
    const CompetitionState& state_;
    Actions actions_;
};

class CompTimesForm : public Form {
public:
    CompTimesForm(uint32_t start, uint32_t stop);
    bool accept(std::string& error, std::string& errorCaption) override;
    uint32_t start = 0, stop = 0;  // GarminTime seconds, 0 = open; after accept()
};

// The order of the pilot choice.
enum class PilotOrder { Name = 0, CompId = 1, CivlId = 2 };
std::vector<int> pilot_order(const PilotList& list, PilotOrder order);

class SaveCompLogForm : public Form {
public:
    struct Actions {
        std::function<void()> browsePilotList;  // reads another list (the form shows it afterwards)
        std::function<void()> browseFolder;     // chooses the competition folder
    };
    // `portName` and `manufacturer` go into the caption.
    SaveCompLogForm(const std::string& portName, const std::string& manufacturer, const Settings& s,
                    const CompetitionState& state, Actions actions);
    bool accept(std::string& error, std::string& errorCaption) override;
    // After accept().
    int32_t compId = -1, civlId = -1;
    std::string pilotName;
    int pilot = -1;  // index in the list, -1 = typed

    // Pilot index of the choice row, -1 for none (public for the tests).
    int chosen_pilot() const;

protected:
    void changed(const FormField& field) override;

private:
    void fill_choices();
    void choose(int pilotIndex);
    void look_up_comp();
    void look_up_civl();
    const Settings& s_;
    const CompetitionState& state_;
    Actions actions_;
    std::vector<int> rows_;  // choice row -> pilot index
};

class SelectPilotForm : public Form {
public:
    struct Actions {
        std::function<void()> browsePilotList;
    };
    SelectPilotForm(const std::string& portName, const std::string& manufacturer, const Settings& s,
                    const CompetitionState& state, Actions actions);
    bool accept(std::string& error, std::string& errorCaption) override;
    // After accept().
    int32_t compId = -1, civlId = -1;
    int pilot = -1;
    bool nnn = false;
    bool bothMissing() const { return compId < 0 && civlId < 0; }

protected:
    void changed(const FormField& field) override;

private:
    void fill_choices();
    const CompetitionState& state_;
    Actions actions_;
    std::vector<int> rows_;
};

class NoPilotIdForm : public Form {
public:
    NoPilotIdForm(int32_t compId, int32_t civlId, const std::string& pilotName, const std::string& product);
};

}  // namespace kestrum
