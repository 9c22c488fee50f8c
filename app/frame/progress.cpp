// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/frame/progress.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace kestrum {

namespace {

// Reads an unsigned number at text[i]; false when there is none.
bool number_at(std::string_view t, size_t& i, int64_t& v) {
    if (i >= t.size() || !std::isdigit(static_cast<unsigned char>(t[i]))) return false;
    v = 0;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) {
        // The value is capped at 10^12, so a long run of digits cannot overflow: v * 10 stays
        // below 2^63.
        v = std::min<int64_t>(v * 10 + (t[i] - '0'), 1'000'000'000'000);
        ++i;
    }
    return true;
}

int clamp_percent(int64_t done, int64_t total) {
    // The caller guarantees total > 0. For example, 120 of 1800 gives 12000 / 1800 = 6.
    return static_cast<int>(std::clamp<int64_t>(done * 100 / total, 0, 100));
}

}  // namespace

ProgressParse parse_progress(std::string_view t) {
    ProgressParse p;
    for (size_t i = 0; i < t.size(); ++i) {
        // Parsing starts only at a number's first digit, so "1800" is not read again as "800".
        if (i > 0 && std::isdigit(static_cast<unsigned char>(t[i - 1]))) continue;  // inside a number
        size_t j = i;
        int64_t a = 0, b = 0;
        if (!number_at(t, j, a)) continue;
        // "12m 5s" (time left as a module reports it)
        if (j < t.size() && t[j] == 'm') {
            size_t k = j + 1;
            while (k < t.size() && t[k] == ' ') ++k;
            if (number_at(t, k, b) && k < t.size() && t[k] == 's') {
                p.found = true;
                // "12m 5s" gives 12 * 60 + 5 = 725 seconds, capped at 1,000,000, and i moves to
                // the 's'.
                p.secondsLeft = static_cast<int>(std::min<int64_t>(a * 60 + b, 1'000'000));
                i = k;
                continue;
            }
        }
        // "120 of 1800", "120/1800"
        size_t k = j;
        if (t.substr(k, 4) == " of ") k += 4;
        else if (k < t.size() && t[k] == '/') k += 1;
        // The separator must be " of " with single spaces or '/', and a must not exceed b:
        // "120/1800" gives 6; "1800/120" is ignored.
        if (k != j && number_at(t, k, b) && b > 0 && a <= b) {
            p.found = true;
            p.percent = clamp_percent(a, b);
            // i is set to the number's last digit, so the loop's ++i resumes right after it.
            i = k - 1;
            continue;
        }
        // "42 %", "42%"
        k = j;
        while (k < t.size() && t[k] == ' ') ++k;
        // Only values up to 100 count, so "150%" is ignored.
        if (k < t.size() && t[k] == '%' && a <= 100) {
            p.found = true;
            p.percent = static_cast<int>(a);
            i = k;
            continue;
        }
    }
    // "Connecting to GPS (12)": one attempt a second.
    if (t.rfind("Connecting to GPS (", 0) == 0) {
        // 19 is the length of "Connecting to GPS (". Each match overwrites the earlier fields, so
        // the last one in the text wins.
        size_t k = 19;
        int64_t n = 0;
        if (number_at(t, k, n)) {
            p.found = true;
            p.secondsLeft = static_cast<int>(n);
        }
    }
    return p;
}

std::string time_left_text(int s) {
    if (s < 0) return {};
    char buf[64];
    // 65 gives "1:05 left"; 3900 gives "about 1 h 5 min left".
    if (s < 3600) std::snprintf(buf, sizeof buf, "%d:%02d left", s / 60, s % 60);
    else std::snprintf(buf, sizeof buf, "about %d h %d min left", s / 3600, (s % 3600) / 60);
    return buf;
}

ProgressView ProgressTracker::update(std::string_view status, bool busy, int64_t nowMs) {
    if (busy && !wasBusy_) {
        startMs_ = -1;  // a new transfer
        // A rising busy edge drops the previous transfer's parse and its rate baseline.
        last_ = {};
    }
    wasBusy_ = busy;
    // `status` may be a view of status_ itself (tick): parse the copy.
    status_ = std::string(status);
    ProgressParse p = parse_progress(status_);
    if (p.percent >= 0) {
        // The rate baseline restarts on the first percent, after an unknown one, or when the
        // percent goes backwards (a new stage).
        if (startMs_ < 0 || last_.percent < 0 || p.percent < last_.percent) {
            startMs_ = nowMs;
            startPercent_ = p.percent;
        }
    } else {
        startMs_ = -1;
    }
    last_ = p;
    lastMs_ = nowMs;
    return view(busy, nowMs);
}

ProgressView ProgressTracker::tick(bool busy, int64_t nowMs) {
    // Only a busy change needs a re-parse, and it uses the stored text; otherwise only the
    // estimate moves.
    if (busy != wasBusy_) return update(status_, busy, nowMs);
    return view(busy, nowMs);
}

ProgressView ProgressTracker::view(bool busy, int64_t nowMs) const {
    ProgressView v;
    // The bar stays visible after busy ends while the last text still reported progress.
    v.visible = busy || last_.found;
    if (!v.visible) return v;
    v.percent = last_.percent;
    if (last_.secondsLeft >= 0) {
        // Reported by the module: count down from when it was said.
        v.secondsLeft = std::max<int64_t>(0, last_.secondsLeft - (nowMs - lastMs_) / 1000);
    } else if (last_.percent > startPercent_ && startMs_ >= 0 && last_.percent < 100) {
        // From the rate since the fraction began to grow.
        const double rate = (last_.percent - startPercent_) / double(std::max<int64_t>(1, lastMs_ - startMs_));
        // If the bar went from 10% to 40% in 60000 ms, the rate is 0.0005 %/ms, and the remaining
        // 60% takes 120000 ms minus the time since that text; + 0.5 rounds to whole seconds.
        const double leftMs = (100 - last_.percent) / rate - double(nowMs - lastMs_);
        v.secondsLeft = static_cast<int>(std::max(0.0, leftMs / 1000 + 0.5));
    }
    v.timeText = time_left_text(v.secondsLeft);
    return v;
}

}  // namespace kestrum
