// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/debug_log.h"

namespace kestrum {

namespace {
constexpr char kHex[] = "0123456789ABCDEF";
}

void DebugLog::clear() {
    std::lock_guard lock(mutex_);
    text_.clear();
}

void DebugLog::append_raw(std::span<const uint8_t> bytes) {
    append_text(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void DebugLog::append_text(std::string_view text) {
    std::lock_guard lock(mutex_);
    text_.append(text.substr(0, room()));
}

void DebugLog::append_byte(uint8_t b) {
    std::lock_guard lock(mutex_);
    if (room() >= 1) text_.push_back(static_cast<char>(b));
}

void DebugLog::append_hex(std::string_view bytes) {
    append_hex(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

void DebugLog::append_hex(std::span<const uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    size_t onLine = 0;
    for (uint8_t b : bytes) {
        if (room() >= 3) {
            text_.push_back(' ');
            text_.push_back(kHex[b >> 4]);
            text_.push_back(kHex[b & 15]);
        }
        if (++onLine == 16) {
            if (room() >= 2) text_.append("\r\n");
            onLine = 0;
        }
    }
    if (onLine != 0 && room() >= 2) text_.append("\r\n");
}

void DebugLog::append_u32(uint32_t value) {
    std::lock_guard lock(mutex_);
    if (room() < 9) return;
    for (int shift = 28; shift >= 0; shift -= 4) text_.push_back(kHex[(value >> shift) & 15]);
}

size_t DebugLog::size() const {
    std::lock_guard lock(mutex_);
    return text_.size();
}

std::string DebugLog::contents() const {
    std::lock_guard lock(mutex_);
    return text_;
}

namespace {
thread_local DebugLog* threadLog = nullptr;
}  // namespace

DebugLog& program_debug_log() {
    static DebugLog log;
    return log;
}

DebugLog& debug_log() { return threadLog ? *threadLog : program_debug_log(); }

DebugLogScope::DebugLogScope(DebugLog* log) : previous_(threadLog) {
    if (log) threadLog = log;
}

DebugLogScope::~DebugLogScope() { threadLog = previous_; }

}  // namespace kestrum
