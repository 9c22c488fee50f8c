// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/competition/cmd_competition.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "analysis/filters.h"
#include "app/competition/comp_forms.h"
#include "app/competition/station.h"
#include "app/frame/background.h"
#include "app/frame/controller.h"
#include "core/read_file.h"
#include "app/frame/notify.h"
#include "app/instruments/sessions.h"
#include "app/tracks/cmd_analysis.h"
#include "app/tracks/cmd_igc.h"
#include "app/tracks/cmd_kml.h"
#include "core/commands.h"
#include "protocols/flymaster.h"
#include "protocols/flytec.h"
#include "trackfiles/igc_write.h"
#include "trackfiles/kml_write.h"
#include "trackfiles/write_file.h"
#include "waypoints/waypoint_files.h"

namespace kestrum {

namespace fs = std::filesystem;

namespace {

constexpr const char* kReadListCaption = "Read pilot list file";
constexpr size_t kMaxListFileBytes = 64u << 20;  // a pilot list is a few hundred kB at most
constexpr size_t kMaxFileNameComponent = 255;     // bytes of one name in a Linux folder
constexpr int kMinCompPositions = 10;

// ProtocolTypes whose instruments take the pilot-ID waypoints.
bool takes_pilot_id_waypoints(uint32_t protocol) {
    switch (protocol) {
        case 0: case 1: case 2: case 4: case 6: case 7: case 8: case 12: case 16: case 17: case 20: return true;
        default: return false;
    }
}

// The waypoint-upload parameter that keeps "COMPID"/"CIVLID" at the start of
// the name the instrument stores.
uint32_t id_upload_parameter(uint32_t protocol) {
    if (protocol == 4 || protocol == 12) return kFlytecOnlyName;  // the comment "COMPID 12" becomes the name
    if (protocol == 17) return 2;                                  // Leonardo: competition waypoints
    return 0;
}

bool report_lines(const Controller& c) {
    return c.commandRecord && (c.commandRecord->exitAfterJob || c.commandRecord->showCommand == kShowHidden);
}

void report(const Controller& c, const std::string& line) {
    if (!report_lines(c)) return;
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
}

// The shell's pilot view follows the list.
void sync_pilot_view(Controller& c) {
    c.pilots.clear();
    for (const PilotEntry& p : c.competition.pilots) {
        ShellPilot s;
        s.name = p.name;
        s.compId = id_field_text(p.compId);
        s.civlId = id_field_text(p.civlId);
        for (const std::string& d : p.devices) {
            if (d.empty()) continue;
            if (!s.device.empty()) s.device += ", ";
            s.device += d;
        }
        c.pilots.push_back(std::move(s));
    }
    if (c.viewMode == kViewPilots) c.front().rows_changed();
}

void show_pilot_count(Controller& c) {
    if (c.settings.CompMode) c.set_status(std::to_string(c.competition.pilots.size()) + " pilots registered");
}

// Reads a whole file: 0, or a message (caption kReadListCaption).
int read_list_bytes(const std::string& path, std::string& bytes, std::string& message) {
    if (read_regular_file(path, kMaxListFileBytes, bytes, message, "a pilot list") == kReadFileOk) return 0;
    message = "Error opening database file: " + message;
    return -1;
}

int read_list(const std::string& path, PilotList& list, std::string& caption, std::string& message,
              bool listInUse = true) {
    std::string bytes;
    caption = kReadListCaption;
    if (read_list_bytes(path, bytes, message) < 0) return -1;
    caption = kPilotListCaption;
    if (read_pilot_list(bytes, list, message) < 0) {
        message += listInUse ? "\n\nThe pilot list in use was kept. File: " + path : "\n\nFile: " + path;
        return -1;
    }
    return 0;
}

std::string port_of(const Controller& c) {
    return c.hooks.portName ? c.hooks.portName(c) : c.settings.PortName;
}

void choose_competition_folder(Controller& c) {
    FileRequest req;
    req.title = "Get track log folder";
    req.folder = c.settings.CompDir;
    req.fileName = "<Name>.<Time>.<CIVLID>.<COMPID>";
    req.filters = {"Comp. files (*.kml)"};
    if (!c.front().choose_file(req) || req.chosen.empty()) return;
    fs::path p(req.chosen.front());
    std::error_code ec;
    c.settings.CompDir = fs::is_directory(p, ec) ? p.string() : p.parent_path().string();
}

void competition_mode_dialog(Controller& c) {
    CompModeForm::Actions a;
    a.readPilotList = [&c] { read_pilot_list_file(c, {}, true); };
    a.setTimes = [&c] {
        CompTimesForm times(c.settings.CompTimeStart, c.settings.CompTimeStop);
        if (!c.front().run_form(times)) return;
        c.settings.CompTimeStart = times.start;
        c.settings.CompTimeStop = times.stop;
    };
    a.station = [&c] { run_station_dialog(c); };
    CompModeForm form(c.settings, c.competition, a);
    if (!c.front().run_form(form)) return;
    c.settings.CompMode = form.modeOn ? 1 : 0;
    c.settings.AddKmlToCompOut = form.addKml ? 1 : 0;
    c.update_title();
    show_pilot_count(c);
}

// The status line of the last competition save: it stays in view after
// the pilot-ID upload that may follow (whose progress writes the status).
std::string g_savedStatus;

// The settings table's initial start time (2007-08-10), which stands for
// "not set".
constexpr uint32_t kLegacyCompTimeStart = 555674400;

}  // namespace

uint32_t today_local_midnight() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    local.tm_hour = local.tm_min = local.tm_sec = 0;
    local.tm_isdst = -1;
    const std::time_t midnight = std::mktime(&local);
    constexpr std::time_t kGarminEpoch = 631065600;  // 1989-12-31 00:00 UTC
    return midnight > kGarminEpoch ? static_cast<uint32_t>(midnight - kGarminEpoch) : 0;
}

