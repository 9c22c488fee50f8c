// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/serial.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "link/debug_log.h"
#include "link/fault_port.h"
#include "link/serial_rate.h"
#include "link/session.h"

namespace kestrum {

namespace {

using Clock = std::chrono::steady_clock;

speed_t standard_speed(uint32_t baud) {
    switch (baud) {
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 1800: return B1800;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 500000: return B500000;
    case 921600: return B921600;
    case 1000000: return B1000000;
    default: return 0;
    }
}

// Restarts output stopped by a received XOFF. TCOON alone only undoes our
// own TCOOFF (the kernel keeps the two stops apart); TCOOFF then TCOON
// clears both.
void resume_output(int fd) {
    (void)tcflow(fd, TCOOFF);
    (void)tcflow(fd, TCOON);
}

// The configuration steps, so that callers can name the one that failed.
enum class Step { None, GetState, SetState, Purge };

// What a fault plan says about one operation (Go without a plan).
PortVerdict verdict(PortFaultPlan* plan, PortOp op) { return plan ? plan->before(op) : PortVerdict::Go; }

// The fault plans of the open ports, by descriptor (tests only: empty in a
// normal run, where the lookup is one relaxed load).
struct OpenPlans {
    std::atomic<bool> any{false};
    std::mutex lock;
    std::map<int, std::shared_ptr<PortFaultPlan>> byFd;
};
OpenPlans& open_plans() {
    static OpenPlans p;
    return p;
}
void attach_plan(int fd, std::shared_ptr<PortFaultPlan> plan) {
    OpenPlans& p = open_plans();
    std::lock_guard g(p.lock);
    if (plan)
        p.byFd[fd] = std::move(plan);
    else
        p.byFd.erase(fd);
    p.any.store(!p.byFd.empty(), std::memory_order_relaxed);
}
// The plan of the port open on `fd`; it lives until the port closes.
PortFaultPlan* plan_of(int fd) {
    OpenPlans& p = open_plans();
    if (!p.any.load(std::memory_order_relaxed)) return nullptr;
    std::lock_guard g(p.lock);
    const auto it = p.byFd.find(fd);
    return it == p.byFd.end() ? nullptr : it->second.get();
}

// A stalled line: the time-out passes and nothing moved.
void stall_for(int ms) { (void)::poll(nullptr, 0, std::max(ms, 0)); }

Step configure_line(int fd, uint32_t baud, bool xonXoff, PortFaultPlan* plan) {
    termios t {};
    if (tcgetattr(fd, &t) != 0) return Step::GetState;
    cfmakeraw(&t);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    t.c_cflag |= CS8 | CLOCAL | CREAD;
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK | ISTRIP);
    if (xonXoff) t.c_iflag |= IXON | IXOFF;
    t.c_cc[VSTART] = 0x11;
    t.c_cc[VSTOP] = 0x13;
    // Non-blocking reads: poll() supplies the time-out.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    const speed_t sp = standard_speed(baud);
    if (sp != 0) {
        cfsetispeed(&t, sp);
        cfsetospeed(&t, sp);
    }
    if (verdict(plan, PortOp::Speed) == PortVerdict::Fail) {
        errno = EIO;
        return Step::SetState;
    }
    if (tcsetattr(fd, TCSANOW, &t) != 0) return Step::SetState;
    if (sp == 0 && baud != 0 && detail::set_custom_baud(fd, baud) != 0) return Step::SetState;
    // DTR and RTS on. A pseudo-terminal has no modem lines and refuses the
    // call; that is not an error.
    int lines = TIOCM_DTR | TIOCM_RTS;
    (void)ioctl(fd, TIOCMBIS, &lines);
    if (verdict(plan, PortOp::Flush) == PortVerdict::Fail) {
        errno = EIO;
        return Step::Purge;
    }
    if (tcflush(fd, TCIOFLUSH) != 0) return Step::Purge;
    // An XOFF whose XON was lost (in this run or an earlier one: the tty
    // keeps the stopped state across opens) would hold every write.
    resume_output(fd);
    return Step::None;
}

int remaining_ms(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

SerialPort& SerialPort::operator=(SerialPort&& o) noexcept {
    if (this != &o) {
        close();
        fd_ = o.fd_;
        path_ = std::move(o.path_);
        o.fd_ = -1;
    }
    return *this;
}

void SerialPort::close() {
    if (fd_ >= 0) {
        // Leave the line running: a stopped tty would block the next user.
        resume_output(fd_);
        ::ioctl(fd_, TIOCNXCL);
        attach_plan(fd_, nullptr);
        ::close(fd_);  // also drops the flock
    }
    fd_ = -1;
}

int SerialPort::open(const std::string& path) {
    close();
    if (path.empty()) return -ENOENT;
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -errno;
    // Another program that respects either convention keeps its hands off:
    // flock for cooperating programs (and a second open by us), TIOCEXCL for
    // the rest (root ignores it, hence both).
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno == EWOULDBLOCK ? EBUSY : errno;
        ::close(fd);
        return -err;
    }
    (void)::ioctl(fd, TIOCEXCL);
    fd_ = fd;
    path_ = path;
    attach_plan(fd, port_faults_for(path));
    return 0;
}

int SerialPort::configure(uint32_t baud, bool xonXoff) {
    if (fd_ < 0) return -EBADF;
    return configure_line(fd_, baud, xonXoff, plan_of(fd_)) == Step::None ? 0 : -(errno ? errno : EIO);
}

int SerialPort::read(uint8_t* buf, size_t cap, int timeoutMs) {
    if (fd_ < 0) return -1;
    if (cap == 0) return 0;
    PortFaultPlan* const faults = plan_of(fd_);
    if (faults) {
        // A hung-up or stalled line fails or waits even when nothing came.
        switch (faults->lasting(PortOp::Read)) {
            case PortVerdict::Fail: return -1;
            case PortVerdict::Stall: stall_for(timeoutMs); return 0;
            default: break;
        }
    }
    pollfd p {fd_, POLLIN, 0};
    int rc;
    do {
        rc = ::poll(&p, 1, std::max(timeoutMs, 0));
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) return -1;
    if (rc == 0) return 0;
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
        switch (verdict(faults, PortOp::Read)) {
            case PortVerdict::Fail: return -1;
            case PortVerdict::Again: return 0;
            case PortVerdict::Stall: stall_for(timeoutMs); return 0;
            default: break;
        }
        const ssize_t n = ::read(fd_, buf, cap);
        if (n > 0) return static_cast<int>(n);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
        return -1;  // end of file or EIO: the other side is gone
    }
    return p.revents & POLLNVAL ? -1 : 0;
}

