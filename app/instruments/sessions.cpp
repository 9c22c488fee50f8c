// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/instruments/sessions.h"

#include <algorithm>
#include <cstring>

#include <QMetaObject>
#include <QThread>

#include <filesystem>

#include "analysis/filters.h"
#include "app/frame/notify.h"
#include "app/tracks/cmd_analysis.h"
#include "app/tracks/cmd_score.h"
#include "link/debug_log.h"
#include "link/serial.h"
#include "protocols/flymaster.h"
#include "protocols/garmin.h"
#include "protocols/modules.h"
#include "protocols/xctrainer.h"
#include "sim/harness.h"
#include "sim/registry.h"
#include "trackfiles/write_file.h"

namespace kestrum {

namespace {
LogbookCompletion& logbook_completion() {
    static LogbookCompletion f;
    return f;
}
}  // namespace

void set_logbook_completion(LogbookCompletion f) { logbook_completion() = std::move(f); }

namespace {

constexpr int kCmdSetPort = 40006;
constexpr int kCmdDumpDebug = 40079;
constexpr int kCmdClearDebug = 40080;
constexpr char kDebugCaption[] = "Save debug buffer";
constexpr size_t kPortNameMax = 80;  // capacity of the PortName setting

Completion completion_for(EntryOp op, bool commandLine) {
    switch (op) {
    case EntryOp::DownloadTrackLog: return Completion::TrackLog;
    case EntryOp::DownloadWaypoints: return Completion::Waypoints;
    case EntryOp::DownloadFlightList: return Completion::FlightList;
    case EntryOp::ReadCtr: return Completion::CtrRead;
    case EntryOp::UploadWaypoints: return commandLine ? Completion::CommandLineStep : Completion::WaypointUpload;
    case EntryOp::UploadCtr:
    case EntryOp::UploadWaypointsAsTrack: return commandLine ? Completion::CommandLineStep : Completion::BusyOnly;
    default: return commandLine ? Completion::CommandLineStep : Completion::None;
    }
}

}  // namespace

void apply_protocol_options(const Controller& c, SessionRequest& r) {
    const auto proto = static_cast<ProtocolType>(r.protocolType);
    const bool powerOff = c.commandRecord && c.commandRecord->powerOff != 0;
    if (proto == ProtocolType::Flymaster && r.accessType == static_cast<uint32_t>(AccessType::ReadTrackLog) &&
        (c.settings.FlymasterPwrOff || powerOff))
        r.parameter |= kFlymasterPowerOff;
    if (!r.extra.has_value() && (proto == ProtocolType::TopNavigator || proto == ProtocolType::XcTrainer ||
                                 proto == ProtocolType::TopNavigatorMxp || proto == ProtocolType::XcTrainerMxp))
        r.extra = TopNavOptions{static_cast<int32_t>(c.settings.UtcOffsetForTN)};  // the instrument logs local time
    if (proto == ProtocolType::GarminSerial || proto == ProtocolType::GarminUsb) {
        // The Garmin routines take their switches in the parameter word.
        r.parameter = garmin_parameter(powerOff, c.garminPowerOff != 0, c.garminCheckWaypoints != 0,
                                       c.settings.CtrSegError);
    }
}

SessionManager::SessionManager(Controller& c) : QObject(&c), c_(c) {
    register_protocol_modules();
    debug_log().clear();
    c.hooks.startSession = [this](Controller&, const DeviceRequest& d) { return start(d); };
    c.hooks.sessionSupported = [](uint32_t a, uint32_t p) { return session_routine(a, p) != nullptr; };
    c.hooks.abortSession = [this](Controller&) { abort_gps_access(*this); };
    c.hooks.waitSessionEnd = [this](Controller&, int ms) {
        const bool idle = wait_gps_access_end(ms, this);
        shutdown_gps_access(this);  // abort what still runs, then join
        return idle;
    };
    c.hooks.timerTick = [this](Controller&) { timer_tick(); };
    c.hooks.portName = [this](const Controller&) { return session_port(); };
    c.hooks.settingsLoaded.push_back([this](Controller& c) {
        if (!usable_port_name(c.settings.PortName)) c.settings.PortName = default_port_name(ports());
        // A window on a simulator says how to get to a real instrument.
        if (!c.commandRecord && c.settings.PortName.rfind(kSimPortPrefix, 0) == 0)
            c.set_status("No instrument port found: the built-in simulator (" + c.settings.PortName +
                         ") stands in. Plug in the instrument, then choose its port in Misc > Instrument port.");
    });
    c.register_command(kCmdSetPort, [this](Controller&, int) { set_port_command(); });
    c.register_command(kCmdDumpDebug, [this](Controller&, int) { dump_debug_data(); });
    c.register_command(kCmdClearDebug, [](Controller&, int) { debug_log().clear(); });
}

SessionManager::~SessionManager() {
    // No worker may call back into a destroyed host.
    shutdown_gps_access(this);
    for (auto& [name, h] : sims_) h->stop();
}

template <class F> void SessionManager::post(F&& f) {
    // Queued to the controller thread; dropped by Qt if this object is gone.
    QMetaObject::invokeMethod(this, std::forward<F>(f), Qt::QueuedConnection);
}

// --- Starting -----------------------------------------------------------

std::vector<std::string> SessionManager::ports() const {
    std::vector<std::string> extra = extraPorts;
    // The ExtraPorts setting: device paths the machine scan misses, separated
    // by ';' (adapters with odd names, a simulator run by kestrum-sim).
    if (const SettingsStore* store = c_.settings_store()) {
        const std::string list = store->extra(kExtraPortsKey);
        size_t from = 0;
        while (from <= list.size()) {
            const size_t to = std::min(list.find(';', from), list.size());
            std::string p = list.substr(from, to - from);
            while (!p.empty() && p.back() == ' ') p.pop_back();
            while (!p.empty() && p.front() == ' ') p.erase(0, 1);
            if (!p.empty()) extra.push_back(p);
            from = to + 1;
        }
    }
    return list_serial_ports(extra);
}

std::string SessionManager::session_port() const {
    if (c_.commandRecord) {
        const CommandRecord& r = *c_.commandRecord;
        if (!r.comPort.empty()) return r.comPort;
        if (r.comPortNumber > 0) {
            const std::string p = port_from_user_text(std::to_string(r.comPortNumber), ports());
            if (!p.empty()) return p;
        }
    }
    return c_.settings.PortName;
}

int SessionManager::start(const DeviceRequest& d) {
    SessionRequest r;
    r.host = this;
    r.accessType = d.accessType;
    r.protocolType = d.protocolType;
    r.parameter = d.parameter;
    r.completion = completion_for(d.op, c_.job_running());
    // A port number past the end of the port list is refused: falling back
    // to the saved port would talk to whatever instrument is there.
    if (c_.commandRecord && c_.commandRecord->comPort.empty() && c_.commandRecord->comPortNumber > 0) {
        const std::vector<std::string> list = ports();
        const int32_t n = c_.commandRecord->comPortNumber;
        if (port_from_user_text(std::to_string(n), list).empty()) {
            std::string text = "/COM=" + std::to_string(n) + ": there is no port " + std::to_string(n) +
                               std::string(kMessageContext);
            if (list.empty()) {
                text += "No serial port was found";
            } else {
                text += "The port list has " + std::to_string(list.size()) + (list.size() == 1 ? " port:" : " ports:");
                for (size_t i = 0; i < list.size(); ++i) text += " " + std::to_string(i + 1) + " = " + list[i];
            }
            text += ". Give a number of the list, or the port itself: /COM=/dev/ttyUSB0";
            c_.error_box("Instrument port", text);
            return -1;
        }
    }
    r.portName = session_port();
    if (r.portName.rfind(kVirtualPortPrefix, 0) == 0) {
        std::string error;
        r.portName = start_simulator(r.portName.substr(std::strlen(kVirtualPortPrefix)), error);
        if (r.portName.empty()) {
            c_.error_box(entry_op_info(d.op).caption, error);
            return -1;
        }
    }
    r.extra = d.extra;
    apply_protocol_options(c_, r);
    if (d.op == EntryOp::UploadWaypoints || d.op == EntryOp::UploadWaypointsAsTrack) {
        if (const auto* given = std::any_cast<std::vector<Waypoint>>(&d.extra)) {
            r.waypoints = *given;
            r.extra.reset();
        }
        for (int i : d.selection)
            if (i >= 0 && i < c_.waypoints.count()) r.waypoints.push_back(c_.waypoints.items[static_cast<size_t>(i)]);
    } else if (d.op == EntryOp::UploadCtr && !d.extra.has_value()) {
        CtrList chosen;
        for (int i : d.selection)
            if (i >= 0 && static_cast<size_t>(i) < c_.ctrs.size()) chosen.push_back(c_.ctrs[static_cast<size_t>(i)]);
        r.extra = std::move(chosen);
    }
    // In the window a port where nothing answers fails within seconds (three
    // product requests): the pilot checks the cable and tries again. A
    // command-line job keeps its /TIMEOUT (default 30 attempts).
    if (!c_.commandRecord) r.openAttempts = kWindowAttempts;
    currentPort_ = session_port();
    currentInstrument_ = d.instrument;
    if (c_.commandRecord) {
        const CommandRecord& cr = *c_.commandRecord;
        r.openAttempts = cr.attempts;
        r.commandLine.active = true;
        for (int32_t n : cr.trackList)
            if (n >= 0) r.commandLine.trackList.push_back(n);
        r.commandLine.notify = command_line_notify_target(cr);
    }
    const int64_t id = start_gps_access(std::move(r));
    if (id < 0) return -1;
    current_ = static_cast<uint64_t>(id);
    return 0;
}

// --- Reports from the worker --------------------------------------------

std::string silent_port_advice(const std::string& port, const std::string& instrument) {
    const bool simulator = port.rfind(kVirtualPortPrefix, 0) == 0;
    std::string text = "Nothing answered on " + port + (instrument.empty() ? "" : " as a " + instrument) + ".";
    if (simulator)
        return text + " The built-in simulator speaks one protocol: choose the matching simulator in Misc > "
                      "Instrument port, or the port of a real instrument.";
    text += " Check that the cable is plugged in at both ends, that the instrument is switched on and in its PC "
            "(transfer) mode, and that " + port + " is the instrument's port (Misc > Instrument port).";
    const std::string group = serial_port_group(port);
    if (!user_in_group(group))
        text += " You are not in group " + group + ", which may use the port: sudo adduser $USER " + group +
                ", then log out and in again.";
    return text;
}

std::string plain_session_error(const std::string& text) {
    // "E<3 digits> Format error <number>", nothing after it.
    const std::string_view t(text);
    const size_t at = t.find(" Format error ");
    auto digits = [](std::string_view d) {
        return !d.empty() && std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (at != 4 || t[0] != 'E' || !digits(t.substr(1, 3)) || !digits(t.substr(at + 14))) return text;
    return "The instrument sent data that Kestrum cannot read, and the transfer stopped (" + text + ")." +
           std::string(kMessageContext) +
           "The flight and waypoints in the window are unchanged. Try again; if it happens again, switch the "
           "instrument off and on. If it still fails, save the debug data (Help > Dump Debug Data) and send it "
           "with the instrument's name to the Kestrum developers.";
}

void SessionManager::session_status(uint64_t id, const std::string& text) {
    post([this, id, text] {
        if (id == current_) c_.set_status(text);
    });
}

void SessionManager::session_product(uint64_t id, const std::string& text) {
    post([this, id, text] {
        if (id == current_) c_.set_product(text);
    });
}

void SessionManager::session_info(uint64_t id, const std::string& text, const std::string& caption) {
    post([this, id, text, caption] {
        if (id == current_) c_.info_box(caption, text);
    });
}

void SessionManager::session_error(uint64_t id, const std::string& given, const std::string& caption) {
    std::string text = plain_session_error(given);
    // Silence from the port: name the port and the instrument, and what to check.
    if (text.rfind("No valid response from GPS", 0) == 0 && text.find(kMessageContext) == std::string::npos)
        text += std::string(kMessageContext) + silent_port_advice(currentPort_, currentInstrument_);
    if (id != 0) {
        std::lock_guard<std::mutex> lock(errorLock_);
        lastError_[id] = text.substr(0, text.find(kMessageContext));
    }
    // Refusals of start and abort come from the controller thread itself
    // and belong before the starter returns.
    if (id == 0 && QThread::currentThread() == thread()) {
        c_.error_box(caption, text);
        return;
    }
    post([this, id, text, caption] {
        if (id == current_ || id == 0) c_.error_box(caption, text);
    });
}

void SessionManager::session_question(uint64_t id, const TrackQuestion& q, std::shared_ptr<Answer> answer) {
    post([this, id, q, answer] {
        if (id != current_) {
            answer->cancel();
            return;
        }
        ChoiceRequest req;
        req.title = q.title;
        req.note = q.note;
        req.heading = q.heading;
        req.rows = q.rows;
        req.multiple = q.multiple;
        if (c_.front().choose_rows(req))
            answer->give(req.chosen);
        else
            answer->cancel();
    });
}

void SessionManager::session_ended(std::unique_ptr<SessionResult> result) {
    // std::function needs a copyable callable: carry the result in a shared_ptr.
    std::shared_ptr<SessionResult> r(result.release());
    post([this, r] { finish(std::make_unique<SessionResult>(std::move(*r))); });
}

// --- Completion (controller thread) -------------------------------------

void SessionManager::finish(std::unique_ptr<SessionResult> r) {
    // A session the window no longer waits for (aborted, then another
    // started) must neither install nor touch busy.
    if (!r || r->id != current_) return;
    current_ = 0;
    const bool ok = r->status >= 0;
    std::string failure;
    {
        std::lock_guard<std::mutex> lock(errorLock_);
        auto it = lastError_.find(r->id);
        if (it != lastError_.end()) failure = it->second;
        lastError_.clear();
    }
    // The status field ends with the outcome, not with the last progress
    // count ("Connecting to GPS (1)").
    if (!ok && !r->aborted) c_.set_status(failure.empty() ? "Transfer failed" : "Transfer failed: " + failure);
    const bool mayInstall = c_.session_finished(ok) && !r->aborted && ok;
    const bool exitAfter = c_.commandRecord && c_.commandRecord->exitAfterJob;
    bool installed = false;

    switch (r->completion) {
    case Completion::TrackLog: {
        if (r->protocolType == static_cast<uint32_t>(ProtocolType::FlytecAllTracks)) {
            if (mayInstall && logbook_completion()) logbook_completion()(c_, *r);
            if (c_.job_running()) c_.post_user_message(1, 0);
            break;
        }
        if (mayInstall) {
            // Off this thread; halted, the track is installed as it came
            // (unless the program is ending).
            if (!apply_download_filters(c_, r->track.points) && c_.quitting) break;
            install_track(c_.trackLog, std::move(r->track), system_time_utc());
            installed = true;
            if (!exitAfter) c_.set_view(kViewTrackLog, true);
            // The pilot's league score on the status line, once this
            // completion is through (a station's own steps come first).
            if (!exitAfter && !c_.job_running() && !c_.settings.CompMode) {
                const std::string text = std::to_string(c_.trackLog.count()) + " positions downloaded";
                post([this, text] { show_league_score(c_, text); });
            }
        }
        // The pilot IDs the instrument's waypoints carried (competition mode).
        c_.competition.instrumentCompId = r->compId;
        c_.competition.instrumentCivlId = r->civlId;
        if (c_.job_running())
            c_.post_user_message(1, installed ? 1 : 0);
        else if (c_.settings.CompMode)
            c_.post_user_message(2, installed ? 1 : 0);
        break;
    }
    case Completion::Waypoints:
        if (mayInstall) {
            c_.waypoints.items = std::move(r->waypoints);
            TrackLog& t = c_.trackLog;
            if (!r->track.manufacturerText.empty()) set_text(t.manufacturerText, r->track.manufacturerText, kManufacturerTextMax);
            if (!r->track.productText.empty()) set_text(t.productText, r->track.productText, kProductTextMax);
            if (!r->track.productLine.empty()) set_text(t.productLine, r->track.productLine, kProductLineMax);
            installed = true;
            if (!exitAfter) c_.set_view(kViewWaypoints, true);
            if (c_.settings.CompMode && onWaypointDownload) onWaypointDownload(c_);
        }
        if (c_.commandRecord) c_.post_user_message(1, installed ? 1 : 0);
        break;
    case Completion::FlightList:
        if (c_.commandRecord) c_.post_user_message(1, mayInstall ? 1 : 0);
        break;
    case Completion::CommandLineStep:
        c_.post_user_message(1, r->status == 0 ? 1 : 0);
        break;
    case Completion::WaypointUpload:
        if (ok && !r->aborted && c_.settings.CompMode && onWaypointUpload) onWaypointUpload(c_, *r);
        break;
    case Completion::CtrRead:
        if (mayInstall && r->status == 0) {
            if (CtrList* list = std::any_cast<CtrList>(&r->extra)) {
                c_.ctrs = std::move(*list);
                c_.set_view(kViewCtr, true);
            }
        }
        break;
    case Completion::BusyOnly:
    case Completion::None:
        break;
    }
}

// --- Ports --------------------------------------------------------------

void SessionManager::timer_tick() {
    const Settings& s = c_.settings;
    if (!s.AutoSetPort || c_.busy || gps_access_running(*this)) return;
    if (!c_.trackLog.empty() && !c_.trackLog.saved) return;
    const std::string chosen = auto_.tick(list_serial_ports());
    if (chosen.empty()) return;
    c_.settings.PortName = chosen;
    c_.update_title();
}

std::string SessionManager::start_simulator(const std::string& name, std::string& error) {
    auto it = sims_.find(name);
    if (it != sims_.end()) return it->second->port_path();
    const sim::SimulatorEntry* e = sim::find_simulator(name);
    if (!e) {
        error = "No simulator named " + name;
        return {};
    }
    auto h = std::make_unique<sim::Harness>();
    if (!h->ok()) {
        error = "Could not open a pseudo-terminal for the simulator";
        return {};
    }
    if (e->setup(*h, {}, error) != 0) return {};
    h->start();
    const std::string path = h->port_path();
    sims_.emplace(name, std::move(h));
    return path;
}

void SessionManager::set_port_command() {
    std::vector<std::string> simNames;
    for (const sim::SimulatorEntry& e : sim::simulators()) simNames.emplace_back(e.name);
    PortForm form(ports(), simNames, c_.settings.PortName, c_.settings.AutoSetPort != 0);
    if (!c_.front().run_form(form)) return;
    c_.settings.AutoSetPort = form.autoSet ? 1 : 0;
    std::string port = form.portName;
    if (!form.simulator.empty()) {
        // Stored by name: the simulator's pty differs from run to run, and
        // it is started again on demand by the next session.
        std::string error;
        if (start_simulator(form.simulator, error).empty()) {
            c_.error_box("Instrument port", error);
            return;
        }
        port = kVirtualPortPrefix + form.simulator;
    }
    // The PortName setting holds 80 characters; a longer path (some
    // /dev/serial/by-id names) is stored as the device it links to.
    if (port.size() > kPortNameMax) {
        std::error_code ec;
        const std::filesystem::path real = std::filesystem::canonical(port, ec);
        if (ec || real.string().size() > kPortNameMax) {
            c_.error_box("Instrument port", "The port's path is longer than 80 characters");
            return;
        }
        port = real.string();
    }
    c_.settings.PortName = port;
    // The user's choice now holds over a port given on the command line.
    if (c_.commandRecord) {
        c_.commandRecord->comPort.clear();
        c_.commandRecord->comPortNumber = 0;
    }
    c_.update_title();
}

void SessionManager::dump_debug_data() {
    const std::string contents = debug_log().contents();
    if (contents.empty()) {
        c_.info_box(kDebugCaption, "Buffer is empty");
        return;
    }
    FileRequest req;
    req.save = true;
    req.title = kDebugCaption;
    req.folder = c_.settings.TraceDir;
    req.filters = {"Log files (*.log)"};
    if (!c_.front().choose_file(req) || req.chosen.empty()) return;
    std::filesystem::path path = req.chosen.front();
    if (!path.has_extension()) path += ".log";
    std::string sysError;
    if (write_file_atomic(path, contents, WriteMode::Replace, &sysError) != kWriteOk) {
        c_.error_box("File write error", sysError);
        return;
    }
    c_.info_box(kDebugCaption, "File written");
}

void register_session_commands(Controller& c) { new SessionManager(c); }

}  // namespace kestrum
