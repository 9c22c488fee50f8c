// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The instruments' own setting dialogs and the menu items that open them
// before a settings session (AccessType 5) starts.
//
// DSX: "Set DSX pilot data" opens inside the session, after the five user
// fields were read from the recorder; the choice of labels is the setting
// DsxDataMode.
//
// LogIt and Graviter: "Write owner name" (up to 20 characters; "*", "$",
// "," and control characters are refused: the LogIt sends the name inside
// a sentence). The name goes to the session as a std::string.
//
// Flymaster: "Set Flymaster Name" (pilot, competition number, glider brand
// and model), "Set Flymaster altitude alarm" (whole metres up to 11000; 0
// sends nothing), "Set Flymaster IDs" (pilot, COMP ID, CIVL ID).
#include <cstdint>

#include "app/frame/form.h"
#include "protocols/dsx.h"
#include "protocols/flymaster.h"

namespace kestrum {

class Controller;

class FlymasterNameForm : public Form {
public:
    FlymasterNameForm();
    bool accept(std::string& error, std::string& errorCaption) override;
    FlymasterSettings settings;
};

class FlymasterAltitudeForm : public Form {
public:
    FlymasterAltitudeForm();
    bool accept(std::string& error, std::string& errorCaption) override;
    FlymasterSettings settings;  // altitude 0: nothing to send
};

class FlymasterIdsForm : public Form {
public:
    FlymasterIdsForm();
    bool accept(std::string& error, std::string& errorCaption) override;
    FlymasterSettings settings;
};

class DsxPilotForm : public Form {
public:
    // `read`: the fields as the recorder holds them; `dataMode`: DsxDataMode.
    DsxPilotForm(const std::array<std::string, 5>& read, uint32_t dataMode);
    bool accept(std::string& error, std::string& errorCaption) override;
    std::array<std::string, 5> fields;
    std::string sixth;
    uint32_t dataMode = 0;

protected:
    void changed(const FormField& field) override;

private:
    void relabel();
};

class OwnerNameForm : public Form {
public:
    OwnerNameForm();
    bool accept(std::string& error, std::string& errorCaption) override;
    std::string name;
};

void register_instrument_commands(Controller& c);

}  // namespace kestrum
