// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/tracks/cmd_kml.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <functional>

#include "analysis/optimise.h"
#include "app/frame/background.h"
#include "app/frame/controller.h"
#include "app/frame/file_choice.h"
#include "app/instruments/sessions.h"
#include "app/tracks/cmd_analysis.h"
#include "app/tracks/cmd_igc.h"
#include "app/tracks/cmd_tracks.h"
#include "protocols/flytec.h"
#include "trackfiles/igc_file.h"
#include "trackfiles/igc_write.h"
#include "trackfiles/kml_foreign.h"
#include "trackfiles/kml_hash.h"
#include "trackfiles/write_file.h"

namespace kestrum {
namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxName = kPathBytesMax;  // Linux PATH_MAX - 1
constexpr int kCmdReadAllIqTracks = 40119;
constexpr int kCmdReadAllFlytecTracks = 40120;
constexpr const char* kLogbookCaption = "Save Logbook file";
// Kestrum's own KML track file (statistics, optimisation, the hash).
constexpr const char* kKmlSaveTitle = "Save flight as KML track file";
constexpr const char* kKmlFilter = "KML track files (*.kml)";
constexpr const char* kKmlSavedCaption = "Save KML track file";

// Results of a headless job go to the calling script.
bool script_run(const Controller& c) {
    return c.commandRecord && (c.commandRecord->showCommand == kShowHidden || c.commandRecord->exitAfterJob);
}
void tell_script(const Controller& c, FILE* to, const std::string& text) {
    if (!script_run(c)) return;
    std::fprintf(to, "%s\n", text.c_str());
    std::fflush(to);
}

// FlightStatistics holds atomics; the writer needs its own copy to change.
void copy_statistics(const FlightStatistics& from, FlightStatistics& to) {
    to.points = from.points;
    to.firstTime = from.firstTime;
    to.lastTime = from.lastTime;
    to.duration = from.duration;
    to.downloadTime = from.downloadTime;
    to.signedFlag = from.signedFlag;
    to.competition = from.competition;
    to.competitionPilotId = from.competitionPilotId;
    to.civlPilotId = from.civlPilotId;
    to.timeValid = from.timeValid;
    to.hasPressureHeight = from.hasPressureHeight;
    to.minHeight = from.minHeight;
    to.maxHeight = from.maxHeight;
    to.topSpeed = from.topSpeed;
    to.maxMeanSpeed = from.maxMeanSpeed;
    to.totalDistance = from.totalDistance;
    to.meanSpeed = from.meanSpeed;
    to.maxSink = from.maxSink;
    to.maxClimb = from.maxClimb;
    to.optimisation = from.optimisation;
}

std::string write_error_text(int rc, const std::string& sysError) {
    if (rc == kWriteExists) return "File already exists";
    if (rc == kWriteError) return "File write error: " + sysError;
    return "Error opening file: " + sysError;
}

bool ends_with(const std::string& s, const char* ext) {
    if (s.size() < 4) return false;
    std::string e = s.substr(s.size() - 4);
    for (char& ch : e) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return e == ext;
}
bool ends_with_igc(const std::string& s) { return ends_with(s, ".igc"); }

// The KML file of a converted track, created (or with /OVERWRITE replaced);
// 0, or -1 after the message.
int write_converted_kml(Controller& c, const CommandRecord& r, const std::string& path,
                        const std::vector<TrackPoint>& points, const KmlTrackFacts& facts) {
    constexpr const char* kCaption = "Write KML file";
    if (path.size() > kMaxName) {
        c.error_box(kCaption, "File name too long");
        return -1;
    }
    // Statistics, optimisation and text of a long flight take a while: off
    // this thread.
    std::string document, caption, message, sysError;
    int built = 0;
    const KmlWriteOptions options = kml_write_options(c);
    if (!run_computation(c, kCaption, [&](Computation& job) {
            job.set_phase("Writing the KML document");
            built = kml_track_document(points, facts, options, document, caption, message, &job.work);
        }))
        return -1;
    if (built != 0) {
        c.error_box(caption, message);
        return -1;
    }
    const int rc = write_file_atomic(path, document, r.overwrite ? WriteMode::Replace : WriteMode::CreateNew, &sysError);
    if (rc != kWriteOk) {
        if (rc == kWriteExists)
            c.error_box(kCaption, "File already exists: " + path + " (/OVERWRITE replaces it)");
        else
            c.error_box(kCaption, (rc == kWriteError ? "File write error: " : "File creation error: ") + sysError);
        return -1;
    }
    c.set_status(std::to_string(points.size()) + " positions written");
    tell_script(c, stdout, path);
    return 0;
}

}  // namespace

