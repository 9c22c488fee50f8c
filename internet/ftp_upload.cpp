// SPDX-License-Identifier: GPL-3.0-or-later
#include "internet/ftp_upload.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>

namespace kestrum {
namespace {

// Runs libcurl's global set-up on the first upload only; std::call_once makes concurrent first
// callers wait for that single initialisation.
void curl_global_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Percent-encodes a path, keeping its slashes.
std::string encode_path(std::string_view path) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // Each byte is read as unsigned char so values above 127 are valid for std::isalnum and give a
    // 0–15 index after the shift. Bytes other than letters, digits, "-", "_", ".", "~" and "/"
    // become "%" and two upper-case hex digits, high nibble first: a space (0x20) becomes "%20".
    // Slashes pass through so a folder in the path stays a folder.
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// State shared by the two libcurl callbacks of one transfer: the caller's request, for its trace,
// progress and stop hooks, and the last server reply, which is read after curl_easy_perform fails.
// It lives on ftp_upload's stack, so it outlives the transfer.
struct Upload {
    const FtpUploadRequest* request = nullptr;
    std::string lastReply;  // the server's last response line (for SERVER_REFUSED)
};

// libcurl's debug callback. For FTP, incoming header lines are the server's replies and outgoing
// ones are the commands sent; data, TLS and info records are ignored. It always returns 0, as
// libcurl requires.
int on_debug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
    auto* u = static_cast<Upload*>(user);
    if (type != CURLINFO_HEADER_IN && type != CURLINFO_HEADER_OUT) return 0;
    std::string line(data, size);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (type == CURLINFO_HEADER_IN) {
        // Empty lines do not replace the stored reply, so lastReply holds the last non-empty line,
        // such as "550 No such directory".
        if (!line.empty()) u->lastReply = line;
        if (u->request->trace) u->request->trace("FTP: < " + line);
    } else if (u->request->trace) {
        // The password is never written to the debug data log.
        u->request->trace(line.rfind("PASS ", 0) == 0 ? "FTP: > PASS ****" : "FTP: > " + line);
    }
    return 0;
}

// A non-zero return makes libcurl abort with CURLE_ABORTED_BY_CALLBACK, which name_of reports as
// CANCELLED. The stop flag is polled only here, so a cancel takes effect at libcurl's next
// progress call. Only upload counters are passed on.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t ultotal, curl_off_t ulnow) {
    auto* u = static_cast<Upload*>(user);
    if (u->request->stop && u->request->stop->load()) return 1;
    if (u->request->progress) u->request->progress(ulnow, ultotal);
    return 0;
}

// What went wrong (a sentence) and what to do. `step` and `name` are
// internal: the failing stage and a stable name for the debug log and tests.
struct ErrorName {
    const char* step;
    const char* name;
    const char* what;
    const char* advice;
};

// Several codes share one entry. Codes not listed get a null name, which tells ftp_upload to use
// the server's last reply instead.
ErrorName name_of(CURLcode rc) {
    switch (rc) {
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL:
            return {"address", "INVALID_URL", "The server address is not one an FTP upload can use.",
                    "Check the server address."};
        case CURLE_COULDNT_RESOLVE_HOST:
            return {"connect", "NAME_NOT_RESOLVED", "The server's name was not found.",
                    "Check the server address and the network connection."};
        case CURLE_COULDNT_CONNECT:
            return {"connect", "CANNOT_CONNECT", "Could not connect: nothing answers on the server's FTP port.",
                    "Check the server address (and its port, if it has one) and the network connection."};
        case CURLE_OPERATION_TIMEDOUT:
            return {"upload", "TIMEOUT", "The server stopped answering.", "Try again, or switch passive mode."};
        case CURLE_LOGIN_DENIED:
            return {"login", "LOGIN_FAILURE", "The server refused the user ID or the password.",
                    "Check both and send the file again."};
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_FTP_WEIRD_PASV_REPLY:
        case CURLE_FTP_WEIRD_227_FORMAT:
            return {"connect", "INVALID_SERVER_RESPONSE", "The server does not answer as an FTP server does.",
                    "Check the server address and its port."};
        case CURLE_FTP_ACCEPT_FAILED:
        case CURLE_FTP_ACCEPT_TIMEOUT:
        case CURLE_FTP_PORT_FAILED:
        case CURLE_FTP_CANT_GET_HOST:
            return {"upload", "DATA_CONNECTION", "The connection for the file's data failed.",
                    "Switch passive mode on (it passes most firewalls and routers) and try again."};
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_PARTIAL_FILE:
        case CURLE_GOT_NOTHING:
            return {"upload", "DROPPED", "The server closed the connection during the upload.", "Try again."};
        case CURLE_ABORTED_BY_CALLBACK:
            // An empty advice makes the fail lambda add no second line.
            return {"upload", "CANCELLED", "The upload was stopped before the whole file was sent.", ""};
        case CURLE_USE_SSL_FAILED:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
            return {"connect", "CERTIFICATE", "The server's TLS certificate could not be checked.",
                    "Check the server address; the server needs a valid certificate."};
        case CURLE_READ_ERROR:
            return {"upload", "READ_ERROR", "The local file could not be read.", "Check the local file name."};
        default: return {"upload", nullptr, nullptr, nullptr};
    }
}

}  // namespace

