// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A serial line that fails on purpose: the port faults a test (or the
// simulator harness) puts between the program and an instrument, to see
// every protocol meet a pulled cable, a driver's EIO in the middle of a
// transfer or an adapter that stalls, at every point of its exchange.
//
// A plan names one fault and the operation it strikes: the at-th (counted
// from 0) of the port's low-level operations of the kinds it watches. The
// operations are the system calls a serial line makes during a session:
//   read    a read(2) of bytes that are waiting (a read that only waits for
//           bytes and sees none is not counted: that count would depend on
//           the machine's speed)
//   write   a write(2)
//   flush   the purge of both queues (tcflush) when the line is configured
//   speed   setting the line's mode and rate (tcsetattr, termios2)
// Faults:
//   EIO       that operation fails with EIO, once; the line works afterwards
//   hang-up   from that operation on every operation fails, as when the
//             cable is pulled (reads see the end of the line, the rest EIO)
//   short     that write(2) takes only the first half of its bytes (the
//             port must send the rest itself); watches writes only
//   again     that read or write meets EAGAIN once (the port must retry)
//   stall     from that read or write on, no byte moves in either
//             direction: reads wait and get nothing, writes wait and time
//             out, as an adapter that hangs (configuration still works)
//
// Plans are installed by device path; a port opened on that path takes the
// plan and counts on it until it closes. The plan outlives the port, so its
// counts can be read after the session.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace kestrum {

enum class PortOp : uint8_t { Read = 1, Write = 2, Flush = 4, Speed = 8 };
constexpr uint8_t kAllPortOps = 1 | 2 | 4 | 8;

enum class PortFault : uint8_t { Eio, HangUp, ShortWrite, Again, Stall };

// The fault's name as the tests and the README use it ("EIO", "hang-up",
// "short", "again", "stall").
std::string_view port_fault_name(PortFault f);

// What the port does with one operation.
enum class PortVerdict : uint8_t {
    Go,        // perform it
    Fail,      // fail it with errno EIO (a read sees the end of the line)
    Short,     // write only the first half of the bytes
    Again,     // fail it with errno EAGAIN
    Stall,     // nothing moves: wait out the time-out, then fail or return empty
};

class PortFaultPlan {
public:
    // `at` < 0: never strikes (a plan that only counts).
    PortFaultPlan(PortFault fault, int64_t at);

    // Called by the port before each operation, from the session's thread.
    PortVerdict before(PortOp op);
    // What a struck hang-up or stall does to `op` without counting it (a
    // read that would only wait: Fail or Stall), else Go.
    PortVerdict lasting(PortOp op) const;
    // Operations of the watched kinds seen so far.
    int64_t operations() const { return seen_.load(); }
    // True once the fault struck.
    bool struck() const { return struck_.load(); }
    PortFault fault() const { return fault_; }

private:
    PortFault fault_;
    int64_t at_;
    uint8_t watched_;
    std::atomic<int64_t> seen_{0};
    std::atomic<bool> struck_{false};
};

// Installs `plan` for ports opened on `path` from now on (replacing one
// there); nullptr removes it.
void install_port_faults(const std::string& path, std::shared_ptr<PortFaultPlan> plan);
// The plan for `path`, or nullptr (SerialPort::open asks).
std::shared_ptr<PortFaultPlan> port_faults_for(const std::string& path);

}  // namespace kestrum
