// SPDX-License-Identifier: GPL-3.0-or-later
// build/kestrum-shots FOLDER [--dialogs]: the pictures of the README, made the way a
// user makes them. Downloads a flight from the built-in Flytec simulator
// into the main window, then opens the flight statistics and the OLC
// statistics on it; each window is saved as a PNG file into FOLDER once its
// computation has finished (--dialogs: also the About box and Convert
// Position, for checking them by eye). Run it on a display (scripts/screenshots.sh
// starts a virtual one) with a settings folder of its own.
#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "app/cmdline_job.h"
#include "app/competition/comp_forms.h"
#include "app/program.h"
#include "app/tracks/cmd_optimise.h"
#include "core/commands.h"
#include "core/settings.h"
#include "gui/form_dialog.h"
#include "gui/main_window.h"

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
    if (competition) return competition_shots(dir);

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
