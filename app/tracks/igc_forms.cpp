// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/tracks/igc_forms.h"

#include "trackfiles/igc_save.h"

namespace kestrum {
namespace {

// The long-name bit wins when the mask holds both name bits: with both set, the long box starts
// checked and the short box clear, so the dialog never opens with both checked.
void add_name_boxes(Form& f, uint32_t mask) {
    f.add({"longName", FieldKind::Check, "Save with IGC long file name", "", (mask & kIgcMaskLongName) ? 1 : 0});
    f.add({"shortName", FieldKind::Check, "Save with IGC short file name", "",
           (mask & kIgcMaskLongName) ? 0 : ((mask & kIgcMaskShortName) ? 1 : 0)});
}

// Checking one name box clears the other; both may be clear.
void name_box_changed(Form& f, const FormField& field) {
    // Only checking a box clears its partner; unchecking changes nothing. find() is dereferenced
    // unchecked, so both name boxes must already be on the form.
    if (field.number == 0) return;
    if (field.key == "longName") f.find("shortName")->number = 0;
    if (field.key == "shortName") f.find("longName")->number = 0;
}

// Gives one name bit or 0. The long box is tested first, matching the precedence in
// add_name_boxes.
uint32_t name_bits(const Form& f) {
    if (f.number("longName")) return kIgcMaskLongName;
    if (f.number("shortName")) return kIgcMaskShortName;
    return 0;
}

// The settings' placeholder for a header text nobody entered yet: shown
// as an empty field, so that it never lands in a file as a pilot's name.
std::string entered(const std::string& stored) { return stored == "None" ? std::string() : stored; }

}  // namespace

// igc_check_fr_serial returns a message for a serial it rejects. Any non-null result therefore
// swaps in kIgcDefaultFrSerial, so the field never opens with a value accept() would refuse.
std::string igc_form_fr_serial(const std::string& stored) {
    return igc_check_fr_serial(stored) ? std::string(kIgcDefaultFrSerial) : stored;
}

// Header texts go through entered() so the "None" placeholder shows as empty. An empty stored
// flight number opens as "1". The trailing numbers cap each field's length, e.g. 3 for the serial.
IgcSaveForm::IgcSaveForm(const Settings& s) : Form("IGC File Format") {
    add({"pilot", FieldKind::Text, "&Pilot", entered(s.IgcPilotName), 0, {}, 80});
    add({"flight", FieldKind::Text, "&Flight # (1-35)", s.IgcFlightNo.empty() ? "1" : s.IgcFlightNo, 0, {}, 10});
    add({"serial", FieldKind::Text, "FR serial no.", igc_form_fr_serial(s.IgcContestId), 0, {}, 3});
    add({"serialNote", FieldKind::Note, "", "3 alpha/num"});
    add({"gliderType", FieldKind::Text, "&Glider Type", entered(s.IgcGliderType), 0, {}, 80});
    add({"gliderId", FieldKind::Text, "Glider &ID", entered(s.IgcGliderId), 0, {}, 80});
    add({"site", FieldKind::Text, "&Site", entered(s.IgcSite), 0, {}, 80});
    add({"class", FieldKind::Text, "&Class", entered(s.IgcClass), 0, {}, 80});
    add_name_boxes(*this, s.IgcSaveMask);
    add({"enl", FieldKind::Check, "Add ENL from trk depth", "", s.IgcAddEnl ? 1 : 0});
}

void IgcSaveForm::changed(const FormField& field) { name_box_changed(*this, field); }

// The checks run in order and the first message found stops the rest, so a missing pilot name
// hides any flight or serial error. flightNumber is handed to the flight check as its output.
bool IgcSaveForm::accept(std::string& error, std::string& errorCaption) {
    errorCaption = "Checking IGC parameters";
    const char* msg = nullptr;
    if (text("pilot").empty()) msg = "Missing pilot name";
    if (!msg) msg = igc_check_flight_number(text("flight"), flightNumber);
    if (!msg) msg = igc_check_fr_serial(text("serial"));
    if (msg) {
        error = msg;
        return false;
    }
    mask = kIgcMaskSecurity | name_bits(*this);
    enl = number("enl") != 0;
    return true;
}

// Writes the texts as they stand, so an emptied header field is stored empty, not as "None". mask
// and enl keep their defaults (0, false) unless accept() ran first.
void IgcSaveForm::store(Settings& s) const {
    s.IgcPilotName = text("pilot");
    s.IgcFlightNo = text("flight");
    s.IgcContestId = text("serial");
    s.IgcGliderType = text("gliderType");
    s.IgcGliderId = text("gliderId");
    s.IgcSite = text("site");
    s.IgcClass = text("class");
    s.IgcSaveMask = mask;
    s.IgcAddEnl = enl ? 1 : 0;
}

IgcRawSaveForm::IgcRawSaveForm(const Settings& s) : Form("Save IGC track log from GPS") {
    add({"flight", FieldKind::Text, "&Flight # (1-35)", s.IgcFlightNo, 0, {}, 10});
    add_name_boxes(*this, s.IgcSaveMask);
}

void IgcRawSaveForm::changed(const FormField& field) { name_box_changed(*this, field); }

bool IgcRawSaveForm::accept(std::string& error, std::string& errorCaption) {
    errorCaption = "IGC file parameter check";
    if (const char* msg = igc_check_flight_number(text("flight"), flightNumber)) {
        error = msg;
        return false;
    }
    nameBits = name_bits(*this);
    return true;
}

// Only the two name bits are replaced and every other stored bit is kept. For example,
// security|long with the short box chosen becomes security|short.
void IgcRawSaveForm::store(Settings& s) const {
    s.IgcSaveMask = (s.IgcSaveMask & ~(kIgcMaskLongName | kIgcMaskShortName)) | nameBits;
    s.IgcFlightNo = text("flight");
}

}  // namespace kestrum