int SerialPort::write(std::span<const uint8_t> bytes, int timeoutMs) {
    writeTimedOut_ = false;
    if (fd_ < 0) return -1;
    // After any failure the output is resumed, so that an XOFF without its
    // XON costs this write, not the rest of the run.
    const auto failed = [this](bool timedOut) {
        writeTimedOut_ = timedOut;
        resume_output(fd_);
        return -1;
    };
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    PortFaultPlan* const faults = plan_of(fd_);
    size_t done = 0;
    while (done < bytes.size()) {
        size_t len = bytes.size() - done;
        ssize_t n = 0;
        switch (verdict(faults, PortOp::Write)) {
            case PortVerdict::Fail: errno = EIO; return failed(false);
            case PortVerdict::Stall: stall_for(remaining_ms(deadline)); return failed(true);
            case PortVerdict::Again: n = -1; errno = EAGAIN; break;
            case PortVerdict::Short: len = std::max<size_t>(len / 2, 1); [[fallthrough]];
            case PortVerdict::Go: n = ::write(fd_, bytes.data() + done, len); break;
        }
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return failed(false);
        pollfd p {fd_, POLLOUT, 0};
        const int left = remaining_ms(deadline);
        if (left == 0) return failed(true);
        const int rc = ::poll(&p, 1, left);
        if (rc < 0 && errno != EINTR) return failed(false);
        if (rc > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL))) return failed(false);
    }
    return 0;
}

int serial_write_timeout_ms(uint32_t baud, size_t count) {
    const size_t perByte = baud == 4800 ? 3 : 2;
    // A floor of 100 ms: a scheduler hiccup must not fail a short write.
    return static_cast<int>(std::min<size_t>(std::max<size_t>(count * perByte, 100), 600000));
}

std::string serial_port_group(const std::string& port) {
    struct stat st {};
    // The device's own group, when it may read and write the port and is
    // not root's (nobody is told to join root).
    if (::stat(port.c_str(), &st) == 0 && st.st_gid != 0 && (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP))
        if (const struct group* g = ::getgrgid(st.st_gid)) return g->gr_name;
    // Else the system's group for serial ports: dialout on Debian, uucp
    // elsewhere.
    for (const char* name : {"dialout", "uucp"})
        if (::getgrnam(name)) return name;
    return "dialout";
}

bool user_in_group(const std::string& group) {
    const struct group* g = ::getgrnam(group.c_str());
    if (!g) return false;
    if (::getegid() == g->gr_gid) return true;
    const int n = ::getgroups(0, nullptr);
    if (n <= 0) return false;
    std::vector<gid_t> groups(static_cast<size_t>(n));
    const int got = ::getgroups(n, groups.data());
    for (int i = 0; i < got; ++i)
        if (groups[static_cast<size_t>(i)] == g->gr_gid) return true;
    return false;
}

std::string port_open_advice(const std::string& port, int err) {
    const std::string group = serial_port_group(port);
    const std::string choose = " Choose the instrument's port in Misc > Instrument port.";
    switch (err) {
        case ENOENT:
        case ENXIO:
        case ENODEV:
        case ENOTDIR:
            return port + " does not exist: is the instrument plugged in and switched on?" + choose;
        case EACCES:
        case EPERM:
            return "You may not use " + port + ". Add yourself to its group " + group + " (sudo adduser $USER " +
                   group + "), then log out and in again.";
        case EBUSY:
            return port + " is used by another program. Close that program and try again.";
        default:
            return port + ": " + std::strerror(err) + "." + choose;
    }
}

