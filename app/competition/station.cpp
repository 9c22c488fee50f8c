// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/competition/station.h"

#include <QMetaObject>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <filesystem>

#include "analysis/filters.h"
#include "app/competition/cmd_competition.h"
#include "app/frame/controller.h"
#include "app/frame/form.h"
#include "app/instruments/sessions.h"
#include "app/tracks/cmd_analysis.h"
#include "app/tracks/cmd_igc.h"
#include "app/tracks/cmd_kml.h"
#include "competition/cmdline.h"
#include "link/debug_log.h"
#include "link/serial.h"
#include "trackfiles/igc_write.h"
#include "trackfiles/kml_write.h"
#include "trackfiles/write_file.h"

namespace kestrum {

namespace fs = std::filesystem;

namespace {

constexpr int kMinCompPositions = 10;
constexpr size_t kMaxFileNameComponent = 255;

// Two saves that end in the same second for the same pilot must not pick
// the same free name: the name is chosen and the IGC file written under
// this lock (the encoding before it runs in parallel).
std::mutex& naming_lock() {
    static std::mutex m;
    return m;
}

std::string trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return std::string(s);
}

}  // namespace

// Everything a save needs, copied on the controller thread.
struct StationSaveInput {
    TrackLog log;
    std::string pilotName;
    int32_t compId = -1, civlId = -1;
    std::string folder;
    uint32_t windowStart = 0, windowStop = 0;
    int32_t varioFilter = 0;
    FilterSettings filters;
    bool speedFilter = false;
    bool kml = false;
    bool noLoopOpt = false;
    IgcSecurityKey key = kDefaultIgcSecurityKey;
    KmlWriteOptions kmlOptions;
};

struct StationSaveOutcome {
    bool ok = false;
    std::string igcPath, kmlPath;
    std::string text;  // the row's outcome
};

