#include "app/cmdline_job.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "app/cmd_airspace.h"
#include "app/cmd_igc.h"
#include "app/controller.h"
#include "app/wpt_jobs.h"
#include "link/session.h"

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

int open_log_file(Controller& c, const CommandRecord& r) {
    constexpr const char* kCaption = "Reading track log file";
    const std::filesystem::path path(r.fileName);
    std::string ext = path.extension().string();
    if (ext.empty()) {
        c.error_box(kCaption, "Missing track log file extension");
        return -1;
    }
    for (char& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    static const char* const known[] = {".kml", ".plt", ".dat", ".tnc", ".mps", ".log", ".igc", ".gpx", ".csv"};
    if (std::find(std::begin(known), std::end(known), ext) == std::end(known)) {
        c.error_box(kCaption, "Unsupported track log file extension");
        return -1;
    }
    if (ext != ".igc") {
        c.error_box(kCaption, "Reading " + ext + " track log files is not available in this version of Kestrum");
        return -1;
    }
    IgcParsed parsed;
    if (igc_open_file(c, r.fileName, parsed) < 0) return -1;
    if (parsed.points.empty()) {
        c.set_status("No positions found");
        c.set_view(kViewTrackLog, true);
        return -1;
    }
    TrackLog& log = c.trackLog;
    const int n = static_cast<int>(parsed.points.size());
    RawIgcLog raw = std::move(log.rawIgcLog);  // igc_open_file put the file's text there
    log.clear();
    log.points = std::move(parsed.points);
    log.rawIgcLog = std::move(raw);
    log.sourceKind = kSourceNone;
    log.sourceFlag = kSourceFlagNone;
    log.timeValid = 1;
    log.hasPressureHeight = std::any_of(log.points.begin(), log.points.end(),
                                        [](const TrackPoint& p) { return p.pressureHeight != 0; }) ? 1 : 0;
    log.productText.clear();
    log.downloadTime = system_time_utc();
    c.set_status(std::to_string(n) + " positions read (Signature ignored)");
    c.set_product(r.fileName);
    c.set_view(kViewTrackLog, true);
    return 0;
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
    return job == kJobIgcLog || job == kJobLogFile || job == kJobWriteCtr || job == kJobFlightList || wpt_job(job);
}

CmdlineEnv command_line_env() {
    CmdlineEnv env;
    env.fileExists = [](const std::string& f) {
        std::error_code ec;
        return std::filesystem::is_regular_file(f, ec);
    };
    env.notifyListenerExists = [](const std::string& name) { return is_socket(notify_socket_path(name)); };
    env.jobAvailable = command_line_job_available;
    return env;
}

NotifyTarget command_line_notify_target(const CommandRecord& r) {
    NotifyTarget n;
    if (r.notifyClass.empty()) return n;
    n.socketPath = notify_socket_path(r.notifyClass);
    n.tag = notify_tag(r);
    n.positionIntervalS = r.sendLogSeconds > 0 ? r.sendLogSeconds : 0;
    return n;
}

void command_line_notify(const Controller& c, const std::string& text) {
    if (c.commandRecord) notify_send(command_line_notify_target(*c.commandRecord), text);
}

int command_line_execute(Controller& c) {
    if (!c.commandRecord) return 0;
    const CommandRecord r = *c.commandRecord;
    int started = -1;
    switch (r.job) {
        case kJobIgcLog: {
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
        case kJobWriteWpt:
        case kJobWriteWpt2:
            started = wpt_job_execute(c, r);
            break;
        case kJobFlightList: {
            const int p = flight_list_protocol(r.gpsCode);
            if (p >= 0) started = c.run_entry_operation(EntryOp::DownloadFlightList, static_cast<uint32_t>(p), 0);
            break;
        }
        case kJobLogFile:
            // No session follows: the job is done here. With /EXIT (or no
            // window to leave open) the program ends with the outcome.
            if (open_log_file(c, r) < 0) c.exitCode = 1;
            if (ends_with_job(r)) return -1;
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
    if (!success) c.exitCode = 1;
    command_line_notify(c, success ? "Transfer completed" : "Transfer completed (error)");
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
