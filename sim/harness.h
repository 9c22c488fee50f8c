// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The instrument side of a serial link, played on a pseudo-terminal.
//
// A Harness opens a pty pair, keeps the master and serves it on a thread of
// its own; the program under test opens port_path() like any serial port.
// Input is cut into requests by a framing rule (lines by default) and each
// request is matched against the rules in the order they were added; the
// first match replies. A rule may also start an unsolicited stream.
// Everything received is recorded.
//
// Fault knobs (all thread-safe, change them at any time):
//   bad checksum   the next N NMEA sentences leave with a wrong "*HH"
//   drop / corrupt the byte at a given offset of the output is dropped or
//                  inverted (offsets count every byte the harness sends)
//   silence        nothing is answered or sent
//   split writes   output goes out in pieces of at most N bytes with a pause
//   throttle       output is paced to a line rate (10 bits per byte), and
//                  optionally input as well
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace kestrum::sim {

// How received bytes are cut into requests.
enum class Framing {
    Lines,  // up to and including "\n" (a lone "\r" ends nothing)
    Bytes,  // every chunk that arrives is one request (binary protocols)
};

struct Faults {
    int badChecksums = 0;         // the next N NMEA sentences get a wrong checksum
    int64_t dropByteAt = -1;      // output offset to drop, once
    int64_t corruptByteAt = -1;   // output offset to invert, once
    bool silent = false;
    size_t splitEvery = 0;        // 0 = whole writes
    int splitPauseMs = 5;
    uint32_t throttleBaud = 0;    // 0 = as fast as the pty goes
    // With throttleBaud: what the program sends is also held for its line
    // time before the instrument acts on it (stop-and-wait protocols, where
    // every answer waits for the acknowledgement of the one before).
    bool throttleIncoming = false;
};

class Harness;
using Reply = std::function<void(Harness& h, std::string_view request)>;

// The pause of an instrument that starts sending on its own a while after
// a command: `delayMs`, or, when `ready` is set, until it holds (a test's
// event: the program says it listens). False when `cancelled` holds first;
// `ready` has a guard of a minute against a hang.
bool wait_to_send(int delayMs, const std::function<bool()>& ready, const std::function<bool()>& cancelled);

class Harness {
public:
    Harness();   // opens the pty (check ok())
    ~Harness();  // stops and closes
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    bool ok() const { return master_ >= 0; }
    const std::string& port_path() const { return path_; }

    // Rules, tried in the order added. `prefix` matches the start of a
    // request ("" matches everything).
    void on(std::string prefix, Reply reply);
    void on_match(std::function<bool(std::string_view)> match, Reply reply);
    // Requests no rule matched (default: ignored).
    void on_unmatched(Reply reply);
    void set_framing(Framing f);
    // Framing of a packet protocol: `framer` gets the bytes not yet taken
    // and answers the length of the first complete request, or 0 while it
    // needs more (it may drop junk by answering the junk's length and
    // ignoring that request). Replaces set_framing().
    void set_framer(std::function<size_t(std::string_view pending)> framer);

    // Starts / stops serving (the destructor stops).
    void start();
    void stop();

    // Sends bytes to the program through the fault knobs and the throttle.
    // Callable from a rule or from any thread; blocks until written.
    void send(std::string_view bytes);
    // Sends an NMEA sentence: "$" + body + "*HH\r\n" with the XOR checksum.
    void send_nmea(std::string_view body);
    // Calls `next` every intervalMs on a thread of its own and sends what it
    // returns; an empty return ends the stream. Stopped by stop(); a stream
    // asked for before start() begins with it.
    void stream(std::function<std::string()> next, int intervalMs);
    // Calls `tick` every intervalMs on a thread of its own until stop()
    // (timers of an instrument: resends, keep-alives).
    void every(std::function<void(Harness&)> tick, int intervalMs);

    // Faults: read or change under the harness's lock.
    Faults faults() const;
    void set_faults(const Faults& f);

    // The record of what arrived.
    std::string received() const;
    std::vector<std::string> requests() const;
    void clear_record();
    // Waits until at least n requests arrived; false on time-out.
    bool wait_for_requests(size_t n, int timeoutMs);
    // Bytes sent so far (the offsets of the fault knobs).
    int64_t bytes_sent() const;
    // The "--silent-at=OFFSET" knob of the simulators: once `offset` bytes
    // went out (offset >= 0) the instrument falls silent for good. True
    // when it is silent from now on.
    bool fall_silent_at(int64_t offset);
    // The speed the program set on its end of the line (baud; 0 when it
    // cannot be read). Instruments that change speed follow it: a request
    // sent at the wrong speed is noise to them.
    uint32_t line_baud() const;

    // XOR of the bytes between '$' and '*' (the sentence body).
    static uint8_t nmea_checksum(std::string_view body);
    // "$" + body + "*HH\r\n", the sentence send_nmea sends.
    static std::string nmea_sentence(std::string_view body);
    // The body of a request "$body*HH" whose checksum (either case) is
    // right, else empty; a request without "*" is taken whole when
    // `checksumOptional` (instruments that accept unchecked commands).
    static std::string checked_nmea_body(std::string_view request, bool checksumOptional);
    // The fields of a sentence body, split at every ",".
    static std::vector<std::string> split_fields(std::string_view body);

private:
    struct Rule {
        std::function<bool(std::string_view)> match;
        Reply reply;
    };
    void serve();
    void dispatch(const std::string& request);
    void write_all(std::string_view bytes);

    int master_ = -1;
    int slave_ = -1;  // kept open so that the master never sees a hang-up
    int wake_[2] = {-1, -1};
    std::string path_;
    std::atomic<bool> running_{false};
    std::thread thread_;
    std::vector<std::thread> streams_;
    std::vector<std::pair<std::function<bool()>, int>> plannedStreams_;
    // Runs `step` every intervalMs until it answers false or stop().
    void launch_stream(std::function<bool()> step, int intervalMs);

    mutable std::mutex mutex_;  // rules, faults, record
    std::condition_variable recordCv_;
    std::vector<Rule> rules_;
    Reply unmatched_;
    Framing framing_ = Framing::Lines;
    std::function<size_t(std::string_view)> framer_;
    Faults faults_;
    std::string received_;
    std::vector<std::string> requests_;
    std::string pending_;
    mutable std::mutex writeMutex_;
    int64_t sent_ = 0;
    std::mutex stopMutex_;
    std::condition_variable stopCv_;
};

}  // namespace kestrum::sim
