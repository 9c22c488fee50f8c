// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Passwords in the desktop's keyring, through the Secret Service D-Bus API
// (libsecret): GNOME Keyring, KWallet 5.97+, KeePassXC and others provide it.
// Each call talks to the service synchronously. Where no service runs (no
// session bus, or nobody owns org.freedesktop.secrets and none can be
// started) the call says so at once, and the caller asks the user instead;
// a password is never written anywhere else.
#include <string>

namespace kestrum {

enum class SecretStatus {
    Ok,           // stored, or found
    NotFound,     // the service runs and holds no such password
    Unavailable,  // no Secret Service (or it refused); `error` says why
};

// An FTP password is filed under the server's address and the user name.
SecretStatus secret_lookup_ftp_password(const std::string& server, const std::string& user, std::string& password,
                                        std::string* error = nullptr);
SecretStatus secret_store_ftp_password(const std::string& server, const std::string& user,
                                       const std::string& password, std::string* error = nullptr);
// Removes it (NotFound when there was none).
SecretStatus secret_clear_ftp_password(const std::string& server, const std::string& user,
                                       std::string* error = nullptr);

// Drops this process's connection to the Secret Service; the next call
// connects again (to the session bus of the environment then).
void secret_service_forget();

}  // namespace kestrum
