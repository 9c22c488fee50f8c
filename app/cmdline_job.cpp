// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/cmdline_job.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>

#include "app/competition/cmd_competition.h"
#include "app/frame/controller.h"
#include "app/frame/notify.h"
#include "app/stop_signals.h"
#include "app/tracks/cmd_analysis.h"
#include "app/tracks/cmd_igc.h"
#include "app/tracks/cmd_kml.h"
#include "app/tracks/cmd_score.h"
#include "app/tracks/cmd_tracks.h"
#include "app/waypoints/cmd_airspace.h"
#include "app/waypoints/wpt_jobs.h"
#include "link/session.h"
#include "trackfiles/igc_write.h"
#include "trackfiles/kml_write.h"
#include "trackfiles/write_file.h"

namespace kestrum {

namespace {

constexpr int kJobStepMessage = 1;  // wParam of message 1024 for a job step

bool is_socket(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// ProtocolType of the flight list download by GPS= code; -1 = none.
int flight_list_protocol(uint32_t gpsCode) {
    switch (gpsCode) {
        case 4: return 4;           // IQCOMPEO
        case 9: case 18: return 12;  // FLYMASTER, FLYMASTEROLD
        case 12: return 16;          // IQBASIC
        case 14: return 17;          // LEONARDO
        case 15: return 19;          // ASCENT
        case 17: return 20;          // SYRIDE
        default: return -1;
    }
}

// A run that ends with its job: /EXIT, or no window that could stay open.
bool ends_with_job(const CommandRecord& r) { return r.exitAfterJob || r.showCommand == kShowHidden; }

// A failed step: the exit code says so, and a run that ends with its job ends.
int step_failed(Controller& c) {
    c.exitCode = 1;
    return c.commandRecord && ends_with_job(*c.commandRecord) ? -1 : 0;
}

// /SAVE_LOG: the opened track in the format of `target`'s ending. An IGC
// file written from another program's track carries no G record: only a
// download of this run is signed. 0, or -1 after the message.
int save_converted_track(Controller& c, const CommandRecord& r, const std::vector<TrackPoint>& points) {
    constexpr const char* kCaption = "Save track log";
    const std::string& target = r.saveLogFileName;
    std::string ext = std::filesystem::path(target).extension().string();
    for (char& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    std::string text, caption, message;
    if (ext == ".igc") {
        IgcEncodeRequest req;
        req.points = points;
        req.pilot = r.pilotName;
        req.downloadTime = system_time_utc();
        IgcEncoded enc;
        if (igc_encode(req, enc) <= 0) {
            c.error_box(kCaption, "Could not build the IGC file " + target);
            return -1;
        }
        text = std::move(enc.text);
    } else if (ext == ".kml") {
        KmlTrackFacts facts;
        facts.timeValid = c.trackLog.timeValid;
        facts.hasPressureHeight = c.trackLog.hasPressureHeight;
        if (kml_track_document(points, facts, kml_write_options(c), text, caption, message) != 0) {
            c.error_box(caption, message + " (" + target + ")");
            return -1;
        }
    } else {
        static constexpr struct { const char* ext; int format; } kByEnding[] = {
            {".plt", kSaveOzi}, {".mps", kSaveMapSource}, {".gpx", kSaveGpx}, {".csv", kSaveCsv}};
        const auto row = std::find_if(std::begin(kByEnding), std::end(kByEnding),
                                      [&](const auto& k) { return ext == k.ext; });
        if (row == std::end(kByEnding)) {
            c.error_box(kCaption, "Unsupported track file ending for /SAVE_LOG=" + target +
                                      ": use .igc, .gpx, .csv, .plt, .mps or .kml");
            return -1;
        }
        text = track_save_text(c, row->format, points);
    }
    std::string sysError;
    const int rc = write_file_atomic(target, text, r.overwrite ? WriteMode::Replace : WriteMode::CreateNew, &sysError);
    if (rc == kWriteExists) {
        c.error_box(kCaption, "File already exists: " + target + " (add /OVERWRITE to replace it, or give another name)");
        return -1;
    }
    if (rc != kWriteOk) {
        c.error_box(kCaption, "File write error: " + sysError + " (" + target + ")");
        return -1;
    }
    const std::string done = std::to_string(points.size()) + " positions written to " + target;
    c.set_status(done);
    if (r.showCommand == kShowHidden || r.exitAfterJob) {
        std::fprintf(stdout, "%s\n", done.c_str());
        std::fflush(stdout);
    }
    return 0;
}

int open_log_file(Controller& c, const CommandRecord& r) {
    constexpr const char* kCaption = "Reading track log file";
    // The content says what the file is; the ending where it cannot.
    std::string message;
    const int format = track_read_format_of_file(r.fileName, &message);
    if (format == 0) {
        c.error_box(kCaption, message);
        return -1;
    }
    LoadedTrack t;
    if (load_track_file(c, r.fileName, format, t, kCaption, false) < 0) return -1;
    if (t.read.points.empty()) {
        c.set_view(kViewTrackLog, true);
        c.error_box(kCaption, "No positions found in " + r.fileName);
        return -1;
    }
    TrackLog& log = c.trackLog;
    const int n = static_cast<int>(t.read.points.size());
    log.clear();
    log.points = std::move(t.read.points);
    if (!t.rawIgc.empty()) log.rawIgcLog = std::move(t.rawIgc);
    if (!t.rawTopNav.empty()) log.rawTopNavLog = std::move(t.rawTopNav);
    log.sourceKind = kSourceNone;
    log.sourceFlag = kSourceFlagNone;
    log.timeValid = t.read.timeValid;
    // IGC files always have the pressure field; it counts when it holds data.
    log.hasPressureHeight =
        format == kReadIgc ? (std::any_of(log.points.begin(), log.points.end(),
                                          [](const TrackPoint& p) { return p.pressureHeight != 0; }) ? 1 : 0)
                           : t.read.pressurePresent;
    log.productText.clear();
    log.downloadTime = system_time_utc();
    log.saved = 1;
    std::string status = std::to_string(n) + " positions read (Signature ignored)";
    if (!t.read.note.empty()) status += " (" + t.read.note + ")";
    c.set_status(status);
    c.set_product(r.fileName);
    c.set_view(kViewTrackLog, true);
    // Without a window the user still hears what was read.
    if (r.showCommand == kShowHidden || r.exitAfterJob) {
        std::fprintf(stdout, "%s: %s\n", r.fileName.c_str(), status.c_str());
        std::fflush(stdout);
    }
    if (!r.saveLogFileName.empty()) return save_converted_track(c, r, log.points);
    return 0;
}

// Job 2: the downloaded track as an OziExplorer file.
bool save_ozi_job(Controller& c, const CommandRecord& r) {
    constexpr const char* kCaption = "Download track log";
    if (c.trackLog.empty()) {
        c.error_box(kCaption, "No positions");
        return false;
    }
    std::vector<TrackPoint> points = c.trackLog.points;
    // Without a window nobody can pick parts: the whole log is saved.
    if (!c.hidden_command_line() && split_track_parts(c, points) == 0) {
        c.error_box(kCaption, "No positions saved: no part of the track was chosen");
        return false;
    }
    const std::string path = job_file_name(r.fileName, points.front().time.seconds);
    std::error_code ec;
    bool replace = r.overwrite != 0;
    if (!replace && std::filesystem::exists(path, ec)) {
        if (c.hidden_command_line()) {
            c.error_box("File creation", "File already exists: " + path + "; add /OVERWRITE to replace it");
            return false;
        }
        if (c.message_box(BoxKind::OkCancel, "File creation", "File already exists, overwrite ?") != kBoxOk)
            return false;
        replace = true;
    }
    std::string sysError;
    const int rc = write_file_atomic(path, track_save_text(c, kSaveOzi, points),
                                     replace ? WriteMode::Replace : WriteMode::CreateNew, &sysError);
    if (rc != kWriteOk) {
        c.error_box("Error opening file", sysError + ": " + path);
        // With a window the user can still save the downloaded track by hand.
        if (!c.hidden_command_line() && c.commandRecord) {
            c.commandRecord->exitAfterJob = 0;
            c.commandRecord->showCommand = kShowNormal;
            c.set_view(kViewTrackLog, true);
        }
        return false;
    }
    c.set_status(std::to_string(points.size()) + " positions written");
    c.set_product(path);
    c.trackLog.saved = 1;
    if (r.showCommand == kShowHidden || r.exitAfterJob) {
        std::fprintf(stdout, "%s\n", path.c_str());
        std::fflush(stdout);
    }
    return true;
}

int upload_ctr_file(Controller& c, const CommandRecord& r) {
    CtrList list;
    if (load_ctr_file(c, r.fileName, list) < 0) return -1;
    // Every airspace of the file is selected and shown, and all of them go
    // to the instrument, with or without a window to show them in.
    for (CtrRecord& rec : list) rec.selected = true;
    c.ctrs = list;
    c.set_status(std::to_string(list.size()) + " CTRs read");
    c.set_view(kViewCtr, true);
    const uint32_t protocol = r.gpsCode == 0 ? (r.useUsb ? 8 : 0) : 4;
    return c.run_entry_operation(EntryOp::UploadCtr, protocol, 0, std::move(list));
}

}  // namespace

bool command_line_job_available(uint32_t job) {
    return job == kJobIgcLog || job == kJobOziLog || job == kJobLogFile || job == kJobWriteCtr ||
           job == kJobFlightList || wpt_job(job) || job == kJobKmlLog || job == kJobIgc2Kml || job == kJobDat2Kml ||
           job == kJobCheckKml || job == kJobCompLog || job == kJobUsername || job == kJobWptConvert ||
           job == kJobScore;
}

CmdlineEnv command_line_env() {
    CmdlineEnv env;
    env.fileExists = [](const std::string& f) {
        std::error_code ec;
        return std::filesystem::is_regular_file(f, ec);
    };
    env.notifyListenerExists = [](const std::string& name) { return is_socket(notify_socket_path(name)); };
    env.jobAvailable = command_line_job_available;
    env.loadPilotList = check_pilot_list_file;
    return env;
}

int command_line_execute(Controller& c) {
    if (!c.commandRecord) return 0;
    const CommandRecord r = *c.commandRecord;
    // A stop signal that came before the job could start: it never starts.
    if (stop_signal_received()) {
        announce_stop_signal(true);
        c.exitCode = 1;
        return -1;
    }
    int started = -1;
    switch (r.job) {
        case kJobKmlLog:
        case kJobIgcLog:
        case kJobOziLog: {
            const GpsTrackProtocol p = gps_track_protocol(r.gpsCode, r.useUsb != 0);
            started = c.run_entry_operation(EntryOp::DownloadTrackLog, static_cast<uint32_t>(p.protocolType),
                                            static_cast<uint32_t>(p.parameter));
            break;
        }
        case kJobWriteCtr:
            started = upload_ctr_file(c, r);
            break;
        case kJobMpsLog:
        case kJobReadWpt:
        case kJobReadGeoWpt:
        case kJobWriteWpt:
        case kJobWriteWpt2:
            started = wpt_job_execute(c, r);
            break;
        case kJobCompLog:
            started = comp_log_job_execute(c, r);
            break;
        case kJobUsername:
            started = username_job_execute(c, r);
            break;
        case kJobWptConvert:
            // Ends the program whatever the outcome, as the file jobs do.
            if (waypoint_convert_job(c, r) < 0) c.exitCode = 1;
            return -1;
        case kJobFlightList: {
            const int p = flight_list_protocol(r.gpsCode);
            if (p >= 0) started = c.run_entry_operation(EntryOp::DownloadFlightList, static_cast<uint32_t>(p), 0);
            break;
        }
        case kJobIgc2Kml:
            // File jobs end the program whatever the outcome.
            if (kml_convert_igc_job(c, r) < 0) c.exitCode = 1;
            return -1;
        case kJobDat2Kml:
            if (kml_convert_dat_job(c, r) < 0) c.exitCode = 1;
            return -1;
        case kJobScore:
            if (score_file_job(c, r) < 0) c.exitCode = 1;
            return -1;
        case kJobCheckKml:
            kml_check_job(c, r);  // exit code 1: hash verified
            return -1;
        case kJobLogFile:
            // No session follows: the job is done here. With /EXIT (or no
            // window to leave open) the program ends with the outcome; a
            // conversion (/SAVE_LOG) always ends it.
            if (open_log_file(c, r) < 0) c.exitCode = 1;
            if (ends_with_job(r) || !r.saveLogFileName.empty()) return -1;
            c.commandRecord.reset();  // an interactive window from now on
            return 0;
        default:
            break;  // refused at parse time; counts as a failure to start
    }
    if (started != 0) return step_failed(c);
    command_line_notify(c, "Transfer started");
    return 0;
}

int command_line_continue(Controller& c, bool success) {
    // Options without a job (/COM=... alone) hold for the whole interactive run.
    if (!c.commandRecord || c.commandRecord->job == kJobNone) return 0;
    const CommandRecord r = *c.commandRecord;
    if (success && r.job == kJobIgcLog) {
        if (c.trackLog.empty()) {
            c.error_box("Download track log", "No positions");
            success = false;
        } else {
            IgcAutoSaveRequest req;
            req.log = &c.trackLog;
            // Instruments that deliver their own IGC file: IQCOMPEO, DSX, IQBASIC.
            req.useRawLog = r.gpsCode == 4 || r.gpsCode == 10 || r.gpsCode == 12;
            std::string folder = r.fileName;
            if (std::filesystem::is_directory(folder) && folder.back() != '/') folder += '/';
            req.target = folder;
            req.overwrite = r.overwrite != 0;
            req.pilot = r.pilotName;
            req.gliderId = r.pilotIdText;
            IgcAutoSaveResult res;
            if (igc_auto_save_job(c, req, res) < 0) {
                success = false;
            } else if (r.showCommand == kShowHidden || r.exitAfterJob) {
                // A calling script learns where the flight went.
                std::fprintf(stdout, "%s\n", res.path.string().c_str());
                std::fflush(stdout);
            }
        }
    }
    if (wpt_job(r.job)) success = wpt_job_continue(c, r, success);
    if (success && r.job == kJobOziLog && !save_ozi_job(c, r)) success = false;
    if (success && r.job == kJobKmlLog && kml_log_job_save(c, r) < 0) success = false;
    if (r.job == kJobCompLog) success = comp_log_job_continue(c, r, success);
    // /SCORE with a track download: the downloaded flight's league scores.
    if (success && r.scoreAfterJob && (r.job == kJobIgcLog || r.job == kJobOziLog || r.job == kJobKmlLog) &&
        !score_track_log_job(c, r))
        success = false;
    if (!success) c.exitCode = 1;
    // The outcome must reach a listener that reads late: when the run ends
    // here it waits for room in the listener's queue (bounded); a window
    // that stays open waits at most a second.
    const bool ending = ends_with_job(c.commandRecord ? *c.commandRecord : r);
    command_line_notify(c, success ? "Transfer completed" : "Transfer completed (error)",
                        ending ? kNotifyFinalWaitMs : 1000);
    // A job that could not save keeps its window open (it cleared EXIT).
    if (ends_with_job(c.commandRecord ? *c.commandRecord : r)) return 1;
    c.commandRecord.reset();
    return 0;
}

void register_command_line_job(Controller& c) {
    c.hooks.startCommandLineJob = [](Controller& c) {
        const bool endsWithJob = c.commandRecord && c.commandRecord->job != kJobNone && ends_with_job(*c.commandRecord);
        // Whatever the job: when it started nothing that will report back
        // (no session is running), a run that ends with its job ends now,
        // with exit code 1 if the job failed. Without this a job that could
        // not start would leave a run without a window waiting forever.
        if (command_line_execute(c) < 0 || (endsWithJob && !c.busy)) c.post_user_message(-1, 0);
    };
    c.hooks.userMessage[kJobStepMessage] = [](Controller& c, int lParam) {
        if (command_line_continue(c, lParam == 1) == 1) c.shutdown();
    };
    // Shut-down posted from start-up (the window must exist before it closes).
    c.hooks.userMessage[-1] = [](Controller& c, int) { c.shutdown(); };
}

}  // namespace kestrum