int open_serial_port(AccessDataBlock& s, uint32_t baud, bool xonXoff) {
    const int attempts = s.openAttempts > 0 ? s.openAttempts : kDefaultOpenAttempts;
    const std::string caption = "Connecting to GPS on " + s.portName;
    bool opened = false;
    int lastError = 0;
    for (int left = attempts; left > 0; --left) {
        if (s.aborted()) {
            report_status(s, kTransferAborted);
            return -1;
        }
        lastError = s.port.open(s.portName);
        if (lastError == 0) {
            opened = true;
            break;
        }
        report_status(s, format_progress("Connecting to GPS (%)", static_cast<uint32_t>(left)));
        s.wait_ms(s.retryWaitMs);
    }
    if (!opened) {
        if (s.aborted()) {
            report_status(s, kTransferAborted);
            return -1;
        }
        report_status(s, "Could not open " + s.portName);
        report_error(s,
                     "Could not open serial port (sure it's the right one ?)\n\n" +
                         port_open_advice(s.portName, -lastError),
                     caption);
        return -1;
    }
    s.baud = baud;
    s.wait_ms(s.settleMs);
    if (configure_line(s.port.fd(), baud, xonXoff, plan_of(s.port.fd())) != Step::None) {
        s.port.close();
        report_error(s, "Error while initialising port", caption);
        return -1;
    }
    s.wait_ms(s.settleMs);
    return 0;
}

int reconfigure_serial_port(AccessDataBlock& s, uint32_t baud) {
    static constexpr char kCaption[] = "Initialising serial port";
    const uint32_t p = s.protocolType;
    const bool xonXoff = p == 4 || p == 11 || p == 7 || p == 10;
    switch (s.port.valid() ? configure_line(s.port.fd(), baud, xonXoff, plan_of(s.port.fd())) : Step::GetState) {
    case Step::None: break;
    case Step::GetState: report_error(s, "Error getting serial port state", kCaption); return -1;
    case Step::SetState: report_error(s, "Error setting serial port state", kCaption); return -1;
    case Step::Purge: report_error(s, "Error purging serial port buffers", kCaption); return -1;
    }
    s.baud = baud;
    s.wait_ms(kReconfigureWaitMs);
    return 0;
}

int serial_write(AccessDataBlock& s, std::span<const uint8_t> bytes) {
    debug_log().append_hex(bytes);
    return s.port.write(bytes, serial_write_timeout_ms(s.baud, bytes.size()));
}

int serial_write_text(AccessDataBlock& s, std::string_view text) {
    debug_log().append_text(text);
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    return s.port.write(bytes, serial_write_timeout_ms(s.baud, bytes.size()));
}

int serial_read(AccessDataBlock& s, uint8_t* buf, size_t cap, int timeoutMs) {
    return s.port.read(buf, cap, timeoutMs);
}

namespace {

// Order of the kinds in the list; numbers sort within a kind.
constexpr const char* kKinds[] = {"ttyUSB", "ttyACM", "ttyS", "rfcomm"};

bool has_real_uart(const std::filesystem::path& sysEntry) {
    // The serial core exposes the UART type; 0 means no UART answers at
    // that address (the usual ttyS4..ttyS31 placeholders).
    std::ifstream in(sysEntry / "type");
    int type = 0;
    return in >> type && type != 0;
}

}  // namespace

std::vector<std::string> list_serial_ports(const std::vector<std::string>& extraPorts) {
    struct Found { size_t kind; long number; std::string path; };
    std::vector<Found> found;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/sys/class/tty", ec)) {
        const std::string name = e.path().filename().string();
        for (size_t k = 0; k < std::size(kKinds); ++k) {
            const std::string_view kind = kKinds[k];
            if (name.size() <= kind.size() || name.compare(0, kind.size(), kind) != 0) continue;
            const std::string digits = name.substr(kind.size());
            if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
            if (kind == "ttyS" && !has_real_uart(e.path())) continue;
            found.push_back({k, std::stol(digits), "/dev/" + name});
        }
    }
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        return a.kind != b.kind ? a.kind < b.kind : a.number < b.number;
    });
    std::vector<std::string> ports;
    for (auto& f : found) ports.push_back(std::move(f.path));
    for (const auto& x : extraPorts)
        if (!x.empty() && std::find(ports.begin(), ports.end(), x) == ports.end()) ports.push_back(x);
    return ports;
}

std::string port_from_user_text(std::string_view text, const std::vector<std::string>& ports) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    if (!text.empty() && text.front() == '/') return std::string(text);
    if (text.empty() || text.size() > 6) return {};
    size_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return {};
        n = n * 10 + static_cast<size_t>(c - '0');
    }
    if (n < 1 || n > ports.size()) return {};
    return ports[n - 1];
}

}  // namespace kestrum