std::string kml_salt(const Controller& c) {
    if (const SettingsStore* store = c.settings_store()) return kml_salt_or_default(store->extra(kKmlHashSaltKey));
    return kml_default_salt();
}

KmlWriteOptions kml_write_options(const Controller& c) {
    KmlWriteOptions o;
    o.versionNumber = static_cast<int>(kVersionNumber);
    o.loopFlightGap = static_cast<int32_t>(c.settings.LoopFlightGap);
    o.salt = kml_salt(c);
    return o;
}

int save_logbook_file(Controller& c, const FlightStatistics& stats, const std::string& description) {
    // 1. The folder.
    if (stats.points.empty()) {
        c.error_box(kLogbookCaption, "No positions");
        return -1;
    }
    // The folder of millions of positions takes a while: off this thread,
    // on a copy of the statistics.
    FlightStatistics s;
    std::string folder;
    int built = 0;
    const KmlWriteOptions options = kml_write_options(c);
    const std::string product = c.trackLog.productText;
    if (!run_computation(c, kLogbookCaption, [&](Computation& job) {
            job.set_phase("Writing the track folder");
            copy_statistics(stats, s);
            built = write_trip_folder(folder, s, description, &product, options);
        })) {
        c.set_status("Saving halted: nothing written");
        return -1;
    }
    if (built != 0) {
        c.error_box("Make KML track folder", "Memory allocation error");
        return -1;
    }

    // 2. The file.
    const CalendarTime t = garmin_time_to_calendar(s.points.front().time);
    char proposal[64];
    std::snprintf(proposal, sizeof proposal, "%d-%02d-%02d_%02d-%02d", t.year, t.month, t.day, t.hour, t.minute);
    FileRequest req;
    req.save = true;
    req.title = kKmlSaveTitle;
    req.folder = c.settings.GoogleDir;
    req.fileName = proposal;
    req.filters = {kKmlFilter, "All Files (*.*)"};
    req.filterIndex = 1;
    if (!c.front().choose_file(req) || req.chosen.empty()) return -1;
    std::string path = req.chosen.front();
    if (req.filterIndex >= 1 && static_cast<size_t>(req.filterIndex) <= req.filters.size())
        path = save_path_for_filter(path, req.filters[static_cast<size_t>(req.filterIndex) - 1]);
    if (path.size() > kMaxName) {
        c.error_box("Error opening file", "Too long file name");
        return -1;
    }
    c.settings.GoogleDir = fs::path(path).parent_path().string();

    // 3. New file, append or overwrite. Every write goes to a temporary
    // file renamed into place: the old logbook stays whole until then.
    // The writes of a flight of millions of positions take a while: off this
    // thread. A write cannot stop half-way: Halt waits for it, and what it
    // did counts.
    std::string sysError;
    std::error_code ec;
    auto in_background = [&](const std::function<void()>& write) {
        bool finished = false;
        run_computation(c, kLogbookCaption, [&](Computation& job) {
            job.set_phase("Writing " + fs::path(path).filename().string());
            write();
            finished = true;
        });
        return finished;  // false: not started (shut-down), nothing written
    };
    if (fs::exists(path, ec)) {
        const int answer = c.message_box(BoxKind::YesNoCancel, kLogbookCaption,
                                         "File already exists\nYes: append the flight, No: overwrite the file");
        if (answer != kBoxYes && answer != kBoxNo) return -1;  // Cancel, or the box closed
        if (answer == kBoxYes) {
            // Only the end of a logbook of this program is read: a new
            // flight costs about one flight, however many the file holds.
            KmlAppendResult r;
            int appended = 0;
            if (!in_background([&] { appended = kml_append_to_logbook(path, folder, r); })) return -1;
            switch (appended) {
                case kKmlAppendOk: break;
                case kKmlAppendEmpty: c.error_box(kLogbookCaption, "Existing file is empty"); return -1;
                case kKmlAppendTooLarge:
                    c.error_box(kLogbookCaption, "File buffer memory allocation: the existing file is too large (" +
                                                     path + ")");
                    return -1;
                case kKmlAppendBadFile:
                    c.error_box(kLogbookCaption, "Error(s) parsing existing file (it is left as it was)");
                    return -1;
                case kKmlAppendWriteError:
                    c.error_box(kLogbookCaption, write_error_text(r.writeRc, r.sysError) +
                                                     " (the existing file is left as it was)");
                    return -1;
                default: c.error_box(kLogbookCaption, "Error opening existing file: " + r.sysError); return -1;
            }
        } else {
            int rc = kWriteOk;
            if (!in_background([&] { rc = write_file_atomic(path, kml_document(folder), WriteMode::Replace, &sysError); }))
                return -1;
            if (rc != kWriteOk) {
                c.error_box(kLogbookCaption, write_error_text(rc, sysError));
                return -1;
            }
        }
    } else {
        int rc = kWriteOk;
        if (!in_background([&] { rc = write_file_atomic(path, kml_document(folder), WriteMode::CreateNew, &sysError); }))
            return -1;
        if (rc != kWriteOk) {
            c.error_box(kLogbookCaption, write_error_text(rc, sysError));
            return -1;
        }
    }
    c.info_box(kKmlSavedCaption, s.signedFlag ? "Track saved (Signature OK)" : "Track saved (NO signature)");
    return 0;
}

