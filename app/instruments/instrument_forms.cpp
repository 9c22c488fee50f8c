// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/instruments/instrument_forms.h"

#include <QMetaObject>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "app/frame/controller.h"
#include "core/commands.h"

namespace kestrum {

namespace {

constexpr int kCmdFlymasterName = 40145;
constexpr int kCmdFlymasterIds = 40166;
constexpr int kCmdFlymasterAltitude = 40157;
constexpr uint32_t kFlymasterProtocol = 12;
constexpr int kCmdDsxPilotData = 40153;
constexpr uint32_t kDsxProtocol = 13;
// Keys of the five recorder fields, in the order of DsxPilotData's arrays and of the label sets.
const char* const kDsxFieldKeys[5] = {"f1", "f2", "f3", "f4", "f5"};
constexpr int kCmdLogItName = 40015;
constexpr int kCmdGraviterName = 40211;
constexpr uint32_t kLogItProtocol = 3, kGraviterProtocol = 5;
// Limit for LogIt and Graviter owner names, used both as the field length and for the cut in
// accept().
constexpr size_t kOwnerNameMax = 20;

bool has_star(const std::string& t) { return t.find('*') != std::string::npos; }

// Opens `form` unless a transfer runs; on OK starts the settings session.
template <class F> void run_settings_form(Controller& c, const char* busyCaption) {
    // A transfer in progress blocks the form before it opens.
    if (c.busy) {
        c.error_box(busyCaption, "Busy GPS driver");
        return;
    }
    F form;
    if (!c.front().run_form(form)) return;
    // An accepted altitude alarm of 0 starts no session.
    if (form.settings.kind == FlymasterSettings::AltitudeAlarm && form.settings.altitude == 0) return;
    c.run_entry_operation(EntryOp::WriteSettings, kFlymasterProtocol, 0, form.settings);
}

}  // namespace

FlymasterNameForm::FlymasterNameForm() : Form("Set Flymaster Name") {
    add({"note", FieldKind::Note, "", "Blank fields are not sent"});
    add({"pilot", FieldKind::Text, "Pilot name", "", 0, {}, 14});
    add({"comp", FieldKind::Text, "Comp. number", "", 0, {}, 7});
    add({"brand", FieldKind::Text, "Glider brand", "", 0, {}, 14});
    add({"model", FieldKind::Text, "Glider model", "", 0, {}, 14});
}

bool FlymasterNameForm::accept(std::string& error, std::string& errorCaption) {
    errorCaption = "Set Flymaster data";
    const struct { const char* key; const char* message; } checks[] = {
        {"pilot", "Pilot name contains '*'"}, {"comp", "Comp. number contains '*'"},
        {"brand", "Glider brand contains '*'"}, {"model", "Glider model contains '*'"},
    };
    for (const auto& k : checks)
        if (has_star(text(k.key))) {
            error = k.message;
            return false;
        }
    settings.kind = FlymasterSettings::PilotData;
    settings.pilotName = text("pilot");
    settings.compNumber = text("comp");
    settings.gliderBrand = text("brand");
    settings.gliderModel = text("model");
    return true;
}

FlymasterAltitudeForm::FlymasterAltitudeForm() : Form("Set Flymaster altitude alarm") {
    add({"note", FieldKind::Note, "", "Available from firmware version 1.21"});
    add({"altitude", FieldKind::Text, "Altitude (m)", "", 0, {}, 6});
}

bool FlymasterAltitudeForm::accept(std::string& error, std::string& errorCaption) {
    errorCaption = caption;
    std::string t = text("altitude");
    while (!t.empty() && t.back() == ' ') t.pop_back();
    while (!t.empty() && t.front() == ' ') t.erase(0, 1);
    if (t.empty()) {
        error = "Missing input";
        return false;
    }
    int32_t v = 0;
    for (char ch : t) {
        // Stopping once v exceeds 1000000 keeps v * 10 + 9 within int32 for any length of text.
        if (ch < '0' || ch > '9' || v > 1000000) {
            error = "Bad input format";
            return false;
        }
        v = v * 10 + (ch - '0');
    }
    // Zero passes here and is dropped by run_settings_form.
    if (v > 11000) {
        error = "Altitude too high";
        return false;
    }
    settings.kind = FlymasterSettings::AltitudeAlarm;
    settings.altitude = v;
    return true;
}

FlymasterIdsForm::FlymasterIdsForm() : Form("Set Flymaster IDs") {
    add({"pilot", FieldKind::Text, "Pilot name", "", 0, {}, 14});
    add({"compid", FieldKind::Text, "COMP ID", "", 0, {}, 7});
    add({"civlid", FieldKind::Text, "CIVL ID", "", 0, {}, 7});
}

bool FlymasterIdsForm::accept(std::string& error, std::string& errorCaption) {
    errorCaption = caption;
    if (has_star(text("pilot"))) {
        error = "Pilot name contains '*'";
        return false;
    }
    // Empty IDs pass, since an empty string contains no non-digit.
    for (const char* key : {"compid", "civlid"})
        for (char ch : text(key))
            if (ch < '0' || ch > '9') {
                error = std::string(key) == "compid" ? "COMP ID: digits only" : "CIVL ID: digits only";
                return false;
            }
    settings.kind = FlymasterSettings::Ids;
    settings.pilotName = text("pilot");
    settings.compId = text("compid");
    settings.civlId = text("civlid");
    return true;
}

DsxPilotForm::DsxPilotForm(const std::array<std::string, 5>& read, uint32_t mode)
    : Form("Set DSX pilot data"), dataMode(mode) {
    // A stored mode of 1 selects the second label set; any other value shows the first.
    add({"labels", FieldKind::Choice, "Labels", "", mode == 1 ? 1 : 0,
         {"Pilot name, Comp. ID, CIVLID, Glider, Sponsor", "Pilot name, Comp. ID, Comp. class, Call sign, Aircraft type"}});
    const int limits[5] = {static_cast<int>(kDsxPilotNameMax), static_cast<int>(kDsxCompIdMax), static_cast<int>(kDsxFieldMax),
                           static_cast<int>(kDsxFieldMax), static_cast<int>(kDsxFieldMax)};
    // Text fields start with what the recorder holds, and their labels stay empty until relabel()
    // sets them.
    for (size_t k = 0; k < 5; ++k) add({kDsxFieldKeys[k], FieldKind::Text, "", read[k], 0, {}, limits[k]});
    add({"sixth", FieldKind::Text, "Sixth field", "", 0, {}, static_cast<int>(kDsxFieldMax)});
    add({"note", FieldKind::Note, "", "Only fields you change are sent"});
    // Run last, once all five fields exist, because find() on a missing key would skip it.
    relabel();
}

void DsxPilotForm::relabel() {
    // Labels follow the current choice, so changing "labels" while the form is open renames the
    // fields at once.
    const auto labels = dsx_field_labels(number("labels") == 1 ? 1 : 0);
    for (size_t k = 0; k < 5; ++k)
        if (FormField* f = find(kDsxFieldKeys[k])) f->label = labels[k];
}

void DsxPilotForm::changed(const FormField& field) {
    if (field.key == "labels") relabel();
}

// Never refuses: all five fields are copied out whether or not the user changed them, together
// with the label choice.
bool DsxPilotForm::accept(std::string& error, std::string& errorCaption) {
    (void)error, (void)errorCaption;
    for (size_t k = 0; k < 5; ++k) fields[k] = text(kDsxFieldKeys[k]);
    sixth = text("sixth");
    dataMode = number("labels") == 1 ? 1 : 0;
    return true;
}

OwnerNameForm::OwnerNameForm() : Form("Write owner name") {
    add({"name", FieldKind::Text, "Owner name", "", 0, {}, static_cast<int>(kOwnerNameMax)});
}

bool OwnerNameForm::accept(std::string& error, std::string& errorCaption) {
    errorCaption = caption;
    name = text("name");
    // Text over 20 bytes is cut before the check, so only the kept part is checked.
    if (name.size() > kOwnerNameMax) name.resize(kOwnerNameMax);
    for (unsigned char ch : name)
        if (ch < 0x20 || ch == 0x7F || ch == '*' || ch == '$' || ch == ',') {
            error = "The name may not contain '*', '$', ',' or control characters";
            return false;
        }
    return true;
}

namespace {

// The form runs on the controller's thread; the worker waits for it and
// gives up on an abort (or at shut-down), so neither side can hang.
bool edit_dsx_pilot_data(Controller* c, DsxPilotData& data, const std::atomic<bool>& abort) {
    // Written by the controller thread when the form closes and read by the waiting worker, always
    // under m.
    struct Shared {
        std::mutex m;
        std::condition_variable cv;
        bool done = false, ok = false;
        std::array<std::string, 5> fields;
        std::string sixth;
    };
    // The queued call holds its own reference, so Shared outlives an early return on abort while
    // the form is still open or not yet shown.
    auto shared = std::make_shared<Shared>();
    // Copied so the queued lambda does not refer to data, which belongs to the waiting caller.
    const std::array<std::string, 5> read = data.read;
    QMetaObject::invokeMethod(
        c,
        [c, shared, read] {
            DsxPilotForm form(read, c->settings.DsxDataMode);
            const bool ok = c->front().run_form(form);
            // Only an accepted form stores the label choice back into DsxDataMode; a cancel leaves
            // the setting as it was.
            if (ok) c->settings.DsxDataMode = form.dataMode;
            std::lock_guard g(shared->m);
            shared->done = true, shared->ok = ok;
            // The form's outputs are copied under the lock, because the form itself dies when the
            // lambda returns.
            shared->fields = form.fields, shared->sixth = form.sixth;
            shared->cv.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock l(shared->m);
    // Abort is checked before each wait, and wait_for returns after at most 50 ms, so an abort
    // ends the wait soon even without a notify.
    while (!shared->done) {
        if (abort.load()) return false;
        shared->cv.wait_for(l, std::chrono::milliseconds(50));
    }
    // A cancelled form ends the edit like an abort, and data's fields stay untouched.
    if (!shared->ok) return false;
    data.fields = shared->fields;
    data.sixth = shared->sixth;
    return true;
}

void run_owner_name(Controller& c, uint32_t protocol) {
    // A transfer in progress blocks the form before it opens.
    if (c.busy) {
        c.error_box("Write owner name", "Busy GPS driver");
        return;
    }
    OwnerNameForm form;
    if (!c.front().run_form(form)) return;
    // The protocol chosen by the menu item decides which recorder receives the name; the name
    // itself is the operation's payload.
    c.run_entry_operation(EntryOp::WriteOwnerName, protocol, 0, form.name);
}

}  // namespace

void register_instrument_commands(Controller& c) {
    c.register_command(kCmdDsxPilotData, [](Controller& cc, int) {
        // DSX does not go through run_settings_form, so its command repeats the busy check.
        if (cc.busy) {
            cc.error_box("Set DSX pilot data", "Busy GPS driver");
            return;
        }
        DsxPilotData data;
        // The callback keeps a raw pointer, so the controller must outlive the session that calls
        // it.
        Controller* cp = &cc;
        // No form opens here. The edit callback goes with the data and opens the form later, once
        // the five fields have been read, with the session's abort flag.
        data.edit = [cp](DsxPilotData& d, const std::atomic<bool>& abort) { return edit_dsx_pilot_data(cp, d, abort); };
        // DSX settings go as a DsxPilotData payload over protocol 13, not as FlymasterSettings.
        cc.run_entry_operation(EntryOp::WriteSettings, kDsxProtocol, 0, data);
    });
    // LogIt and Graviter share one owner-name form and differ only in the protocol passed on.
    c.register_command(kCmdLogItName, [](Controller& cc, int) { run_owner_name(cc, kLogItProtocol); });
    c.register_command(kCmdGraviterName, [](Controller& cc, int) { run_owner_name(cc, kGraviterProtocol); });
    c.register_command(kCmdFlymasterName,
                       [](Controller& cc, int) { run_settings_form<FlymasterNameForm>(cc, "Set Flymaster data"); });
    c.register_command(kCmdFlymasterAltitude,
                       [](Controller& cc, int) { run_settings_form<FlymasterAltitudeForm>(cc, "Set Flymaster data"); });
    c.register_command(kCmdFlymasterIds,
                       [](Controller& cc, int) { run_settings_form<FlymasterIdsForm>(cc, "Set Flymaster IDs"); });
}

}  // namespace kestrum
