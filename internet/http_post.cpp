// SPDX-License-Identifier: GPL-3.0-or-later
#include "internet/http_post.h"

#include <curl/curl.h>

#include <cstdio>
#include <memory>
#include <mutex>

namespace kestrum {
namespace {

// libcurl's global set-up is not thread-safe before 7.84; do it once.
void curl_global_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Per-request state shared by the reply and progress callbacks: the request's limits and hooks,
// the reply collected so far, and whether the size cap was hit.
struct Transfer {
    const HttpPostRequest* request = nullptr;
    std::string reply;
    bool tooLarge = false;
};

// Appends each chunk while the total stays within request.maxReply. Example: with a cap of 65536,
// 65000 bytes held and a 1000-byte chunk, tooLarge is set and only the earlier 65000 bytes are
// kept.
size_t on_reply(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    if (t->reply.size() + n > t->request->maxReply) {
        t->tooLarge = true;
        return 0;  // makes libcurl stop with CURLE_WRITE_ERROR
    }
    t->reply.append(data, n);
    return n;
}

// A set stop flag returns 1, aborting with CURLE_ABORTED_BY_CALLBACK. Only upload counts are
// reported, since the body is what is being sent.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t ultotal, curl_off_t ulnow) {
    auto* t = static_cast<Transfer*>(user);
    if (t->request->stop && t->request->stop->load()) return 1;
    if (t->request->progress) t->request->progress(ulnow, ultotal);
    return 0;
}

// JSON: a bounded scanner over one object. Nested values are skipped with a
// depth limit; only string values of the top level are kept.
class JsonScan {
public:
    // The scanner only borrows the text, so the reply must outlive it.
    explicit JsonScan(std::string_view s) : s_(s) {}
    // Accepts exactly one top-level object followed by nothing but whitespace. It stores the
    // string values of "result" and "status"; a later duplicate overwrites an earlier one, and
    // non-string values leave the fields unchanged. On a false return, v may already hold values.
    bool object(ValidationVerdict& v) {
        ws();
        if (!eat('{')) return false;
        ws();
        // "{}" is accepted with both fields left empty.
        if (eat('}')) return end();
        for (;;) {
            std::string key, value;
            ws();
            if (!string(key)) return false;
            ws();
            if (!eat(':')) return false;
            ws();
            if (peek() == '"') {
                if (!string(value)) return false;
                if (key == "result") v.result = value;
                if (key == "status") v.status = value;
            } else if (!skip_value(0)) {
                return false;
            }
            ws();
            if (eat(',')) continue;
            // Example: {"result":"PASSED","status":"IGC_PASSED"} ends here. A comma just before
            // '}' fails, because the loop then wants another key string.
            if (eat('}')) return end();
            return false;
        }
    }

private:
    // Trailing whitespace is allowed; any other trailing text makes the reply ill-formed.
    bool end() {
        ws();
        return pos_ == s_.size();
    }
    char peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }
    bool eat(char c) {
        if (peek() != c) return false;
        ++pos_;
        return true;
    }
    void ws() {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\r' || s_[pos_] == '\n'))
            ++pos_;
    }
    // Reads a quoted string and decodes JSON escapes. A raw control character, an unknown escape
    // or a missing closing quote fails.
    bool string(std::string& out) {
        if (!eat('"')) return false;
        while (pos_ < s_.size()) {
            const char c = s_[pos_++];
            if (c == '"') return true;
            if (static_cast<unsigned char>(c) < 0x20) return false;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (pos_ >= s_.size()) return false;
            const char e = s_[pos_++];
            switch (e) {
                case '"': case '\\': case '/': out += e; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u':
                    // Kept as written: the two values that matter are ASCII words.
                    if (pos_ + 4 > s_.size()) return false;
                    out += "\\u";
                    out += s_.substr(pos_, 4);
                    pos_ += 4;
                    break;
                default: return false;
            }
        }
        return false;
    }
    // Each nested object or array adds one level. Nesting deeper than 64 levels fails instead of
    // recursing without bound.
    bool skip_value(int depth) {
        if (depth > 64) return false;
        ws();
        const char c = peek();
        if (c == '"') {
            std::string ignored;
            return string(ignored);
        }
        if (c == '{' || c == '[') {
            const char close = c == '{' ? '}' : ']';
            ++pos_;
            ws();
            if (eat(close)) return true;
            for (;;) {
                ws();
                // Object members need a key string and ':' before their value; array values stand
                // alone.
                if (c == '{') {
                    std::string ignored;
                    if (!string(ignored)) return false;
                    ws();
                    if (!eat(':')) return false;
                }
                if (!skip_value(depth + 1)) return false;
                ws();
                if (eat(',')) continue;
                // After a value, only ',' or the matching closer is accepted.
                return eat(close);
            }
        }
        // Numbers, true, false, null: a run of their characters.
        const size_t start = pos_;
        // The run is taken as it is: the word or number is not checked.
        while (pos_ < s_.size()) {
            const char d = s_[pos_];
            if ((d >= '0' && d <= '9') || (d >= 'a' && d <= 'z') || d == '-' || d == '+' || d == '.' || d == 'E')
                ++pos_;
            else
                break;
        }
        return pos_ > start;
    }

