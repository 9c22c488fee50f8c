// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The two IGC save dialogs as form models.
//
// "IGC File Format" (Save log in IGC format): header texts, flight number,
// FR serial, long/short file name (at most one of them) and ENL.
// "Save IGC track log from GPS": flight number and the name boxes.
// Both take their initial values from the settings and write them back only
// through store(), which the caller runs after the file was written.
#include <cstdint>
#include <string>

#include "app/frame/form.h"
#include "core/settings.h"

namespace kestrum {

// The FR serial the dialog proposes: the stored one when the dialog would
// accept it, else kIgcDefaultFrSerial.
inline constexpr const char* kIgcDefaultFrSerial = "001";
std::string igc_form_fr_serial(const std::string& stored);

class IgcSaveForm : public Form {
public:
    explicit IgcSaveForm(const Settings& s);
    bool accept(std::string& error, std::string& errorCaption) override;
    void store(Settings& s) const;

    // After accept().
    int flightNumber = 1;
    uint32_t mask = 0;  // kIgcMaskSecurity plus the chosen name bit
    bool enl = false;

protected:
    void changed(const FormField& field) override;
};

class IgcRawSaveForm : public Form {
public:
    explicit IgcRawSaveForm(const Settings& s);
    bool accept(std::string& error, std::string& errorCaption) override;
    void store(Settings& s) const;

    int flightNumber = 1;
    uint32_t nameBits = 0;  // kIgcMaskLongName / kIgcMaskShortName

protected:
    void changed(const FormField& field) override;
};

}  // namespace kestrum
