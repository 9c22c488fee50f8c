// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Online IGC validation: the multipart request a validation service takes
// and the JSON answer it gives, and the HTTP POST itself (libcurl).
//
//   POST <server>/api/vali/json
//   Content-Type: multipart/form-data; boundary=BoundaryForKestrumOnlineIgcValidation
//   --<boundary>\r\n
//   Content-Disposition: form-data; name="igcfile"; filename="<name>"\r\n
//   Content-Type: application/octet-stream\r\n\r\n
//   <the file's bytes, unchanged>\r\n--<boundary>--\r\n
//
//   -> {"result":"PASSED","status":"IGC_PASSED", ...}
//
// The server address is the user's setting; it may carry a user and a
// password ("https://user:secret@host"), which never appear in a message or
// a trace line (redact_url).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kestrum {

constexpr const char* kValidationBoundary = "BoundaryForKestrumOnlineIgcValidation";
constexpr const char* kValidationPath = "/api/vali/json";

std::string validation_form_body(std::string_view fileName, std::string_view fileBytes);

// The reply check: one JSON object whose "result" is "PASSED" and whose
// "status" is "IGC_PASSED" (exact). `wellFormed` tells whether the text was
// such an object at all (a service that answered, but not with its answer,
// is a failed request, not a failed file).
struct ValidationVerdict {
    bool wellFormed = false;
    bool passed = false;
    std::string result, status;
};
ValidationVerdict check_validation_reply(std::string_view reply);

// "https://user:pw@host:8443/x" -> "https://host:8443/x".
std::string redact_url(std::string_view url);
// The address to post to: the server setting with the validation path
// appended when it names no path of its own; "https://" put in front of a
// bare host name.
std::string validation_url(std::string_view server);

enum class HttpOutcome {
    Ok,            // a reply with status 2xx arrived whole
    CannotConnect, // name not resolved, connection refused, TLS failure
    TimedOut,
    HttpError,     // a status outside 2xx
    TooLarge,      // the reply grew past maxReply
    Cancelled,
    Failed,        // anything else; see `detail`
};

struct HttpPostRequest {
    std::string url;
    std::string body;
    std::string contentType;
    std::string userAgent;
    long timeoutMs = 30000;          // whole request, connection included
    long connectTimeoutMs = 10000;
    size_t maxReply = 64 * 1024;     // a validation answer is a few hundred bytes
    const std::atomic<bool>* stop = nullptr;
    // Bytes of the body sent so far and in all (any thread: libcurl's).
    std::function<void(int64_t sent, int64_t total)> progress;
    // One line per step, for the debug data log.
    std::function<void(const std::string&)> trace;
};

struct HttpPostResult {
    HttpOutcome outcome = HttpOutcome::Failed;
    long status = 0;
    std::string reply;
    std::string detail;  // the transport's own words, with no password in them
};

HttpPostResult http_post(const HttpPostRequest& request);

// The user's message for a request that did not give an answer: what went
// wrong, where, and that nothing was changed.
std::string http_failure_text(const HttpPostResult& r, std::string_view url, long timeoutMs);

}  // namespace kestrum
