// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The debug data log: the bytes of the last instrument transfer as text, for
// "&Dump Debug Data". A buffer of 100,000 bytes; every append stops quietly
// at the end of the buffer. The window's sessions write to the program's
// log; a session started by someone else (a network client, a station port)
// writes to the log its starter handed it, so parallel transfers never mix
// their bytes in one buffer.
//
// Layout of a hexadecimal append: each byte becomes a blank and two
// upper-case digits (" 4A"); after every 16 bytes and after a final partial
// line comes CR LF. A byte is added only while at least 3 places are left, a
// CR LF only while at least 2 are left. A 32-bit value is 8 upper-case digits,
// most significant first, added only while at least 9 places are left.
//
// Safe to use from several threads at once (a worker appends while the
// controller thread dumps or clears).
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

namespace kestrum {

constexpr size_t kDebugLogSize = 100000;

class DebugLog {
public:
    void clear();
    void append_raw(std::span<const uint8_t> bytes);  // as they are
    void append_raw(std::string_view bytes) { append_text(bytes); }
    void append_hex(std::span<const uint8_t> bytes);
    void append_hex(std::string_view bytes);
    void append_u32(uint32_t value);  // 8 hex digits
    void append_byte(uint8_t b);
    void append_text(std::string_view text);
    size_t size() const;
    bool empty() const { return size() == 0; }
    std::string contents() const;  // a copy, for saving

private:
    size_t room() const { return kDebugLogSize - text_.size(); }
    mutable std::mutex mutex_;
    std::string text_;  // never longer than kDebugLogSize
};

// The log of the calling thread: inside a session's worker the session's
// own log, elsewhere the program's log (cleared at start-up, at every start
// of a session that writes to it, and by "&Clear Debug Data").
DebugLog& debug_log();
DebugLog& program_debug_log();

// Routes debug_log() of this thread to `log` while it lives (the session
// worker holds one; null keeps the program's log).
class DebugLogScope {
public:
    explicit DebugLogScope(DebugLog* log);
    ~DebugLogScope();
    DebugLogScope(const DebugLogScope&) = delete;
    DebugLogScope& operator=(const DebugLogScope&) = delete;

private:
    DebugLog* previous_;
};

}  // namespace kestrum