    std::string_view s_;
    size_t pos_ = 0;
};

}  // namespace

// Builds a multipart/form-data body with one part, field "igcfile", holding the file bytes. The
// request's Content-Type must name the same kValidationBoundary. The 300 reserved bytes leave room
// for the part headers.
std::string validation_form_body(std::string_view fileName, std::string_view fileBytes) {
    std::string body;
    body.reserve(fileBytes.size() + 300);
    body += "--";
    body += kValidationBoundary;
    // Quotes, line breaks and backslashes become '_', so my"best".igc is sent as my_best_.igc.
    body += "\r\nContent-Disposition: form-data; name=\"igcfile\"; filename=\"";
    // A quote or a line break in the name would end the header early.
    for (char c : fileName) body += (c == '"' || c == '\r' || c == '\n' || c == '\\') ? '_' : c;
    body += "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
    body.append(fileBytes);
    body += "\r\n--";
    body += kValidationBoundary;
    // The closing boundary ends in two dashes, marking the last part.
    body += "--\r\n";
    return body;
}

// passed needs a well-formed object with result exactly "PASSED" and status exactly "IGC_PASSED".
// Other values give false but stay in v for a message.
ValidationVerdict check_validation_reply(std::string_view reply) {
    ValidationVerdict v;
    JsonScan scan(reply);
    v.wellFormed = scan.object(v);
    v.passed = v.wellFormed && v.result == "PASSED" && v.status == "IGC_PASSED";
    return v;
}

std::string redact_url(std::string_view url) {
    const size_t scheme = url.find("://");
    const size_t hostStart = scheme == std::string_view::npos ? 0 : scheme + 3;
    const size_t pathStart = url.find('/', hostStart);
    const std::string_view authority =
        url.substr(hostStart, pathStart == std::string_view::npos ? std::string_view::npos : pathStart - hostStart);
    const size_t at = authority.rfind('@');
    if (at == std::string_view::npos) return std::string(url);
    std::string out(url.substr(0, hostStart));
    out += authority.substr(at + 1);
    if (pathStart != std::string_view::npos) out += url.substr(pathStart);
    return out;
}

std::string validation_url(std::string_view server) {
    std::string url(server);
    while (!url.empty() && (url.back() == ' ')) url.pop_back();
    while (!url.empty() && url.front() == ' ') url.erase(0, 1);
    if (url.find("://") == std::string::npos) url = "https://" + url;
    const size_t hostStart = url.find("://") + 3;
    const size_t slash = url.find('/', hostStart);
    if (slash == std::string::npos || slash + 1 == url.size()) {
        if (slash != std::string::npos) url.pop_back();
        url += kValidationPath;
    }
    return url;
}

