// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// GPS access sessions: every instrument transfer runs as one session, a
// worker thread that runs one protocol routine for one (AccessType,
// ProtocolType) cell of the dispatch table, with all its state in one
// AccessDataBlock. Sessions on different ports run at the same time (the
// window's, each network client's, each port of a competition station);
// two sessions never share a port, and only one uses the USB bus at a time
// (a second start is refused with "Port/USB is being used").
//
// What a session owns and what it is handed. A session owns its block, its
// port and its thread, nothing else. Everything outside it comes in the
// SessionRequest and goes out through the SessionHost that started it:
//   - the track log, waypoints and settings of the program: never touched;
//     the starter copies what the routine needs (upload data, options) into
//     the request and installs the result from session_ended() on its own
//     thread, so the window's track log receives only the window's sessions;
//   - the status line, product field and messages: session_status/product/
//     error/info, tagged with the session id, shown by the host;
//   - the notify channel of a command-line job: request.commandLine.notify;
//   - the debug log: request.debugLog (null: the program's log, the one
//     "&Dump Debug Data" saves, for the window's sessions);
//   - protocol timings (tests, benchmarks): each module's TimingsSlot, read
//     once as the worker starts.
//
// Threads. The worker never touches the host's collections or `busy`.
// It reports status, product and error texts, asks questions (track
// selection) and finally hands over its result, all through the SessionHost
// that started it, tagged with the session id. The host (the Qt controller,
// the network server, a station port, a test) installs the result only when
// that session is still the one it waits for and was not aborted.
// session_ended() is called exactly once for every session that started,
// whatever the routine did, so a routine that fails or forgets its
// completion can never leave `busy` set.
//
// Protocol module contract: a routine gets the block with accessType,
// protocolType, parameter, the upload data, portName and the link settings
// filled; it opens its device (open_serial_port), exchanges its protocol,
// checks s.aborted() between steps (waits through s.wait_ms(), which an abort
// cuts short), reports through report_status/report_product/report_error,
// fills the result fields and returns 0 or a negative code. The framework then
// sets `status`, closes the port and calls the host's session_ended().
#include <any>
#include <array>
#include <atomic>
#include <bitset>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/records.h"
#include "link/serial.h"

