/*
 * Defines the three Flymaster setting forms and registers the menu commands that open them. Each
 * command refuses to start while the controller is busy. Otherwise it runs the form through the
 * front end, and on OK passes the form's FlymasterSettings to the controller as a WriteSettings
 * entry operation for protocol 12. Each form's accept() validates its fields and, on refusal,
 * fills the error text and caption. Only on success does it fill settings, so what is sent always
 * comes from accepted input.
 */
#include "app/instrument_forms.h"

#include "app/controller.h"
#include "core/commands.h"

namespace kestrum {

namespace {

// Command ids the menu items are registered under in register_instrument_commands.
constexpr int kCmdFlymasterName = 40145;
constexpr int kCmdFlymasterIds = 40166;
constexpr int kCmdFlymasterAltitude = 40157;
constexpr uint32_t kFlymasterProtocol = 12;

bool has_star(const std::string& t) { return t.find('*') != std::string::npos; }

// Opens `form` unless a transfer runs; on OK starts the settings session.
template <class F> void run_settings_form(Controller& c, const char* busyCaption) {
    // A transfer in progress blocks the form before it opens; the user gets an error box instead.
    if (c.busy) {
        c.error_box(busyCaption, "Busy GPS driver");
        return;
    }
    F form;
    if (!c.front().run_form(form)) return;
    // An accepted altitude of 0 means there is nothing to send, so no session starts.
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
    // The checks run in this order, so with several starred fields the pilot name's error is the
    // one reported.
    const struct { const char* key; const char* message; } checks[] = {
        {"pilot", "Pilot name contains '*'"}, {"comp", "Comp. number contains '*'"},
        {"brand", "Glider brand contains '*'"}, {"model", "Glider model contains '*'"},
    };
    for (const auto& k : checks)
        if (has_star(text(k.key))) {
            error = k.message;
            return false;
        }
    // Blank fields are copied as they are; the kind tells the session which FlymasterSettings
    // fields apply.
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
    // Only spaces are trimmed; a tab or other character then fails the digit check.
    std::string t = text("altitude");
    while (!t.empty() && t.back() == ' ') t.pop_back();
    while (!t.empty() && t.front() == ' ') t.erase(0, 1);
    if (t.empty()) {
        error = "Missing input";
        return false;
    }
    int32_t v = 0;
    for (char ch : t) {
        // Refusing once v exceeds 1000000 keeps v * 10 + 9 within int32, even for text longer than
        // the field's limit.
        if (ch < '0' || ch > '9' || v > 1000000) {
            error = "Bad input format";
            return false;
        }
        v = v * 10 + (ch - '0');
    }
    // 0 passes here and is dropped later by run_settings_form; 11000 is the highest accepted
    // value.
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
    // An empty ID has no non-digit and is accepted as blank.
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

void register_instrument_commands(Controller& c) {
    c.register_command(kCmdFlymasterName,
                       [](Controller& cc, int) { run_settings_form<FlymasterNameForm>(cc, "Set Flymaster data"); });
    c.register_command(kCmdFlymasterAltitude,
                       [](Controller& cc, int) { run_settings_form<FlymasterAltitudeForm>(cc, "Set Flymaster data"); });
    c.register_command(kCmdFlymasterIds,
                       [](Controller& cc, int) { run_settings_form<FlymasterIdsForm>(cc, "Set Flymaster IDs"); });
}

}  // namespace kestrum