namespace {

StationSaveOutcome fail_save(std::string text) {
    StationSaveOutcome o;
    o.text = "Not saved: " + std::move(text);
    return o;
}

// The window's competition save without its questions (the whole track is
// kept, as a job without a window keeps it).
StationSaveOutcome save_station_track(const StationSaveInput& in) {
    std::vector<TrackPoint> all = in.log.points;
    if (in.filters.downloadFilter) run_download_filters(all, in.filters, nullptr);
    CompetitionPoints kept = competition_points(all, in.windowStart, in.windowStop);
    std::vector<TrackPoint>& points = kept.points;
    if (points.empty()) return fail_save(no_positions_message(kept));
    vario_filter(points, in.varioFilter);
    if (points.size() < kMinCompPositions) return fail_save("Too few positions for statistics analysis");
    if (in.speedFilter) {
        std::vector<TrackPoint> filtered = points;
        const int32_t left = speed_filter(filtered, nullptr);
        if (left < kMinCompPositions) return fail_save("Too few positions left after track speed analysis");
        points = std::move(filtered);
    }
    IgcEncodeRequest req;
    req.points = points;
    req.sourceFlag = in.log.sourceFlag;
    req.pilot = in.pilotName;
    req.competitionId = id_field_text(in.compId);
    req.instrumentText = in.log.productText;
    req.frSerial = "000";
    req.downloadTime = in.log.downloadTime;
    req.securityWanted = true;
    req.taskWanted = true;
    req.task = in.log.task ? &*in.log.task : nullptr;
    req.key = in.key;
    req.versionNumber = static_cast<int>(kVersionNumber);
    IgcEncoded enc;
    const int rc = igc_encode(req, enc);
    if (rc < 0) return fail_save(rc == kIgcEncodeNoMemory ? "Memory allocation error" : "No positions found");

    StationSaveOutcome out;
    std::string stemText;
    {
        std::lock_guard g(naming_lock());
        const FreeStem stem = free_competition_stem(in.folder, in.pilotName, static_cast<int64_t>(std::time(nullptr)),
                                                    in.civlId, in.compId, in.kml, [](const std::string& p) {
                                                        std::error_code ec;
                                                        return fs::exists(p, ec);
                                                    });
        if (stem.stem.empty()) return fail_save("no free file name (" + stem.firstChoice + ")");
        if (fs::path(stem.stem + ".igc").filename().string().size() > kMaxFileNameComponent)
            return fail_save("Too long filename");
        out.igcPath = stem.stem + ".igc";
        std::string sysError;
        const int w = write_file_atomic(out.igcPath, enc.text, WriteMode::CreateNew, &sysError);
        if (w != kWriteOk)
            return fail_save((w == kWriteExists ? "File already exists" : "File write error: " + sysError) + ": " +
                             out.igcPath);
        stemText = stem.stem;
    }
    out.ok = true;
    out.text = out.igcPath + (enc.securityWritten ? ": File saved, signature OK" : ": File saved, NO signature");
    if (!in.kml) return out;

    KmlTrackFacts facts;
    facts.signedFlag = in.log.sourceFlag == kSourceFlagDownload;
    facts.timeValid = in.log.timeValid;
    facts.hasPressureHeight = in.log.hasPressureHeight;
    facts.instrument = &in.log.productText;
    facts.noLoopOpt = in.noLoopOpt;
    facts.competition = true;
    facts.compId = in.compId;
    facts.civlId = in.civlId;
    facts.downloadTime = in.log.sourceFlag == kSourceFlagDownload
                             ? static_cast<int64_t>(calendar_to_garmin_time(in.log.downloadTime).seconds)
                             : -1;
    facts.description = "Tracklog from Kestrum competition mode";
    std::string document, caption, message;
    if (kml_track_document(points, facts, in.kmlOptions, document, caption, message) != 0) {
        out.text += "; KML not written: " + message;
        return out;
    }
    std::string sysError;
    const std::string kmlPath = stemText + ".kml";
    if (write_file_atomic(kmlPath, document, WriteMode::CreateNew, &sysError) != kWriteOk) {
        out.text += "; KML not written: " + (sysError.empty() ? kmlPath + " exists" : sysError);
        return out;
    }
    out.kmlPath = kmlPath;
    out.text += "; KML written";
    return out;
}

// The flight a TrackList question stands for: one of `wanted` (flight
// indexes from 0), else the latest.
std::vector<int> choose_flight(const TrackQuestion& q, const std::vector<int>& wanted) {
    for (int w : wanted)
        for (size_t row = 0; row < q.entryOfRow.size(); ++row)
            if (q.entryOfRow[row] == w) return {static_cast<int>(row)};
    if (q.rows.empty()) return {};
    if (!q.multiple) return {0};  // single-track lists come latest first
    size_t best = 0;
    for (size_t row = 0; row < q.entryOfRow.size(); ++row) {
        const auto entry = static_cast<size_t>(q.entryOfRow[row]);
        const auto bestEntry = static_cast<size_t>(q.entryOfRow[best]);
        if (entry < q.entries.size() && bestEntry < q.entries.size() &&
            q.entries[entry].first > q.entries[bestEntry].first)
            best = row;
    }
    return {static_cast<int>(best)};
}

std::string pilot_text(const std::string& name, int32_t compId, int32_t civlId) {
    std::string t = name.empty() ? "(no name)" : name;
    if (compId >= 0) t += " [" + std::to_string(compId) + "]";
    if (compId < 0 && civlId >= 0) t += " [CIVL " + std::to_string(civlId) + "]";
    return t;
}

}  // namespace

// ------------------------------------------------------------------ ports

int parse_station_ports(std::string_view text, const std::vector<std::string>& available, uint32_t defaultGpsCode,
                        std::vector<StationPort>& out, std::string& error) {
    out.clear();
    std::vector<std::string> entries;
    size_t from = 0;
    while (from <= text.size()) {
        const size_t to = std::min(text.find(';', from), text.size());
        std::string e = trim(text.substr(from, to - from));
        if (!e.empty()) entries.push_back(std::move(e));
        from = to + 1;
    }
    const bool every = entries.empty();
    if (every) entries = available;
    for (const std::string& e : entries) {
        StationPort p;
        std::string where = e;
        uint32_t code = defaultGpsCode;
        const size_t eq = e.rfind('=');
        if (eq != std::string::npos) {
            where = trim(std::string_view(e).substr(0, eq));
            const int named = gps_code_of(trim(std::string_view(e).substr(eq + 1)));
            if (named < 0) {
                error = "Station port \"" + e + "\": no instrument family named \"" + e.substr(eq + 1) +
                        "\" (the names of /GPS=, such as FLYMASTER or IQCOMPEO)";
                return -1;
            }
            code = static_cast<uint32_t>(named);
        }
        const GpsTrackProtocol proto = gps_track_protocol(code, false);
        if (proto.protocolType < 0) {
            error = "Station port \"" + e + "\": the instrument family " + gps_code_name(code) +
                    " has no track download";
            return -1;
        }
        p.path = where.rfind("sim:", 0) == 0 ? where : port_from_user_text(where, available);
        if (p.path.empty()) {
            error = "Station port \"" + e + "\": there is no port " + where + " (give a device path such as "
                    "/dev/ttyUSB0, or a number of the port list)";
            return -1;
        }
        for (const StationPort& q : out)
            if (q.path == p.path) {
                error = "Station port \"" + e + "\" is named twice";
                return -1;
            }
        p.protocolType = static_cast<uint32_t>(proto.protocolType);
        p.parameter = static_cast<uint32_t>(proto.parameter);
        p.family = gps_code_name(code);
        out.push_back(std::move(p));
    }
    if (out.empty()) {
        error = every ? "No instrument port was found: plug the cables in, or name the ports"
                      : "No station port given";
        return -1;
    }
    return 0;
}

