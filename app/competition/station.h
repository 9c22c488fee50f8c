// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The download station with several ports: one track download per port, all
// at once, each a session of its own (link/session.h) beside the window's.
// A port's download never waits for another's. When a download ends, the
// pilot is the one whose IDs the instrument holds (looked up in the pilot
// list, which fills the other ID and the name); the flight is saved as the
// window's competition save does it: the time window, the vario and track
// speed filters, "<Name>.<YYYYMMDD-hhmmss>.<CIVLID>.<COMPID>.igc" that never
// lands on an earlier file, signed, and the KML beside it when asked. The
// saves run off the controller thread, one name chosen at a time.
//
// Nobody sits at a port: a TrackList is answered with the flight of the
// line's /TRACK= numbers, else the latest flight (the one that just landed).
// An instrument without pilot IDs is not saved: the station never guesses;
// its row says so and the operator downloads it from the window, where the
// save dialog asks for the pilot.
//
// Every row shows the port, the instrument, the pilot found, the last
// progress and the outcome. Used by the "Competition station" dialog and by
// the COMP_LOG job given several /COM= values.
#include <QObject>
#include <QThreadPool>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/instruments/posted_host.h"
#include "link/session.h"

namespace kestrum {

class Controller;
class SessionManager;
class DebugLog;

// Settings-file keys of the dialog's choices.
constexpr const char* kStationPortsKey = "StationPorts";  // entries separated by ';'
constexpr const char* kStationGpsKey = "StationGps";      // a /GPS= name

struct StationPort {
    std::string path;
    uint32_t protocolType = 0;
    uint32_t parameter = 0;
    std::string family;  // the /GPS= name it was given, for the row until the instrument speaks
};

// The operator's port list: entries separated by ';', each a device path,
// a number of `available` (1 = the first), or "sim:NAME", optionally with
// "=GPS" (a /GPS= name such as FLYMASTER) for a port whose instrument is of
// another family than `defaultGpsCode`. An empty list takes every port of
// `available`. 0, or -1 with `error` naming the entry.
int parse_station_ports(std::string_view text, const std::vector<std::string>& available, uint32_t defaultGpsCode,
                        std::vector<StationPort>& out, std::string& error);

struct StationRow {
    std::string port;
    std::string instrument;
    std::string pilot;
    std::string progress;
    std::string outcome;  // empty while the port works
    bool running = false;
    bool saved = false;
    std::string igcPath, kmlPath;
};

// One line per row for the dialog and the job's output.
std::string station_row_text(const StationRow& r);

class Station : public QObject, private PostedSessionHost {
    Q_OBJECT
public:
    struct Options {
        bool kml = false;
        bool speedFilter = false;
        std::vector<int> trackList;  // /TRACK= flight indexes from 0; empty = the latest flight
        bool reportLines = false;    // "File ... written" lines on stdout (a job without a window)
    };

    Station(Controller& c, SessionManager* sessions, QObject* parent = nullptr);
    ~Station() override;  // aborts its downloads, waits for its saves

    // Starts a download on every port of `ports` (a port already working
    // keeps its download); the rows are the ports' rows from now on. The
    // number started; a port that could not start has its reason as its
    // outcome.
    int start(const std::vector<StationPort>& ports);
    void abort();
    // A download or a save still works.
    bool busy() const;
    std::vector<StationRow> rows() const;
    Options options;
    // On the controller thread once nothing works any more.
    std::function<void(Station&)> onIdle;

private:
    struct Port;
    Port* port_of(uint64_t session);
    void check_idle();

    void posted_status(uint64_t id, const std::string& text) override;
    void posted_product(uint64_t id, const std::string& text) override;
    void posted_error(uint64_t id, const std::string& text, const std::string& caption) override;
    void posted_ended(std::unique_ptr<SessionResult> result) override;
    void start_refused(const std::string& text, const std::string& caption) override;
    void session_question(uint64_t id, const TrackQuestion& q, std::shared_ptr<Answer> answer) override;

    Controller& c_;
    SessionManager* sessions_;
    std::vector<std::unique_ptr<Port>> ports_;
    int savesRunning_ = 0;
    std::string refusal_;  // a start refusal, while starting
    QThreadPool pool_;     // the saves (declared last: waited for first)
};

// The station dialog ("Competition station"): ports, instrument family,
// Start, and a row per port as the downloads go.
void run_station_dialog(Controller& c);

}  // namespace kestrum
