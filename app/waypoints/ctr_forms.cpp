// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/waypoints/ctr_forms.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

#include "airspace/openair.h"

namespace kestrum {
namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// A whole number of at most `max`; false for anything else.
bool parse_whole(std::string_view s, int64_t max, int64_t& value) {
    if (s.empty()) return false;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    return ec == std::errc() && end == s.data() + s.size() && value >= 0 && value <= max;
}

// Airspace texts are 8-bit (Latin-1) and forms hold UTF-8: the edit text
// goes over and back without loss (characters beyond Latin-1 typed in the
// dialog become '?').
std::string latin1_to_utf8(std::string_view s) {
    std::string out;
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out += ch;
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string utf8_to_latin1(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        int len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        bool ok = len > 0 && i + static_cast<size_t>(len) <= s.size();
        for (int k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
        if (!ok) {  // not UTF-8: keep the byte
            out += s[i++];
            continue;
        }
        uint32_t cp = len == 1 ? c : c & (0x7F >> len);
        for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        out += cp <= 0xFF ? static_cast<char>(cp) : '?';
        i += static_cast<size_t>(len);
    }
    return out;
}

}  // namespace

CtrEditForm::CtrEditForm(std::string caption, int32_t warningDistance, std::string text)
    : Form(std::move(caption)) {
    add({"distance", FieldKind::Text, "&Warning distance (m)", std::to_string(warningDistance), 0, {}, 10});
    FormField body{"text", FieldKind::Text, "", latin1_to_utf8(text)};
    body.multiLine = true;
    add(std::move(body));
}

bool CtrEditForm::accept(std::string& error, std::string& errorCaption) {
    const std::string distanceText = text("distance");
    const std::string_view distance = trim(distanceText);
    int64_t metres = 0;
    if (distance.empty()) {
        error = "Missing warning distance input";
        return false;
    }
    if (!parse_whole(distance, std::numeric_limits<int32_t>::max(), metres)) {
        error = "Bad warning distance format";
        return false;
    }
    const std::string body = utf8_to_latin1(text("text"));
    if (body.find_first_not_of(" \t\r\n") == std::string::npos) {
        error = "Missing text";
        return false;
    }
    OpenAirResult r;
    if (const int rc = parse_openair(body, r); rc < 0) {
        error = openair_error_text(rc, r.errorLine);
        errorCaption = kOpenAirParseCaption;
        return false;
    }
    if (!r.droppedAirspaceLines.empty()) {
        error = openair_dy_notice(r.droppedAirspaceLines.front());
        errorCaption = "CTR error notification";
        return false;
    }
    if (r.records.empty()) {
        error = "Missing airspace name";
        errorCaption = kOpenAirParseCaption;
        return false;
    }
    for (CtrRecord& rec : r.records) rec.warningDistance = static_cast<int32_t>(metres);
    records_ = std::move(r.records);
    return true;
}

CtrAccuracyForm::CtrAccuracyForm(uint32_t segError) : Form("Set max. segment error"), segError_(segError) {
    add({"error", FieldKind::Text, "Max. segment error (m)", std::to_string(segError), 0, {}, 10});
}

bool CtrAccuracyForm::accept(std::string& error, std::string& errorCaption) {
    errorCaption = "Set segment error";
    const std::string input = text("error");
    const std::string_view s = trim(input);
    if (s.empty()) {
        error = "Missing input";
        return false;
    }
    double v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v) || v > 1e6) {
        error = "Bad input";
        return false;
    }
    if (v < 1) {
        error = "Use 1m or greater";
        return false;
    }
    segError_ = static_cast<uint32_t>(std::lround(v));  // the setting holds whole metres
    return true;
}

CtrNoticeForm::CtrNoticeForm(const std::string& text) : Form("CTR error notification") {
    add({"note", FieldKind::Note, "", text});
    add({"skip", FieldKind::Check, "&Skip further notifications"});
}

}  // namespace kestrum