std::string station_row_text(const StationRow& r) {
    std::string t = r.port + "  " + (r.instrument.empty() ? "-" : r.instrument) + "  " +
                    (r.pilot.empty() ? "-" : r.pilot) + "  ";
    t += r.outcome.empty() ? (r.progress.empty() ? "Waiting" : r.progress) : r.outcome;
    return t;
}

// ---------------------------------------------------------------- station

struct Station::Port {
    StationPort given;
    StationRow row;
    uint64_t session = 0;
    std::string lastError;
    std::shared_ptr<DebugLog> log = std::make_shared<DebugLog>();
};

Station::Station(Controller& c, SessionManager* sessions, QObject* parent)
    : QObject(parent), PostedSessionHost(this), c_(c), sessions_(sessions) {
    pool_.setMaxThreadCount(std::max(1, QThread::idealThreadCount()));
}

Station::~Station() {
    shutdown_gps_access(this);
    pool_.waitForDone();
}

Station::Port* Station::port_of(uint64_t session) {
    for (auto& p : ports_)
        if (p->session == session && session != 0) return p.get();
    return nullptr;
}

int Station::start(const std::vector<StationPort>& ports) {
    // The rows follow the new list; a port that still works keeps its row.
    std::vector<std::unique_ptr<Port>> next;
    for (const StationPort& sp : ports) {
        auto it = std::find_if(ports_.begin(), ports_.end(),
                               [&](const auto& p) { return p && p->given.path == sp.path; });
        if (it != ports_.end() && ((*it)->row.running || (*it)->session)) {
            next.push_back(std::move(*it));
            continue;
        }
        auto p = std::make_unique<Port>();
        p->given = sp;
        p->row.port = sp.path;
        p->row.instrument = sp.family;
        next.push_back(std::move(p));
    }
    // Ports dropped from the list but still working stay until they end.
    for (auto& p : ports_)
        if (p && p->session) next.push_back(std::move(p));
    ports_ = std::move(next);

    int started = 0;
    for (auto& p : ports_) {
        if (p->session) continue;
        StationRow& row = p->row;
        row = StationRow{};
        row.port = p->given.path;
        row.instrument = p->given.family;
        p->lastError.clear();
        SessionRequest r;
        r.host = this;
        r.accessType = static_cast<uint32_t>(AccessType::ReadTrackLog);
        r.protocolType = p->given.protocolType;
        r.parameter = p->given.parameter;
        r.completion = Completion::TrackLog;
        r.portName = p->given.path;
        if (r.portName.rfind(kVirtualPortPrefix, 0) == 0) {
            std::string error;
            r.portName = sessions_ ? sessions_->start_simulator(r.portName.substr(std::strlen(kVirtualPortPrefix)), error)
                                   : std::string();
            if (r.portName.empty()) {
                row.outcome = "Not started: " + (error.empty() ? "no simulator" : error);
                continue;
            }
        }
        if (reads_pilot_ids(r.protocolType)) r.extra = pilot_identification(c_);
        apply_protocol_options(c_, r);
        if (c_.commandRecord) r.openAttempts = c_.commandRecord->attempts;
        r.debugLog = p->log;
        refusal_.clear();
        const int64_t id = start_gps_access(std::move(r));
        if (id <= 0) {
            row.outcome = "Not started: " + (refusal_.empty() ? std::string("refused") : refusal_);
            continue;
        }
        p->session = static_cast<uint64_t>(id);
        row.running = true;
        row.progress = "Connecting";
        ++started;
    }
    if (started == 0) check_idle();
    return started;
}

void Station::abort() {
    for (auto& p : ports_)
        if (p->session) abort_gps_access_id(p->session);
}

bool Station::busy() const {
    if (savesRunning_ > 0) return true;
    for (const auto& p : ports_)
        if (p->session) return true;
    return false;
}