namespace {

// The pilot of the track: the dialog, or (command line) the record. False
// when the operator cancelled.
bool choose_pilot_for_save(Controller& c) {
    CompetitionState& st = c.competition;
    SaveCompLogForm::Actions a;
    a.browsePilotList = [&c] { read_pilot_list_file(c, {}, true); };
    a.browseFolder = [&c] { choose_competition_folder(c); };
    SaveCompLogForm form(port_of(c), c.trackLog.manufacturerText, c.settings, st, a);
    if (!c.front().run_form(form)) return false;
    st.currentCompId = form.compId;
    st.currentCivlId = form.civlId;
    st.currentPilotName = form.pilotName;
    st.chosenPilot = form.pilot;
    return true;
}

// Writes one file of the save, never over an existing one.
bool write_new(Controller& c, const std::string& path, const std::string& text) {
    std::string sysError;
    const int rc = write_file_atomic(path, text, WriteMode::CreateNew, &sysError);
    if (rc == kWriteOk) return true;
    if (rc == kWriteExists)
        c.error_box(kCompSaveCaption, "File already exists, nothing written\n\n" + path);
    else if (rc == kWriteOpenError)
        c.error_box(kCompSaveCaption, "Error opening file: " + sysError + "\n\n" + path);
    else
        c.error_box(kCompSaveCaption, "File write error: " + sysError + "\n\n" + path);
    return false;
}

std::vector<Waypoint> pilot_id_waypoints(int32_t compId, int32_t civlId, bool nnn) {
    const uint32_t now = calendar_to_garmin_time(system_time_utc()).seconds;
    std::vector<Waypoint> out;
    if (compId >= 0) out.push_back(pilot_id_waypoint("COMPID", compId, now));
    if (civlId >= 0) out.push_back(pilot_id_waypoint("CIVLID", civlId, now));
    if (nnn && compId >= 0) {
        Waypoint w;
        w.id = "-" + std::to_string(compId);
        w.comment = w.id;
        w.time = now;
        out.push_back(std::move(w));
    }
    return out;
}

// After a save of a track whose instrument held no ID: offers to put the
// pilot's IDs into it, so that the next download finds the pilot by itself.
void offer_pilot_id_upload(Controller& c, uint32_t protocol) {
    const CompetitionState& st = c.competition;
    if (st.currentCompId < 0 && st.currentCivlId < 0) return;
    if (!takes_pilot_id_waypoints(protocol)) return;
    NoPilotIdForm form(st.currentCompId, st.currentCivlId, st.currentPilotName, c.trackLog.productText);
    if (!c.front().run_form(form)) return;
    std::vector<Waypoint> w = pilot_id_waypoints(st.currentCompId, st.currentCivlId, c.settings.CompWptNNN != 0);
    c.run_entry_operation(EntryOp::UploadWaypoints, protocol, id_upload_parameter(protocol), std::move(w));
}

// "Select pilot" before a waypoint upload from the menu: the IDs to put into
// the instrument go along with the selected waypoints. False = cancelled.
bool select_pilot_for_upload(Controller& c, DeviceRequest& d) {
    CompetitionState& st = c.competition;
    for (;;) {
        SelectPilotForm::Actions a;
        a.browsePilotList = [&c] { read_pilot_list_file(c, {}, true); };
        SelectPilotForm form(port_of(c), c.trackLog.manufacturerText, c.settings, st, a);
        if (!c.front().run_form(form)) return false;
        if (form.bothMissing() &&
            c.message_box(BoxKind::YesNo, form.caption, "Both IDs missing, continue ?") != kBoxYes)
            continue;
        c.settings.CompWptNNN = form.nnn ? 1 : 0;
        if (form.pilot >= 0) {
            PilotEntry& p = st.pilots[static_cast<size_t>(form.pilot)];
            p.compId = form.compId;
            p.civlId = form.civlId;
            st.currentPilotName = p.name.substr(0, kCurrentPilotNameMax);
            sync_pilot_view(c);
        }
        st.chosenPilot = form.pilot;
        st.currentCompId = form.compId;
        st.currentCivlId = form.civlId;
        d.extra = pilot_id_waypoints(form.compId, form.civlId, form.nnn);
        return true;
    }
}

}  // namespace

