// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/session.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <thread>

#include "link/debug_log.h"

namespace kestrum {

namespace {

constexpr char kAccessCaption[] = "GPS access";

uint64_t tick_ms() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// A started session until its worker has returned from session_ended().
struct Running {
    std::shared_ptr<AccessDataBlock> block;
    std::string portKey;  // what it holds: a device path, or the USB bus
    bool ended = false;   // past its routine: the port is free again
    std::thread worker;
};

// Every session of the program and the threads that run them.
struct Sessions {
    std::mutex lock;
    std::condition_variable idle;
    std::map<uint64_t, Running> running;
    std::vector<std::thread> finished;  // workers past their last act, joined by the next start
    uint64_t nextId = 1;
    SessionRoutine table[kAccessTypeCount][kProtocolTypeCount] = {};
};

Sessions& sessions() {
    static Sessions s;
    return s;
}

// Garmin USB and the HID instruments find their device on the bus, not by
// a path: one of them at a time.
bool uses_usb_bus(uint32_t protocolType) {
    return protocolType == static_cast<uint32_t>(ProtocolType::GarminUsb) ||
           protocolType == static_cast<uint32_t>(ProtocolType::Syride);
}

// The device a session holds: the path with its links resolved, so that
// /dev/serial/by-id/... and the ttyUSB it points to are one port.
std::string port_key(const std::string& portName, uint32_t protocolType) {
    if (uses_usb_bus(protocolType)) return "usb:";
    std::error_code ec;
    const std::filesystem::path real = std::filesystem::canonical(portName, ec);
    return ec ? portName : real.string();
}

bool key_in_use(const Sessions& m, const std::string& key) {
    for (const auto& [id, r] : m.running)
        if (!r.ended && r.portKey == key) return true;
    return false;
}

// Joins threads outside the lock; a worker that starts the next session
// from inside its session_ended() only has to return.
void join_all(std::vector<std::thread>& threads) {
    for (std::thread& t : threads) {
        if (!t.joinable()) continue;
        if (t.get_id() == std::this_thread::get_id())
            t.detach();
        else
            t.join();
    }
    threads.clear();
}

// Sets the abort flag and wakes every wait of the session.
void raise_abort(AccessDataBlock& s) {
    std::shared_ptr<Answer> pending;
    {
        std::lock_guard g(s.waitMutex);
        s.abort.store(true, std::memory_order_release);
        pending = s.pendingAnswer;
    }
    s.waitCv.notify_all();
    if (pending) pending->wake();
}

std::unique_ptr<SessionResult> take_result(AccessDataBlock& s) {
    auto r = std::make_unique<SessionResult>();
    r->id = s.id;
    r->accessType = s.accessType;
    r->protocolType = s.protocolType;
    r->parameter = s.parameter;
    r->completion = s.completion;
    r->status = s.status;
    r->aborted = s.aborted();
    r->serverOwned = s.serverOwned;
    r->commandLine = s.commandLine.active;
    r->portName = s.portName;
    TrackDelivery& t = r->track;
    t.points = std::move(s.points);
    t.sourceKind = s.sourceKind;
    t.sourceFlag = s.sourceFlag;
    t.timeValid = s.timeValid;
    t.hasPressureHeight = s.hasPressureHeight;
    t.protocolType = s.protocolType;
    t.manufacturerText = s.manufacturerText;
    t.productText = s.productText;
    t.productLine = s.productLine;
    t.rawIgcLog = std::move(s.rawIgcLog);
    t.rawTopNavLog = std::move(s.rawTopNavLog);
    t.task = std::move(s.task);
    r->waypoints = std::move(s.waypoints);
    r->extra = std::move(s.extra);
    r->compId = s.compId;
    r->civlId = s.civlId;
    r->flightStart = s.flightStart;
    r->flightDuration = s.flightDuration;
    return r;
}

void run_session(std::shared_ptr<AccessDataBlock> block, SessionRoutine routine) {
    AccessDataBlock& s = *block;
    int rc = -1;
    {
        const DebugLogScope logScope(s.debugLog.get());
        try {
            rc = routine(s);
        } catch (...) {
            // A module must not throw; if one does (out of memory), the session
            // still ends as a failure instead of taking the program down.
            report_error(s, "Unexpected failure during the transfer", kAccessCaption);
            rc = -1;
        }
    }
    if (rc < 0) s.status = rc;
    s.port.close();  // free the port before another session may start
    std::unique_ptr<SessionResult> result = take_result(s);
    SessionHost* host = s.host;
    const uint64_t id = s.id;
    Sessions& m = sessions();
    {
        std::lock_guard g(m.lock);
        auto it = m.running.find(id);
        if (it != m.running.end()) it->second.ended = true;
    }
    m.idle.notify_all();
    block.reset();
    host->session_ended(std::move(result));
    // The last act: from here on nothing touches the host, and a shut-down
    // that waits for this worker may free it.
    {
        std::lock_guard g(m.lock);
        auto it = m.running.find(id);
        if (it != m.running.end()) {
            if (it->second.worker.joinable()) m.finished.push_back(std::move(it->second.worker));
            m.running.erase(it);
        }
    }
    m.idle.notify_all();
}

void send_notify(const NotifyTarget& n, std::string_view text, int waitMs = 0) {
    if (n.socketPath.empty()) return;
    sockaddr_un addr {};
    if (n.socketPath.size() >= sizeof addr.sun_path) return;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, n.socketPath.data(), n.socketPath.size());
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    std::string msg = std::to_string(n.tag);
    msg += ' ';
    msg += text;
    if (waitMs <= 0) {
        // Progress is best effort: a listener that went away must not stop a download.
        (void)::sendto(fd, msg.data(), msg.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                       reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    } else {
        // A datagram that must arrive: a listener that reads late has a
        // queue of only a few datagrams (net.unix.max_dgram_qlen, 10), full
        // of progress by now. The send waits for room, at most `waitMs`;
        // a listener that is gone (no one bound) fails at once.
        const int64_t deadline = static_cast<int64_t>(tick_ms()) + waitMs;
        for (;;) {
            const int64_t left = deadline - static_cast<int64_t>(tick_ms());
            if (left <= 0) break;
            timeval tv {};
            tv.tv_sec = static_cast<time_t>(left / 1000);
            tv.tv_usec = static_cast<suseconds_t>(left % 1000 * 1000);
            (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
            if (::sendto(fd, msg.data(), msg.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&addr),
                         sizeof addr) >= 0 ||
                errno != EINTR)
                break;
        }
    }
    ::close(fd);
}

std::string printf_text(const char* fmt, auto... args) {
    char buf[128];
    const int n = std::snprintf(buf, sizeof buf, fmt, args...);
    return std::string(buf, n < 0 ? 0 : std::min<size_t>(static_cast<size_t>(n), sizeof buf - 1));
}

// Asks the host and waits for the answer or an abort; empty when stopped.
std::vector<int> ask(AccessDataBlock& s, const TrackQuestion& q) {
    auto answer = std::make_shared<Answer>();
    {
        std::lock_guard g(s.waitMutex);
        s.pendingAnswer = answer;
    }
    std::vector<int> rows;
    if (!s.aborted()) {
        s.host->session_question(s.id, q, answer);
        if (!answer->wait(s.abort, rows)) rows.clear();
    }
    std::lock_guard g(s.waitMutex);
    s.pendingAnswer.reset();
    return rows;
}

std::string track_list_title(const AccessDataBlock& s) {
    return "Track List (" + s.portName + ", " + s.manufacturerText + ")";
}

}  // namespace

// --- Answer -------------------------------------------------------------

void Answer::give(std::vector<int> rows) {
    {
        std::lock_guard g(mutex_);
        if (given_) return;
        given_ = true;
        rows_ = std::move(rows);
    }
    cv_.notify_all();
}

void Answer::wake() {
    std::lock_guard g(mutex_);
    cv_.notify_all();
}

bool Answer::wait(const std::atomic<bool>& abort, std::vector<int>& rows) {
    std::unique_lock l(mutex_);
    cv_.wait(l, [&] { return given_ || abort.load(std::memory_order_acquire); });
    if (!given_) return false;
    rows = rows_;
    return true;
}

// --- Block helpers ------------------------------------------------------

bool AccessDataBlock::wait_ms(int ms) {
    std::unique_lock l(waitMutex);
    return !waitCv.wait_for(l, std::chrono::milliseconds(ms > 0 ? ms : 0), [&] { return aborted(); });
}

int AccessDataBlock::fail(std::string_view statusText) {
    report_status(*this, statusText);
    return -1;
}

// --- Dispatch table -----------------------------------------------------

void register_module(const ModuleEntry& m) {
    for (ProtocolType p : m.protocols)
        for (const RoutineCell& c : m.routines)
            set_session_routine(static_cast<uint32_t>(c.access), static_cast<uint32_t>(p), c.routine);
}

SessionRoutine set_session_routine(uint32_t access, uint32_t protocol, SessionRoutine r) {
    if (access >= kAccessTypeCount || protocol >= kProtocolTypeCount) return nullptr;
    Sessions& m = sessions();
    std::lock_guard g(m.lock);
    SessionRoutine old = m.table[access][protocol];
    m.table[access][protocol] = r;
    return old;
}

SessionRoutine session_routine(uint32_t access, uint32_t protocol) {
    if (access >= kAccessTypeCount || protocol >= kProtocolTypeCount) return nullptr;
    Sessions& m = sessions();
    std::lock_guard g(m.lock);
    return m.table[access][protocol];
}

// --- Start, abort, end --------------------------------------------------

int64_t start_gps_access(SessionRequest request) {
    SessionHost* host = request.host;
    if (!host) return -1;
    if (request.accessType >= kAccessTypeCount) {
        host->session_error(0, "Bad access type", kAccessCaption);
        return -1;
    }
    if (request.protocolType >= kProtocolTypeCount) {
        host->session_error(0, "Bad protocol type", kAccessCaption);
        return -1;
    }
    Sessions& m = sessions();
    std::unique_lock g(m.lock);
    SessionRoutine routine = m.table[request.accessType][request.protocolType];
    if (!routine) {
        g.unlock();
        host->session_error(0, "Unsupported access function", kAccessCaption);
        return -1;
    }
    std::string key = port_key(request.portName, request.protocolType);
    if (key_in_use(m, key)) {
        g.unlock();
        host->session_error(0, "Port/USB is being used", kAccessCaption);
        return -1;
    }
    std::vector<std::thread> done = std::move(m.finished);
    m.finished.clear();

    auto block = std::make_shared<AccessDataBlock>();
    AccessDataBlock& s = *block;
    s.id = m.nextId++;
    s.host = host;
    s.serverOwned = request.serverOwned;
    s.completion = request.completion;
    s.accessType = request.accessType;
    s.protocolType = request.protocolType;
    s.parameter = request.parameter;
    s.waypoints = std::move(request.waypoints);
    s.points = std::move(request.points);
    s.extra = std::move(request.extra);
    // A device path is used whole: a cut /dev/serial/by-id/... name would
    // open nothing (or another device).
    if (request.protocolType != static_cast<uint32_t>(ProtocolType::GarminUsb)) s.portName = request.portName;
    s.openAttempts = request.openAttempts > 0 ? request.openAttempts : kDefaultOpenAttempts;
    s.retryWaitMs = request.retryWaitMs;
    s.settleMs = request.settleMs;
    s.commandLine = std::move(request.commandLine);
    if (s.commandLine.active) s.notifyReferenceMs = tick_ms();
    s.debugLog = std::move(request.debugLog);
    if (s.debugLog)
        s.debugLog->clear();
    else
        program_debug_log().clear();

    Running& entry = m.running[s.id];
    entry.block = block;
    entry.portKey = std::move(key);
    const uint64_t id = s.id;
    try {
        entry.worker = std::thread(run_session, block, routine);
    } catch (...) {
        m.running.erase(id);
        g.unlock();
        join_all(done);
        host->session_error(0, "Could not create GPS access thread", "API32 call");
        return -1;
    }
    g.unlock();
    join_all(done);
    return static_cast<int64_t>(id);
}

bool gps_port_in_use(const std::string& portName, uint32_t protocolType) {
    const std::string key = port_key(portName, protocolType);
    Sessions& m = sessions();
    std::lock_guard g(m.lock);
    return key_in_use(m, key);
}

int abort_gps_access(SessionHost& caller) {
    Sessions& m = sessions();
    {
        std::lock_guard g(m.lock);
        bool any = false;
        for (auto& [id, r] : m.running) {
            if (r.ended || r.block->host != &caller) continue;
            report_status(*r.block, "Aborting transfer");
            raise_abort(*r.block);
            any = true;
        }
        if (any) return 0;
    }
    caller.session_error(0, "Port not in use", "Abort GPS access");
    return -1;
}

int abort_gps_access_id(uint64_t sessionId) {
    Sessions& m = sessions();
    std::lock_guard g(m.lock);
    auto it = m.running.find(sessionId);
    if (it == m.running.end() || it->second.ended) return -1;
    report_status(*it->second.block, "Aborting transfer");
    raise_abort(*it->second.block);
    return 0;
}

namespace {
bool any_running(const Sessions& m, const SessionHost* host) {
    for (const auto& [id, r] : m.running)
        if (!r.ended && (!host || r.block->host == host)) return true;
    return false;
}
}  // namespace

bool gps_access_running() {
    Sessions& m = sessions();
    std::lock_guard g(m.lock);
    return any_running(m, nullptr);
}

bool gps_access_running(const SessionHost& host) {
    Sessions& m = sessions();
    std::lock_guard g(m.lock);
    return any_running(m, &host);
}

size_t gps_access_count() {
    Sessions& m = sessions();
    std::lock_guard g(m.lock);
    size_t n = 0;
    for (const auto& [id, r] : m.running) n += r.ended ? 0 : 1;
    return n;
}

uint64_t current_session_id() {
    Sessions& m = sessions();
    std::lock_guard g(m.lock);
    for (const auto& [id, r] : m.running)
        if (!r.ended) return id;
    return 0;
}

bool wait_gps_access_end(int ms, const SessionHost* host) {
    Sessions& m = sessions();
    std::unique_lock g(m.lock);
    return m.idle.wait_for(g, std::chrono::milliseconds(ms), [&] { return !any_running(m, host); });
}

void shutdown_gps_access(const SessionHost* host) {
    Sessions& m = sessions();
    std::vector<std::thread> workers;
    {
        std::unique_lock g(m.lock);
        for (auto& [id, r] : m.running)
            if (!host || r.block->host == host) {
                if (!r.ended) raise_abort(*r.block);
                if (r.worker.joinable()) workers.push_back(std::move(r.worker));
            }
        for (std::thread& t : m.finished) workers.push_back(std::move(t));
        m.finished.clear();
    }
    // Every wait of a session is abortable and every read returns within
    // 50 ms, so the joins are short.
    join_all(workers);
}

// --- Reporting ----------------------------------------------------------

std::string format_progress(std::string_view tmpl, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    const uint32_t numbers[4] = {a, b, c, d};
    std::string out;
    out.reserve(tmpl.size() + 16);
    int next = 0;
    for (char ch : tmpl) {
        if (ch != '%') {
            out.push_back(ch);
            continue;
        }
        out += std::to_string(numbers[next]);
        if (next < 3) ++next;
    }
    return out;
}

void report_status(AccessDataBlock& s, std::string_view text) {
    if (s.host) s.host->session_status(s.id, std::string(text));
}

void report_product(AccessDataBlock& s, std::string_view text) {
    if (s.host) s.host->session_product(s.id, std::string(text));
}

void report_error(AccessDataBlock& s, std::string_view text, std::string_view caption) {
    if (s.host) s.host->session_error(s.id, std::string(text), std::string(caption));
}

int fail(AccessDataBlock& s, std::string_view text, std::string_view caption) {
    report_error(s, text, caption);
    return -1;
}

void report_info(AccessDataBlock& s, std::string_view text, std::string_view caption) {
    if (s.host) s.host->session_info(s.id, std::string(text), std::string(caption));
}

// --- Notify channel -----------------------------------------------------

std::string notify_socket_path(std::string_view nameOrPath) {
    if (nameOrPath.empty() || nameOrPath.find('/') != std::string_view::npos) return std::string(nameOrPath);
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string dir = runtime && *runtime == '/' ? runtime : "/tmp";
    return dir + "/kestrum-" + std::string(nameOrPath) + ".sock";
}

void notify_send(const NotifyTarget& n, std::string_view text, int waitMs) { send_notify(n, text, waitMs); }

void notify_text(AccessDataBlock& s, std::string_view text) { send_notify(s.commandLine.notify, text); }

void notify_waypoint_count(AccessDataBlock& s, int count) {
    if (s.commandLine.notify.socketPath.empty()) return;
    if (tick_ms() <= s.notifyReferenceMs + 1000) return;
    s.notifyReferenceMs += 1000;
    send_notify(s.commandLine.notify, printf_text("Waypoint count %d", count));
}

void notify_byte_count(AccessDataBlock& s, int count) {
    send_notify(s.commandLine.notify, printf_text("Byte count %d", count));
}

void notify_position(AccessDataBlock& s, const TrackPoint& p) {
    const NotifyTarget& n = s.commandLine.notify;
    if (n.socketPath.empty() || n.positionIntervalS <= 0) return;
    if (s.positionSent &&
        static_cast<int64_t>(p.time.seconds) - static_cast<int64_t>(s.lastPositionTime) < n.positionIntervalS)
        return;
    s.positionSent = true;
    s.lastPositionTime = p.time.seconds;
    send_notify(n, printf_text("Pos=%.6f,%.6f,%d", semicircles_to_degrees(p.latitude),
                               semicircles_to_degrees(p.longitude), (p.gpsHeight + 5) / 10));
}

void notify_flight_list(AccessDataBlock& s) {
    std::string text;
    for (size_t i = 0; i < kFlightSlots; ++i) {
        if (s.flightStart[i] == 0) continue;
        const CalendarTime t = garmin_time_to_calendar(GarminTime{s.flightStart[i], 0});
        const uint32_t d = s.flightDuration[i];
        text += printf_text("%02d.%02d.%02d,%02d:%02d:%02d,%d:%02d:%02d\n", t.year, t.month, t.day, t.hour,
                            t.minute, t.second, d / 3600, d / 60 % 60, d % 60);
    }
    if (text.empty()) return;
    // The list is the job's result: it waits for room like a final notification.
    send_notify(s.commandLine.notify, "Flightlist:\n" + text, kNotifyFinalWaitMs);
}

// --- Track selection ----------------------------------------------------

std::vector<std::string> track_list_rows(const AccessDataBlock& s, std::vector<int>* flightOfRow) {
    std::vector<std::string> rows;
    if (flightOfRow) flightOfRow->clear();
    for (size_t i = 0; i < kFlightSlots; ++i) {
        if (s.flightStart[i] == 0) continue;
        const CalendarTime t = garmin_time_to_calendar(GarminTime{s.flightStart[i], 0});
        const uint32_t d = s.flightDuration[i];
        rows.push_back(printf_text("%02d   %d-%02d-%02d   %02d:%02d:%02d   %d:%02d:%02d", static_cast<int>(i + 1),
                                   t.year, t.month, t.day, t.hour, t.minute, t.second, d / 3600, d / 60 % 60,
                                   d % 60));
        if (flightOfRow) flightOfRow->push_back(static_cast<int>(i));
    }
    return rows;
}

void show_flight_list(AccessDataBlock& s) {
    if (s.commandLine.active) notify_flight_list(s);
    else if (!s.serverOwned) select_tracks(s);
}

int select_tracks(AccessDataBlock& s) {
    if (s.commandLine.active && !s.commandLine.trackList.empty()) {
        s.trackSelection.reset();
        const size_t count = std::min<size_t>(s.commandLine.trackList.size(), 20);
        for (size_t i = 0; i < count; ++i) {
            const int n = s.commandLine.trackList[i];
            if (n >= 0 && n < static_cast<int>(kFlightSlots) && s.flightStart[static_cast<size_t>(n)] != 0)
                s.trackSelection.set(static_cast<size_t>(n));
        }
        return 1;
    }
    TrackQuestion q;
    q.title = track_list_title(s);
    q.note = "Multiple track selection is not available on all GPS types.";
    std::vector<int> flightOfRow;
    q.rows = track_list_rows(s, &flightOfRow);
    // Every entry up to the last flight; an empty one reads 0,0.
    size_t last = 0;
    for (size_t n = 0; n < kFlightSlots; ++n)
        if (s.flightStart[n] != 0) last = n + 1;
    for (size_t n = 0; n < last; ++n) q.entries.emplace_back(s.flightStart[n], s.flightDuration[n]);
    q.entryOfRow = flightOfRow;
    // Over the columns of track_list_rows (shown in a fixed-pitch font).
    q.heading = "No.  Date (UTC)   Start      Duration";
    const std::vector<int> chosen = ask(s, q);
    if (chosen.empty()) return 0;
    s.trackSelection.reset();
    for (int r : chosen)
        if (r >= 0 && static_cast<size_t>(r) < flightOfRow.size())
            s.trackSelection.set(static_cast<size_t>(flightOfRow[static_cast<size_t>(r)]));
    return 1;
}

int select_single_track(AccessDataBlock& s, const std::vector<std::pair<int, int>>& tracks) {
    TrackQuestion q;
    q.title = track_list_title(s);
    q.note = "Select a track (latest first)";
    q.heading = "No.         Records";
    q.multiple = false;
    for (auto it = tracks.rbegin(); it != tracks.rend(); ++it)
        q.rows.push_back(printf_text("%03d       %d", it->first, it->second));
    for (const auto& [number, records] : tracks)
        q.entries.emplace_back(static_cast<uint32_t>(number), static_cast<uint32_t>(records));
    for (size_t r = 0; r < tracks.size(); ++r) q.entryOfRow.push_back(static_cast<int>(tracks.size() - 1 - r));
    const std::vector<int> chosen = ask(s, q);
    if (chosen.empty() || chosen.front() < 0 || static_cast<size_t>(chosen.front()) >= tracks.size()) return -1;
    return chosen.front();
}

}  // namespace kestrum
