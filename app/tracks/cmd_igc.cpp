// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/tracks/cmd_igc.h"

#include <climits>
#include <filesystem>
#include <vector>

#include "analysis/filters.h"
#include "app/frame/background.h"
#include "app/frame/controller.h"
#include "app/tracks/igc_forms.h"
#include "trackfiles/igc_file.h"
#include "trackfiles/igc_write.h"
#include "trackfiles/write_file.h"

namespace kestrum {
namespace {

namespace fs = std::filesystem;

constexpr const char* kWriteCaption = "Write IGC track log file";
constexpr const char* kIgcFilter = "IGC track log files (*.igc)";
constexpr size_t kMaxPath = PATH_MAX - 1;

// Where a save goes. Returns false when the user cancelled (or a message
// was shown); `replace` tells whether the user agreed to overwrite.
enum class Target { Chosen, Cancelled, BackToForm };

Target choose_target(Controller& c, const std::string& proposal, std::string& path, bool& replace) {
    FileRequest req;
    req.save = true;
    req.title = "Save track log";
    req.folder = c.settings.IgcDir;
    req.fileName = proposal;
    req.filters = {kIgcFilter};
    req.filterIndex = 1;
    if (!c.front().choose_file(req) || req.chosen.empty()) return Target::Cancelled;
    path = req.chosen.front();
    if (req.filterIndex == 1 && !fs::path(path).has_extension()) path += ".igc";
    if (path.size() > kMaxPath) {
        c.error_box("Error opening file", "Too long file name");
        return Target::Cancelled;
    }
    c.settings.IgcDir = fs::path(path).parent_path().string();
    replace = false;
    std::error_code ec;
    if (fs::exists(path, ec)) {
        if (c.message_box(BoxKind::OkCancel, "File creation", overwrite_question(path)) != kBoxOk)
            return Target::BackToForm;
        replace = true;
    }
    return Target::Chosen;
}

// The outcome of write_file_atomic, shown when it failed.
bool report_write(Controller& c, int rc, const std::string& sysError, const char* caption) {
    if (rc == kWriteOk) return true;
    if (rc == kWriteError)
        c.error_box(caption, "File write error: " + sysError);
    else
        c.error_box(caption, "Error opening file: " + sysError);
    return false;
}

// Writes `data`; shows the failure. An existing file is replaced only when
// the user agreed; one that appeared meanwhile is left alone.
bool write_target(Controller& c, const std::string& path, const std::string& data, bool replace,
                  const char* caption) {
    std::string sysError;
    const int rc = write_file_atomic(path, data, replace ? WriteMode::Replace : WriteMode::CreateNew, &sysError);
    return report_write(c, rc, sysError, caption);
}

std::string proposal(uint32_t nameBits, const CalendarTime& date, std::string_view maker, std::string_view serial,
                     int flight) {
    if (nameBits & kIgcMaskLongName) return igc_long_file_name(date, maker, serial, flight);
    if (nameBits & kIgcMaskShortName) return igc_short_file_name(date, serial, flight);
    return {};
}

void report_written(Controller& c, int positions, const std::string& path) {
    if (positions > 0) c.set_status(std::to_string(positions) + " positions written");
    c.set_product(fs::path(path).filename().string());
    c.trackLog.saved = 1;
}

}  // namespace

IgcSecurityKey igc_security_key(const Controller& c) {
    // Settings of their own, outside the table: a station may sign with its
    // own key. Missing or invalid texts mean the built-in key.
    IgcSecurityKey key = kDefaultIgcSecurityKey;
    if (const SettingsStore* store = c.settings_store()) {
        const std::string salt = store->extra(kIgcSecuritySaltKey);
        const std::string table = store->extra(kIgcSecurityTableKey);
        if (!salt.empty() && !table.empty()) igc_security_key_from_text(salt, table, key);
    }
    return key;
}

int igc_save_track(Controller& c) {
    if (!c.check_not_busy(kWriteCaption)) return -1;
    if (c.trackLog.empty()) {
        c.warning_box(kWriteCaption, "No flight loaded: download one or open a track file first.");
        return -1;
    }
    const std::vector<int> rows = c.track_rows();
    if (rows.size() == 1 &&
        c.message_box(BoxKind::OkCancel, kWriteCaption, "Only one position selected, continue ?") != kBoxOk)
        return -1;
    std::vector<TrackPoint> points;
    int32_t removed = 0;
    if (!copy_track_rows(c, kWriteCaption, rows, points, static_cast<int32_t>(c.settings.VarioFilter), &removed))
        return -1;
    if (points.empty()) {
        c.error_box(kWriteCaption, "No position(s) selected");
        return -1;
    }
    if (removed > 0)
        c.info_box(kWriteCaption, std::to_string(removed) + " positions have been removed due to vario filtering");

    IgcSaveForm form(c.settings);
    std::string path;
    bool replace = false;
    for (;;) {
        if (!c.front().run_form(form)) return -1;
        const CalendarTime date = garmin_time_to_calendar(points.front().time);
        const std::string name = proposal(form.mask, date, "XKM", form.text("serial"), form.flightNumber);
        const Target t = choose_target(c, name, path, replace);
        if (t == Target::Cancelled) return -1;
        if (t == Target::Chosen) break;
    }

    IgcEncodeRequest req;
    req.points = points;
    req.sourceFlag = c.trackLog.sourceFlag;
    req.pilot = form.text("pilot");
    req.gliderType = form.text("gliderType");
    req.gliderId = form.text("gliderId");
    req.competitionClass = form.text("class");
    req.site = form.text("site");
    req.instrumentText = c.trackLog.productText;
    req.frSerial = form.text("serial");
    req.downloadTime = c.trackLog.downloadTime;
    req.securityWanted = (form.mask & kIgcMaskSecurity) != 0;
    req.enlWanted = form.enl;
    req.taskWanted = true;
    req.task = c.trackLog.task ? &*c.trackLog.task : nullptr;
    req.key = igc_security_key(c);
    req.versionNumber = static_cast<int>(kVersionNumber);
    // Encoding and writing millions of positions takes a while: off this
    // thread, on the copy.
    IgcEncoded out;
    int encoded = 0, written = kWriteOk;
    bool wrote = false;  // a halt that came during the write is too late
    std::string sysError;
    if (!run_computation(c, kWriteCaption, [&](Computation& job) {
            job.set_phase("Encoding " + fs::path(path).filename().string());
            encoded = igc_encode(req, out);
            if (encoded < 1 || job.stopped()) return;
            job.set_phase("Writing " + fs::path(path).filename().string());
            written = write_file_atomic(path, out.text, replace ? WriteMode::Replace : WriteMode::CreateNew, &sysError);
            wrote = true;
        }) && !wrote) {
        c.set_status("Saving halted: nothing written");
        return -1;
    }
    if (encoded < 1) {
        c.error_box("Encoding .igc file", "Memory allocation error");
        return -1;
    }
    if (!report_write(c, written, sysError, kWriteCaption)) return -1;
    if (req.securityWanted && !out.securityWritten)
        c.info_box("Security record NOT included", "Track log source is not valid for G-record");
    form.store(c.settings);
    report_written(c, static_cast<int>(points.size()), path);
    return 0;
}

int igc_save_raw_log(Controller& c) {
    constexpr const char* kCaption = "Save IGC log";
    const RawIgcLog& raw = c.trackLog.rawIgcLog;
    if (raw.empty()) {
        c.warning_box(kCaption, c.unavailable_reason(kCmdSaveRawIgc));
        return -1;
    }
    if (raw.logCount >= 2) c.info_box(kCaption, "Only the latest log is available");
    std::string maker, serial;
    if (!igc_a_record_codes(raw.text, maker, serial)) maker = "xxx", serial = "000";
    const CalendarTime date = garmin_time_to_calendar(GarminTime{raw.firstFixTime, 0});

    IgcRawSaveForm form(c.settings);
    std::string path;
    bool replace = false;
    for (;;) {
        if (!c.front().run_form(form)) return -1;
        const std::string name = proposal(form.nameBits, date, maker, serial, form.flightNumber);
        const Target t = choose_target(c, name, path, replace);
        if (t == Target::Cancelled) return -1;
        if (t == Target::Chosen) break;
    }
    // The instrument's file byte for byte (its own security record stays valid).
    if (!write_target(c, path, raw.text, replace, kCaption)) return -1;
    form.store(c.settings);
    report_written(c, 0, path);
    return 0;
}

void igc_verify_file(Controller& c) {
    FileRequest req;
    req.title = "Read track log";
    req.folder = c.settings.IgcDir;
    req.filters = {kIgcFilter};
    if (!c.front().choose_file(req) || req.chosen.empty()) return;
    // A large file takes seconds to read and check: off this thread.
    std::string bytes, sysError;
    int readRc = 0;
    IgcVerifyResult r = IgcVerifyResult::Failed;
    const IgcSecurityKey key = igc_security_key(c);
    const std::string path = req.chosen.front();
    if (!run_computation(c, "Security check", [&](Computation& job) {
            job.set_phase("Reading " + fs::path(path).filename().string());
            readRc = igc_read_whole_file(path, bytes, sysError);
            if (readRc != 0 || job.stopped()) return;
            job.set_phase("Checking " + fs::path(path).filename().string());
            r = igc_verify(bytes, key);
        })) {
        c.set_status("Security check halted");
        return;
    }
    if (report_read_error(c, readRc, sysError) < 0) return;
    if (r == IgcVerifyResult::Failed)
        c.error_box("Security check", igc_verify_message(r));
    else
        c.info_box("Security check", igc_verify_message(r));
}

int igc_read_track_log_file(Controller& c, const std::string& path, std::string& bytes) {
    std::string sysError;
    return report_read_error(c, igc_read_whole_file(path, bytes, sysError), sysError);
}

int report_read_error(Controller& c, int rc, const std::string& sysError) {
    constexpr const char* kCaption = "Reading track log file";
    switch (rc) {
        case 0: return 0;
        case kIgcFileOpen: c.error_box(kCaption, "Error opening track log file: " + sysError); return -1;
        case kIgcFileEmpty: c.error_box(kCaption, "File is empty"); return -1;
        case kIgcFileNoMemory: c.error_box(kCaption, "File buffer memory allocation"); return -1;
        default: c.error_box(kCaption, "Track log file read error: " + sysError); return -1;
    }
}

int igc_open_file(Controller& c, const std::string& path, IgcParsed& parsed) {
    constexpr const char* kCaption = "Reading IGC log file";
    std::string bytes, sysError, message;
    switch (igc_read_whole_file(path, bytes, sysError)) {
        case 0: break;
        case kIgcFileOpen: c.error_box(kCaption, "Error opening file: " + sysError + ": " + path); return -1;
        case kIgcFileEmpty: c.error_box(kCaption, "File is empty"); return -1;
        case kIgcFileNoMemory: c.error_box(kCaption, "Memory allocation error"); return -1;
        default: c.error_box(kCaption, "IGC track log file read error: " + sysError); return -1;
    }
    RawIgcLog raw;
    raw.logCount = c.trackLog.rawIgcLog.logCount;
    if (igc_take_file(std::move(bytes), raw, parsed, message) <= 0) {
        c.error_box(kCaption, message);
        return -1;
    }
    c.trackLog.rawIgcLog = std::move(raw);
    return static_cast<int>(parsed.points.size());
}

int igc_auto_save_job(Controller& c, const IgcAutoSaveRequest& request, IgcAutoSaveResult& result) {
    IgcAutoSaveRequest req = request;
    req.key = igc_security_key(c);
    req.versionNumber = static_cast<int>(kVersionNumber);
    // Encoding and writing a long track takes a while: off this thread (the
    // track log is only read; nothing changes it meanwhile).
    // It cannot stop half-way: Halt waits for it, and what it did counts.
    int rc = 0;
    bool finished = false;
    run_computation(c, "Save IGC log", [&](Computation& job) {
        job.set_phase("Saving the IGC file");
        rc = igc_auto_save(req, result);
        finished = true;
    });
    if (!finished) {
        if (!c.quitting) c.error_box("Save IGC log", "The IGC file was not saved (another computation was running)");
        return -1;
    }
    if (rc != 0) {
        c.error_box("Save IGC log", result.message);
        return -1;
    }
    report_written(c, result.positions, result.path.string());
    return 0;
}

void register_igc_commands(Controller& c) {
    c.register_command(kCmdSaveIgc, [](Controller& c, int) { igc_save_track(c); }, Needs::TrackLog);
    c.register_command(kCmdSaveRawIgc, [](Controller& c, int) { igc_save_raw_log(c); }, Needs::InstrumentIgc);
    c.register_command(kCmdVerifyIgc, [](Controller& c, int) { igc_verify_file(c); });
}

}  // namespace kestrum