std::vector<StationRow> Station::rows() const {
    std::vector<StationRow> out;
    for (const auto& p : ports_) out.push_back(p->row);
    return out;
}

void Station::check_idle() {
    if (!busy() && onIdle) onIdle(*this);
}

// ------------------------------------------------------------ session host

void Station::posted_status(uint64_t id, const std::string& text) {
    if (Port* p = port_of(id)) p->row.progress = text;
}

void Station::posted_product(uint64_t id, const std::string& text) {
    if (Port* p = port_of(id)) p->row.instrument = text;
}

namespace {

// The first sentence of a session's error, without the advice after it.
std::string first_sentence(const std::string& text) {
    const std::string plain = plain_session_error(text);
    return plain.substr(0, plain.find(kMessageContext));
}

}  // namespace

void Station::posted_error(uint64_t id, const std::string& text, const std::string& caption) {
    (void)caption;
    if (Port* p = port_of(id)) p->lastError = first_sentence(text);
}

void Station::start_refused(const std::string& text, const std::string& caption) {
    (void)caption;
    refusal_ = first_sentence(text);
}

void Station::session_question(uint64_t id, const TrackQuestion& q, std::shared_ptr<Answer> answer) {
    (void)id;
    // Answered on the worker's own thread: nobody waits at a station port.
    const std::vector<int> rows = choose_flight(q, options.trackList);
    if (rows.empty())
        answer->cancel();
    else
        answer->give(rows);
}

void Station::posted_ended(std::unique_ptr<SessionResult> r) {
    Port* p = port_of(r->id);
    if (!p) return;
    p->session = 0;
    StationRow& row = p->row;
    row.running = false;
    if (r->aborted) {
        row.outcome = "Transfer aborted";
    } else if (r->status < 0) {
        row.outcome = p->lastError.empty() ? "Transfer failed" : "Transfer failed: " + p->lastError;
    } else if (r->track.points.empty()) {
        row.outcome = "No positions";
    }
    if (!row.outcome.empty()) return check_idle();

    // The pilot: the instrument's IDs, completed from the pilot list.
    const CompetitionState& st = c_.competition;
    StationSaveInput in;
    in.compId = r->compId;
    in.civlId = r->civlId;
    if (in.compId < 0 && in.civlId < 0) {
        row.outcome = "Not saved: the instrument holds no pilot IDs (download it from the window to choose the pilot)";
        return check_idle();
    }
    complete_pilot(st.pilots, in.compId, in.civlId, in.pilotName);
    row.pilot = pilot_text(in.pilotName, in.compId, in.civlId);
    if (options.reportLines) {
        std::fprintf(stdout, "%s: Pilot [%d] %s\n", p->given.path.c_str(), in.compId, in.pilotName.c_str());
        std::fflush(stdout);
    }
    install_track(in.log, std::move(r->track), system_time_utc());
    const Settings& s = c_.settings;
    in.folder = s.CompDir;
    in.windowStart = s.CompTimeStart;
    in.windowStop = s.CompTimeStop;
    in.varioFilter = static_cast<int32_t>(s.VarioFilter);
    in.filters = filter_settings(s);
    in.speedFilter = options.speedFilter;
    in.kml = options.kml;
    in.noLoopOpt = c_.commandRecord && c_.commandRecord->noLoopOpt;
    in.key = igc_security_key(c_);
    in.kmlOptions = kml_write_options(c_);
    row.progress = "Saving";
    ++savesRunning_;
    const std::string portPath = p->given.path;
    auto input = std::make_shared<StationSaveInput>(std::move(in));
    pool_.start([this, input, portPath] {
        StationSaveOutcome o = save_station_track(*input);
        QMetaObject::invokeMethod(this, [this, portPath, o] {
            --savesRunning_;
            for (auto& q : ports_) {
                if (q->given.path != portPath) continue;
                q->row.outcome = o.text;
                q->row.saved = o.ok;
                q->row.igcPath = o.igcPath;
                q->row.kmlPath = o.kmlPath;
                q->row.progress.clear();
                break;
            }
            if (options.reportLines) {
                if (!o.igcPath.empty()) std::fprintf(stdout, "File \"%s\" written\n", o.igcPath.c_str());
                if (!o.kmlPath.empty()) std::fprintf(stdout, "File \"%s\" written\n", o.kmlPath.c_str());
                if (!o.ok) std::fprintf(stdout, "%s: %s\n", portPath.c_str(), o.text.c_str());
                std::fflush(stdout);
            }
            check_idle();
        }, Qt::QueuedConnection);
    });
}

// ------------------------------------------------------------------ dialog

