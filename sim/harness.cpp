// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/harness.h"

#include <fcntl.h>
#include <poll.h>
#include <strings.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace kestrum::sim {

namespace {

using Clock = std::chrono::steady_clock;

void set_nonblocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

}  // namespace

bool wait_to_send(int delayMs, const std::function<bool()>& ready, const std::function<bool()>& cancelled) {
    const auto end = Clock::now() + (ready ? std::chrono::milliseconds(60000) : std::chrono::milliseconds(delayMs));
    while (!(ready && ready())) {
        if (cancelled()) return false;
        if (Clock::now() >= end) return !ready;
        std::this_thread::sleep_for(std::chrono::milliseconds(ready ? 2 : 10));
    }
    return !cancelled();
}

Harness::Harness() {
    const int m = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m < 0) return;
    char name[128];
    if (grantpt(m) != 0 || unlockpt(m) != 0 || ptsname_r(m, name, sizeof name) != 0) {
        ::close(m);
        return;
    }
    const int s = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (s < 0) {
        ::close(m);
        return;
    }
    // Raw until the program configures the line itself: no echo of what the
    // instrument sends, no CR/LF translation.
    termios t {};
    if (tcgetattr(s, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(s, TCSANOW, &t);
    }
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        ::close(s);
        ::close(m);
        return;
    }
    set_nonblocking(m);
    master_ = m;
    slave_ = s;
    path_ = name;
}

uint32_t Harness::line_baud() const {
    termios t {};
    if (slave_ < 0 || tcgetattr(slave_, &t) != 0) return 0;
    switch (cfgetospeed(&t)) {
    case B1200: return 1200;
    case B2400: return 2400;
    case B4800: return 4800;
    case B9600: return 9600;
    case B19200: return 19200;
    case B38400: return 38400;
    case B57600: return 57600;
    case B115200: return 115200;
    case B230400: return 230400;
    default: return 0;
    }
}

Harness::~Harness() {
    stop();
    for (int fd : {master_, slave_, wake_[0], wake_[1]})
        if (fd >= 0) ::close(fd);
}

void Harness::on(std::string prefix, Reply reply) {
    on_match([p = std::move(prefix)](std::string_view r) { return r.substr(0, p.size()) == p; }, std::move(reply));
}

void Harness::on_match(std::function<bool(std::string_view)> match, Reply reply) {
    std::lock_guard g(mutex_);
    rules_.push_back({std::move(match), std::move(reply)});
}

void Harness::on_unmatched(Reply reply) {
    std::lock_guard g(mutex_);
    unmatched_ = std::move(reply);
}

void Harness::set_framing(Framing f) {
    std::lock_guard g(mutex_);
    framing_ = f;
}

void Harness::set_framer(std::function<size_t(std::string_view pending)> framer) {
    std::lock_guard g(mutex_);
    framer_ = std::move(framer);
}

void Harness::start() {
    if (!ok() || running_.exchange(true)) return;
    thread_ = std::thread([this] { serve(); });
    std::lock_guard g(mutex_);
    for (auto& [next, interval] : plannedStreams_) launch_stream(std::move(next), interval);
    plannedStreams_.clear();
}

void Harness::stop() {
    if (!running_.exchange(false)) return;
    if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
    {
        std::lock_guard g(stopMutex_);
    }
    stopCv_.notify_all();
    if (thread_.joinable()) thread_.join();
    std::vector<std::thread> streams;
    {
        std::lock_guard g(mutex_);
        streams.swap(streams_);
    }
    for (auto& t : streams)
        if (t.joinable()) t.join();
}

void Harness::serve() {
    char buf[4096];
    while (running_) {
        pollfd p[2] = {{master_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        const int rc = ::poll(p, 2, 200);
        if (rc < 0 && errno != EINTR) break;
        if (rc <= 0 || !(p[0].revents & POLLIN)) {
            // POLLHUP without data would spin; the slave we keep open
            // prevents it, but sleep a little in case.
            if (p[0].revents & (POLLHUP | POLLERR)) ::poll(nullptr, 0, 10);
            continue;
        }
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n <= 0) continue;
        const Faults f = faults();
        if (f.throttleBaud > 0 && f.throttleIncoming)
            std::this_thread::sleep_for(std::chrono::microseconds(n * 10'000'000ll / f.throttleBaud));
        std::vector<std::string> ready;
        {
            std::lock_guard g(mutex_);
            received_.append(buf, static_cast<size_t>(n));
            if (framer_) {
                pending_.append(buf, static_cast<size_t>(n));
                while (!pending_.empty()) {
                    const size_t len = std::min(framer_(pending_), pending_.size());
                    if (len == 0) break;
                    ready.push_back(pending_.substr(0, len));
                    pending_.erase(0, len);
                }
            } else if (framing_ == Framing::Bytes) {
                ready.emplace_back(buf, static_cast<size_t>(n));
            } else {
                pending_.append(buf, static_cast<size_t>(n));
                size_t nl;
                while ((nl = pending_.find('\n')) != std::string::npos) {
                    ready.push_back(pending_.substr(0, nl + 1));
                    pending_.erase(0, nl + 1);
                }
            }
            for (const auto& r : ready) requests_.push_back(r);
        }
        recordCv_.notify_all();
        for (const auto& r : ready) dispatch(r);
    }
}

void Harness::dispatch(const std::string& request) {
    Reply reply;
    {
        std::lock_guard g(mutex_);
        if (faults_.silent) return;
        for (const Rule& rule : rules_) {
            if (rule.match(request)) {
                reply = rule.reply;
                break;
            }
        }
        if (!reply) reply = unmatched_;
    }
    if (reply) reply(*this, request);
}

void Harness::send(std::string_view bytes) {
    Faults f;
    {
        std::lock_guard g(mutex_);
        f = faults_;
    }
    if (f.silent) return;
    std::lock_guard w(writeMutex_);
    std::string out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        const int64_t offset = sent_++;
        if (offset == f.dropByteAt) continue;
        out.push_back(offset == f.corruptByteAt ? static_cast<char>(~c) : c);
    }
    {
        // One-shot knobs: gone once their byte has passed.
        std::lock_guard g(mutex_);
        if (faults_.dropByteAt >= 0 && faults_.dropByteAt < sent_) faults_.dropByteAt = -1;
        if (faults_.corruptByteAt >= 0 && faults_.corruptByteAt < sent_) faults_.corruptByteAt = -1;
    }
    size_t piece = f.splitEvery > 0 ? f.splitEvery : out.size();
    if (f.throttleBaud > 0) piece = std::min<size_t>(piece, 16);
    const auto t0 = Clock::now();
    size_t done = 0;
    while (done < out.size() && running_) {
        const size_t n = std::min(piece, out.size() - done);
        write_all(std::string_view(out).substr(done, n));
        done += n;
        if (f.throttleBaud > 0) {
            // 10 bits a byte on the line (start, 8 data, stop).
            const auto due = t0 + std::chrono::microseconds(done * 10'000'000ull / f.throttleBaud);
            std::this_thread::sleep_until(due);
        }
        if (f.splitEvery > 0 && done < out.size()) std::this_thread::sleep_for(std::chrono::milliseconds(f.splitPauseMs));
    }
}

