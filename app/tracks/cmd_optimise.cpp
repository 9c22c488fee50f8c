// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/tracks/cmd_optimise.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "analysis/olc.h"
#include "app/frame/background.h"
#include "app/frame/controller.h"
#include "app/tracks/olc_forms.h"
#include "trackfiles/igc_read.h"
#include "trackfiles/igc_save.h"
#include "trackfiles/igc_write.h"
#include "trackfiles/write_file.h"

namespace kestrum {
namespace {

namespace fs = std::filesystem;

constexpr const char* kCaption = "OLC statistics";
constexpr const char* kInitCaption = "Initialize OLC statistics";
constexpr const char* kSaveCaption = "Save OLC data";
// Paths longer than this, counted after any ".olc" is appended, are refused and the save dialog
// opens again.
constexpr size_t kMaxFileName = 256;

// The new gap goes into the settings only when the user confirms the form; a cancelled form leaves
// LoopFlightGap unchanged.
void set_loop_flight_gap(Controller& c) {
    LoopFlightGapForm form(c.settings);
    if (c.front().run_form(form)) c.settings.LoopFlightGap = form.gap;
}

// Runs the search off this thread (app/frame/background.h): the status field
// follows the phase, the progress and the best so far; "Halt computation"
// or closing the program stops it. Returns olc_optimise's code; `halted`
// when it was stopped (the results found so far stay in `result`).
int run_search(Controller& c, const std::vector<TrackPoint>& points, OlcResult& result, bool& halted) {
    // The search thread writes this counter through report.percent, and watch_percent lets the
    // computation read it for the progress display.
    std::atomic<int> percent{0};
    int rc = 0;
    // run_computation returns false when the job was stopped, so `halted` is its negation; `rc`
    // keeps the value olc_optimise returned even after a halt.
    halted = !run_computation(c, kCaption, [&](Computation& job) {
        OlcReport report;
        report.percent = &percent;
        job.watch_percent(&percent);
        report.status = [&job](const std::string& s) { job.set_phase(s); };
        report.show = [&job](const OlcResult& r) {
            char text[128];
            // The totals are divided by 1000 for the km figures, so a free total of 123456 shows
            // as "free 123.46 km".
            std::snprintf(text, sizeof text, "   free %.2f km, flat %.2f km, FAI %.2f km", r.free.total / 1000,
                          r.flat.total / 1000, r.fai.total / 1000);
            job.set_detail(text);
        };
        rc = olc_optimise(points, result, job.stop_token(), report);
    });
    return rc;
}

// Fills `points` from the instrument's IGC buffer or from the selected track rows, and returns
// false after showing a message, or silently when halted. `maker` and `serial` keep "XKM" and
// "000" unless the buffer's A record yields codes; they are later used in the IGC file name.
bool collect_points(Controller& c, bool useIgcBuffer, std::vector<TrackPoint>& points, std::string& igcText,
                    std::string& maker, std::string& serial) {
    maker = "XKM";
    serial = "000";
    if (useIgcBuffer) {
        const RawIgcLog& raw = c.trackLog.rawIgcLog;
        if (raw.empty()) {
            c.warning_box(kCaption, c.unavailable_reason(kCmdOlcIgcBuffer));
            return false;
        }
        // A long buffer takes seconds to parse: off this thread. The buffer
        // is only read; nothing changes it while a computation runs.
        IgcParsed parsed;
        int rc = 0;
        if (!run_computation(c, kCaption, [&](Computation& job) {
                job.set_phase("Reading the IGC buffer");
                rc = igc_parse(raw.text, parsed);
                // The raw text is copied only after a successful parse, so `igcText` stays empty
                // on failure.
                if (rc > 0) igcText = raw.text;
            }))
            return false;
        if (rc <= 0) {
            c.error_box(kInitCaption, igc_parse_message(rc, parsed.errorLine));
            return false;
        }
        points = std::move(parsed.points);
        std::string m, s;
        // Both codes are replaced together, and only when the A record gave both.
        if (igc_a_record_codes(raw.text, m, s)) maker = m, serial = s;
    } else {
        if (c.trackLog.empty()) {
            c.error_box(kInitCaption, "No position(s) selected");
            return false;
        }
        const std::vector<int> rows = c.track_rows();
        if (!copy_track_rows(c, kCaption, rows, points)) return false;
        if (points.empty()) {
            c.error_box(kInitCaption, "No position(s) selected");
            return false;
        }
    }
    // This check applies to both sources: a parsed buffer with too few fixes is rejected just like
    // a short selection.
    if (points.size() < size_t(kOlcMinPoints)) {
        c.error_box(kInitCaption, olc_message(kOlcTooFewPoints));
        return false;
    }
    return true;
}

}  // namespace

// Returns -1 on any failure, halt before the save, cancel of the form or quit, and 0 only after
// the .olc file is written.
int olc_statistics(Controller& c, bool useIgcBuffer) {
    std::vector<TrackPoint> points;
    std::string rawIgc, maker, serial;
    if (!collect_points(c, useIgcBuffer, points, rawIgc, maker, serial)) return -1;

    OlcResult result;
    bool halted = false;
    const int rc = run_search(c, points, result, halted);
    // No dialog may be shown once the program is closing, even when results exist.
    if (c.quitting) return -1;
    if (rc < 0) {
        c.error_box(rc == kOlcNoMemory ? "Initialize OLC statistics dialog box" : kInitCaption, olc_message(rc));
        return -1;
    }
    // Status priority: the best result when finished, else the search's own halt text, else
    // "Computation halted" when stopped, else an empty field.
    c.set_status(result.finished ? olc_best_text(result)
                 : !result.haltText.empty() ? result.haltText
                 : halted ? "Computation halted" : "");

    OlcForm form(c.settings, result, points);
    // Every recoverable error or cancelled file dialog returns to the form; the loop is left only
    // by cancelling the form, a memory or write error, or a successful write.
    for (;;) {
        if (!c.front().run_form(form)) return -1;
        if (!result.finished) {
            c.error_box(kSaveCaption, "Statistics not yet finished");
            continue;
        }
        // bestIndex is read only once `finished` is true; the flight date comes from the first
        // point of the best route.
        const CalendarTime date = garmin_time_to_calendar(points[size_t(result.bestIndex[0])].time);
        const std::string igcName = form.longFileName
                                        ? igc_long_file_name(date, maker, serial, form.user.flight)
                                        : igc_short_file_name(date, serial, form.user.flight);
        FileRequest req;
        req.save = true;
        req.title = "Save OLC file";
        req.folder = c.settings.OlcDir;
        // The IGC name inside the file; the file itself is an .olc file.
        req.fileName = fs::path(igcName).replace_extension(".olc").string();
        req.filters = {"OLC files (*.olc)"};
        if (!c.front().choose_file(req) || req.chosen.empty()) continue;
        std::string path = req.chosen.front();
        // With the single OLC filter chosen, a bare name gets ".olc" ("flight" becomes
        // "flight.olc"), while a name that already has any extension is kept as is.
        if (req.filterIndex == 1 && !fs::path(path).has_extension()) path += ".olc";
        if (path.size() > kMaxFileName) {
            c.error_box(kSaveCaption, "Too long file name");
            continue;
        }

        std::string igcText;
        bool noSecurity = false;
        if (form.includeIgc) {
            // The buffer's original text is embedded unchanged; a selection is encoded again from
            // its points, with a security record requested.
            if (useIgcBuffer) {
                igcText = rawIgc;
            } else {
                IgcEncodeRequest enc;
                enc.points = points;
                enc.sourceFlag = c.trackLog.sourceFlag;
                enc.pilot = form.user.firstName + " " + form.user.lastName;
                enc.gliderType = form.user.gliderType;
                enc.gliderId = form.user.gliderId;
                enc.site = form.user.startPlace;
                enc.instrumentText = c.trackLog.productText;
                enc.downloadTime = c.trackLog.downloadTime;
                enc.securityWanted = true;
                enc.versionNumber = static_cast<int>(kVersionNumber);
                IgcEncoded out;
                int encoded = 0;
                // Halting the encoding writes nothing and goes back to the form rather than
                // failing the command.
                if (!run_computation(c, kSaveCaption, [&](Computation& job) {
                        job.set_phase("Writing the IGC text");
                        encoded = igc_encode(enc, out);
                    })) {
                    c.set_status("Saving halted: nothing written");
                    continue;
                }
                // The encoding job replaced the status field, so the search summary is shown
                // again.
                c.set_status(olc_best_text(result));  // the search's outcome again
                if (encoded < 1) {
                    c.error_box(kSaveCaption, "Memory allocation error");
                    return -1;
                }
                igcText = std::move(out.text);
                // The encoder may leave the security record out even when asked; the final message
                // tells the user so.
                noSecurity = !out.securityWritten;
            }
        }
        // The version number is split by hundreds, so 312 is passed as 3 and 12.
        const std::string text =
            olc_file_text(form.user, points, result.bestIndex, igcName, igcText,
                          static_cast<int>(kVersionNumber / 100), static_cast<int>(kVersionNumber % 100));
        std::string sysError;
        if (write_file_atomic(path, text, WriteMode::Replace, &sysError) != kWriteOk) {
            c.error_box(kSaveCaption, "File write error: " + sysError);
            return -1;
        }
        // The form's entries and the folder are remembered only after the file was written.
        form.store(c.settings);
        c.settings.OlcDir = fs::path(path).parent_path().string();
        c.info_box(kSaveCaption, noSecurity ? "File written. NO security record" : "File written");
        return 0;
    }
}

void register_optimise_commands(Controller& c) {
    // The OLC commands are registered with a Needs condition, the instrument's IGC buffer or a
    // track log; the loop gap command has none.
    c.register_command(kCmdLoopFlightGap, [](Controller& c, int) { set_loop_flight_gap(c); });
    c.register_command(kCmdOlcIgcBuffer, [](Controller& c, int) { olc_statistics(c, true); }, Needs::InstrumentIgc);
    c.register_command(kCmdOlcSelected, [](Controller& c, int) { olc_statistics(c, false); }, Needs::TrackLog);
}

}  // namespace kestrum