namespace {

class StationForm : public Form {
public:
    StationForm(Controller& c, Station& station, std::string ports, int gps)
        : Form("Competition station"), c_(c), station_(station) {
        // The downloads go on after the window closes: nothing to cancel.
        okText = "Close";
        cancelButton = false;
        add({.key = "ports", .label = "&Ports", .text = std::move(ports), .maxLength = 1000});
        add({.key = "portsNote", .kind = FieldKind::Note,
             .text = "Separated by ';'; empty = every instrument port. PORT=GPS for another family"});
        FormField g{.key = "gps", .kind = FieldKind::Choice, .label = "&Instrument"};
        for (uint32_t i = 0;; ++i) {
            const std::string name = gps_code_name(i);
            if (name == "?") break;
            g.choices.push_back(family_label(name));
        }
        g.number = gps;
        add(g);
        add({.key = "start", .kind = FieldKind::Button, .label = "&Download all"});
        add({.key = "abort", .kind = FieldKind::Button, .label = "&Abort all"});
        add({.key = "rows", .kind = FieldKind::Note});
        refresh();
    }
    bool poll() override { return refresh(); }

protected:
    void changed(const FormField& f) override {
        if (f.key == "abort") return station_.abort();
        if (f.key != "start") return;
        std::vector<StationPort> ports;
        std::string error;
        std::vector<std::string> available;
        if (auto* s = c_.findChild<SessionManager*>()) available = s->ports();
        else available = list_serial_ports();
        if (parse_station_ports(text("ports"), available, static_cast<uint32_t>(number("gps")), ports, error) < 0) {
            c_.error_box("Competition station", error);
            return;
        }
        c_.set_extra(kStationPortsKey, text("ports"));
        c_.set_extra(kStationGpsKey, gps_code_name(static_cast<uint32_t>(number("gps"))));
        station_.options.kml = c_.settings.AddKmlToCompOut != 0;
        station_.options.speedFilter = c_.settings.LogFilter != 0;
        station_.start(ports);
        refresh();
    }

private:
    // The family as the menus name it, with the name PORT=GPS takes.
    static std::string family_label(const std::string& gps) {
        static const std::map<std::string, const char*> kLabels = {
            {"GARMIN", "Garmin"}, {"MLR", "MLR"}, {"TOPNAV", "Top Navigator"}, {"LOGIT", "LogIt"},
            {"IQCOMPEO", "Flytec / IQ-Compeo / Competino"}, {"GRAVITER", "Graviter"}, {"MAGELLAN", "Magellan"},
            {"XCTRAINER", "XC Trainer"}, {"XCT_MXP", "XC Trainer (MXP)"}, {"FLYMASTER", "Flymaster"},
            {"DSX", "DSX"}, {"MLRC", "MLR (NMEA)"}, {"IQBASIC", "IQ Basic / Flytec 6015"},
            {"MTK", "MTK / Pentagram"}, {"LEONARDO", "Leonardo"}, {"ASCENT", "Ascent"},
            {"DIGIFLYAIR", "Digifly Air"}, {"SYRIDE", "Syride"}, {"FLYMASTEROLD", "Flymaster (old)"}};
        const auto it = kLabels.find(gps);
        return it == kLabels.end() ? gps : std::string(it->second) + " (" + gps + ")";
    }

    bool refresh() {
        std::string t;
        for (StationRow r : station_.rows()) {
            // Two lines a port: who, then how it goes. The files go to the
            // competition folder the operator chose: the file's name says enough.
            if (!r.igcPath.empty() && r.outcome.rfind(r.igcPath, 0) == 0)
                r.outcome = fs::path(r.igcPath).filename().string() + r.outcome.substr(r.igcPath.size());
            const std::string line = station_row_text(r);
            const std::string state = r.outcome.empty() ? (r.progress.empty() ? "Waiting" : r.progress) : r.outcome;
            t += line.substr(0, line.size() - state.size()) + "\n        " + state + "\n";
        }
        if (t.empty()) t = "No downloads yet";
        FormField* f = find("rows");
        if (f->text == t) return false;
        f->text = t;
        return true;
    }
    Controller& c_;
    Station& station_;
};

}  // namespace

void run_station_dialog(Controller& c) {
    auto* station = c.findChild<Station*>();
    if (!station) station = new Station(c, c.findChild<SessionManager*>(), &c);
    const int gps = std::max(0, gps_code_of(c.extra(kStationGpsKey)));
    StationForm form(c, *station, c.extra(kStationPortsKey), gps);
    c.front().run_form(form);
}

}  // namespace kestrum
