// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The debug data log: the bytes of the last instrument transfer as text, for
// "&Dump Debug Data". One buffer of 100,000 bytes shared by every session;
// every append stops quietly at the end of the buffer.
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

// The program's one log (cleared at start-up, at every session start and by
// "&Clear Debug Data").
DebugLog& debug_log();

}  // namespace kestrum
