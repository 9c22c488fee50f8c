// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/remote/cmd_internet.h"

#include <QMetaObject>
#include <QObject>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "app/frame/controller.h"
#include "app/tracks/cmd_igc.h"
#include "app/tracks/cmd_score.h"
#include "internet/ftp_upload.h"
#include "internet/http_post.h"
#include "internet/secret_store.h"
#include "link/debug_log.h"
#include "trackfiles/igc_read.h"

namespace kestrum {
namespace {

namespace fs = std::filesystem;

constexpr const char* kValidationCaption = "Online IGC validation";
constexpr const char* kFtpCaption = "Send track with FTP";

// The one internet transfer that may run at a time (validation or upload).
// Its worker posts back to the controller's thread; the controller joins it
// when the result is in, or at shut-down after asking it to stop.
struct InternetJob {
    std::thread worker;
    std::atomic<bool> stop{false};
    std::atomic<bool> running{false};
    // Progress is posted at most every 200 ms.
    std::atomic<int64_t> lastProgressMs{0};
};
InternetJob g_job;

void join_worker() {
    if (g_job.worker.joinable()) g_job.worker.join();
    g_job.running = false;
}

int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Runs `work` on the worker; `done` runs on the controller's thread with
// its result. Nothing is posted to a controller that is gone.
template <class Result>
void start_job(Controller& c, std::function<Result()> work, std::function<void(Controller&, Result&)> done) {
    join_worker();
    g_job.stop = false;
    g_job.running = true;
    g_job.lastProgressMs = 0;
    Controller* cp = &c;
    g_job.worker = std::thread([cp, work = std::move(work), done = std::move(done)]() mutable {
        auto result = std::make_shared<Result>(work());
        QMetaObject::invokeMethod(
            cp,
            [cp, result, done = std::move(done)]() mutable {
                join_worker();
                done(*cp, *result);
            },
            Qt::QueuedConnection);
    });
}

// A progress callback that posts "<what> (NN %)" to the status field.
std::function<void(int64_t, int64_t)> progress_to_status(Controller& c, std::string what) {
    Controller* cp = &c;
    return [cp, what = std::move(what)](int64_t sent, int64_t total) {
        const int64_t now = now_ms();
        if (total <= 0 || now - g_job.lastProgressMs.load() < 200) return;
        g_job.lastProgressMs = now;
        char text[300];
        std::snprintf(text, sizeof text, "%s (%d %%)", what.c_str(), static_cast<int>(sent * 100 / total));
        const std::string s = text;
        QMetaObject::invokeMethod(cp, [cp, s] { cp->set_status(s); }, Qt::QueuedConnection);
    };
}

// Trace lines from the worker go to the debug data log.
void trace_line(const std::string& line) {
    debug_log().append_text(line);
    debug_log().append_text("\r\n");
}

std::string user_agent() {
    char text[64];
    std::snprintf(text, sizeof text, "Kestrum %u.%02u (Linux)", kVersionNumber / 100, kVersionNumber % 100);
    return text;
}

// ------------------------------------------------------------ validation

struct Validation {
    std::string path;
    std::vector<TrackPoint> points;
    std::string url;
    long timeoutMs = 30000;
    HttpPostResult reply;
};

void validation_done(Controller& c, Validation& v) {
    const std::string file = fs::path(v.path).filename().string();
    if (v.reply.outcome != HttpOutcome::Ok) {
        c.set_status(v.reply.outcome == HttpOutcome::TimedOut ? "Validation timed out" : "Validation failed");
        std::string text = http_failure_text(v.reply, v.url, v.timeoutMs);
        text += text.find(kMessageContext) == std::string::npos ? std::string(kMessageContext) : "\n";
        c.warning_box(kValidationCaption, text + "The track log was not changed (" + file + ").");
        return;
    }
    c.set_status("Validation completed");
    const ValidationVerdict verdict = check_validation_reply(v.reply.reply);
    if (!verdict.wellFormed) {
        // The service answered something that is not its answer: that says
        // nothing about the file, so the file is not loaded as "failed".
        c.error_box(kValidationCaption, "The validation server's reply is not a validation answer (" +
                                            redact_url(v.url) + ").\nThe track log was not changed (" + file + ").");
        return;
    }
    if (c.busy) {
        c.error_box(kValidationCaption, "A transfer from an instrument is running: " + file + " was not loaded.");
        return;
    }
    TrackDelivery d;
    d.points = std::move(v.points);
    d.sourceKind = kSourceNone;
    d.sourceFlag = verdict.passed ? kSourceFlagValidated : kSourceFlagNone;
    d.timeValid = 0;
    d.hasPressureHeight = 1;
    const int count = static_cast<int>(d.points.size());
    install_track(c.trackLog, std::move(d), system_time_utc());
    c.trackLog.productText.clear();
    c.trackLog.saved = 1;  // the file on disk holds it
    c.set_view(kViewTrackLog, true);
    c.front().rows_changed();
    c.set_product(file);
    char status[120];
    std::snprintf(status, sizeof status, verdict.passed ? "%d positions read (G-record ok)" : "%d positions read",
                  count);
    c.set_status(status);
    show_league_score(c, status);
    if (verdict.passed) {
        c.info_box(kValidationCaption, "Validation OK");
    } else {
        std::string why = "Validation ERROR";
        if (!verdict.status.empty()) why += "\nThe service says: " + verdict.status + " (" + verdict.result + ")";
        c.error_box(kValidationCaption, why);
    }
}

void online_validation(Controller& c) {
    if (!c.check_not_busy("Read IGC log")) return;
    if (g_job.running) {
        c.error_box("Read IGC log", "Busy with previous internet access");
        return;
    }
    if (!c.trackLog.empty() && !c.trackLog.saved &&
        c.message_box(BoxKind::OkCancel, "Unsaved track log", "Continue without saving current track log ?") != kBoxOk)
        return;
    FileRequest req;
    req.title = "Read track log";
    req.folder = c.settings.IgcDir;
    req.filters = {"IGC track log files (*.igc)"};
    if (!c.front().choose_file(req) || req.chosen.empty()) return;
    auto v = std::make_shared<Validation>();
    v->path = req.chosen.front();
    c.settings.IgcDir = fs::path(v->path).parent_path().string();

    std::string bytes;
    if (igc_read_track_log_file(c, v->path, bytes) < 0) return;
    IgcParsed parsed;
    if (const int rc = igc_parse(bytes, parsed); rc < 0) {
        c.error_box("Decode track log", igc_parse_message(rc, parsed.errorLine) + " (" + v->path + ")");
        return;
    }
    v->points = std::move(parsed.points);
    const std::string server = c.extra(kValidationServerKey);
    v->url = validation_url(server.empty() ? kDefaultValidationServer : server);
    const std::string seconds = c.extra(kValidationTimeoutKey);
    v->timeoutMs = seconds.empty() ? 30000 : std::clamp(std::atol(seconds.c_str()), 1L, 600L) * 1000;

    HttpPostRequest post;
    post.url = v->url;
    post.body = validation_form_body(fs::path(v->path).filename().string(), bytes);
    post.contentType = std::string("multipart/form-data; boundary=") + kValidationBoundary;
    post.userAgent = user_agent();
    post.timeoutMs = v->timeoutMs;
    post.stop = &g_job.stop;
    post.progress = progress_to_status(c, "Sending track to validation server");
    post.trace = trace_line;
    c.set_status("Connecting to validation server");
    start_job<std::shared_ptr<Validation>>(
        c,
        [v, post = std::move(post)] {
            v->reply = http_post(post);
            return v;
        },
        [](Controller& cc, std::shared_ptr<Validation>& done) { validation_done(cc, *done); });
}

// ------------------------------------------------------------ FTP

struct Upload {
    FtpUploadRequest request;
    FtpUploadResult result;
};

// The FtpPassword= line of an older settings file when no keyring took it:
// offered in the dialog during this run only (the next save drops the line).
std::string g_oldFtpPassword;

// The password the dialog starts with: the keyring's for this server and
// user; without a keyring, an old settings file's for this run, else none
// (the user is asked).
std::string ftp_password_for(const Settings& s, bool& keyring) {
    std::string password;
    const SecretStatus st = secret_lookup_ftp_password(s.FtpAddress, s.FtpUserId, password);
    keyring = st != SecretStatus::Unavailable;
    return st == SecretStatus::Ok ? password : g_oldFtpPassword;
}

// After "Send file": the keyring keeps the password for the next time (an
// emptied field removes it). Without a keyring it is kept nowhere.
void remember_ftp_password(const Settings& s, const std::string& password) {
    std::string why;
    const SecretStatus st = password.empty() ? secret_clear_ftp_password(s.FtpAddress, s.FtpUserId, &why)
                                             : secret_store_ftp_password(s.FtpAddress, s.FtpUserId, password, &why);
    if (st == SecretStatus::Unavailable && !password.empty())
        trace_line("FTP password not kept: no keyring (Secret Service): " + why);
}

// Settings loaded: an FtpPassword= line of an older version goes to the
// keyring, and the line goes with the next save whether or not a keyring
// took it, since the settings file is no place for a password.
void move_old_ftp_password(Controller& c) {
    g_oldFtpPassword.clear();
    const std::string old = c.extra(kFtpPasswordKey);
    if (old.empty() || c.job_running()) return;
    c.set_extra(kFtpPasswordKey, "");
    std::string why;
    if (secret_store_ftp_password(c.settings.FtpAddress, c.settings.FtpUserId, old, &why) != SecretStatus::Ok) {
        g_oldFtpPassword = old;
        trace_line("Old FTP password kept for this run only: no keyring (Secret Service): " + why);
    }
}

void send_with_ftp(Controller& c) {
    if (g_job.running) {
        c.error_box(kFtpCaption, "Busy with previous internet access");
        return;
    }
    bool keyring = true;
    std::string password = ftp_password_for(c.settings, keyring);
    FtpForm form(c.settings, std::move(password), keyring);
    form.chooseFile = [&c]() -> std::string {
        FileRequest req;
        req.title = "Select track for FTP";
        req.folder = c.settings.FtpLocalFolder;
        req.filters = {"IGC files (*.igc)", "KML files (*.kml)", "GPX files (*.gpx)", "CSV files (*.csv)",
                       "OziExplorer track files (*.plt)", "All files (*)"};
        req.filterIndex = static_cast<int>(c.settings.FtpLocalFileExt);
        if (!c.front().choose_file(req) || req.chosen.empty()) return {};
        c.settings.FtpLocalFileExt = static_cast<uint32_t>(req.filterIndex);
        std::string path = req.chosen.front();
        static const char* kExt[] = {".igc", ".kml", ".gpx", ".csv", ".plt"};
        if (req.filterIndex >= 1 && req.filterIndex <= 5 && !fs::path(path).has_extension())
            path += kExt[req.filterIndex - 1];
        c.settings.FtpLocalFolder = fs::path(path).parent_path().string();
        return path;
    };
    if (!c.front().run_form(form)) return;
    form.store(c.settings);
    remember_ftp_password(c.settings, form.password());

    auto u = std::make_shared<Upload>();
    u->request.address = c.settings.FtpAddress;
    u->request.remoteName = c.settings.FtpRemoteName;
    u->request.user = c.settings.FtpUserId;
    u->request.password = form.password();
    u->request.passive = c.settings.FtpPassiveMode != 0;
    u->request.localPath = form.text("local");
    u->request.stop = &g_job.stop;
    u->request.progress = progress_to_status(c, "Sending file");
    u->request.trace = trace_line;
    c.set_status("Connecting to " + c.settings.FtpAddress);
    start_job<std::shared_ptr<Upload>>(
        c,
        [u] {
            u->result = ftp_upload(u->request);
            return u;
        },
        [](Controller& cc, std::shared_ptr<Upload>& done) {
            if (done->result.rc == 0) {
                cc.set_status("File sent: " + fs::path(done->request.localPath).filename().string());
                cc.info_box(kFtpCaption, "File sent");
            } else {
                cc.set_status("File not sent");
                cc.error_box(kFtpCaption, done->result.message);
            }
        });
}

}  // namespace

FtpForm::FtpForm(const Settings& s, std::string password, bool keyring) : Form("Send track with FTP") {
    okText = "&Send file";
    add({.key = "address", .label = "Server &address", .text = s.FtpAddress, .maxLength = 199});
    add({.key = "remote", .label = "&Remote file name", .text = s.FtpRemoteName, .maxLength = 259});
    add({.key = "user", .label = "&User ID", .text = s.FtpUserId, .maxLength = 259});
    FormField pw{.key = "password", .label = "&Password", .text = std::move(password), .maxLength = 259};
    pw.secret = true;
    add(pw);
    add({.key = "keyring", .kind = FieldKind::Note,
         .text = keyring ? "The password is kept in the desktop's keyring."
                         : "No desktop keyring (Secret Service) runs: the password is asked for each time."});
    add({.key = "passive", .kind = FieldKind::Check, .label = "Passive &mode", .number = s.FtpPassiveMode ? 1 : 0});
    add({.key = "local", .label = "&Local file name", .maxLength = 4095});
    add({.key = "browse", .kind = FieldKind::Button, .label = "&Get file name"});
}

void FtpForm::changed(const FormField& field) {
    if (field.key != "browse" || !chooseFile) return;
    const std::string path = chooseFile();
    if (path.empty()) return;
    if (FormField* f = find("local")) f->text = path;
    // A remote name left empty takes the local file's name.
    if (FormField* r = find("remote"); r && r->text.empty()) r->text = fs::path(path).filename().string();
}

bool FtpForm::accept(std::string& error, std::string& errorCaption) {
    if (text("local").empty()) {
        error = "Missing local file name";
        errorCaption = "Send file";
        return false;
    }
    std::string address = text("address");
    if (address.find_first_not_of(' ') == std::string::npos) {
        error = "Missing server name";
        errorCaption = kFtpCaption;
        return false;
    }
    std::error_code ec;
    if (!fs::is_regular_file(text("local"), ec)) {
        error = "The local file does not exist or is not a regular file: " + text("local");
        errorCaption = "Send file";
        return false;
    }
    return true;
}

void FtpForm::store(Settings& s) const {
    s.FtpAddress = text("address");
    s.FtpRemoteName = text("remote");
    s.FtpUserId = text("user");
    s.FtpPassiveMode = number("passive") ? 1 : 0;
    const std::string folder = fs::path(text("local")).parent_path().string();
    if (!folder.empty()) s.FtpLocalFolder = folder;
}

void wait_internet_transfers() {
    join_worker();
}

void register_internet_commands(Controller& c) {
    c.register_command(kCmdOnlineValidation, [](Controller& cc, int) { online_validation(cc); });
    c.register_command(kCmdSendFtp, [](Controller& cc, int) { send_with_ftp(cc); });
    c.hooks.settingsLoaded.push_back(move_old_ftp_password);
    // A transfer still running when the program ends is stopped and joined.
    QObject::connect(&c, &QObject::destroyed, [] {
        g_job.stop = true;
        join_worker();
    });
}

}  // namespace kestrum