bool reads_pilot_ids(uint32_t protocol) {
    switch (protocol) {
        case 0: case 1: case 4: case 6: case 8: case 12: case 16: return true;
        default: return false;
    }
}

PilotIdentification pilot_identification(const Controller& c) {
    const bool special = c.shortTitle != 0;
    PilotIdentification id;
    id.take = [special](const std::string& name, int32_t lat, int32_t lon, int32_t& compId, int32_t& civlId) {
        take_pilot_id_waypoint(name, lat, lon, special, compId, civlId);
    };
    return id;
}

int check_pilot_list_file(const std::string& file, std::string& message) {
    PilotList list;
    std::string caption;
    return read_list(file, list, caption, message, false);
}

int read_pilot_list_file(Controller& c, const std::string& file, bool fromDialog) {
    std::string path = file;
    if (path.empty()) {
        FileRequest req;
        req.title = kReadListCaption;
        req.folder = c.settings.PilotListDir;
        req.filters = {"FS Database files (*.fsdb)", "Pilot lists (*.fsdb *.xml *.csv)", "All files (*)"};
        if (!c.front().choose_file(req) || req.chosen.empty()) return -1;
        path = req.chosen.front();
        if (fs::path(path).extension().empty()) path += ".fsdb";
    }
    if (fs::path(path).filename().string().size() > kMaxFileNameComponent) {
        c.error_box(kReadListCaption, "Too long file name");
        return -1;
    }
    PilotList list;
    std::string caption, message;
    if (read_list(path, list, caption, message) < 0) {
        c.error_box(caption, message);
        return -1;
    }
    if (fromDialog && !c.competition.pilots.empty() &&
        c.message_box(BoxKind::OkCancel, kReadListCaption, "Current list will be overwritten, continue ?") != kBoxOk)
        return -1;
    c.competition.pilots = std::move(list);
    c.competition.chosenPilot = -1;
    c.settings.PilotListName = path;
    c.settings.PilotListDir = fs::path(path).parent_path().string();
    sync_pilot_view(c);
    show_pilot_count(c);
    return 0;
}