namespace kestrum {

class DebugLog;

// What a session does (rows of the dispatch table).
enum class AccessType : uint32_t {
    ReadWaypoints = 0,
    ReadTrackLog = 1,
    ReadData = 2,         // product data
    WriteWaypoints = 3,   // also the pilot ID upload
    EraseTrackLog = 4,
    WriteSettings = 5,    // owner/pilot name, IDs, altitude alarm, pilot data
    WriteTrackLog = 6,    // waypoints written as a track log
    WriteCtr = 7,
    ReadCtr = 8,
    ReadFlightList = 9,
};
constexpr uint32_t kAccessTypeCount = 10;

// Which instrument protocol (columns of the dispatch table).
enum class ProtocolType : uint32_t {
    GarminSerial = 0,
    Mlr = 1,              // MLR, Leonardo (MLR), Digifly Leonardo (NMEA)
    TopNavigator = 2,     // TNCM
    LogIt = 3,            // LogIt and Tracklogger
    Flytec = 4,           // Flytec 50xx/60xx, IQ-Compeo/Competino
    Graviter = 5,
    Magellan = 6,
    XcTrainer = 7,        // 57600
    GarminUsb = 8,
    TopNavigatorMxp = 9,  // MXP at 57600
    XcTrainerMxp = 10,    // MXP at 57600
    FlytecAllTracks = 11,
    Flymaster = 12,
    Dsx = 13,
    MlrFastWaypoints = 14,
    Mtk = 15,             // MTK / Pentagram
    IqBasic = 16,         // IQ Basic / Flytec 6015
    DigiflyAir = 17,      // Leonardo Pro / Digifly Air
    MlrTrackReader = 18,  // further MLR track reader, no command selects it
    Ascent = 19,
    Syride = 20,
};
constexpr uint32_t kProtocolTypeCount = 21;

// Which completion the starter chose: what the host does with the result.
enum class Completion : uint32_t {
    None = 0,         // erase, settings writes, product-data reads: only clears busy
    TrackLog,         // download track log: filters, install, 1024 messages
    Waypoints,        // download waypoints: replace the waypoint list
    FlightList,       // download flight list (command line)
    CommandLineStep,  // any other session of a command-line job
    WaypointUpload,   // upload waypoints / pilot ID (competition mode hears of it)
    CtrRead,          // replace the CTR list from `extra`
    BusyOnly,         // CTR upload, waypoints as a track log
};

constexpr size_t kFlightSlots = 255;

// Where progress goes when a command line named a notify socket. Each
// notification is one datagram on a Unix-domain socket: the decimal tag, one
// blank, then the text (no terminator). Nothing is sent when `socketPath` is
// empty.
struct NotifyTarget {
    std::string socketPath;
    uint32_t tag = 0;
    int positionIntervalS = 0;  // notify_position: 0 = never
};

// The socket of a NOTIFY value: one with a '/' is a path as given; a bare
// name is "<runtime dir>/kestrum-<name>.sock" ($XDG_RUNTIME_DIR, else /tmp).
std::string notify_socket_path(std::string_view nameOrPath);

// Command-line choices a session honours.
struct CommandLineChoices {
    bool active = false;        // a command-line job started the session
    std::vector<int> trackList; // TRACK=...; used by select_tracks when not empty
    NotifyTarget notify;
};

// A question the worker asks the host; answered once from any thread.
// The worker's wait is cut short by an abort.
class Answer {
public:
    // Rows chosen (indexes into the question's rows). Empty = stop/cancel.
    void give(std::vector<int> rows);
    void cancel() { give({}); }
    // Worker side: waits until given or aborted; false when aborted.
    bool wait(const std::atomic<bool>& abort, std::vector<int>& rows);
    void wake();  // re-check the abort flag now (abort_gps_access calls it)

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool given_ = false;
    std::vector<int> rows_;
};

struct TrackQuestion {
    std::string title;    // "Track List (<port>, <manufacturer>)"
    std::string note;     // "Multiple track selection is not available on all GPS types."
    std::string heading;  // column heads (single choice only)
    std::vector<std::string> rows;
    bool multiple = true;  // multiple selection with "&All"; else a drop-down, one row
    // For a client that is not a person (the network server): the list as
    // numbers, entry n - 1 for flight n (start GarminTime s and duration s
    // for a flight table; track number and records for a single-track
    // list), and the entry each row stands for.
    std::vector<std::pair<uint32_t, uint32_t>> entries;
    std::vector<int> entryOfRow;
};

struct SessionResult;

// The channel from a running session to whoever started it. Called from the
// worker thread (and, for start refusals, from the starter's thread): an
// implementation posts to its own thread and never blocks on it.
class SessionHost {
public:
    virtual ~SessionHost() = default;
    virtual void session_status(uint64_t sessionId, const std::string& text) = 0;
    virtual void session_product(uint64_t sessionId, const std::string& text) = 0;
    // Errors of a running session, and refusals of start/abort (sessionId 0).
    virtual void session_error(uint64_t sessionId, const std::string& text, const std::string& caption) = 0;
    // An information box of a running session ("No G-records found"); a host
    // without a window may ignore it.
    virtual void session_info(uint64_t sessionId, const std::string& text, const std::string& caption) {
        (void)sessionId; (void)text; (void)caption;
    }
    // Track selection. Answer through `answer` (possibly later, from another
    // thread); the default stops at once.
    virtual void session_question(uint64_t sessionId, const TrackQuestion& q, std::shared_ptr<Answer> answer) {
        (void)sessionId; (void)q;
        answer->cancel();
    }
    // Exactly once per started session, as the worker's last act.
    virtual void session_ended(std::unique_ptr<SessionResult> result) = 0;
};

// What a session starts from.
struct SessionRequest {
    SessionHost* host = nullptr;
    uint32_t accessType = 0;
    uint32_t protocolType = 0;
    uint32_t parameter = 0;  // a baud rate, a protocol variant or an upload mode
    Completion completion = Completion::None;
    std::string portName;  // device path, used whole; ignored for Garmin USB
    // Upload data.
    std::vector<Waypoint> waypoints;
    std::vector<TrackPoint> points;
    std::any extra;  // CTR list, settings record... as the module documents
    // Link settings (short values in tests).
    int openAttempts = 0;  // TIMEOUT; 0 = kDefaultOpenAttempts
    int retryWaitMs = kOpenRetryWaitMs;
    int settleMs = kPortSettleMs;
    CommandLineChoices commandLine;
    bool serverOwned = false;  // a network client started it
    // Where the worker's debug_log() writes; null: the program's log
    // (cleared as the session starts).
    std::shared_ptr<DebugLog> debugLog;
};

// One session's state. Modules read the request fields, fill the result
// fields and may keep their own working state in local variables.
struct AccessDataBlock {
    AccessDataBlock() = default;
    AccessDataBlock(const AccessDataBlock&) = delete;
    AccessDataBlock& operator=(const AccessDataBlock&) = delete;

