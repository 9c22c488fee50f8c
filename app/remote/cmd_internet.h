// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Internet commands: "Open IGC log (online validation)" (40210) and "Send
// track with &FTP" (40203). Both transfers run on a worker thread; the
// window stays responsive and shows their progress in the status field.
#include <functional>
#include <string>

#include "app/frame/form.h"
#include "core/settings.h"

namespace kestrum {

class Controller;

constexpr int kCmdOnlineValidation = 40210;
constexpr int kCmdSendFtp = 40203;

// Settings-file keys outside the settings table.
constexpr const char* kValidationServerKey = "IgcValidationServer";  // address of the service
constexpr const char* kValidationTimeoutKey = "IgcValidationTimeout";  // seconds, default 30
// Only read: an older version kept the FTP password here; it moves to the
// desktop's keyring (Secret Service) and the line is dropped.
constexpr const char* kFtpPasswordKey = "FtpPassword";

// Where the validation service is when the settings file names none: the
// public CIVL Open Validation Server (the same /api/vali/json request); a
// league with a service of its own sets IgcValidationServer=.
constexpr const char* kDefaultValidationServer = "https://vali.fai-civl.org";

void register_internet_commands(Controller& c);

// Waits for a running validation or upload to end (shut-down, tests).
void wait_internet_transfers();

// The "Send track with FTP" dialog. "&Get file name" asks `chooseFile` for
// the local file; accept ("&Send file") checks what is missing and stores
// the values back.
class FtpForm : public Form {
public:
    // `keyring`: a Secret Service runs to keep the password (a note says
    // which way it goes).
    FtpForm(const Settings& s, std::string password, bool keyring = true);
    std::function<std::string()> chooseFile;  // returns the chosen path, or empty
    bool accept(std::string& error, std::string& errorCaption) override;
    void store(Settings& s) const;
    std::string password() const { return text("password"); }

protected:
    void changed(const FormField& field) override;
};

}  // namespace kestrum