namespace {

// The Track List for a file with several tracks: false when cancelled (no
// message) or the dialog gave no row (after a message).
bool choose_kml_track(Controller& c, const KmlScan& scan, size_t& which) {
    which = 0;
    ChoiceRequest req;
    req.title = "Track List";
    req.note = "Select one of these tracks";
    req.heading = "Date / time";
    req.multiple = false;
    for (const KmlTrackTexts& t : scan.tracks) req.rows.push_back(kml_track_label(t));
    req.chosen = {0};
    if (!c.front().choose_rows(req)) return false;
    if (req.chosen.empty() || req.chosen.front() < 0 || static_cast<size_t>(req.chosen.front()) >= scan.tracks.size()) {
        c.error_box("Select track", "Dialog box error");
        return false;
    }
    which = static_cast<size_t>(req.chosen.front());
    return true;
}

}  // namespace

int kml_read_track(Controller& c, std::string_view text, bool quiet, KmlTrack& out, std::string* message) {
    constexpr const char* kCaption = "Parsing track log file";
    out = KmlTrack{};
    auto failed = [&](const std::string& m) {
        if (message) *message = m;
        if (!quiet) c.error_box(kCaption, m);
        return 0;
    };
    KmlScan scan;
    if (kml_scan_tracks(text, scan) < 0) return failed(scan.message);
    if (scan.limited && !quiet) c.info_box(kCaption, "Number of tracks limited to " + std::to_string(kKmlMaxTracks));
    if (scan.tracks.empty()) return failed("No track log found");
    size_t which = 0;
    if (scan.tracks.size() >= 2 && !quiet && !choose_kml_track(c, scan, which)) return 0;
    std::string m;
    if (kml_decode_track(scan.tracks[which], kml_salt(c), out, m) < 0) return failed(m);
    return static_cast<int>(out.points.size());
}

std::string kml_expand_file_name(std::string_view name, GarminTime t) {
    const CalendarTime c = garmin_time_to_calendar(t);
    char date[16], time[16];
    std::snprintf(date, sizeof date, "%d%02d%02d", c.year, c.month, c.day);
    std::snprintf(time, sizeof time, "%02d%02d%02d", c.hour, c.minute, c.second);
    std::string out;
    for (size_t i = 0; i < name.size();) {
        if (name.substr(i, 5) == "$date") {
            out += date;
            i += 5;
        } else if (name.substr(i, 5) == "$time") {
            out += time;
            i += 5;
        } else {
            out += name[i++];
        }
    }
    return out;
}

