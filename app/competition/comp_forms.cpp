// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/competition/comp_forms.h"

#include <algorithm>
#include <cstdio>

namespace kestrum {

namespace {

// Builds a dialog caption that names the port, and the manufacturer only when one is known:
// "Select pilot (P)" without a manufacturer, "Select pilot (P, M)" with one.
std::string caption_with(const char* what, const std::string& port, const std::string& maker) {
    return maker.empty() ? std::string(what) + " (" + port + ")" : std::string(what) + " (" + port + ", " + maker + ")";
}

std::string list_file_text(const Settings& s) {
    return s.PilotListName.empty() ? std::string("(none read)") : s.PilotListName;
}

// Uses the singular only for exactly one: 0 gives "0 pilots", 1 gives "1 pilot", 12 gives "12
// pilots".
std::string pilots_text(size_t n) { return std::to_string(n) + (n == 1 ? " pilot" : " pilots"); }

}  // namespace

// ---------------------------------------------------------------- Competition Mode

CompModeForm::CompModeForm(const Settings& s, const CompetitionState& state, Actions actions)
    : Form("Competition Mode"), s_(s), state_(state), actions_(std::move(actions)) {
    // The check boxes start from the settings, but the form never writes them back. accept() only
    // copies them into modeOn and addKml for the caller to apply.
    add({"mode", FieldKind::Check, "Competition &mode enabled", "", s.CompMode ? 1 : 0});
    add({"read", FieldKind::Button, "&Read pilot list"});
    add({"pilots", FieldKind::Note, "Pilot list"});
    add({"times", FieldKind::Button, "&Set comp. time"});
    add({"start", FieldKind::Note, "Start (UTC)"});
    add({"stop", FieldKind::Note, "Stop (UTC)"});
    add({"kml", FieldKind::Check, "An IGC file will always be generated. Check this if a KML file is also wanted.", "",
         s.AddKmlToCompOut ? 1 : 0});
    add({"station", FieldKind::Button, "Download &station (several ports)"});
    // The note fields are added with empty text and get their contents here.
    refresh_notes();
}

// The file name is added only when the list has pilots and a name is set. With three pilots from
// file F the note reads "3 pilots from F"; with an empty list it reads "0 pilots" even if a name
// is still stored.
void CompModeForm::refresh_notes() {
    std::string list = pilots_text(state_.pilots.size());
    if (!state_.pilots.empty() && !s_.PilotListName.empty()) list += " from " + s_.PilotListName;
    find("pilots")->text = list;
    find("start")->text = format_competition_time(s_.CompTimeStart, "No start time");
    find("stop")->text = format_competition_time(s_.CompTimeStop, "No stop time");
}

// Notes are refreshed after every change, not only after a button. s_ and state_ are references,
// so whatever an action changed in the settings or the pilot list shows at once.
void CompModeForm::changed(const FormField& field) {
    if (field.key == "read" && actions_.readPilotList) actions_.readPilotList();
    if (field.key == "times" && actions_.setTimes) actions_.setTimes();
    if (field.key == "station" && actions_.station) actions_.station();
    refresh_notes();
}

// Never fails; nothing here needs checking.
bool CompModeForm::accept(std::string&, std::string&) {
    modeOn = number("mode") != 0;
    addKml = number("kml") != 0;
    return true;
}

// ---------------------------------------------------------------- times

CompTimesForm::CompTimesForm(uint32_t start, uint32_t stop) : Form("Set Competition Times") {
    add({"note", FieldKind::Note, "", "Times in UTC, as YYYY-MM-DD  HH:MM:SS. An empty field means no limit."});
    add({"start", FieldKind::Text, "&Start time (UTC)", format_competition_time(start), 0, {}, 40});
    add({"stop", FieldKind::Text, "S&top time (UTC)", format_competition_time(stop), 0, {}, 40});
}

// A negative result from parse_competition_time rejects the field. A value of 0 means that side of
// the window is open, so the order check runs only when both times are set. Equal times are
// refused too: start 1000 and stop 1000 give "Stop time before start time". start and stop change
// only when everything passes.
bool CompTimesForm::accept(std::string& error, std::string& errorCaption) {
    errorCaption = "Read comp. time";
    uint32_t a = 0, b = 0;
    if (parse_competition_time(text("start"), a) < 0) {
        error = "Bad start time";
        return false;
    }
    if (parse_competition_time(text("stop"), b) < 0) {
        error = "Bad stop time";
        return false;
    }
    if (a && b && b <= a) {
        error = "Stop time before start time";
        return false;
    }
    start = a;
    stop = b;
    return true;
}

// ---------------------------------------------------------------- pilot order

std::vector<int> pilot_order(const PilotList& list, PilotOrder order) {
    // Starts from the identity order 0..n-1 and sorts indexes, leaving the list itself untouched.
    // The sort is stable, so pilots with equal keys keep their order in the list.
    std::vector<int> idx(list.size());
    for (size_t i = 0; i < idx.size(); ++i) idx[i] = static_cast<int>(i);
    auto key = [&](int i) {
        const PilotEntry& p = list[static_cast<size_t>(i)];
        // Pilots without the ID go last.
        const int32_t id = order == PilotOrder::CompId ? p.compId : p.civlId;
        // A negative ID maps to INT64_MAX, above any int32 ID. With IDs 7, -1 and 3 the order is
        // 3, 7, then the pilot without one.
        return id < 0 ? INT64_MAX : static_cast<int64_t>(id);
    };
    // std::string comparison is bytewise, so the name order is case-sensitive: "Zed" sorts before
    // "anna".
    if (order == PilotOrder::Name)
        std::stable_sort(idx.begin(), idx.end(), [&](int a, int b) {
            return list[static_cast<size_t>(a)].name < list[static_cast<size_t>(b)].name;
        });
    else
        std::stable_sort(idx.begin(), idx.end(), [&](int a, int b) { return key(a) < key(b); });
    return idx;
}

// ---------------------------------------------------------------- Save competition log

SaveCompLogForm::SaveCompLogForm(const std::string& portName, const std::string& manufacturer, const Settings& s,
                                 const CompetitionState& state, Actions actions)
    : Form(caption_with("Save competition log", portName, manufacturer)), s_(s), state_(state),
      actions_(std::move(actions)) {
    okText = "&Save";
    add({"compid", FieldKind::Text, "C&OMP ID", id_field_text(state.currentCompId), 0, {}, 10});
    add({"civlid", FieldKind::Text, "CI&VL ID", id_field_text(state.currentCivlId), 0, {}, 10});
    add({"name", FieldKind::Text, "&Pilot name", state.currentPilotName, 0, {}, static_cast<int>(kCurrentPilotNameMax)});
    add({"list", FieldKind::Note, "Pilot list"});
    add({"browse", FieldKind::Button, "B&rowse..."});
    add({"order", FieldKind::Choice, "Sort list by", "", 0, {"Name", "Comp. ID", "CIVL ID"}});
    add({"pilot", FieldKind::Choice, "&Select pilot from list", "", -1});
    add({"unknown", FieldKind::Check, "&Unknown pilot: save without a name or ID", "", 0});
    add({"folder", FieldKind::Note, "Track log folder"});
    add({"browsefolder", FieldKind::Button, "&Browse..."});
    // The choices must be filled before choose(), because choose() searches rows_.
    fill_choices();
    // The pilot the IDs name (from the instrument) is chosen already.
    choose(find_pilot(state.pilots, state.currentCompId, state.currentCivlId));
    // A typed name from the state wins. Only an empty name field takes the list entry's name, cut
    // to kCurrentPilotNameMax.
    if (find("name")->text.empty() && chosen_pilot() >= 0)
        find("name")->text = state.pilots[static_cast<size_t>(chosen_pilot())].name.substr(0, kCurrentPilotNameMax);
}

// Rebuilds the choice rows in the selected order while keeping the same pilot chosen. For example,
// pilot 4 may be row 2 when sorted by name and row 0 when sorted by comp ID.
void SaveCompLogForm::fill_choices() {
    FormField* f = find("pilot");
    // This has to be read before rows_ is replaced, because chosen_pilot() maps a row through the
    // current rows_.
    const int keep = chosen_pilot();
    rows_ = pilot_order(state_.pilots, static_cast<PilotOrder>(number("order")));
    f->choices.clear();
    for (int i : rows_) f->choices.push_back(pilot_label(state_.pilots[static_cast<size_t>(i)]));
    f->enabled = !rows_.empty();
    f->number = -1;
    choose(keep);
    find("list")->text = state_.pilots.empty() ? "No pilot list (type the IDs and the name)"
                                               : pilots_text(state_.pilots.size()) + " in " + list_file_text(s_);
    find("folder")->text = s_.CompDir.empty() ? std::string("(the current folder)") : s_.CompDir;
}

// Converts the choice row into a list index. -1, or a row past the end, gives -1.
int SaveCompLogForm::chosen_pilot() const {
    const int64_t row = number("pilot");
    return row >= 0 && static_cast<size_t>(row) < rows_.size() ? rows_[static_cast<size_t>(row)] : -1;
}

// An index not found in rows_, including -1, leaves no row chosen.
void SaveCompLogForm::choose(int pilotIndex) {
    FormField* f = find("pilot");
    f->number = -1;
    for (size_t r = 0; r < rows_.size(); ++r)
        if (rows_[r] == pilotIndex) f->number = static_cast<int64_t>(r);
}

// parse_id_field gives a negative value for an empty or bad field, and then no lookup is made.
// When the comp ID matches a pilot, that entry fills the name and the row. The CIVL field is
// overwritten only if the entry has a CIVL ID, so a typed one is kept otherwise.
void SaveCompLogForm::look_up_comp() {
    const int32_t id = parse_id_field(text("compid"));
    const int byComp = id >= 0 ? find_pilot_by_comp_id(state_.pilots, id) : -1;
    if (byComp >= 0) {
        const PilotEntry& p = state_.pilots[static_cast<size_t>(byComp)];
        if (p.civlId >= 0) find("civlid")->text = std::to_string(p.civlId);
        find("name")->text = p.name.substr(0, kCurrentPilotNameMax);
        choose(byComp);
        return;
    }
    // A pilot known by CIVL ID alone may get a competition number typed in;
    // any other typed number belongs to nobody on the list, so the name and
    // CIVL ID of the pilot chosen before must not stay with it.
    const int byCivl = find_pilot_by_civl_id(state_.pilots, parse_id_field(text("civlid")));
    if (byCivl >= 0 && state_.pilots[static_cast<size_t>(byCivl)].compId < 0) return;
    // With no list loaded nothing can contradict the typed values, so they stay.
    if (state_.pilots.empty()) return;
    find("civlid")->text.clear();
    find("name")->text.clear();
    choose(-1);
}

// Mirrors look_up_comp with the roles of the two IDs swapped.
void SaveCompLogForm::look_up_civl() {
    const int32_t id = parse_id_field(text("civlid"));
    const int byCivl = id >= 0 ? find_pilot_by_civl_id(state_.pilots, id) : -1;
    if (byCivl >= 0) {
        const PilotEntry& p = state_.pilots[static_cast<size_t>(byCivl)];
        if (p.compId >= 0) find("compid")->text = std::to_string(p.compId);
        find("name")->text = p.name.substr(0, kCurrentPilotNameMax);
        choose(byCivl);
        return;
    }
    const int byComp = find_pilot_by_comp_id(state_.pilots, parse_id_field(text("compid")));
    if (byComp >= 0 && state_.pilots[static_cast<size_t>(byComp)].civlId < 0) return;
    if (state_.pilots.empty()) return;
    find("compid")->text.clear();
    find("name")->text.clear();
    choose(-1);
}

void SaveCompLogForm::changed(const FormField& field) {
    if (field.key == "pilot") {
        const int i = chosen_pilot();
        // Choosing no row leaves the typed fields as they are.
        if (i < 0) return;
        const PilotEntry& p = state_.pilots[static_cast<size_t>(i)];
        find("compid")->text = id_field_text(p.compId);
        find("civlid")->text = id_field_text(p.civlId);
        find("name")->text = p.name.substr(0, kCurrentPilotNameMax);
    } else if (field.key == "compid") {
        look_up_comp();
    } else if (field.key == "civlid") {
        look_up_civl();
    } else if (field.key == "order") {
        fill_choices();
    } else if (field.key == "browse") {
        if (actions_.browsePilotList) actions_.browsePilotList();
        fill_choices();
        // After another list is read, fill_choices restored the old index, which may name a
        // different pilot in the new list. Re-choosing by the typed IDs replaces that stale
        // choice.
        choose(find_pilot(state_.pilots, parse_id_field(text("compid")), parse_id_field(text("civlid"))));
    } else if (field.key == "browsefolder") {
        if (actions_.browseFolder) actions_.browseFolder();
        find("folder")->text = s_.CompDir.empty() ? std::string("(the current folder)") : s_.CompDir;
    }
}

// -2 is what parse_id_field returns for text that is not an ID; an empty field is a valid "no ID".
bool SaveCompLogForm::accept(std::string& error, std::string& errorCaption) {
    errorCaption = "Pilot parameter check";
    const int32_t comp = parse_id_field(text("compid"));
    const int32_t civl = parse_id_field(text("civlid"));
    if (comp == -2) {
        error = "Bad comp. pilot ID";
        return false;
    }
    if (civl == -2) {
        error = "Bad CIVL pilot ID";
        return false;
    }
    // A file nobody can put a name to is a lost flight: the operator names
    // the pilot, or says in so many words that nobody knows who it is.
    const bool named = comp >= 0 || civl >= 0 || text("name").find_first_not_of(' ') != std::string::npos;
    if (!named && number("unknown") == 0) {
        errorCaption = "Save competition log";
        error = "Whose flight is this? Choose the pilot from the list, or type a name or an ID.\n\nTick \"Unknown "
                "pilot\" to save the flight without one.";
        return false;
    }
    compId = comp;
    civlId = civl;
    // pilot stays -1 when the IDs and name were typed rather than chosen from the list.
    pilotName = text("name").substr(0, kCurrentPilotNameMax);
    pilot = chosen_pilot();
    return true;
}

// ---------------------------------------------------------------- Select pilot

SelectPilotForm::SelectPilotForm(const std::string& portName, const std::string& manufacturer, const Settings& s,
                                 const CompetitionState& state, Actions actions)
    : Form(caption_with("Select pilot", portName, manufacturer)), state_(state), actions_(std::move(actions)) {
    add({"note", FieldKind::Note, "",
         "Running in competition mode. Type your CIVL and/or pilot ID, or select from a list."});
    add({"list", FieldKind::Note, "Pilot list"});
    add({"browse", FieldKind::Button, "&Browse..."});
    add({"order", FieldKind::Choice, "Sort list by", "", 0, {"Name", "Comp. ID", "CIVL ID"}});
    add({"pilot", FieldKind::Choice, "&Select pilot from list", "", -1});
    add({"compid", FieldKind::Text, "C&OMPID", id_field_text(state.currentCompId), 0, {}, 19});
    add({"civlid", FieldKind::Text, "CI&VLID", id_field_text(state.currentCivlId), 0, {}, 19});
    add({"nnn", FieldKind::Check, "-NNN (also a waypoint named after the competition ID)", "", s.CompWptNNN ? 1 : 0});
    fill_choices();
    // A pilot chosen earlier in this session comes first; otherwise the pilot that the current IDs
    // name in the list is preselected.
    const int preset = state.chosenPilot >= 0 ? state.chosenPilot
                                              : find_pilot(state.pilots, state.currentCompId, state.currentCivlId);
    for (size_t r = 0; r < rows_.size(); ++r)
        if (rows_[r] == preset) find("pilot")->number = static_cast<int64_t>(r);
}

// Unlike the save dialog, re-sorting or reading a new list clears the choice. The choice label
// carries the pilot count when a list is loaded.
void SelectPilotForm::fill_choices() {
    rows_ = pilot_order(state_.pilots, static_cast<PilotOrder>(number("order")));
    FormField* f = find("pilot");
    f->choices.clear();
    for (int i : rows_) f->choices.push_back(pilot_label(state_.pilots[static_cast<size_t>(i)]));
    f->label = state_.pilots.empty() ? "&Select pilot from list"
                                     : "&Select pilot from list (" + std::to_string(state_.pilots.size()) + " pilots)";
    f->enabled = !rows_.empty();
    f->number = -1;
    find("list")->text = state_.pilots.empty() ? std::string("No pilot list") : pilots_text(state_.pilots.size());
}

void SelectPilotForm::changed(const FormField& field) {
    if (field.key == "browse") {
        if (actions_.browsePilotList) actions_.browsePilotList();
        fill_choices();
    } else if (field.key == "order") {
        fill_choices();
    } else if (field.key == "pilot") {
        // Choosing a row copies both IDs, writing an empty field for an ID the entry lacks.
        const int64_t row = number("pilot");
        if (row < 0 || static_cast<size_t>(row) >= rows_.size()) return;
        const PilotEntry& p = state_.pilots[static_cast<size_t>(rows_[static_cast<size_t>(row)])];
        find("compid")->text = id_field_text(p.compId);
        find("civlid")->text = id_field_text(p.civlId);
    }
}

// With a list loaded, a row must be chosen even when IDs are typed. Without a list, the typed IDs
// alone are accepted, possibly both empty, which bothMissing() reports.
bool SelectPilotForm::accept(std::string& error, std::string& errorCaption) {
    errorCaption = "Check ID";
    const int32_t comp = parse_id_field(text("compid"));
    const int32_t civl = parse_id_field(text("civlid"));
    if (comp == -2) {
        error = "Bad comp. ID";
        return false;
    }
    if (civl == -2) {
        error = "Bad CIVL ID";
        return false;
    }
    const int64_t row = number("pilot");
    pilot = row >= 0 && static_cast<size_t>(row) < rows_.size() ? rows_[static_cast<size_t>(row)] : -1;
    if (!state_.pilots.empty() && pilot < 0) {
        errorCaption = caption;
        error = "Dialog box error\n\nChoose the pilot from the list (the IDs are written into that entry).";
        return false;
    }
    compId = comp;
    civlId = civl;
    nnn = number("nnn") != 0;
    return true;
}

// ---------------------------------------------------------------- No pilot ID

NoPilotIdForm::NoPilotIdForm(int32_t compId, int32_t civlId, const std::string& pilotName, const std::string& product)
    : Form("No pilot ID") {
    // Only notes and the Upload button; negative IDs show as "(none)".
    okText = "&Upload";
    add({"note", FieldKind::Note, "",
         "The GPS did not contain any COMPID or CIVLID.\nDo you want to upload the following ID(s) ?"});
    add({"compid", FieldKind::Note, "COMPID", compId >= 0 ? std::to_string(compId) : std::string("(none)")});
    add({"civlid", FieldKind::Note, "CIVLID", civlId >= 0 ? std::to_string(civlId) : std::string("(none)")});
    add({"name", FieldKind::Note, "Pilot name:", pilotName.empty() ? std::string("(none)") : pilotName});
    add({"product", FieldKind::Note, "Product:", product.empty() ? std::string("(unknown)") : product});
}

}  // namespace kestrum
