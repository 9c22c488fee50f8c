// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A long read of a file's text watched from another thread: the reader
// says every few thousand lines how many bytes of its input it has
// consumed, and learns whether to stop. A stopped read ends early with
// whatever it has; the caller, who asked it to stop, drops that.
#include <cstddef>
#include <functional>

namespace kestrum {

class ReadProgress {
public:
    // `report` gets the bytes consumed so far and returns true to stop; it
    // is called every `every` ticks.
    explicit ReadProgress(std::function<bool(size_t consumed)> report, unsigned every = kEvery)
        : report_(std::move(report)), every_(every) {}

    // Once per line (or record) with the bytes consumed so far: calls
    // `report` every `every` calls, so the cost is a counter. True: stop.
    // What is reported never goes back (a reader of nested elements may
    // tick a parent's start after its children).
    bool tick(size_t consumed) {
        if (stopped_) return true;
        if (consumed > high_) high_ = consumed;
        if (++count_ < every_) return false;
        count_ = 0;
        stopped_ = report_ && report_(high_);
        return stopped_;
    }
    bool stopped() const { return stopped_; }

    // About 150 KB of IGC text: a few milliseconds of parsing.
    static constexpr unsigned kEvery = 4096;

private:
    std::function<bool(size_t)> report_;
    unsigned every_;
    unsigned count_ = 0;
    size_t high_ = 0;
    bool stopped_ = false;
};

// For readers whose progress is optional.
inline bool read_tick(ReadProgress* p, size_t consumed) { return p && p->tick(consumed); }

}  // namespace kestrum
