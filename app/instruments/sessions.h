// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The controller's side of the GPS access sessions: starts a session for a
// device command, carries the worker's status, product, error texts and
// track questions over to the controller thread, and installs the result
// there, only when it belongs to the session the window waits for and that
// session was not aborted. Also the port commands: "Set &COM port", the
// automatic port selection of the 500 ms timer, "&Dump Debug Data" and
// "&Clear Debug Data", and the built-in simulators started on demand.
#include <QObject>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/frame/controller.h"
#include "app/frame/port_select.h"
#include "link/session.h"

namespace kestrum {

namespace sim {
class Harness;
}

// A port name "sim:NAME" is the built-in simulator NAME, started on demand
// (the PortName setting and /COM= may hold it).
inline constexpr const char* kVirtualPortPrefix = "sim:";
// Settings-file key of the extra port paths (separated by ';').
inline constexpr const char* kExtraPortsKey = "ExtraPorts";

// The advice after nothing answered on `port` (a device path or "sim:NAME")
// to a command for `instrument`: the cable, the PC mode, the port, and the
// serial group when the user is not in it.
std::string silent_port_advice(const std::string& port, const std::string& instrument);

// A module's text that names only an internal code ("E206 Format error 28":
// a record the parser refused, numbered by the parser's check) becomes a
// sentence saying what went wrong, the code kept in brackets for a report,
// then what to do after kMessageContext. Every other text is returned as
// it is. The command server hands the module's own text to its clients.
std::string plain_session_error(const std::string& text);

// Attempts of a session started from the window: three product requests
// (seconds), not the command line's thirty.
constexpr int kWindowAttempts = 6;

class SessionManager : public QObject, private SessionHost {
    Q_OBJECT
public:
    // Fills c.hooks and registers the port and debug commands; a child of
    // the controller, so it lives as long as the controller.
    explicit SessionManager(Controller& c);
    ~SessionManager() override;  // aborts and joins a running session

    // hooks.startSession: 0 when a session started.
    int start(const DeviceRequest& d);
    // The port a session of the controller uses now: the command line's
    // COM= (path or number of the port list), else the PortName setting.
    std::string session_port() const;
    // Starts the named built-in simulator (once) and returns its pty path;
    // "" with `error` filled when it cannot.
    std::string start_simulator(const std::string& name, std::string& error);
    // The ports of the port list: the machine's, then extraPorts.
    std::vector<std::string> ports() const;

    uint64_t current() const { return current_; }
    // Paths the machine scan misses (adapters with odd names), besides
    // those of the ExtraPorts setting.
    std::vector<std::string> extraPorts;
    // A successful waypoint upload in competition mode (the pilot's data
    // are now in the instrument).
    std::function<void(Controller&, const SessionResult&)> onWaypointUpload;
    // Waypoints downloaded and installed in competition mode (they may
    // carry the pilot's IDs).
    std::function<void(Controller&)> onWaypointDownload;

    // Runs on the controller thread as a session ends (public for tests).
    void finish(std::unique_ptr<SessionResult> r);

private:
    // SessionHost, called on the worker thread: everything is posted.
    void session_status(uint64_t id, const std::string& text) override;
    void session_product(uint64_t id, const std::string& text) override;
    void session_error(uint64_t id, const std::string& text, const std::string& caption) override;
    void session_info(uint64_t id, const std::string& text, const std::string& caption) override;
    void session_question(uint64_t id, const TrackQuestion& q, std::shared_ptr<Answer> answer) override;
    void session_ended(std::unique_ptr<SessionResult> result) override;
    template <class F> void post(F&& f);

    void timer_tick();
    void set_port_command();
    void dump_debug_data();

    Controller& c_;
    uint64_t current_ = 0;
    // The port and instrument of the running session, for the advice when
    // nothing answers.
    std::string currentPort_, currentInstrument_;
    AutoPortSelector auto_;
    std::map<std::string, std::unique_ptr<sim::Harness>> sims_;
    // The last error text of each session (worker threads report them),
    // for the status field after a failure.
    std::mutex errorLock_;
    std::map<uint64_t, std::string> lastError_;
};

// The logbook download of all tracks (ProtocolType 11) hands no track to
// the window: its result (a FlytecLogbook in `extra`) goes to this handler,
// which saves the file. Set by the KML command module.
using LogbookCompletion = std::function<void(Controller&, SessionResult&)>;
void set_logbook_completion(LogbookCompletion f);

// The settings a protocol's routine takes from the program, put into a
// request: the Flymaster power-off flag, the UTC offset of Top Navigator and
// XC Trainer logs (when `extra` holds nothing else), the Garmin switches.
// Every starter of a session (the window, a station port) uses it.
void apply_protocol_options(const Controller& c, SessionRequest& r);

// Creates the controller's SessionManager (see above).
void register_session_commands(Controller& c);

}  // namespace kestrum
