// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The bytes an instrument sends, one at a time, for the protocol modules
// that frame their own answers (binary blocks, memory dumps, sentences
// matched byte by byte). Every byte read is copied to the debug data log;
// every wait ends at its deadline or at an abort. Nothing is filtered unless
// the line speaks XON/XOFF (kFlowControl): there 0x11 and 0x13 are never
// data and are dropped.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "link/session.h"

namespace kestrum {

class ByteReader {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kReadError = -1;
    static constexpr int kTimeout = -2;
    static constexpr int kAbort = -3;
    static constexpr uint8_t kXon = 0x11;
    static constexpr uint8_t kXoff = 0x13;
    // What a line needs beyond the plain bytes.
    struct Options {
        bool flowControl = false;  // XON/XOFF line: 0x11 and 0x13 are dropped
        size_t readMax = 256;      // the most one port read asks for (at most 256)
        bool namePort = false;     // read failures say " (<port>)" behind the text
        // Runs on an abort before the status is set (a stop command the
        // instrument needs to leave its transfer).
        std::function<void()> onAbort;
    };

    explicit ByteReader(Session& s) : ByteReader(s, Options{}) {}
    ByteReader(Session& s, Options o) : s_(s), o_(std::move(o)) { o_.readMax = std::min(o_.readMax, sizeof(buf_)); }

    // While set, every byte taken is appended here too (the raw text of a
    // download).
    std::string* capture = nullptr;

    // The next byte (0..255), or kTimeout, kReadError, kAbort.
    int next(Clock::time_point deadline);
    int next_within(int ms) { return next(Clock::now() + std::chrono::milliseconds(ms)); }

    // One byte before the deadline: Byte with `b` set, Quiet when nothing
    // came, Failed after an abort ("Transfer aborted" in the status field)
    // or a read failure (reported with the caller's text and caption). A
    // negative `ms` waits until a byte comes or the session is aborted.
    enum class Got { Byte, Quiet, Failed };
    Got take(Clock::time_point deadline, std::string_view readError, std::string_view caption, int& b);
    Got take_within(int ms, std::string_view readError, std::string_view caption, int& b) {
        const auto deadline = ms < 0 ? Clock::time_point::max() : Clock::now() + std::chrono::milliseconds(ms);
        return take(deadline, readError, caption, b);
    }

    // Reads over whatever the instrument still sends from an earlier
    // exchange (answers to requests repeated while it was busy, the rest of
    // a transfer an interrupted download left running) until the line has
    // been quiet for `quietMs`, at most `maxMs`: Quiet once it fell quiet,
    // Byte when it still talked at `maxMs`, Failed as take() fails.
    Got clear_input(int quietMs, int maxMs, std::string_view readError, std::string_view caption);
    // Forgets bytes read from the port but not yet taken.
    void discard() { pos_ = len_ = 0; }
    // Bytes already read from the port and not yet taken.
    size_t buffered() const { return static_cast<size_t>(len_ - pos_); }

private:
    Session& s_;
    uint8_t buf_[256];
    Options o_;
    int len_ = 0, pos_ = 0;
};

// How the modules that ask for a product answer find their instrument: the
// port opened at `baud` (XON/XOFF with `flowControl`), then half the open
// attempts (the TIMEOUT setting), each announced "Requesting product info
// (n)" with n counting down. `attempt` sends one request and waits for the
// answer: 1 when the product was read, 0 to try again, -1 after a reported
// failure. Without an answer: "No valid response from GPS". `leave` runs
// before an abort or that failure is reported (an instrument that must be
// told to end its mode).
int request_product(Session& s, uint32_t baud, bool flowControl, const std::function<int()>& attempt,
                    const std::function<void()>& leave = {});

// Builds "$<body>*HH\r\n" with the checksum in lower-case hex, as some
// instruments print it ("*%02x").
std::string nmea_complete_lower(std::string_view sentence);

}  // namespace kestrum