    uint64_t id = 0;  // session id, never 0 for a started session
    bool serverOwned = false;
    uint32_t parameter = 0;
    uint32_t accessType = 0;
    uint32_t protocolType = 0;
    Completion completion = Completion::None;

    // Flight table: flight n is entry n of each array.
    std::array<uint32_t, kFlightSlots> flightStart{};     // GarminTime s, 0 = no flight
    std::array<uint32_t, kFlightSlots> flightUser{};      // the module's own use
    std::array<uint32_t, kFlightSlots> flightDuration{};  // seconds
    std::bitset<256> trackSelection;                      // bit n = download flight n

    // Result facts of a track read (TrackLog fields of the same names).
    uint32_t timeValid = 0;
    uint32_t sourceFlag = 0;
    uint32_t hasPressureHeight = 0;
    uint32_t sourceKind = 0;
    std::string manufacturerText;  // up to 16
    std::string productText;       // up to 80
    std::string productLine;       // up to 49
    RawIgcLog rawIgcLog;
    std::string rawTopNavLog;

    int32_t status = 0;  // 0 success, negative = error

    // Results (a track read fills points, a waypoint read waypoints) or,
    // for uploads, the data handed in by the starter.
    std::vector<TrackPoint> points;
    std::vector<Waypoint> waypoints;
    std::any extra;  // module-specific data in either direction (CTR list)
    int32_t compId = -1;
    int32_t civlId = -1;
    std::optional<TaskDeclaration> task;

    // Link.
    std::string portName;
    SerialPort port;
    uint32_t baud = 0;  // the rate the port was last set to
    int openAttempts = kDefaultOpenAttempts;
    int retryWaitMs = kOpenRetryWaitMs;
    int settleMs = kPortSettleMs;

    CommandLineChoices commandLine;
    SessionHost* host = nullptr;
    std::shared_ptr<DebugLog> debugLog;  // null: the program's log

    // Abort: set by abort_gps_access (any thread), read by the worker.
    bool aborted() const { return abort.load(std::memory_order_acquire); }
    // Waits `ms`, cut short by an abort: true when the full time passed.
    bool wait_ms(int ms);
    // Puts `statusText` in the status field and returns -1 (for `return s.fail(...)`).
    int fail(std::string_view statusText);

    std::atomic<bool> abort{false};

    // Notify state (command-line progress).
    uint64_t notifyReferenceMs = 0;  // for notify_waypoint_count
    bool positionSent = false;
    uint32_t lastPositionTime = 0;

