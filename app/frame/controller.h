// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The controller: the main window's state and every command, without
// widgets. It lives on the Qt main thread and owns the four collections
// (track log, waypoints, CTRs, pilots), `busy`, the view mode and the exit
// code. It reaches the user only through a FrontEnd (app/frame/frontend.h).
//
// Adding a command handler
//   Every command identifier is a row of core/commands.h already. Write a
//   registration function in app/<subsystem>/cmd_<name>.cpp,
//       void register_waypoint_commands(Controller& c) {
//           c.register_command(40038, [](Controller& c, int) { ... });
//       }
//   declare it in that subsystem's header and call it from register_all_commands
//   (app/cmd_register.cpp). A command with a handler is enabled in the menu;
//   one without stays present but disabled. Inside a handler use
//   c.check_not_busy(caption) / c.check_view_mode(caption, view) for the
//   guards and c.error_box(caption, text) etc. for messages (never the
//   front end directly: the controller applies the 99-character cut and the
//   hidden-window rule).
//
//   Device commands (rows with an EntryOp) need no handler: execute() runs
//   their entry operation, which applies the busy rule, the unsaved-track
//   question and the view-mode rule and then calls hooks.startSession with a
//   DeviceRequest. They are enabled when hooks.sessionSupported says the
//   (AccessType, ProtocolType) cell has a routine. Commands that ask for
//   something first (write owner name, Flymaster and DSX settings) register
//   a handler that runs its form and then calls
//   c.run_entry_operation(op, protocolType, parameter, extra).
//
//   The session layer attaches the same way: its registration function
//   fills c.hooks (startSession, sessionSupported, abortSession,
//   waitSessionEnd) and installs results through c.session_finished().
//
// Adding a form
//   Derive from Form (app/frame/form.h), add fields in the constructor, override
//   changed() for dependent fields and accept() to validate and store, then
//   `if (c.front().run_form(form)) ...`. No widget code is needed: the Qt
//   front end renders any form, and tests drive it through ScriptedFrontEnd.
#include <QObject>
#include <QTimer>

#include <any>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "airspace/ctr.h"
#include "app/frame/frontend.h"
#include "competition/cmdline.h"
#include "competition/station.h"
#include "core/commands.h"
#include "core/records.h"
#include "core/settings.h"

namespace kestrum {

class Controller;
class Computation;
using CommandHandler = std::function<void(Controller&, int id)>;

// What a command acts on: without it loaded the command is greyed out, its
// tooltip saying why and what to do.
enum class Needs { Nothing, TrackLog, InstrumentIgc, Waypoints, Airspaces, Pilots };

enum ViewMode : uint32_t { kViewWaypoints = 0, kViewTrackLog = 1, kViewCtr = 2, kViewPilots = 3 };

// List heights in dialog units.
constexpr uint32_t kListSmall = 200;
constexpr uint32_t kListDefault = 310;

constexpr uint32_t kVersionNumber = 10;  // shown as 0.10
constexpr uint32_t kBetaFlag = 1;

constexpr int kMessageCut = 99;  // message box caption and text, characters
// A message box text may go on after a blank line with context (the file,
// the port, what to do); the 99-character cut applies to the part before.
constexpr std::string_view kMessageContext = "\n\n";

// One row of the competition pilot list as the shell shows it.
struct ShellPilot {
    std::string name;
    std::string compId;
    std::string civlId;
    std::string device;
};

// What an entry operation hands to the session starter.
struct DeviceRequest {
    EntryOp op = EntryOp::None;
    uint32_t accessType = 0;
    uint32_t protocolType = 0;
    uint32_t parameter = 0;
    std::string caption;         // of the operation's messages
    std::vector<int> selection;  // selected rows of the shown list (uploads)
    std::any extra;              // what a command's own dialog collected
    std::string instrument;      // "Flytec 50xx/60xx": the menu command's instrument, for messages
};

class Controller : public QObject {
    Q_OBJECT
public:
    explicit Controller(FrontEnd& front, QObject* parent = nullptr);
    ~Controller() override;

    FrontEnd& front() { return front_; }

    // --- state (the controller thread alone touches it)
    TrackLog trackLog;
    WaypointList waypoints;
    CtrList ctrs;
    std::vector<ShellPilot> pilots;
    // Competition mode: the pilot list and the pilot of the track in hand
    // (app/cmd_competition.* keeps `pilots` above in step with it).
    CompetitionState competition;
    Settings settings;
    std::optional<CommandRecord> commandRecord;  // present while a command-line job runs
    uint32_t viewMode = kViewTrackLog;  // the program opens on the flight
    uint32_t utmDisplay = 0;
    uint32_t busy = 0;
    uint32_t quitting = 0;
    uint32_t exitCode = 0;
    uint32_t listHeight = kListDefault;
    uint32_t shortTitle = 0;
    // Flags of the running program only (not stored).
    uint32_t garminPowerOff = 0;        // 40144
    uint32_t garminCheckWaypoints = 0;  // 40142

    // --- hooks others fill (all optional)
    struct Hooks {
        // Starts a session; 0 when it started, -1 when refused (the starter
        // has reported why). Unset: every device command is disabled.
        std::function<int(Controller&, const DeviceRequest&)> startSession;
        // Does the dispatch table have a routine for this cell?
        std::function<bool(uint32_t access, uint32_t protocol)> sessionSupported;
        std::function<void(Controller&)> abortSession;
        // Shut-down: is a session still registered, and wait for it.
        std::function<bool(Controller&, int ms)> waitSessionEnd;
        // Timer 1, every 500 ms (automatic port selection).
        std::function<void(Controller&)> timerTick;
        // Start-up step 6: the command-line job, or restoring competition mode.
        std::function<void(Controller&)> startCommandLineJob;
        std::function<void(Controller&)> restoreCompetition;
        // User message 1024: wParam 1 job step, 2 competition download.
        std::map<int, std::function<void(Controller&, int lParam)>> userMessage;
        // The port name of the title; unset = the PortName setting.
        std::function<std::string(const Controller&)> portName;
        // Right after the settings were loaded (fresh-install defaults that
        // depend on the machine, such as the port).
        std::vector<std::function<void(Controller&)>> settingsLoaded;
        // Right before the settings are saved at shut-down (the window puts
        // its geometry and recent files into the store's extras).
        std::vector<std::function<void(Controller&)>> beforeSave;
    } hooks;