void Harness::write_all(std::string_view bytes) {
    while (!bytes.empty() && running_) {
        const ssize_t n = ::write(master_, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) return;
        pollfd p {master_, POLLOUT, 0};
        ::poll(&p, 1, 50);  // the program is not reading yet; check running_ again
    }
}

uint8_t Harness::nmea_checksum(std::string_view body) {
    uint8_t x = 0;
    for (char c : body) x ^= static_cast<uint8_t>(c);
    return x;
}

std::string Harness::checked_nmea_body(std::string_view request, bool checksumOptional) {
    if (request.size() < 2 || request.front() != '$') return {};
    const size_t star = request.rfind('*');
    if (star == std::string_view::npos) return checksumOptional ? std::string(request.substr(1)) : std::string();
    if (star + 3 != request.size()) return {};
    const std::string_view body = request.substr(1, star - 1);
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", nmea_checksum(body));
    if (strncasecmp(request.data() + star + 1, hex, 2) != 0) return {};
    return std::string(body);
}

std::vector<std::string> Harness::split_fields(std::string_view body) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        const size_t comma = body.find(',', start);
        out.emplace_back(body.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (comma == std::string_view::npos) return out;
        start = comma + 1;
    }
}

std::string Harness::nmea_sentence(std::string_view body) {
    char tail[8];
    std::snprintf(tail, sizeof tail, "*%02X\r\n", nmea_checksum(body));
    return "$" + std::string(body) + tail;
}

void Harness::send_nmea(std::string_view body) {
    uint8_t cs = nmea_checksum(body);
    {
        std::lock_guard g(mutex_);
        if (faults_.badChecksums > 0) {
            --faults_.badChecksums;
            cs ^= 0x5A;
        }
    }
    char tail[8];
    std::snprintf(tail, sizeof tail, "*%02X\r\n", cs);
    std::string s = "$";
    s += body;
    s += tail;
    send(s);
}

void Harness::stream(std::function<std::string()> next, int intervalMs) {
    std::function<bool()> step = [this, next = std::move(next)] {
        const std::string s = next();
        if (s.empty()) return false;
        send(s);
        return true;
    };
    std::lock_guard g(mutex_);
    if (!running_) {
        plannedStreams_.emplace_back(std::move(step), intervalMs);
        return;
    }
    launch_stream(std::move(step), intervalMs);
}

void Harness::every(std::function<void(Harness&)> tick, int intervalMs) {
    std::lock_guard g(mutex_);
    std::function<bool()> step = [this, tick = std::move(tick)] {
        tick(*this);
        return true;
    };
    if (!running_) plannedStreams_.emplace_back(std::move(step), intervalMs);
    else launch_stream(std::move(step), intervalMs);
}

// Called with mutex_ held.
void Harness::launch_stream(std::function<bool()> step, int intervalMs) {
    streams_.emplace_back([this, step = std::move(step), intervalMs] {
        while (running_) {
            {
                std::unique_lock l(stopMutex_);
                stopCv_.wait_for(l, std::chrono::milliseconds(intervalMs), [&] { return !running_; });
            }
            if (!running_) break;
            if (!step()) break;
        }
    });
}

Faults Harness::faults() const {
    std::lock_guard g(mutex_);
    return faults_;
}

void Harness::set_faults(const Faults& f) {
    std::lock_guard g(mutex_);
    faults_ = f;
}

std::string Harness::received() const {
    std::lock_guard g(mutex_);
    return received_;
}

std::vector<std::string> Harness::requests() const {
    std::lock_guard g(mutex_);
    return requests_;
}

void Harness::clear_record() {
    std::lock_guard g(mutex_);
    received_.clear();
    requests_.clear();
}

bool Harness::wait_for_requests(size_t n, int timeoutMs) {
    std::unique_lock l(mutex_);
    return recordCv_.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] { return requests_.size() >= n; });
}

int64_t Harness::bytes_sent() const {
    std::lock_guard g(writeMutex_);
    return sent_;
}

bool Harness::fall_silent_at(int64_t offset) {
    if (offset < 0 || bytes_sent() < offset) return false;
    Faults f = faults();
    f.silent = true;
    set_faults(f);
    return true;
}

}  // namespace kestrum::sim