int kml_log_job_save(Controller& c, const CommandRecord& r) {
    constexpr const char* kCaption = "Download track log";
    if (c.trackLog.empty()) {
        c.error_box(kCaption, "No positions");
        return -1;
    }
    std::vector<TrackPoint> points;
    std::vector<TrackPart> parts;
    const bool split = !(c.commandRecord && c.commandRecord->noSplit);
    const uint32_t gap = c.settings.TrackGapTime;
    if (!run_computation(c, kCaption, [&](Computation& job) {
            job.set_phase("Copying the track log");
            points = c.trackLog.points;  // only read: nothing changes it meanwhile
            if (split) parts = find_track_parts(points, gap);
        }))
        return -1;
    if (choose_track_parts(c, points, parts) == 0) {
        c.error_box(kCaption, "No part of the track log chosen (/NOSPLIT keeps it whole)");
        return -1;
    }
    const std::string path = kml_expand_file_name(r.fileName, points.front().time);
    std::error_code ec;
    bool replace = r.overwrite != 0;
    if (!replace && fs::exists(path, ec)) {
        if (c.hidden_command_line() ||
            c.message_box(BoxKind::YesNo, "File creation", "File already exists, overwrite ?") != kBoxYes) {
            c.error_box("File creation", "File already exists: " + path + " (nothing written; /OVERWRITE replaces it)");
            return -1;
        }
        replace = true;
    }
    KmlTrackFacts facts;
    facts.signedFlag = c.trackLog.sourceFlag == kSourceFlagDownload;
    facts.timeValid = c.trackLog.timeValid;
    facts.hasPressureHeight = c.trackLog.hasPressureHeight;
    facts.instrument = &c.trackLog.productText;
    facts.noLoopOpt = r.noLoopOpt != 0;
    std::string document, caption, message, sysError;
    int built = 0;
    const KmlWriteOptions options = kml_write_options(c);
    if (!run_computation(c, kCaption, [&](Computation& job) {
            job.set_phase("Writing the track document");
            built = kml_track_document(points, facts, options, document, caption, message, &job.work);
        }))
        return -1;
    if (built != 0) {
        c.error_box(caption, message);
        return -1;
    }
    const int rc = write_file_atomic(path, document, replace ? WriteMode::Replace : WriteMode::CreateNew, &sysError);
    if (rc != kWriteOk) {
        c.error_box("Write KML file", write_error_text(rc, sysError) + " (" + path + ")");
        return -1;
    }
    c.set_status(std::to_string(points.size()) + " positions written");
    c.set_product(path);
    c.trackLog.saved = 1;
    tell_script(c, stdout, path);
    return 0;
}

int kml_convert_igc_job(Controller& c, const CommandRecord& r) {
    // The name may be given with or without ".igc"; the KML file takes the
    // same name with ".kml".
    const std::string base = ends_with_igc(r.fileName) ? r.fileName.substr(0, r.fileName.size() - 4) : r.fileName;
    RawIgcLog raw;
    IgcParsed parsed;
    std::string message;
    int readRc = 0;
    bool verified = false;
    const IgcSecurityKey key = igc_security_key(c);
    // A long file takes seconds to read, check and convert: off this thread.
    if (!run_computation(c, "Reading IGC log file", [&](Computation& job) {
            job.set_phase("Reading " + fs::path(base + ".igc").filename().string());
            readRc = igc_read_named_file(base, raw, parsed, message);
            if (readRc > 0) verified = igc_verify(raw.text, key) == IgcVerifyResult::Passed;
        }))
        return -1;
    if (readRc <= 0) {
        c.error_box("Reading IGC log file", message + " (" + base + ".igc)");
        return -1;
    }
    KmlTrackFacts facts;
    // Only the program's own unchanged, signed IGC file carries the
    // signature over into the KML file.
    facts.signedFlag = verified;
    facts.timeValid = 1;
    facts.hasPressureHeight = std::any_of(parsed.points.begin(), parsed.points.end(),
                                          [](const TrackPoint& p) { return p.pressureHeight != 0; });
    facts.noLoopOpt = r.noLoopOpt != 0;
    return write_converted_kml(c, r, base + ".kml", parsed.points, facts);
}

int kml_convert_dat_job(Controller& c, const CommandRecord& r) {
    // "flight" or "flight.dat" reads flight.dat and writes flight.kml.
    const bool hasExt = ends_with(r.fileName, ".dat");
    const std::string in = hasExt ? r.fileName : r.fileName + ".dat";
    const std::string base = hasExt ? r.fileName.substr(0, r.fileName.size() - 4) : r.fileName;
    LoadedTrack t;
    if (load_track_file(c, in, kReadDat, t, "Reading track log file", false) < 0) return -1;
    if (t.read.points.empty()) {
        c.error_box("Reading track log file", "No positions found in " + in);
        return -1;
    }
    KmlTrackFacts facts;  // the old file carries no signature of its own
    facts.timeValid = t.read.timeValid;
    facts.hasPressureHeight = t.read.pressurePresent;
    facts.noLoopOpt = r.noLoopOpt != 0;
    return write_converted_kml(c, r, base + ".kml", t.read.points, facts);
}

