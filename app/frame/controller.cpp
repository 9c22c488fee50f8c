// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/frame/controller.h"

#include "app/frame/background.h"

#include <QMetaObject>

#include <cstdio>
#include <cstring>

namespace kestrum {
namespace {

constexpr const char* kBusyText = "Busy GPS driver";
constexpr const char* kComputingText = "A computation is running: wait for it or press \"Halt computation\"";
constexpr int kTimerMs = 500;
constexpr const char* kListHeightKey = "ListHeight";  // kept beside the settings table

// Instruments with an erase routine; other erase commands end silently.
bool erase_supported(uint32_t p) { return p == 3 || p == 15 || p == 19; }
const char* erased_instrument(uint32_t p) {
    return p == 3 ? "LogIt / Tracklogger" : p == 15 ? "MTK / Pentagram logger" : "Ascent";
}

// Flytec/Bräuniger instruments keep 17 characters of a CTR name.
constexpr size_t kFlytecCtrNameMax = 17;

}  // namespace

std::string overwrite_question(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return "Replace the file " + name + "?" + std::string(kMessageContext) + path +
           " exists already: what it holds now is lost when it is replaced.";
}

std::string cut_text(std::string_view text, size_t max) {
    if (text.size() <= max) return std::string(text);
    size_t n = max;
    // Do not leave half a UTF-8 sequence at the end.
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    // Nor half a word, when there is a blank to cut at.
    const size_t blank = text.substr(0, n).find_last_of(' ');
    if (blank != std::string_view::npos && blank > max / 2) n = blank;
    return std::string(text.substr(0, n));
}

Controller::Controller(FrontEnd& front, QObject* parent) : QObject(parent), front_(front) {
    timer_.setInterval(kTimerMs);
    connect(&timer_, &QTimer::timeout, this, [this] {
        if (!quitting && hooks.timerTick) hooks.timerTick(*this);
    });
}

Controller::~Controller() {
    // Children (the session manager, the server) stop their workers while
    // the collections and hooks they may touch still exist; the newest
    // first, as a later child may use an earlier one (the server starts
    // the session manager's simulators).
    const QObjectList kids = children();
    for (auto k = kids.rbegin(); k != kids.rend(); ++k) delete *k;
}

// ---------------------------------------------------------------- commands

void Controller::register_command(int id, CommandHandler handler, Needs needs) {
    handlers_[id] = std::move(handler);
    if (needs != Needs::Nothing) needs_[id] = needs;
    else needs_.erase(id);
    front_.commands_changed();
}

std::string Controller::unavailable_reason(int id) const {
    Needs needs = Needs::Nothing;
    if (auto n = needs_.find(id); n != needs_.end()) {
        needs = n->second;
    } else if (const CommandDef* c = find_command(id)) {
        if (c->op == EntryOp::UploadWaypoints || c->op == EntryOp::UploadWaypointsAsTrack) needs = Needs::Waypoints;
        if (c->op == EntryOp::UploadCtr) needs = Needs::Airspaces;
    }
    switch (needs) {
        case Needs::Nothing: return {};
        case Needs::TrackLog:
            return trackLog.empty() ? "No flight loaded: download one from the instrument (Logs menu) or open a "
                                      "track file (File > Open log)."
                                    : "";
        case Needs::InstrumentIgc:
            return trackLog.rawIgcLog.empty() ? "No IGC file from an instrument: this needs a download from an "
                                                "instrument that signs its own IGC files (Flytec, Flymaster, ...)."
                                              : "";
        case Needs::Waypoints:
            return waypoints.count() == 0
                       ? "No waypoints loaded: read them from an instrument (Read Wpts menu) or a file (File > "
                         "Open wpts.)."
                       : "";
        case Needs::Airspaces:
            return ctrs.empty() ? "No airspaces loaded: read an OpenAir file first." : "";
        case Needs::Pilots:
            return pilots.empty() ? "No pilot list loaded: start competition mode (Misc menu) with a pilot list." : "";
    }
    return {};
}

std::vector<int> Controller::track_rows() {
    std::vector<int> rows;
    if (viewMode == kViewTrackLog) rows = front_.selected_rows();
    if (rows.empty()) {
        rows.resize(trackLog.points.size());
        for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<int>(i);
    }
    return rows;
}

bool Controller::has_handler(int id) const { return handlers_.count(id) != 0; }

bool Controller::command_available(int id) const {
    const CommandDef* c = find_command(id);
    if (!c || (c->flags & kCmdCreatedDisabled)) return false;
    if (computing()) return id == kCmdAbortTransfer || id == kCmdExit || id == kCmdExitButton;
    if (has_handler(id)) return true;
    if (c->op == EntryOp::None || c->op == EntryOp::WriteSettings || c->op == EntryOp::WriteOwnerName)
        return false;  // these need a handler of their own (a dialog first)
    if (!hooks.startSession) return false;
    return !hooks.sessionSupported ||
           hooks.sessionSupported(entry_op_info(c->op).accessType, static_cast<uint32_t>(c->protocolType));
}

void Controller::execute(int id) {
    if (quitting) return;
    if (id == kCmdSaveLogButton) id = kCmdSaveLog;
    if (id == kCmdReadGraviterHidden) id = kCmdReadGraviter;
    const CommandDef* c = find_command(id);
    if (!c || (c->flags & kCmdCreatedDisabled)) return;
    if (computing()) {
        // The menu is disabled meanwhile; this catches what comes another
        // way (a button pressed before it was disabled, the server).
        if (id == kCmdAbortTransfer) halt_computation();
        else if ((id == kCmdExit || id == kCmdExitButton) && confirm_exit()) shutdown();
        return;
    }
    auto h = handlers_.find(id);
    if (h != handlers_.end()) {
        CommandHandler handler = h->second;  // a handler may register others
        handler(*this, id);
        return;
    }
    if (c->op != EntryOp::None) run_device_command(*c);
}

uint32_t* Controller::toggle_flag(int id) {
    const CommandDef* c = find_command(id);
    if (!c || !(c->flags & kCmdToggle)) return nullptr;
    if (c->setting) {
        int i = find_setting(c->setting);
        if (i < 0) return nullptr;
        const SettingEntry& e = setting_table()[static_cast<size_t>(i)];
        return e.type == SettingType::Number ? &(settings.*e.number) : nullptr;
    }
    if (id == kCmdGarminPwrOff) return &garminPowerOff;
    if (id == kCmdGarminCheckWpts) return &garminCheckWaypoints;
    return nullptr;
}

bool Controller::is_checked(int id) const {
    uint32_t* f = const_cast<Controller*>(this)->toggle_flag(id);
    return f && *f != 0;
}

// ---------------------------------------------------------------- messages

bool Controller::hidden_command_line() const {
    return commandRecord && commandRecord->showCommand == kShowHidden;
}

int Controller::message_box(BoxKind kind, std::string_view caption, std::string_view text) {
    const bool plain = kind == BoxKind::Error || kind == BoxKind::Information || kind == BoxKind::Warning;
    // Nothing is cut: the cause of a long message (a path, then the
    // system's reason) is at its end. The window's box wraps it at words.
    // (kMessageCut still bounds the caption, cut at a word.)
    std::string shown(text);
    if (plain && hidden_command_line()) {
        // No window to show it in: a calling script's log gets the reason.
        std::string line = shown;
        for (char& ch : line)
            if (ch == '\n' || ch == '\r') ch = ' ';
        std::fprintf(stderr, "%s: %s\n", std::string(caption).c_str(), line.c_str());
        return 0;
    }
    int r = front_.show_box(kind, cut_text(caption, kMessageCut), shown);
    switch (kind) {
        case BoxKind::Error:
        case BoxKind::Information:
        case BoxKind::Warning: return 0;
        case BoxKind::OkCancel: return r == kBoxOk ? kBoxOk : kBoxCancel;
        case BoxKind::YesNo: return r == kBoxYes ? kBoxYes : kBoxNo;
        case BoxKind::YesNoCancel: return (r == kBoxYes || r == kBoxNo) ? r : kBoxCancel;
    }
    return 0;
}

bool Controller::job_running() const {
    return commandRecord && (commandRecord->job != kJobNone || commandRecord->showCommand == kShowHidden);
}

bool Controller::check_not_busy(std::string_view caption) {
    if (computing()) {
        error_box(caption, kComputingText);
        return false;
    }
    if (!busy) return true;
    error_box(caption, kBusyText);
    return false;
}

bool Controller::check_view_mode(std::string_view caption, ViewMode view) {
    if (!check_not_busy(caption)) return false;
    if (viewMode != view) {
        error_box(caption, "Incorrect view mode");
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- device commands

void Controller::run_device_command(const CommandDef& c) {
    // Commands that need a dialog first have handlers of their own.
    if (c.op == EntryOp::WriteSettings || c.op == EntryOp::WriteOwnerName) return;
    // "Read &Flytec 50xx/60xx" -> "Flytec 50xx/60xx", for the messages.
    std::string name = strip_accelerator(c.text);
    for (const char* verb : {"Read all ", "Read ", "Send to ", "Erase "})
        if (name.rfind(verb, 0) == 0) {
            name.erase(0, std::strlen(verb));
            break;
        }
    deviceCommandInstrument_ = name;
    run_entry_operation(c.op, static_cast<uint32_t>(c.protocolType), c.parameter);
    deviceCommandInstrument_.clear();
}

int Controller::run_entry_operation(EntryOp op, uint32_t protocolType, uint32_t parameter, std::any extra) {
    const EntryOpInfo info = entry_op_info(op);
    if (op == EntryOp::None) return -1;
    DeviceRequest req{op, info.accessType, protocolType, parameter, info.caption, {}, std::move(extra),
                      deviceCommandInstrument_};
    if (!check_not_busy(info.caption)) return -1;

    switch (op) {
        case EntryOp::DownloadTrackLog:
            if (!trackLog.empty() && !trackLog.saved && !job_running() &&
                message_box(BoxKind::OkCancel, "Unsaved track log", "Continue without saving current track log ?") !=
                    kBoxOk)
                return -1;
            // The current log stays until a new one is installed, so a
            // failed download loses nothing.
            if (!(commandRecord && commandRecord->exitAfterJob)) set_view(kViewTrackLog, true);
            break;
        case EntryOp::UploadWaypoints:
        case EntryOp::UploadWaypointsAsTrack:
            // A command-line job hands over its waypoints; the menu sends
            // the selection of the waypoint view.
            if (std::any_cast<std::vector<Waypoint>>(&req.extra)) break;
            if (!check_view_mode(info.caption, kViewWaypoints)) return -1;
            req.selection = front_.selected_rows();
            if (req.selection.empty()) {
                error_box(info.caption, "No waypoints selected");
                return -1;
            }
            break;
        case EntryOp::UploadCtr: {
            // A command-line job hands over the records of its file, all of
            // them selected; the window sends the selected rows of its list.
            std::vector<std::string> names;
            if (const CtrList* given = std::any_cast<CtrList>(&req.extra)) {
                for (const CtrRecord& rec : *given) names.push_back(rec.name);
            } else {
                if (!check_view_mode(info.caption, kViewCtr)) return -1;
                req.selection = front_.selected_rows();
                for (int i : req.selection)
                    if (i >= 0 && static_cast<size_t>(i) < ctrs.size()) names.push_back(ctrs[static_cast<size_t>(i)].name);
            }
            if (names.empty()) {
                error_box(info.caption, "No CTR(s) selected");
                return -1;
            }
            if (protocolType == 4) {
                for (size_t i = 0; i < names.size(); ++i)
                    for (size_t j = i + 1; j < names.size(); ++j) {
                        const std::string& na = names[i];
                        const std::string& nb = names[j];
                        if (na.substr(0, kFlytecCtrNameMax) != nb.substr(0, kFlytecCtrNameMax)) continue;
                        bool cut = na.size() > kFlytecCtrNameMax || nb.size() > kFlytecCtrNameMax;
                        error_box(info.caption,
                                  cut ? "One or more of the selected CTRs have equal\r\nnames after limiting the "
                                        "length to fit the GPS"
                                      : "One or more of the selected CTRs have equal names");
                        return -1;
                    }
            }
            break;
        }
        case EntryOp::EraseTrackLog:
            if (!erase_supported(protocolType)) return -1;
            if (message_box(BoxKind::OkCancel, "Erase track logs",
                            "Erase every flight stored in the " + std::string(erased_instrument(protocolType)) +
                                " on " + (hooks.portName ? hooks.portName(*this) : settings.PortName) + "?" +
                                std::string(kMessageContext) +
                                "All track logs in the instrument are lost for good. Download and save them "
                                "first (Logs menu) if you have not.") != kBoxOk)
                return -1;
            break;
        case EntryOp::ReadProductData:
            if (protocolType != 3) return -1;
            break;
        case EntryOp::WriteOwnerName:
            if (protocolType != 3 && protocolType != 5) return -1;
            break;
        case EntryOp::ReadCtr:
            if (protocolType != 4) return -1;
            break;
        default:
            break;
    }

    if (!hooks.startSession) {
        error_box(info.caption, "Unsupported access function");
        return -1;
    }
    if (hooks.startSession(*this, req) != 0) return -1;
    exitCode = 0;
    busy = 1;
    front_.commands_changed();
    return 0;
}

bool Controller::session_finished(bool success) {
    const bool install = busy == 1;
    busy = 0;
    if (!success) exitCode = 1;
    front_.commands_changed();
    return install;
}

std::string Controller::computation_caption() const {
    return computation_ ? computation_->caption() : std::string();
}

void Controller::halt_computation() {
    if (computation_) computation_->halt();
}

void Controller::begin_computation(Computation& job, std::function<void()> haltAndJoin) {
    computation_ = &job;
    haltAndJoin_ = std::move(haltAndJoin);
    front_.commands_changed();
}

void Controller::end_computation() {
    computation_ = nullptr;
    haltAndJoin_ = nullptr;
    front_.commands_changed();
}

void Controller::abort_transfer() {
    if (computing()) {
        halt_computation();
        return;
    }
    if (!busy) return;
    busy = 0;
    if (hooks.abortSession) hooks.abortSession(*this);
    front_.commands_changed();
}

// ---------------------------------------------------------------- views

int Controller::set_view(ViewMode view, bool force, std::string_view caption) {
    if (!check_not_busy(caption)) return -1;
    if (viewMode == view && !force) return 0;
    viewMode = view;
    front_.view_changed();
    return 0;
}

int Controller::row_count() const {
    switch (viewMode) {
        case kViewWaypoints: return waypoints.count();
        case kViewTrackLog: return trackLog.count();
        case kViewCtr: return static_cast<int>(ctrs.size());
        case kViewPilots: return static_cast<int>(pilots.size());
    }
    return 0;
}

void Controller::set_utm(bool on) {
    utmDisplay = on ? 1 : 0;
    if (viewMode == kViewWaypoints || viewMode == kViewTrackLog) front_.view_changed();
}

int Controller::set_list_size(int commandId) {
    if (!check_not_busy("Set list size")) return -1;
    uint32_t h = commandId == kCmdSmallList   ? kListSmall
                 : commandId == kCmdLargeList ? front_.large_list_height()
                                              : kListDefault;
    if (h != listHeight) {
        listHeight = h;
        front_.set_list_height(h);
    }
    return 0;
}

std::string Controller::title() const {
    char buf[64];
    std::snprintf(buf, sizeof buf, "Kestrum %u.%02u", kVersionNumber / 100, kVersionNumber % 100);
    std::string t = buf;
    if (kBetaFlag) t += " Beta";
    t += ", " + (hooks.portName ? hooks.portName(*this) : settings.PortName);
    if (settings.CompMode) t += shortTitle ? ", Comp. mode" : ", Competition mode";
    return t;
}

void Controller::update_title() { front_.set_title(title()); }

// ---------------------------------------------------------------- start and end

int Controller::initialise(SettingsStore* store) {
    store_ = store;
    if (store_) {
        std::string error;
        if (store_->load(settings, error) < 0)
            error_box("Registry access error",
                      error + "\n\nKestrum runs on built-in settings and cannot save changes. Check that " +
                          store_->paths().userFile.parent_path().string() + " can be written.");
        uint32_t h = 0;
        std::string stored = store_->extra(kListHeightKey);
        if (!stored.empty() && std::sscanf(stored.c_str(), "%u", &h) == 1 && h >= 100 && h <= 4000 &&
            h != listHeight) {
            listHeight = h;
            front_.set_list_height(h);
        }
    }
    for (auto& f : hooks.settingsLoaded)
        if (f) f(*this);
    busy = 0;
    utmDisplay = 0;
    for (const CommandDef& c : command_table())
        if (c.flags & kCmdToggle) front_.set_checked(c.id, is_checked(c.id));
    timer_.start();
    front_.view_changed();
    if (commandRecord) {
        if (hooks.startCommandLineJob) hooks.startCommandLineJob(*this);
    } else if (hooks.restoreCompetition) {
        hooks.restoreCompetition(*this);
    }
    update_title();
    return 0;
}

void Controller::shutdown() {
    if (quitting) return;
    // A computation works on its own data, but it is joined before
    // anything goes, as every worker is.
    if (haltAndJoin_) haltAndJoin_();
    if (busy) {
        busy = 0;
        if (hooks.abortSession) hooks.abortSession(*this);
    }
    trackLog.clear();
    trackLog.points.shrink_to_fit();
    waypoints.items.clear();
    ctrs.clear();
    if (hooks.waitSessionEnd) hooks.waitSessionEnd(*this, 2000);
    pilots.clear();
    if (!job_running() && store_) {
        for (auto& f : hooks.beforeSave)
            if (f) f(*this);
        store_->set_extra(kListHeightKey, std::to_string(listHeight));
        store_->save(settings);  // write errors are not reported
    }
    commandRecord.reset();
    quitting = 1;
    timer_.stop();
    front_.close_window();
}

bool Controller::confirm_exit() {
    if (quitting || job_running() || trackLog.empty() || trackLog.saved) return true;
    return message_box(BoxKind::OkCancel, "Unsaved track log", "Exit without saving current track log ?") == kBoxOk;
}

std::string Controller::extra(std::string_view key) const { return store_ ? store_->extra(key) : std::string(); }

void Controller::set_extra(std::string_view key, std::string value) {
    if (store_) store_->set_extra(key, std::move(value));
}

void Controller::post_user_message(int wParam, int lParam) {
    QMetaObject::invokeMethod(this, [this, wParam, lParam] { handle_user_message(wParam, lParam); },
                              Qt::QueuedConnection);
}

void Controller::handle_user_message(int wParam, int lParam) {
    if (quitting) return;
    auto it = hooks.userMessage.find(wParam);
    if (it != hooks.userMessage.end() && it->second) it->second(*this, lParam);
}

}  // namespace kestrum