    // --- commands
    void register_command(int id, CommandHandler handler, Needs needs = Needs::Nothing);
    // Why command `id` cannot act on what is loaded: a sentence with what to
    // do, "" when it can (device commands that send waypoints or airspaces
    // need them loaded).
    std::string unavailable_reason(int id) const;
    bool has_handler(int id) const;
    // Enabled in the menu: a handler, or a device command whose session
    // cell exists.
    bool command_available(int id) const;
    // Runs one command identifier (menu, accelerator, button).
    void execute(int id);
    // Toggle state of a toggle command.
    bool is_checked(int id) const;
    uint32_t* toggle_flag(int id);

    // --- messages (99-character cut; error, information and warning boxes
    // are suppressed while a command-line job runs with a hidden window)
    int message_box(BoxKind kind, std::string_view caption, std::string_view text);
    int error_box(std::string_view caption, std::string_view text) { return message_box(BoxKind::Error, caption, text); }
    int info_box(std::string_view caption, std::string_view text) { return message_box(BoxKind::Information, caption, text); }
    int warning_box(std::string_view caption, std::string_view text) { return message_box(BoxKind::Warning, caption, text); }
    bool hidden_command_line() const;
    // A command-line job runs (a job keyword, or no window). Options alone
    // (/COM=..., /TIMEOUT=...) make an interactive run: the user's changes
    // are saved at exit and the unsaved-track questions are asked.
    bool job_running() const;

    // --- guards
    // False (after "Busy GPS driver" with `caption`) while busy.
    bool check_not_busy(std::string_view caption);
    // Busy rule, then "Incorrect view mode" unless `view` is shown.
    bool check_view_mode(std::string_view caption, ViewMode view);

    // --- device commands
    // The entry operation with its rules; 0 when a session started.
    int run_entry_operation(EntryOp op, uint32_t protocolType, uint32_t parameter, std::any extra = {});
    // Called by the session host as a session ends (controller thread).
    // Returns true when the result may be installed (the session was not
    // aborted); clears busy and sets exitCode 1 on failure.
    bool session_finished(bool success);
    // Aborts the running session (the "&Abort transfer" button); during a
    // computation the same button halts it.
    void abort_transfer();

    // --- computations off this thread (app/frame/background.h)
    // A computation runs: every command but Halt (the abort button) and
    // Exit is refused, so nothing changes the collections meanwhile.
    bool computing() const { return computation_ != nullptr; }
    // Its caption ("Flight statistics"), "" when none runs.
    std::string computation_caption() const;
    void halt_computation();
    // For run_computation: `haltAndJoin` stops the worker and waits for it
    // (shut-down calls it before freeing anything).
    void begin_computation(Computation& job, std::function<void()> haltAndJoin);
    void end_computation();

    // The track log rows a command that acts on positions uses: those
    // selected in the track view, else the whole track log (a flight in
    // view is the whole flight).
    std::vector<int> track_rows();

    // --- views and window
    // Shows `view`; no reload when it is shown already unless `force`.
    // -1 when refused (busy).
    int set_view(ViewMode view, bool force = false, std::string_view caption = "Change view mode");
    int row_count() const;
    void set_utm(bool on);
    int set_list_size(int commandId);
    std::string title() const;
    void update_title();
    void set_status(const std::string& text) { front_.set_status(text); }
    void set_product(const std::string& text) { front_.set_product(text); }

    // --- start and end
    // Window initialisation: load the settings (store may be null: run on
    // the initial values), check marks, timer, view, job/competition, title.
    int initialise(SettingsStore* store);
    // Shut-down as the Exit command does it; saves unless a command-line job
    // ran (options given on the command line live in commandRecord, never
    // in the settings, so they are not saved).
    void shutdown();
    // Exit with an unsaved track log in an interactive run asks first
    // ("Unsaved track log", OK/Cancel); true when the program may end.
    bool confirm_exit();
    // The store's extra values beside the settings table ("" / nothing
    // without a store).
    std::string extra(std::string_view key) const;
    void set_extra(std::string_view key, std::string value);
    // The store the settings were loaded from (null: running on the initial
    // values); values outside the settings table live there as extras.
    const SettingsStore* settings_store() const { return store_; }
    // Posts user message 1024 to the controller thread (any thread).
    void post_user_message(int wParam, int lParam);

private:
    void run_device_command(const CommandDef& c);
    std::string deviceCommandInstrument_;  // of the menu command that runs its entry operation
    void handle_user_message(int wParam, int lParam);

    FrontEnd& front_;
    SettingsStore* store_ = nullptr;
    Computation* computation_ = nullptr;
    std::function<void()> haltAndJoin_;
    std::map<int, CommandHandler> handlers_;
    std::map<int, Needs> needs_;
    QTimer timer_;
};

// The question before a file is overwritten: it names the file and what is
// lost.
std::string overwrite_question(const std::string& path);

// Cuts a message text to at most `max` characters (bytes of 8-bit text; a
// UTF-8 sequence is not split).
std::string cut_text(std::string_view text, size_t max);

}  // namespace kestrum
