// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocols/byte_reader.h"

#include <algorithm>
#include <cstdio>
#include <span>
#include <string>

#include "link/debug_log.h"
#include "link/serial.h"
#include "protocols/nmea.h"

namespace kestrum {

int ByteReader::next(Clock::time_point deadline) {
    for (;;) {
        while (pos_ < len_) {
            const uint8_t b = buf_[pos_++];
            if (o_.flowControl && (b == kXon || b == kXoff)) continue;
            if (capture) capture->push_back(static_cast<char>(b));
            return b;
        }
        if (s_.aborted()) return kAbort;
        const auto now = Clock::now();
        if (now >= deadline) return kTimeout;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        const int slice = static_cast<int>(std::clamp<int64_t>(left, 1, kReadSliceMs));
        const int n = serial_read(s_, buf_, o_.readMax, slice);
        if (n < 0) return kReadError;
        if (n > 0) debug_log().append_raw(std::span<const uint8_t>(buf_, static_cast<size_t>(n)));
        len_ = n;
        pos_ = 0;
    }
}

ByteReader::Got ByteReader::take(Clock::time_point deadline, std::string_view readError, std::string_view caption,
                                 int& b) {
    b = next(deadline);
    if (b >= 0) return Got::Byte;
    if (b == kTimeout) return Got::Quiet;
    if (b == kAbort) {
        if (o_.onAbort) o_.onAbort();
        s_.fail(kTransferAborted);
    } else if (o_.namePort) {
        report_error(s_, std::string(readError) + " (" + s_.portName + ")", caption);
    } else {
        report_error(s_, readError, caption);
    }
    return Got::Failed;
}

ByteReader::Got ByteReader::clear_input(int quietMs, int maxMs, std::string_view readError,
                                        std::string_view caption) {
    discard();
    const auto end = Clock::now() + std::chrono::milliseconds(maxMs);
    for (;;) {
        int b;
        const Got got = take(std::min(end, Clock::now() + std::chrono::milliseconds(quietMs)), readError, caption, b);
        if (got != Got::Byte) return got;
        if (Clock::now() >= end) return Got::Byte;
    }
}

int request_product(Session& s, uint32_t baud, bool flowControl, const std::function<int()>& attempt,
                    const std::function<void()>& leave) {
    report_product(s, "");
    if (open_serial_port(s, baud, flowControl) < 0) return -1;
    const int budget = s.openAttempts >= 1 ? s.openAttempts : kDefaultOpenAttempts;
    for (int i = 0; 2 * i < budget; ++i) {
        report_status(s, format_progress("Requesting product info (%)", static_cast<uint32_t>(budget / 2 - i)));
        if (s.aborted()) {
            if (leave) leave();
            return s.fail(kTransferAborted);
        }
        if (const int r = attempt(); r != 0) return r > 0 ? 0 : -1;
    }
    if (leave) leave();
    return fail(s, "No valid response from GPS", "Get GPS product data");
}

std::string nmea_complete_lower(std::string_view sentence) {
    std::string out(sentence);
    char tail[8];
    std::snprintf(tail, sizeof tail, "*%02x\r\n", nmea_checksum(sentence.substr(sentence.empty() ? 0 : 1)));
    return out + tail;
}

}  // namespace kestrum