int save_pilot_list_csv(Controller& c) {
    constexpr const char* kCaption = "Save pilot list";
    if (c.competition.pilots.empty()) {
        c.error_box(kCaption, "No pilot list stored");
        return -1;
    }
    FileRequest req;
    req.save = true;
    req.title = kCaption;
    req.folder = c.settings.PilotListDir;
    req.filters = {"Pilot list files (*.csv)", "All files (*)"};
    if (!c.front().choose_file(req) || req.chosen.empty()) return -1;
    std::string path = req.chosen.front();
    if (fs::path(path).extension().empty()) path += ".csv";
    std::error_code ec;
    WriteMode mode = WriteMode::CreateNew;
    if (fs::exists(path, ec)) {
        if (c.message_box(BoxKind::OkCancel, "File creation", "File already exists, overwrite ?") != kBoxOk) return -1;
        mode = WriteMode::Replace;
    }
    std::string sysError;
    const int rc = write_file_atomic(path, pilot_list_csv(c.competition.pilots), mode, &sysError);
    if (rc != kWriteOk) {
        c.error_box(kCaption, std::string(rc == kWriteOpenError ? "Error opening file" : "File write error") + ": " +
                                  sysError + "\n\n" + path);
        return -1;
    }
    c.set_status(std::to_string(c.competition.pilots.size()) + " pilots written to " + path);
    return 0;
}