    // Internal: the abort wake-up for wait_ms() and a pending question.
    std::mutex waitMutex;
    std::condition_variable waitCv;
    std::shared_ptr<Answer> pendingAnswer;
};
using Session = AccessDataBlock;

// What the host receives at the end of a session.
struct SessionResult {
    uint64_t id = 0;
    uint32_t accessType = 0;
    uint32_t protocolType = 0;
    uint32_t parameter = 0;
    Completion completion = Completion::None;
    int32_t status = 0;
    bool aborted = false;  // an abort was asked during the session
    bool serverOwned = false;
    bool commandLine = false;
    std::string portName;
    // Moved out of the block.
    TrackDelivery track;  // points, facts, texts, raw logs, task
    std::vector<Waypoint> waypoints;
    std::any extra;
    int32_t compId = -1;
    int32_t civlId = -1;
    std::array<uint32_t, kFlightSlots> flightStart{};
    std::array<uint32_t, kFlightSlots> flightDuration{};
};

// A protocol routine: 0 or a negative code (becomes `status`).
using SessionRoutine = int (*)(AccessDataBlock& s);

// One protocol module's routines, one per AccessType it serves; a module
// defines a `const ModuleEntry` and the central module list registers it.
struct RoutineCell {
    AccessType access;
    SessionRoutine routine;
};
struct ModuleEntry {
    const char* name;
    std::vector<ProtocolType> protocols;  // the columns it fills
    std::vector<RoutineCell> routines;
};

// Fills the module's cells (later registrations replace earlier ones).
void register_module(const ModuleEntry& m);
// One cell; returns what was there (tests put a routine in and restore it).
SessionRoutine set_session_routine(uint32_t access, uint32_t protocol, SessionRoutine r);
SessionRoutine session_routine(uint32_t access, uint32_t protocol);

// Starts a session. Refusals go to request.host->session_error(0, text,
// "GPS access"): "Bad access type", "Bad protocol type", "Unsupported access
// function", "Port/USB is being used" (a running session holds the same
// port, or the USB bus), "Could not create GPS access thread" (caption
// "API32 call"). Clears the debug log the session writes to. Returns the new
// session id (> 0), or -1 after a refusal.
int64_t start_gps_access(SessionRequest request);

// Would a session of `protocolType` on `portName` be refused because a
// running session holds that port (or the USB bus)? Names that lead to the
// same device (a /dev/serial/by-id link and its ttyUSB) are the same port.
bool gps_port_in_use(const std::string& portName, uint32_t protocolType);

// Asks the sessions `caller` started to stop: reports "Aborting transfer"
// through each and sets its abort flag; 0. Without one, "Port not in use"
// (caption "Abort GPS access") to `caller` and -1.
int abort_gps_access(SessionHost& caller);
// Same, for one session only (a network client aborting its own); -1 when
// that session does not run. Silent.
int abort_gps_access_id(uint64_t sessionId);

// Does a session run (any, or one `host` started)?
bool gps_access_running();
bool gps_access_running(const SessionHost& host);
size_t gps_access_count();      // sessions running now
uint64_t current_session_id();  // the oldest running session, 0 when idle
// Waits up to `ms` until no session (of `host`, or none at all) runs; true
// when idle.
bool wait_gps_access_end(int ms = 2000, const SessionHost* host = nullptr);
// Shut-down: aborts the running sessions (of `host`, or all), waits for
// their workers to return from session_ended() and joins them. A host calls
// it before it is destroyed, so no worker reports to a dead host.
void shutdown_gps_access(const SessionHost* host = nullptr);

// A module's timings: tests and benchmarks set them from their own thread
// while a session's worker takes a copy when it starts.
template <class T>
class TimingsSlot {
public:
    void set(const T& t) {
        std::lock_guard g(m_);
        value_ = t;
    }
    T get() const {
        std::lock_guard g(m_);
        return value_;
    }

private:
    mutable std::mutex m_;
    T value_{};
};

// Placeholder formatter: each "%" becomes the next number in decimal (the
// first a, then b, then c, then d for the fourth and every further one);
// everything else is copied. "Track position % (%m %s)", 12, 3, 20 ->
// "Track position 12 (3m 20s)".
std::string format_progress(std::string_view tmpl, uint32_t a = 0, uint32_t b = 0, uint32_t c = 0, uint32_t d = 0);

// The captions and the abort status most instrument modules share.
inline constexpr const char* kCapReadTrack = "Read GPS track log";
inline constexpr const char* kCapReadWaypoints = "Read GPS waypoints";
inline constexpr const char* kTransferAborted = "Transfer aborted";

void report_status(AccessDataBlock& s, std::string_view text);
void report_product(AccessDataBlock& s, std::string_view text);
void report_error(AccessDataBlock& s, std::string_view text, std::string_view caption);
// report_error, then -1: `return fail(s, "E203 serial port read error", caption);`.
int fail(AccessDataBlock& s, std::string_view text, std::string_view caption);
void report_info(AccessDataBlock& s, std::string_view text, std::string_view caption);

// Notify channel (command line): nothing happens without a notify socket.
// notify_send is the same datagram for steps outside a session. Progress is
// best effort (dropped when the listener's queue is full); with `waitMs` the
// send waits that long for room (final notifications, the flight list).
inline constexpr int kNotifyFinalWaitMs = 10000;
void notify_send(const NotifyTarget& n, std::string_view text, int waitMs = 0);
void notify_text(AccessDataBlock& s, std::string_view text);
void notify_waypoint_count(AccessDataBlock& s, int count);  // at most once a second
void notify_byte_count(AccessDataBlock& s, int count);
void notify_position(AccessDataBlock& s, const TrackPoint& p);
void notify_flight_list(AccessDataBlock& s);  // "Flightlist:\n" + one line per flight

// Track selection after the flight table is read: 1 to go on (bits set in
// trackSelection), 0 to stop. With a command-line track list the numbers
// 0..254 of existing flights are taken; otherwise the host shows "Track List".
int select_tracks(AccessDataBlock& s);
// After a flight-list download: the list goes to the command line's notify
// channel, or to the host's "Track List" (the choice is not used), or, in a
// server-owned session, nowhere.
void show_flight_list(AccessDataBlock& s);
// The single-track choice (tracks listed latest first): `tracks` holds
// (track number, records) from first to last. Returns the chosen row
// (0 = latest) or -1.
int select_single_track(AccessDataBlock& s, const std::vector<std::pair<int, int>>& tracks);

// Rows of the "Track List" dialog for the block's flight table, and the
// flight index of each row.
std::vector<std::string> track_list_rows(const AccessDataBlock& s, std::vector<int>* flightOfRow = nullptr);

}  // namespace kestrum
