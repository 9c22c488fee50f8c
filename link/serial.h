// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Serial ports: naming, listing, opening a session's port and the byte I/O
// every serial protocol module shares.
//
// A port is named by its device path (/dev/ttyUSB0, /dev/ttyACM0,
// /dev/serial/by-id/..., a simulator's /dev/pts/N). Where a port number is
// asked for (the port dialog's "Other port", the command line's COM=n),
// number n is the n-th entry of list_serial_ports(), counted from 1; a device
// path is accepted there too.
//
// Line: 8N1 raw, DTR and RTS on, XON/XOFF only when asked. A port is used by
// one session at a time: a second open, by this program or another, is
// refused (TIOCEXCL plus an advisory flock). Reads return after at most 50 ms
// with what has arrived, so that modules can check their time-outs and the
// abort flag between reads.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrum {

struct AccessDataBlock;

constexpr int kDefaultOpenAttempts = 30;
constexpr int kOpenRetryWaitMs = 1000;  // between open attempts
constexpr int kPortSettleMs = 100;      // after open and after configuration
constexpr int kReconfigureWaitMs = 200;
constexpr int kReadSliceMs = 50;        // longest a read waits for a first byte

// The open device of a session; closed by its destructor (or close()).
class SerialPort {
public:
    SerialPort() = default;
    ~SerialPort() { close(); }
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;
    SerialPort(SerialPort&& o) noexcept : fd_(o.fd_), path_(std::move(o.path_)) { o.fd_ = -1; }
    SerialPort& operator=(SerialPort&& o) noexcept;

    bool valid() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    void close();

    // Low level, without retries or messages (the session operations below
    // add those). open() returns 0 or -errno (-EBUSY when another user has it).
    int open(const std::string& path);
    // 8N1 raw at `baud` (any rate: the ones termios lacks, such as 128000, go
    // through termios2), DTR/RTS on, optional XON/XOFF; flushes both queues.
    // 0 or -errno.
    int configure(uint32_t baud, bool xonXoff);
    // Reads what arrives within timeoutMs (at most kReadSliceMs is usual):
    // count (0 on time-out) or -1 when the line is gone or failed.
    int read(uint8_t* buf, size_t cap, int timeoutMs);
    // Writes everything within timeoutMs; 0 or -1. After a failure the
    // output is resumed (TCOON) in case an XOFF without XON stopped it.
    int write(std::span<const uint8_t> bytes, int timeoutMs);
    // True when the last write failed because nothing more could be sent
    // within its time-out (flow control held it, or the device is gone).
    bool write_timed_out() const { return writeTimedOut_; }

private:
    int fd_ = -1;
    bool writeTimedOut_ = false;
    std::string path_;
};

// The write time-out for `count` bytes: 3 ms per byte at 4800 baud, 2 ms at
// every other rate (plus a small floor so that one byte is not a race).
int serial_write_timeout_ms(uint32_t baud, size_t count);

// Opens and configures the session's port (s.portName). Tries
// s.openAttempts times (0 = kDefaultOpenAttempts), showing "Connecting to
// GPS (%)" with the attempts left and waiting s.retryWaitMs between tries;
// the abort flag is checked before every attempt ("Transfer aborted" in the
// status field). Failures are reported with the caption "Connecting to GPS on
// <port>": "Could not open serial port (sure it's the right one ?)" (followed
// by port_open_advice after a blank line) or "Error
// while initialising port". 0 or -1.
int open_serial_port(AccessDataBlock& s, uint32_t baud, bool xonXoff);

// What to tell the user when `port` cannot be opened (errno `err`): which
// port, why, and what to do about it (plug in, choose another port in the
// port dialog, join the port's group, close the other program).
std::string port_open_advice(const std::string& port, int err);

// Another baud rate on the open port; XON/XOFF on exactly for ProtocolTypes
// 4, 11, 7 and 10. Errors carry the caption "Initialising serial port". 0 or -1.
int reconfigure_serial_port(AccessDataBlock& s, uint32_t baud);

// Logs the bytes in hexadecimal to the debug data log, then writes them.
int serial_write(AccessDataBlock& s, std::span<const uint8_t> bytes);
inline int serial_write(AccessDataBlock& s, const void* data, size_t count) {
    return serial_write(s, std::span<const uint8_t>(static_cast<const uint8_t*>(data), count));
}
// Logs the text unchanged, then writes it (no terminator).
int serial_write_text(AccessDataBlock& s, std::string_view text);

// Reads from the session's port: what arrives within timeoutMs (default one
// 50 ms slice). Count, 0 on time-out, -1 when the port failed or is not open.
// Received bytes are NOT logged: modules log them in their own layout.
int serial_read(AccessDataBlock& s, uint8_t* buf, size_t cap, int timeoutMs = kReadSliceMs);

// The group that may use a serial port: the device's group when it may read
// and write it (and is not root), else the system's serial group (dialout,
// or uucp where that is its name).
std::string serial_port_group(const std::string& port);
// Is the running user in `group` (primary or supplementary)?
bool user_in_group(const std::string& group);

// The machine's serial ports in a stable order (ttyUSB, ttyACM, ttyS with a
// real UART behind it, rfcomm, each by number), then the extra paths (the
// ExtraPorts setting: simulators, adapters the scan misses) not yet listed.
std::vector<std::string> list_serial_ports(const std::vector<std::string>& extraPorts = {});

// "Other port" / COM=n: a number 1..count names the n-th listed port; a
// text that starts with '/' is taken as a device path. Empty when neither.
std::string port_from_user_text(std::string_view text, const std::vector<std::string>& ports);

}  // namespace kestrum