int save_competition_log(Controller& c, const CompSaveOptions& o, CompSaveResult* result) {
    const TrackLog& log = c.trackLog;
    if (log.empty()) return 0;
    const CompetitionState& st = c.competition;
    const std::vector<TrackPoint> source = o.allPositions ? log.points : selected_track_points(c);
    CompetitionPoints kept = competition_points(source, c.settings.CompTimeStart, c.settings.CompTimeStop);
    std::vector<TrackPoint>& points = kept.points;
    // Without a window nobody can pick parts: a scripted station keeps the
    // whole track (as /NOSPLIT does).
    if (!points.empty() && !c.hidden_command_line() && split_track_parts(c, points) == 0) {
        c.error_box(kCompSaveCaption, "No part of the track was chosen: nothing saved");
        return -1;
    }
    if (points.empty()) {
        c.error_box(kCompSaveCaption, no_positions_message(kept));
        return -1;
    }
    if (points.size() < kMinCompPositions) {
        c.error_box(kCompSaveCaption, "Too few positions for statistics analysis");
        return -1;
    }
    if (vario_filter(points, static_cast<int32_t>(c.settings.VarioFilter)) > 0) {
        c.info_box(kCompSaveCaption, "Position(s) have been removed due to vario filtering");
        if (points.size() < kMinCompPositions) {
            c.error_box(kCompSaveCaption, "Too few positions for statistics analysis");
            return -1;
        }
    }
    if (o.speedFilter) {
        // Analysis, encoding and the KML document of a long flight take
        // seconds: off this thread (app/frame/background.h), on the copy.
        std::vector<TrackPoint> filtered;
        int32_t left = 0;
        if (!run_computation(c, kCompSaveCaption, [&](Computation& job) {
                job.set_phase("Track speed analysis");
                job.set_total(2 * static_cast<int64_t>(points.size()));
                filtered = points;
                left = speed_filter(filtered, &job.work);
            })) {
            if (!c.quitting) c.error_box(kCompSaveCaption, "Saving halted: nothing saved");
            return -1;
        }
        if (left < kMinCompPositions) {
            c.error_box(kCompSaveCaption, "Too few positions left after track speed analysis");
            return -1;
        }
        if (static_cast<size_t>(left) < points.size()) {
            c.info_box(kCompSaveCaption, "Position(s) have been removed during track speed analysis");
            points = std::move(filtered);
        }
    }

    // The name: the time of saving; a taken name moves on to a free second.
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    const FreeStem stem = free_competition_stem(c.settings.CompDir, st.currentPilotName, now, st.currentCivlId,
                                                st.currentCompId, o.kml, [](const std::string& p) {
                                                    std::error_code ec;
                                                    return fs::exists(p, ec);
                                                });
    if (stem.stem.empty()) {
        c.error_box(kCompSaveCaption, "No free file name\n\nEvery name for the next hour is taken: " + stem.firstChoice);
        return -1;
    }
    if (fs::path(stem.stem + ".igc").filename().string().size() > kMaxFileNameComponent) {
        c.error_box(kCompSaveCaption, "Too long filename");
        return -1;
    }
    const std::string igcPath = stem.stem + ".igc";

    IgcEncodeRequest req;
    req.points = points;
    req.sourceFlag = log.sourceFlag;
    req.pilot = st.currentPilotName;
    req.competitionId = id_field_text(st.currentCompId);
    req.instrumentText = log.productText;
    req.frSerial = "000";
    req.downloadTime = log.downloadTime;
    req.securityWanted = true;
    req.taskWanted = true;
    req.task = log.task ? &*log.task : nullptr;
    req.key = igc_security_key(c);
    req.versionNumber = static_cast<int>(kVersionNumber);
    IgcEncoded enc;
    int rc = 0;
    if (!run_computation(c, kCompSaveCaption, [&](Computation& job) {
            job.set_phase("Encoding " + fs::path(igcPath).filename().string());
            rc = igc_encode(req, enc);
        })) {
        if (!c.quitting) c.error_box(kCompSaveCaption, "Saving halted: nothing saved");
        return -1;
    }
    if (rc < 0) {
        c.error_box(kCompSaveCaption, rc == kIgcEncodeNoMemory ? "Memory allocation error" : "No positions found");
        return -1;
    }
    if (!write_new(c, igcPath, enc.text)) return -1;
    const std::string outcome = enc.securityWritten ? "File saved, signature OK" : "File saved, NO signature";
    std::string status = igcPath + ": " + outcome;
    if (stem.moved) status += " (" + stem.firstChoice + ".igc was taken by an earlier file)";
    c.set_status(status);
    g_savedStatus = status;
    c.set_product(igcPath);
    if (stem.moved) report(c, "File \"" + stem.firstChoice + ".igc\" already exists, kept");
    report(c, "File \"" + igcPath + "\" written");
    c.trackLog.saved = 1;
    if (result) {
        result->igcPath = igcPath;
        result->signature = enc.securityWritten;
    }

    if (!o.kml) return 0;
    const std::string kmlPath = stem.stem + ".kml";
    KmlTrackFacts facts;
    facts.signedFlag = log.sourceFlag == kSourceFlagDownload;
    facts.timeValid = log.timeValid;
    facts.hasPressureHeight = log.hasPressureHeight;
    facts.instrument = &log.productText;
    facts.noLoopOpt = c.commandRecord && c.commandRecord->noLoopOpt;
    facts.competition = true;
    facts.compId = st.currentCompId;
    facts.civlId = st.currentCivlId;
    facts.downloadTime =
        log.sourceFlag == kSourceFlagDownload ? static_cast<int64_t>(calendar_to_garmin_time(log.downloadTime).seconds) : -1;
    facts.description = "Tracklog from Kestrum competition mode";
    std::string document, caption, message;
    int built = 0;
    const KmlWriteOptions options = kml_write_options(c);
    if (!run_computation(c, kCompSaveCaption, [&](Computation& job) {
            job.set_phase("Writing the KML document");
            built = kml_track_document(points, facts, options, document, caption, message, &job.work);
        })) {
        if (!c.quitting) c.error_box(kCompSaveCaption, "Saving halted: the KML file was not written");
        return -1;
    }
    if (built != 0) {
        c.error_box(caption, message);
        return -1;
    }
    if (!write_new(c, kmlPath, document)) return -1;
    report(c, "File \"" + kmlPath + "\" written");
    c.set_status(status + "; KML written");
    g_savedStatus = status + "; KML written";
    if (result) result->kmlPath = kmlPath;
    return 0;
}