void kml_check_job(Controller& c, const CommandRecord& r) {
    constexpr const char* kCaption = "Reading track log file";
    // Exit code 1 means "hash verified"; everything else leaves 0.
    c.exitCode = 0;
    std::string bytes, sysError;
    switch (kml_read_whole_file(r.fileName, bytes, sysError)) {
        case 0: break;
        case -2: c.error_box(kCaption, "File is empty"); break;
        case -3: c.error_box(kCaption, "File buffer memory allocation"); break;
        default: c.error_box(kCaption, "Error opening track log file: " + sysError); break;
    }
    KmlTrack track;
    std::string message;
    const int n = bytes.empty() ? 0 : kml_read_track(c, bytes, true, track, &message);
    if (n <= 0) {
        c.set_status("No positions found");
        tell_script(c, stdout, "No positions found");
        if (!message.empty()) tell_script(c, stderr, "Parsing track log file: " + message);
        return;
    }
    const std::string status =
        std::to_string(n) + (track.signature == 2 ? " positions read (Signature ok)" : " positions read");
    c.set_status(status);
    tell_script(c, stdout, status);
    if (track.signature == 2) c.exitCode = 1;
}

int start_logbook_download(Controller& c) {
    FlytecLogbookRequest req;
    req.filters = filter_settings(c.settings);
    req.kml = kml_write_options(c);
    req.noLoopOpt = c.commandRecord && c.commandRecord->noLoopOpt;
    return c.run_entry_operation(EntryOp::DownloadTrackLog, static_cast<uint32_t>(ProtocolType::FlytecAllTracks), 0,
                                 req);
}

void save_logbook_download(Controller& c, SessionResult& r) {
    constexpr const char* kCaption = kKmlSavedCaption;
    const auto* book = std::any_cast<FlytecLogbook>(&r.extra);
    if (!book) return;
    if (book->flights == 0) {
        c.info_box(kCaption, "No track log with 10 or more positions: no file written");
        return;
    }
    FileRequest req;
    req.save = true;
    req.title = kKmlSaveTitle;
    req.folder = c.settings.GoogleDir;
    req.filters = {kKmlFilter, "All Files (*.*)"};
    req.filterIndex = 1;
    if (!c.front().choose_file(req) || req.chosen.empty()) return;
    std::string path = req.chosen.front();
    if (req.filterIndex >= 1 && static_cast<size_t>(req.filterIndex) <= req.filters.size())
        path = save_path_for_filter(path, req.filters[static_cast<size_t>(req.filterIndex) - 1]);
    if (path.size() > kMaxName) {
        c.error_box("Error opening file", "Too long file name");
        return;
    }
    c.settings.GoogleDir = fs::path(path).parent_path().string();
    std::error_code ec;
    if (fs::exists(path, ec) &&
        c.message_box(BoxKind::YesNo, kCaption, "File already exists. Overwrite ?") != kBoxYes)
        return;
    std::string sysError;
    const int rc = write_file_atomic(path, kml_document(book->folders), WriteMode::Replace, &sysError);
    if (rc != kWriteOk) {
        c.error_box(kCaption, write_error_text(rc, sysError));
        return;
    }
    c.set_status(std::to_string(book->flights) + (book->flights == 1 ? " flight written" : " flights written"));
    c.info_box(kCaption, "File written");
}