std::string ftp_target_url(std::string_view address, std::string_view remoteName, std::string_view localPath) {
    std::string a(address);
    while (!a.empty() && a.back() == ' ') a.pop_back();
    while (!a.empty() && a.front() == ' ') a.erase(0, 1);
    if (const size_t scheme = a.find("://"); scheme != std::string::npos) a.erase(0, scheme + 3);
    // A user typed into the address is ignored: the user ID field holds it.
    const size_t slash = a.find('/');
    std::string host = a.substr(0, slash);
    std::string folder = slash == std::string::npos ? "" : a.substr(slash + 1);
    // Only the text after the last '@' is kept, so a typed "user" or "user:password" never reaches
    // the URL.
    if (const size_t at = host.rfind('@'); at != std::string::npos) host.erase(0, at + 1);
    if (host.empty()) return {};
    // An empty host, or one with a space, a control character, a backslash, '?' or '#', gives an
    // empty result.
    for (char c : host)
        if (c <= ' ' || c == '\\' || c == '?' || c == '#') return {};
    std::string remote(remoteName);
    // A local path ending in a separator has no file name, so no URL is produced.
    if (remote.empty()) remote = std::filesystem::path(std::string(localPath)).filename().string();
    if (remote.empty()) return {};
    while (!folder.empty() && folder.back() == '/') folder.pop_back();
    // Folder and name are encoded together, so slashes inside the remote name make deeper paths.
    std::string path = folder.empty() ? remote : folder + "/" + remote;
    return "ftp://" + host + "/" + encode_path(path);
}

// The address and local file are checked before any network work, then one blocking transfer runs.
// A failure returns rc -1 with step, errorName and message; success returns rc 0 with the rest
// empty.
FtpUploadResult ftp_upload(const FtpUploadRequest& request) {
    curl_global_once();
    FtpUploadResult r;
    // Fills r and returns a copy, so each error branch is a single return.
    auto fail = [&r](std::string step, std::string name, const std::string& what, const std::string& advice) {
        r.rc = -1;
        r.step = std::move(step);
        r.errorName = std::move(name);
        r.message = what;
        if (!advice.empty()) r.message += "\n" + advice;
        return r;
    };
    const std::string url = ftp_target_url(request.address, request.remoteName, request.localPath);
    if (url.empty())
        return fail("address", "INVALID_URL", "The server address has no server name.", "Check the server address.");

    // The file is opened before the regular-file check so errno still describes a failed open. The
    // unique_ptr closes it on every return path.
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(request.localPath.c_str(), "rb"), std::fclose);
    if (!file)
        return fail("upload", "READ_ERROR", "The local file could not be read: " + request.localPath + ": " +
                    std::strerror(errno) + ".", "Check the local file name.");
    std::error_code ec;
    if (!std::filesystem::is_regular_file(request.localPath, ec))
        return fail("upload", "READ_ERROR", request.localPath + " is not a file.", "Choose a file to send.");
    // The size is sent only when file_size succeeded; otherwise libcurl uploads until the read
    // reaches end of file.
    const auto size = std::filesystem::file_size(request.localPath, ec);

    std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return fail("start", "INTERNAL_ERROR", "The upload could not start (out of memory).", "");
    Upload u;
    u.request = &request;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    // No read function is set, so libcurl reads this FILE* with fread.
    curl_easy_setopt(h, CURLOPT_READDATA, file.get());
    if (!ec) curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
    curl_easy_setopt(h, CURLOPT_USERNAME, request.user.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, request.password.c_str());
    curl_easy_setopt(h, CURLOPT_USERAGENT, "Kestrum");
    // TLS is requested and plain FTP is used when the server does not offer it.
    curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_TRY));
    // Passive is libcurl's default; "-" switches to active mode on the default local address.
    if (!request.passive) curl_easy_setopt(h, CURLOPT_FTPPORT, "-");
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, request.connectTimeoutMs);
    // A stalled transfer (no byte for timeoutMs) ends; a slow one does not.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // At a limit of 1 byte/s, a transfer ends after timeoutMs/1000 seconds in which nothing moved.
    // 60000 ms gives 60 s, and 500 ms rounds up to 1 s. The same bound limits each wait for a
    // server reply.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, std::max(1L, request.timeoutMs / 1000));
    curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, std::max(1L, request.timeoutMs / 1000));
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // VERBOSE is what makes libcurl call on_debug; without it there is no trace and lastReply
    // stays empty.
    curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, on_debug);
    curl_easy_setopt(h, CURLOPT_DEBUGDATA, &u);
    // The transfer-info callback runs only with NOPROGRESS off, and it carries both the progress
    // reports and the stop check.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &u);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);

    // Blocks until the upload ends, fails or is stopped; the callbacks run on this thread during
    // the call.
    const CURLcode rc = curl_easy_perform(h);
    if (rc == CURLE_OK) {
        r.rc = 0;
        return r;
    }
    const ErrorName n = name_of(rc);
    // Known codes get their fixed messages even when the server also sent a reply.
    if (n.name) return fail(n.step, n.name, n.what, n.advice);
    // The server refused a step with a reply of its own (a missing folder,
    // no write permission, a full disk): its words say more than a code.
    if (!u.lastReply.empty() && (u.lastReply[0] == '4' || u.lastReply[0] == '5')) {
        // For the two codes libcurl gives for a refused remote path, the message names the folder
        // too.
        const bool folder = rc == CURLE_REMOTE_ACCESS_DENIED || rc == CURLE_FTP_COULDNT_RETR_FILE;
        // The reply also goes into errorName, e.g. "SERVER_REFUSED 553 Could not create file", so
        // logs and tests see the server's own words.
        return fail("upload", "SERVER_REFUSED " + u.lastReply,
                    std::string(folder ? "The server refused the file or its folder" : "The server refused the file") +
                        ": \"" + u.lastReply + "\".",
                    "Check the remote file name and folder, and that this user ID may write there.");
    }
    // libcurl's detailed error buffer is used when it wrote one, else its generic text for the
    // code.
    return fail("upload", "FAILED", std::string("The upload failed: ") + (errorBuffer[0] ? errorBuffer : curl_easy_strerror(rc)) + ".",
                "Try again.");
}

}  // namespace kestrum