void competition_download_finished(Controller& c, bool installed) {
    if (!installed || c.trackLog.empty()) return;
    CompetitionState& st = c.competition;
    // Each instrument starts afresh: the pilot of the previous download
    // must never slip onto this one's file.
    st.currentCompId = st.instrumentCompId;
    st.currentCivlId = st.instrumentCivlId;
    st.currentPilotName.clear();
    complete_pilot(st.pilots, st.currentCompId, st.currentCivlId, st.currentPilotName);
    const bool instrumentHadNoId = st.instrumentCompId < 0 && st.instrumentCivlId < 0;
    const uint32_t protocol = st.instrumentProtocol;
    for (;;) {
        if (!choose_pilot_for_save(c)) {
            c.set_status("Competition log NOT saved: the track stays in the window (Save log saves it)");
            return;
        }
        CompSaveOptions o;
        o.kml = c.settings.AddKmlToCompOut != 0;
        o.speedFilter = c.settings.LogFilter != 0;
        if (save_competition_log(c, o) == 0) break;
        // A failed save (a folder that cannot be written, a cut nobody
        // chose) keeps the track; the operator may correct and try again.
        if (c.message_box(BoxKind::OkCancel, kCompSaveCaption,
                          "The competition log was not saved. Choose the pilot and folder again ?") != kBoxOk)
            return;
    }
    if (instrumentHadNoId) offer_pilot_id_upload(c, protocol);
}

// ---------------------------------------------------------------- command line

namespace {

// COMP_LOG with several /COM= values: a station run over those ports; the
// job's step ends when every port has ended, successful when every port's
// flight was saved.
int station_job_execute(Controller& c, const CommandRecord& r) {
    constexpr const char* kCaption = "Competition station";
    if (r.useUsb) {
        c.error_box(kCaption, "Several /COM= ports download serial instruments: leave /USB out");
        return -1;
    }
    auto* sessions = c.findChild<SessionManager*>();
    std::string list;
    for (const std::string& v : r.comPorts) list += v + ";";
    std::vector<StationPort> ports;
    std::string error;
    if (parse_station_ports(list, sessions ? sessions->ports() : list_serial_ports(), r.gpsCode, ports, error) < 0) {
        c.error_box(kCaption, error);
        return -1;
    }
    auto* station = new Station(c, sessions, &c);
    station->options.kml = r.compLogKml != 0 || c.settings.AddKmlToCompOut != 0;
    station->options.speedFilter = r.noCheck == 0;
    station->options.reportLines = report_lines(c);
    for (int32_t n : r.trackList)
        if (n >= 0) station->options.trackList.push_back(n);
    if (station->start(ports) == 0) {
        std::string why;
        for (const StationRow& row : station->rows()) why += station_row_text(row) + "\n";
        c.error_box(kCaption, "No download started\n\n" + why);
        return -1;
    }
    c.busy = 1;  // the job runs until the last port ends
    station->onIdle = [&c](Station& s) {
        c.busy = 0;
        bool all = true;
        std::string failed;
        for (const StationRow& row : s.rows()) {
            if (row.saved) continue;
            all = false;
            failed += station_row_text(row) + "\n";
        }
        if (!all) c.error_box(kCaption, "Not every port's flight was saved\n\n" + failed);
        c.post_user_message(1, all ? 1 : 0);
    };
    c.set_status(std::to_string(ports.size()) + " station ports downloading");
    return 0;
}

}  // namespace

int comp_log_job_execute(Controller& c, const CommandRecord& r) {
    if (r.filterStart) c.settings.CompTimeStart = r.filterStart;
    if (r.filterEnd) c.settings.CompTimeStop = r.filterEnd;
    if (!r.compDir.empty()) c.settings.CompDir = r.compDir;
    if (!r.compFsFile.empty()) {
        if (read_pilot_list_file(c, r.compFsFile, false) < 0) return -1;
        c.settings.CompMode = 1;
    }
    // COMP_SPECIAL: the short title, and "-NNN" waypoints carry the number.
    if (r.compSpecial) c.shortTitle = 1;
    c.update_title();
    const GpsTrackProtocol p = gps_track_protocol(r.gpsCode, r.useUsb != 0);
    if (p.protocolType < 0) return -1;
    if (r.comPorts.size() > 1) return station_job_execute(c, r);
    return c.run_entry_operation(EntryOp::DownloadTrackLog, static_cast<uint32_t>(p.protocolType),
                                 static_cast<uint32_t>(p.parameter));
}