// One blocking POST of request.body. The reply, HTTP status and libcurl's error text are filled
// even on failure, then the outcome is classified.
HttpPostResult http_post(const HttpPostRequest& request) {
    curl_global_once();
    HttpPostResult r;
    std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
    // Without a handle, the result keeps its defaults and only detail says why.
    if (!curl) {
        r.detail = "the HTTP client could not be set up";
        return r;
    }
    Transfer t;
    t.request = &request;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, ("Content-Type: " + request.contentType).c_str());
    headers = curl_slist_append(headers, "Accept: text/html,*/*");
    // No "Expect: 100-continue" pause before the body.
    headers = curl_slist_append(headers, "Expect:");
    // curl_slist_append returns the list head; the unique_ptr frees the whole list when http_post
    // returns, after the transfer is done with it.
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> headerList(headers, curl_slist_free_all);

    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // POSTFIELDS points at the request's bytes without copying them, so the body must stay
    // unchanged until curl_easy_perform returns. The explicit size lets NUL bytes in the file
    // through.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_USERAGENT, request.userAgent.c_str());
    // TIMEOUT_MS bounds the whole request, connect and upload included; exceeding it gives
    // CURLE_OPERATION_TIMEDOUT, reported as TimedOut.
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, request.timeoutMs);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, request.connectTimeoutMs);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_reply);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
    // Certificates are checked (libcurl's default); no redirect may turn a
    // POST into a request to some other host.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");

    const std::string where = redact_url(request.url);
    if (request.trace) request.trace("HTTP: Sending request to " + where);
    const CURLcode rc = curl_easy_perform(h);
    // The status stays 0 when no response arrived.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &r.status);
    r.reply = std::move(t.reply);
    // On success detail holds libcurl's text for CURLE_OK; only the failure texts use it.
    r.detail = errorBuffer[0] ? errorBuffer : curl_easy_strerror(rc);
    // libcurl's messages may quote the address it was given.
    if (const size_t at = r.detail.find(request.url); at != std::string::npos)
        r.detail.replace(at, request.url.size(), where);
    // A reply over the cap shows up as CURLE_WRITE_ERROR, so tooLarge is checked first, else it
    // would read as Failed. The HTTP status is judged only after the transport succeeded: 404
    // gives HttpError, 200 gives Ok.
    if (t.tooLarge) {
        r.outcome = HttpOutcome::TooLarge;
    } else if (rc == CURLE_ABORTED_BY_CALLBACK) {
        r.outcome = HttpOutcome::Cancelled;
    } else if (rc == CURLE_OPERATION_TIMEDOUT) {
        r.outcome = HttpOutcome::TimedOut;
    } else if (rc == CURLE_COULDNT_RESOLVE_HOST || rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_PROXY ||
               rc == CURLE_SSL_CONNECT_ERROR || rc == CURLE_PEER_FAILED_VERIFICATION) {
        r.outcome = HttpOutcome::CannotConnect;
    } else if (rc != CURLE_OK) {
        r.outcome = HttpOutcome::Failed;
    } else if (r.status < 200 || r.status > 299) {
        r.outcome = HttpOutcome::HttpError;
    } else {
        r.outcome = HttpOutcome::Ok;
    }
    if (request.trace) {
        char line[120];
        // snprintf truncates to the 120-byte buffer rather than overrunning it.
        std::snprintf(line, sizeof line, "HTTP: Response received (status %ld, %zu bytes)", r.status, r.reply.size());
        request.trace(line);
    }
    return r;
}

// Credentials are removed from the URL shown. Ok gives an empty string. TimedOut with 30000 ms
// says "within 30 s"; 1500 ms says "1 s", as the division truncates.
std::string http_failure_text(const HttpPostResult& r, std::string_view url, long timeoutMs) {
    const std::string where = redact_url(url);
    switch (r.outcome) {
        case HttpOutcome::Ok: return {};
        // The reason first (a message box shows it whole), then a blank
        // line, where and what to do.
        case HttpOutcome::CannotConnect:
            return "Could not connect to validation server\n\n" + where + ": " + r.detail +
                   "\nCheck the network connection and the server address: IgcValidationServer= in the settings "
                   "file (~/.config/kestrum/kestrum.ini).";
        case HttpOutcome::TimedOut:
            return "Validation timed out\n\nNo answer from " + where + " within " + std::to_string(timeoutMs / 1000) +
                   " s (IgcValidationTimeout= in the settings file). Try again later.";
        case HttpOutcome::HttpError:
            return "The validation server answered with HTTP status " + std::to_string(r.status) + "\n\n" + where +
                   ": try again later, or check IgcValidationServer= in the settings file.";
        case HttpOutcome::TooLarge:
            return "The validation server's reply is too large to be a validation answer\n\n" + where +
                   ": check IgcValidationServer= in the settings file.";
        case HttpOutcome::Cancelled: return "Validation cancelled.";
        case HttpOutcome::Failed: return "Validation request failed\n\n" + r.detail + " (" + where + ").";
    }
    // Reached only for an outcome value outside the listed cases.
    return {};
}

}  // namespace kestrum
