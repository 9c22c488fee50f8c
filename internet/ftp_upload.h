// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// "Send track with FTP": one local file put on an FTP server (libcurl).
//
// The address is what the user typed: "host", "host:2121", "host/folder",
// "ftp://host/folder" or a web address ("http://host"), whose scheme is
// dropped: all of them reach the same host on port 21 unless a port is
// given. TLS is used when the server offers it (AUTH TLS), plain FTP
// otherwise. The password never appears in a message or a trace line.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kestrum {

struct FtpUploadRequest {
    std::string address;     // FtpAddress
    std::string remoteName;  // FtpRemoteName; empty = the local file's name
    std::string user;        // FtpUserId
    std::string password;
    bool passive = false;    // FtpPassiveMode
    std::string localPath;
    long timeoutMs = 60000;          // no progress for this long ends the transfer
    long connectTimeoutMs = 15000;
    const std::atomic<bool>* stop = nullptr;
    std::function<void(int64_t sent, int64_t total)> progress;
    std::function<void(const std::string&)> trace;
};

struct FtpUploadResult {
    int rc = -1;              // 0 when the file arrived
    std::string step;         // the failing stage: "address", "connect", "login", "upload"
    std::string errorName;    // "LOGIN_FAILURE", "SERVER_REFUSED <server reply>", ...
    std::string message;      // what went wrong (a sentence), then a line that says what to do
};

// The URL the file goes to (no credentials in it), or empty when the
// address has no host.
std::string ftp_target_url(std::string_view address, std::string_view remoteName, std::string_view localPath);

FtpUploadResult ftp_upload(const FtpUploadRequest& request);

}  // namespace kestrum