bool comp_log_job_continue(Controller& c, const CommandRecord& r, bool success) {
    // Several ports: each was saved (or not) as its download ended.
    if (r.comPorts.size() > 1) return success;
    if (!success) return false;
    if (c.trackLog.empty()) {
        c.error_box("Download track log", "No positions");
        return false;
    }
    CompetitionState& st = c.competition;
    // The line's IDs rule; the instrument's own fill what the line left out.
    st.currentCompId = r.compId >= 0 ? r.compId : st.instrumentCompId;
    st.currentCivlId = r.civlId >= 0 ? r.civlId : st.instrumentCivlId;
    st.currentPilotName = r.pilotName.substr(0, kCurrentPilotNameMax);
    complete_pilot(st.pilots, st.currentCompId, st.currentCivlId, st.currentPilotName);
    report(c, "Pilot [" + std::to_string(st.currentCompId) + "] " + st.currentPilotName);
    CompSaveOptions o;
    o.commandLine = true;
    o.kml = r.compLogKml != 0 || c.settings.AddKmlToCompOut != 0;
    o.speedFilter = r.noCheck == 0;
    return save_competition_log(c, o) == 0;
}

int username_job_execute(Controller& c, const CommandRecord& r) {
    FlymasterSettings f;
    f.kind = FlymasterSettings::Pilot;
    f.pilotName = r.pilotName.substr(0, 14);
    f.compId = id_field_text(r.compId);
    f.civlId = id_field_text(r.civlId);
    const GpsTrackProtocol p = gps_track_protocol(r.gpsCode, false);
    return c.run_entry_operation(EntryOp::WriteSettings, static_cast<uint32_t>(p.protocolType), 0, f);
}

int waypoint_convert_job(Controller& c, const CommandRecord& r) {
    std::string caption, message;
    int converted = -1;
    // A list of hundreds of thousands of points takes seconds: off this
    // thread, so that Halt and a stop signal end it between waypoints.
    if (!run_computation(c, "Waypoint file conversion", [&](Computation& job) {
            job.set_phase("Converting " + std::filesystem::path(r.fileName).filename().string());
            converted = convert_waypoint_file(r.fileName, r.secondFileName, caption, message, job.stop_token());
        })) {
        command_line_notify(c, "Waypoint file conversion failed");
        return -1;
    }
    if (converted < 0) {
        c.error_box(caption.empty() ? "Waypoint file conversion" : caption,
                    "Waypoint file conversion failed\n\n" + message +
                        " (the target's ending chooses the format: .ozi.wpt, .geo.wpt, .utm.wpt, .com.wpt, .mps, "
                        ".cup, .gpx, .kml or .dat)");
        command_line_notify(c, "Waypoint file conversion failed");
        return -1;
    }
    command_line_notify(c, "Waypoint file converted");
    if (!message.empty()) report(c, r.fileName + ": " + message);
    report(c, r.secondFileName);
    return 0;
}

// ---------------------------------------------------------------- registration

