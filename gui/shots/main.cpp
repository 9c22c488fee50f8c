// SPDX-License-Identifier: GPL-3.0-or-later
// build/kestrum-shots FOLDER [--dialogs]: the pictures of the README, made the way a
// user makes them. Downloads a flight from the built-in Flytec simulator
// into the main window, then opens the flight statistics and the OLC
// statistics on it; each window is saved as a PNG file into FOLDER once its
// computation has finished (--dialogs: also the About box and Convert
// Position, for checking them by eye; --competition: the competition
// dialogs, then the station window downloading four simulated instruments
// at once). Run it on a display (scripts/screenshots.sh starts a virtual
// one) with a settings folder of its own.
#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QMenuBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/cmdline_job.h"
#include "app/competition/comp_forms.h"
#include "app/competition/station.h"
#include "app/instruments/sessions.h"
#include "competition/cmdline.h"
#include "app/program.h"
#include "app/tracks/cmd_optimise.h"
#include "core/commands.h"
#include "core/settings.h"
#include "gui/form_dialog.h"
#include "gui/main_window.h"
#include "sim/flytec_sim.h"
#include "sim/harness.h"

namespace {

constexpr int kReadFlytec = 40085;

bool save(QWidget* w, const QString& file) {
    const bool ok = w->grab().save(file);
    std::fprintf(ok ? stdout : stderr, "%s %s\n", ok ? "wrote" : "could not write", file.toLocal8Bit().constData());
    return ok;
}

// Calls `step` every 200 ms until it returns true; gives up after `seconds`.
void poll(int seconds, std::function<bool()> step, std::function<void()> timedOut) {
    auto* t = new QTimer;
    auto left = std::make_shared<int>(seconds * 5);
    QObject::connect(t, &QTimer::timeout, [t, left, step, timedOut] {
        if (step()) {
            t->deleteLater();
        } else if (--*left <= 0) {
            t->deleteLater();
            timedOut();
        }
    });
    t->start(200);
}

// The modal dialog shown now.
QWidget* modal() { return QApplication::activeModalWidget(); }

// --competition: the dialogs of competition mode over a small pilot list.
int competition_shots(const QString& dir) {
    kestrum::Settings s;
    s.PilotListName = "/home/station/comp2024/pilots.fsdb";
    s.CompDir = "/home/station/comp2024/tracks";
    s.CompTimeStart = 1088157600;  // 2024-06-24 10:00:00 UTC
    kestrum::CompetitionState st;
    st.pilots = {{"Ana Lima", 4001, 3, {"6030", "", "", ""}},
                 {"Bo Berg", -1, 7, {}},
                 {"Cy Dahl", 40033, -1, {}},
                 {"Dora Vogelsang-Oberhauser", 12877, 112, {}}};
    st.currentCompId = 3;
    st.currentCivlId = 4001;
    st.currentPilotName = "Ana Lima";
    int failures = 0;
    auto shoot = [&](kestrum::Form& f, const char* name) {
        kestrum::FormDialog d(f, {});
        d.show();
        QApplication::processEvents();
        d.adjustSize();
        QApplication::processEvents();
        if (!save(&d, dir + "/" + name)) ++failures;
    };
    kestrum::CompModeForm mode(s, st, {});
    shoot(mode, "competition-mode.png");
    kestrum::CompTimesForm times(s.CompTimeStart, 0);
    shoot(times, "competition-times.png");
    kestrum::SaveCompLogForm save("/dev/ttyUSB0", "6030", s, st, {});
    shoot(save, "competition-save.png");
    kestrum::SelectPilotForm select("/dev/ttyUSB0", "6030", s, st, {});
    shoot(select, "competition-select-pilot.png");
    kestrum::NoPilotIdForm none(7, -1, "Bo Berg", "Flytec 6030 SN01001 SW2.00");
    shoot(none, "competition-no-pilot-id.png");
    return failures ? 1 : 0;
}

// A stored Flytec waypoint whose position carries a pilot ID (degrees,
// minutes and seconds of longitude and latitude are its digits), as the
// window's offer to send the pilot's IDs leaves it in the instrument.
std::string pilot_id_sentence(const char* name, int id) {
    const int lonDeg = id / 100000, lonMin = (id / 10000) % 10, lonSec = (id / 1000) % 10;
    const int latDeg = (id / 100) % 10, latMin = (id / 10) % 10, latSec = id % 10;
    std::string label = std::string(name) + " " + std::to_string(id);
    label.resize(17, ' ');
    char b[128];
    std::snprintf(b, sizeof b, "PBRWPS,%02d%06.3f,N,%03d%06.3f,E,%.3s000,%s,0000", latDeg, latMin + latSec / 60.0,
                  lonDeg, lonMin + lonSec / 60.0, name, label.c_str());
    return b;
}

// The station window over four simulated Flytec instruments: three hold
// pilot IDs (both, the competition ID, the CIVL ID), one none. Shot while
// they download and when all have ended.
int station_shots(const QString& dir) {
    namespace sim = kestrum::sim;
    kestrum::MainWindow window;
    kestrum::SettingsStore store(kestrum::settings_paths_from_env());
    kestrum::Controller& c = window.controller();
    c.initialise(&store);
    QTemporaryDir tracks;
    c.settings.CompDir = tracks.path().toStdString();
    c.settings.CompTimeStart = 0;
    c.competition.pilots = {{"Ana Lima", 4001, 3, {}}, {"Bo Berg", -1, 7, {}}, {"Cy Dahl", 40033, -1, {}}};
    struct Unit { int compId, civlId; const char* serial; int hour; };
    const Unit units[] = {{3, 4001, "01001", 11}, {7, -1, "01002", 12}, {-1, 40033, "01003", 13}, {-1, -1, "01004", 14}};
    std::vector<std::unique_ptr<sim::Harness>> instruments;
    std::string ports;
    for (const Unit& u : units) {
        sim::FlytecSimConfig config;
        config.serial = u.serial;
        config.flights = {sim::flytec_generated_flight(2024, 6, 24, u.hour, 0, 0, 3600)};
        if (u.compId >= 0) config.waypoints.push_back(pilot_id_sentence("COMPID", u.compId));
        if (u.civlId >= 0) config.waypoints.push_back(pilot_id_sentence("CIVLID", u.civlId));
        auto h = std::make_unique<sim::Harness>();
        sim::install_flytec_sim(*h, std::make_shared<sim::FlytecSim>(config));
        sim::Faults slow;
        slow.throttleBaud = 57600;  // the instrument's own pace, so that the rows show progress
        h->set_faults(slow);
        h->start();
        ports += (ports.empty() ? "" : ";") + h->port_path();
        instruments.push_back(std::move(h));
    }
    c.set_extra(kestrum::kStationPortsKey, ports);
    c.set_extra(kestrum::kStationGpsKey, "IQCOMPEO");
    auto* sessions = c.findChild<kestrum::SessionManager*>();
    auto* station = new kestrum::Station(c, sessions, &c);
    std::vector<kestrum::StationPort> list;
    std::string error;
    if (kestrum::parse_station_ports(ports, sessions->ports(), static_cast<uint32_t>(kestrum::gps_code_of("IQCOMPEO")),
                                     list, error) < 0) {
        std::fprintf(stderr, "kestrum-shots: %s\n", error.c_str());
        return 1;
    }
    window.show();
    int failures = 0;
    // A shot waits one more poll after its moment: the dialog grows to its
    // new rows when the window system has answered the resize.
    int runningTicks = 0, endTicks = 0;
    QTimer::singleShot(300, [&] {
        station->start(list);
        poll(300, [&] {
            QWidget* d = modal();
            if (!d || d == &window) return false;
            int moving = 0, ended = 0;
            for (const kestrum::StationRow& r : station->rows()) {
                if (r.progress.rfind("Track position", 0) == 0) ++moving;
                if (!r.outcome.empty()) ++ended;
            }
            if (runningTicks < 3 && (runningTicks > 0 || moving >= 3) && ++runningTicks == 3 &&
                !save(d, dir + "/station-running.png"))
                ++failures;
            if (station->busy() || ended < 4 || ++endTicks < 3) return false;
            if (!save(d, dir + "/station.png")) ++failures;
            QMetaObject::invokeMethod(d, "reject", Qt::QueuedConnection);
            return true;
        }, [&] {
            ++failures;
            std::fprintf(stderr, "kestrum-shots: the station did not finish\n");
            if (QWidget* d = modal()) QMetaObject::invokeMethod(d, "reject", Qt::QueuedConnection);
        });
        kestrum::run_station_dialog(c);
        QApplication::exit(0);
    });
    QApplication::exec();
    c.shutdown();
    return failures ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    const bool extras = argc == 3 && std::string(argv[2]) == "--dialogs";
    const bool competition = argc == 3 && std::string(argv[2]) == "--competition";
    if (argc != 2 && !extras && !competition) {
        std::fprintf(stderr, "usage: kestrum-shots FOLDER [--dialogs|--competition]\n");
        return 2;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName("Kestrum");
    QApplication::setWindowIcon(kestrum::app_icon());
    const QString dir = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(dir);
    if (competition) {
        const int forms = competition_shots(dir);
        return station_shots(dir) || forms;
    }

    kestrum::MainWindow window;
    kestrum::SettingsStore store(kestrum::settings_paths_from_env());
    kestrum::register_command_line_job(window.controller());
    kestrum::Controller& c = window.controller();
    // As `kestrum /COM=sim:flytec /TRACK=0`: the simulator's newest flight,
    // without the track question.
    kestrum::CommandRecord options;
    options.comPort = "sim:flytec";
    options.trackList[0] = 0;
    c.commandRecord = options;
    c.initialise(&store);
    window.show();

    int exitCode = 1;
    auto fail = [&](const char* what) {
        std::fprintf(stderr, "kestrum-shots: %s\n", what);
        QApplication::exit(1);
    };
    QTimer::singleShot(500, [&] {
        c.execute(kReadFlytec);
        poll(120, [&] {
            if (c.busy || c.trackLog.empty()) return false;
            window.list()->scrollToTop();
            if (!save(&window, dir + "/main-window.png")) return fail("main window"), true;
            // Flight statistics over the whole flight.
            QTimer::singleShot(300, [&] {
                poll(300, [&] {
                    QWidget* d = modal();
                    if (!d || d == &window) return false;
                    if (!d->property("settled").toBool()) return false;
                    save(d, dir + "/flight-statistics.png");
                    QMetaObject::invokeMethod(d, "reject", Qt::QueuedConnection);
                    QTimer::singleShot(500, [&] {
                        poll(300, [&] {
                            QWidget* d = modal();
                            if (!d || d == &window) return false;
                            save(d, dir + "/olc-statistics.png");
                            QMetaObject::invokeMethod(d, "reject", Qt::QueuedConnection);
                            exitCode = 0;
                            if (!extras) {
                                QTimer::singleShot(300, [&] { QApplication::exit(0); });
                                return true;
                            }
                            // --dialogs: the About box and Convert Position too.
                            QTimer::singleShot(300, [&] {
                                poll(10, [&] {
                                    QWidget* d = modal();
                                    if (!d || d == &window) return false;
                                    save(d, dir + "/about.png");
                                    QMetaObject::invokeMethod(d, "reject", Qt::QueuedConnection);
                                    QTimer::singleShot(300, [&] {
                                        poll(10, [&] {
                                            QWidget* d = modal();
                                            if (!d || d == &window) return false;
                                            save(d, dir + "/convert-position.png");
                                            QMetaObject::invokeMethod(d, "reject", Qt::QueuedConnection);
                                            // The instrument's track list question.
                                            QTimer::singleShot(300, [&] {
                                                poll(60, [&] {
                                                    QWidget* d = modal();
                                                    if (!d || d == &window) return false;
                                                    save(d, dir + "/track-choice.png");
                                                    QMetaObject::invokeMethod(d, "reject", Qt::QueuedConnection);
                                                    QTimer::singleShot(2000, [&] { QApplication::exit(0); });
                                                    return true;
                                                }, [&] { fail("the track question did not come"); });
                                                c.commandRecord->trackList[0] = -1;
                                                c.trackLog.saved = 1;
                                                c.execute(kReadFlytec);
                                            });
                                            return true;
                                        }, [&] { fail("Convert Position did not open"); });
                                        c.execute(40032);
                                    });
                                    return true;
                                }, [&] { fail("About did not open"); });
                                // The Help menu as it drops down, then About from it.
                                QMenu* help = window.menuBar()->actions().back()->menu();
                                help->popup(window.mapToGlobal(QPoint(0, window.menuBar()->height())));
                                QApplication::processEvents();
                                save(help, dir + "/help-menu.png");
                                help->hide();
                                c.execute(kestrum::kCmdAbout);
                            });
                            return true;
                        }, [&] { fail("OLC statistics did not open"); });
                        c.execute(kestrum::kCmdOlcIgcBuffer);
                    });
                    return true;
                }, [&] { fail("flight statistics did not finish"); });
                c.execute(kestrum::kCmdSelectAll);
                c.execute(kestrum::kCmdSaveLog);
            });
            return true;
        }, [&] { fail("the download did not finish"); });
    });
    app.exec();
    c.trackLog.saved = 1;  // nothing to ask about
    c.commandRecord->job = kestrum::kJobIgcLog;  // and nothing to save
    c.shutdown();
    return exitCode;
}