namespace {

// "&Convert .kml files to .igc" (kmlToIgc) and "Convert .igc files to .kml".
// Each chosen file is written beside it under the other extension, created
// or replaced without a question; the first failure ends the run.
void convert_files(Controller& c, bool kmlToIgc) {
    const char* caption = kmlToIgc ? "Convert .kml to .igc" : "Convert .igc to .kml";
    const char* from = kmlToIgc ? ".kml" : ".igc";
    const char* to = kmlToIgc ? ".igc" : ".kml";
    FileRequest req;
    req.multiple = true;
    req.title = kmlToIgc ? "Convert .kml file(s) to .igc" : "Convert .igc file(s) to .kml";
    req.folder = c.settings.TrackLogDir;
    req.filters = {kmlToIgc ? "Log files (*.kml)" : "Log files (*.igc)"};
    if (!c.front().choose_file(req)) return;
    if (req.chosen.empty()) {
        c.error_box(caption, "No file(s) selected");
        return;
    }
    int converted = 0;
    const auto finish = [&] { c.set_status(std::to_string(converted) + " file(s) converted"); };
    const auto failed = [&](const std::string& text, const std::string& path) {
        c.error_box(caption, text + ": " + path);
        finish();
    };
    for (size_t i = 0; i < req.chosen.size(); ++i) {
        const std::string& path = req.chosen[i];
        const std::string number = "(" + std::to_string(i + 1) + ")";
        if (path.size() > PATH_MAX - 5) return failed("Too long filename", path);
        if (!ends_with(path, from)) return failed("File contains invalid extension", path);
        c.set_status(number + ": Reading");
        std::string bytes, sysError;
        switch (igc_read_whole_file(path, bytes, sysError)) {
            case 0: break;
            case kIgcFileOpen: return failed("File open error (" + sysError + ")", path);
            case kIgcFileEmpty: return failed("Empty file", path);
            case kIgcFileNoMemory: return failed("Memory allocation  error (the file is too large)", path);
            default: return failed("File read error (" + sysError + ")", path);
        }
        const std::string out = path.substr(0, path.size() - 4) + to;
        std::string text;
        if (kmlToIgc) {
            KmlTrack t;
            std::string message;
            if (kml_read_track(c, bytes, true, t, &message) <= 0)
                return failed("File decode error (" + message + ")", path);
            c.set_status(number + ": Saving");
            // A converted file is no download of this run: no G record.
            IgcEncodeRequest e;
            e.points = t.points;
            e.downloadTime = system_time_utc();
            e.versionNumber = static_cast<int>(kVersionNumber);
            IgcEncoded encoded;
            if (igc_encode(e, encoded) < 1) return failed("Memory allocation  error", path);
            text = std::move(encoded.text);
        } else {
            IgcParsed parsed;
            const int n = igc_parse(bytes, parsed);
            if (n <= 0) return failed("File decode error (" + igc_parse_message(n, parsed.errorLine) + ")", path);
            c.set_status(number + ": Analysing");
            // Statistics and optimisation of a long flight take a while: off
            // this thread, and Halt (or a stop signal) ends the run here with
            // nothing written for this file.
            const FilterSettings filters = filter_settings(c.settings);
            const KmlWriteOptions options = kml_write_options(c);
            const IgcSecurityKey key = igc_security_key(c);
            std::string cap, message;
            int built = 0;
            if (!run_computation(c, caption, [&](Computation& job) {
                    job.set_phase(number + ": Analysing");
                    std::vector<TrackPoint> points = std::move(parsed.points);
                    const PrepareResult prep = prepare_statistics_points(points, filters);
                    if (prep.status != PrepareStatus::Ok || points.size() < 5) {
                        built = -3;
                        return;
                    }
                    KmlTrackFacts facts;
                    // The program's own signed file, unchanged by the filters, stays signed.
                    facts.signedFlag = prep.varioRemoved == 0 && !prep.speedRemoved &&
                                       igc_verify(bytes, key) == IgcVerifyResult::Passed;
                    facts.timeValid = 1;
                    facts.hasPressureHeight = std::any_of(points.begin(), points.end(),
                                                          [](const TrackPoint& p) { return p.pressureHeight != 0; });
                    built = kml_track_document(points, facts, options, text, cap, message, &job.work);
                })) {
                c.set_status(std::to_string(converted) + " file(s) converted; halted at " + path);
                return;
            }
            if (built == -3) return failed("Too few track positions", path);
            if (built != 0) return failed(message, path);
            c.set_status(number + ": Saving");
        }
        const int rc = write_file_atomic(out, text, WriteMode::Replace, &sysError);
        if (rc == kWriteError) return failed("File write error (" + sysError + ")", out);
        if (rc != kWriteOk) return failed("File open error (" + sysError + ")", out);
        ++converted;
    }
    finish();
}

// The KML row of "&Open log" and /LOGFILE: one track of the file; with
// several the user picks one (the command line takes the first). The scan
// of the file runs off the window's thread, the question on it, and the
// decode of the chosen track off it again.
int kml_file_parse(const Settings&, std::string& bytes, LoadedTrack& out, ReadProgress* progress) {
    KmlScan scan;
    const bool ours = kml_scan_tracks(bytes, scan, progress) == 0 && !scan.tracks.empty();
    if (!ours) {
        // Not a flight file of ours: the tracks other programs write.
        std::vector<KmlForeignTrack> foreign;
        std::string message;
        if (read_kml_foreign_tracks(bytes, foreign, message, progress) < 0) {
            out.read.message = scan.message.empty() ? message : scan.message;
            return -1;
        }
        if (foreign.empty()) {
            out.read.message = scan.message.empty() ? "No track log found (no flight folder, LineString or gx:Track)"
                                                    : scan.message;
            return -1;
        }
        const int n = static_cast<int>(foreign.size());
        out.pending = std::move(foreign);
        return n;
    }
    const int n = static_cast<int>(scan.tracks.size());
    out.pending = std::move(scan);
    return n;
}

// A file of other programs' tracks: one is chosen when there are several
// (the command line takes the first).
int kml_foreign_finish(Controller& c, LoadedTrack& out, bool interactive) {
    auto* tracks = std::any_cast<std::vector<KmlForeignTrack>>(&out.pending);
    size_t which = 0;
    if (tracks->size() >= 2 && interactive) {
        ChoiceRequest req;
        req.title = "Track List";
        req.note = "Select one of these tracks";
        req.heading = "Name / date / time";
        req.multiple = false;
        for (const KmlForeignTrack& t : *tracks) req.rows.push_back(kml_foreign_track_label(t));
        req.chosen = {0};
        if (!c.front().choose_rows(req)) return -1;
        if (req.chosen.empty() || req.chosen.front() < 0 || static_cast<size_t>(req.chosen.front()) >= tracks->size()) {
            c.error_box("Select track", "Dialog box error");
            return -1;
        }
        which = static_cast<size_t>(req.chosen.front());
    }
    KmlForeignTrack& t = (*tracks)[which];
    out.read.points = std::move(t.points);
    out.read.timeValid = t.timed ? 1 : 0;
    if (tracks->size() >= 2 && !interactive)
        out.read.note = "track 1 of " + std::to_string(tracks->size()) + " in the file";
    out.pending.reset();
    return static_cast<int>(out.read.points.size());
}

int kml_file_finish(Controller& c, LoadedTrack& out, bool interactive, const std::string& name) {
    constexpr const char* kCaption = "Parsing track log file";
    if (std::any_cast<std::vector<KmlForeignTrack>>(&out.pending)) return kml_foreign_finish(c, out, interactive);
    KmlScan* scan = std::any_cast<KmlScan>(&out.pending);
    if (!scan || scan->tracks.empty()) return -1;
    if (scan->limited && interactive) c.info_box(kCaption, "Number of tracks limited to " + std::to_string(kKmlMaxTracks));
    size_t which = 0;
    if (scan->tracks.size() >= 2 && interactive && !choose_kml_track(c, *scan, which)) return -1;
    const KmlTrackTexts& texts = scan->tracks[which];
    const std::string salt = kml_salt(c);
    KmlTrack t;
    std::string message;
    int rc = 0;
    if (!decode_track_off_thread(c, name, texts.offsets.size() + texts.coordinates.size(), [&](ReadProgress& p) {
            rc = kml_decode_track(texts, salt, t, message, &p);
        }))
        return -1;
    out.pending.reset();
    if (rc < 0) {
        out.read.message = message;
        return -1;
    }
    out.read.points = std::move(t.points);
    out.read.signature = t.signature;
    out.read.timeValid = t.timeValid;
    out.read.pressurePresent = t.hasPressure;
    return static_cast<int>(out.read.points.size());
}

}  // namespace

void register_kml_commands(Controller& c) {
    set_track_file_reader(kReadKml, kml_file_parse, kml_file_finish);
    c.register_command(kCmdConvertKmlToIgc, [](Controller& c, int) { convert_files(c, true); });
    c.register_command(kCmdConvertIgcToKml, [](Controller& c, int) { convert_files(c, false); });
    set_save_logbook([](Controller& c, const FlightStatistics& s, const std::string& description) {
        return save_logbook_file(c, s, description);
    });
    set_logbook_completion(save_logbook_download);
    // "Read all &IQ Tracks" and "Read all &Flytec Tracks".
    for (int id : {kCmdReadAllIqTracks, kCmdReadAllFlytecTracks})
        c.register_command(id, [](Controller& c, int) { start_logbook_download(c); });
}

}  // namespace kestrum