void register_competition_commands(Controller& c) {
    c.register_command(kCmdCompetitionMode, [](Controller& c, int) { competition_mode_dialog(c); });
    c.register_command(kCmdSavePilotList, [](Controller& c, int) { save_pilot_list_csv(c); }, Needs::Pilots);
    // Save log (and its button): in competition mode the selected positions
    // go to a competition file; otherwise the flight statistics.
    c.register_command(kCmdSaveLog, [](Controller& c, int) {
        if (!c.settings.CompMode) {
            if (c.check_not_busy("Flight statistics")) flight_statistics(c);
            return;
        }
        if (!c.check_not_busy(kCompSaveCaption)) return;
        if (c.trackLog.empty()) {
            c.error_box(kCompSaveCaption, "No positions loaded");
            return;
        }
        if (!choose_pilot_for_save(c)) return;
        CompSaveOptions o;
        o.allPositions = false;
        o.kml = c.settings.AddKmlToCompOut != 0;
        o.speedFilter = c.settings.LogFilter != 0;
        save_competition_log(c, o);
    }, Needs::TrackLog);
    c.hooks.userMessage[2] = [](Controller& c, int lParam) { competition_download_finished(c, lParam == 1); };
    c.hooks.restoreCompetition = [](Controller& c) {
        c.shortTitle = c.settings.CompSpecial;
        // A fresh settings file names the documents folder, not a list.
        std::error_code ec;
        if (c.settings.CompMode && fs::is_regular_file(c.settings.PilotListName, ec))
            read_pilot_list_file(c, c.settings.PilotListName, false);
        show_pilot_count(c);
    };
    c.hooks.beforeSave.push_back([](Controller& c) { c.settings.CompSpecial = c.shortTitle; });
    // The start time nobody set is today at 00:00 local time (a station
    // collects today's flights), not the table's old fixed date; it is not
    // saved as long as it stays so.
    // (A command-line job keeps the stored value: /FILTER= sets its window.)
    c.hooks.settingsLoaded.push_back([](Controller& c) {
        if (!c.commandRecord && c.settings.CompTimeStart == kLegacyCompTimeStart)
            c.settings.CompTimeStart = today_local_midnight();
    });
    c.hooks.beforeSave.push_back([](Controller& c) {
        if (c.settings.CompTimeStart == today_local_midnight()) c.settings.CompTimeStart = kLegacyCompTimeStart;
    });
    // The instrument now holds the pilot's IDs: it goes on the pilot's list
    // of instruments.
    if (auto* sessions = c.findChild<SessionManager*>())
        sessions->onWaypointUpload = [](Controller& c, const SessionResult& r) {
            if (!g_savedStatus.empty()) c.set_status(g_savedStatus + "; pilot IDs written to the instrument");
            CompetitionState& st = c.competition;
            if (st.chosenPilot < 0 || static_cast<size_t>(st.chosenPilot) >= st.pilots.size()) return;
            const std::string& line = r.track.productLine.empty() ? c.trackLog.productLine : r.track.productLine;
            if (add_pilot_device(st.pilots[static_cast<size_t>(st.chosenPilot)], line)) sync_pilot_view(c);
        };

    // Downloaded waypoints are looked at for the pilot's IDs, as a track
    // download's are; what they hold goes to the status line and to the
    // progress listener.
    if (auto* sessions = c.findChild<SessionManager*>())
        sessions->onWaypointDownload = [](Controller& c) {
            int32_t compId = -1, civlId = -1;
            const bool special = c.shortTitle != 0;
            for (const Waypoint& w : c.waypoints.items)
                for (const std::string* name : {&w.id, &w.comment})
                    take_pilot_id_waypoint(*name, w.latitude, w.longitude, special, compId, civlId);
            const std::string line = pilot_ids_text(compId, civlId);
            if (line.empty()) return;
            c.set_status(line);
            command_line_notify(c, line);
        };

    // Sessions of competition mode: a track download first reads the
    // instrument's waypoints for the pilot's IDs; a waypoint upload from
    // the menu asks which pilot the instrument belongs to.
    auto start = c.hooks.startSession;
    if (!start) return;
    c.hooks.startSession = [start](Controller& c, const DeviceRequest& given) {
        DeviceRequest d = given;
        const bool compJob = c.commandRecord && c.commandRecord->job == kJobCompLog;
        const bool comp = c.settings.CompMode != 0 || compJob;
        if (comp && d.op == EntryOp::DownloadTrackLog && !d.extra.has_value() && reads_pilot_ids(d.protocolType)) {
            c.competition.instrumentCompId = c.competition.instrumentCivlId = -1;
            d.extra = pilot_identification(c);
        }
        if (c.settings.CompMode && !c.job_running() && d.op == EntryOp::UploadWaypoints &&
            !std::any_cast<std::vector<Waypoint>>(&d.extra) && !select_pilot_for_upload(c, d))
            return -1;
        if (comp && d.op == EntryOp::DownloadTrackLog) {
            c.competition.instrumentProtocol = d.protocolType;
            c.competition.instrumentPort = port_of(c);
        }
        return start(c, d);
    };
}

}  // namespace kestrum
