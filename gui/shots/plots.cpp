// SPDX-License-Identifier: GPL-3.0-or-later
// build/kestrum-plot-shots FOLDER FLIGHT.igc: the README's pictures of the
// plot windows, made the way a user makes them: the flight is opened into
// the main window and View > Show Track, Show Barogram, Show Vario, Show
// Glide and Show Polar chosen in turn (nothing selected: the whole flight),
// then the XContest route of League scores on the track plot;
// the mouse rests on the barogram, and each window is saved as a PNG file
// into FOLDER. Run it on a display (scripts/screenshots.sh
// starts a virtual one) with a settings folder of its own.
#include <QApplication>
#include <QDir>
#include <QMouseEvent>
#include <QTimer>

#include <cstdio>
#include <vector>

#include "app/frame/controller.h"
#include "app/tracks/cmd_igc.h"
#include "app/tracks/cmd_score.h"
#include "app/tracks/cmd_views.h"
#include "core/commands.h"
#include "gui/main_window.h"
#include "gui/plot_window.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: kestrum-plot-shots FOLDER FLIGHT.igc\n");
        return 2;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName("Kestrum");
    const QString dir = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(dir);
    kestrum::MainWindow window;
    kestrum::Controller& c = window.controller();
    c.initialise(nullptr);
    kestrum::IgcParsed parsed;
    if (kestrum::igc_open_file(c, argv[2], parsed) < 0) return 1;
    c.trackLog.points = std::move(parsed.points);
    c.trackLog.saved = 1;
    c.set_view(kestrum::kViewTrackLog, true);
    window.show();
    int exitCode = 0;
    QTimer::singleShot(500, [&] {
        // Nothing selected: the plots show the whole flight. All windows
        // stay open, linked: the mouse over the barogram marks its moment
        // in the others.
        const std::pair<int, const char*> plots[] = {{kestrum::kCmdShowTrack, "plot-track.png"},
                                                     {kestrum::kCmdShowBarogram, "plot-barogram.png"},
                                                     {kestrum::kCmdShowVario, "plot-vario.png"},
                                                     {kestrum::kCmdShowGlide, "plot-glide.png"},
                                                     {kestrum::kCmdShowPolar, "plot-polar.png"},
                                                     {0, "plot-league-route.png"}};
        std::vector<std::pair<kestrum::PlotWindow*, const char*>> shown;
        for (const auto& [id, file] : plots) {
            if (id == 0) {
                // League scores > Show its route on the track plot, for
                // the status line's league (XContest).
                std::vector<kestrum::LeagueScore> scores;
                if (kestrum::run_league_scoring(c, c.trackLog.points, scores, 0, &kestrum::chosen_league(c)))
                    kestrum::show_route_plot(c, kestrum::league_score_text(scores.front()),
                                             kestrum::league_route(scores.front()));
            } else {
                c.execute(id);
            }
            QApplication::processEvents();
            kestrum::PlotWindow* last = nullptr;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* p = qobject_cast<kestrum::PlotWindow*>(w); p && p->isVisible()) {
                    bool known = false;
                    for (const auto& s : shown) known = known || s.first == p;
                    if (!known) last = p;
                }
            if (!last) {
                std::fprintf(stderr, "no window for %s\n", file);
                exitCode = 1;
                continue;
            }
            shown.emplace_back(last, file);
        }
        for (const auto& [w, file] : shown)
            if (w->data().kind == kestrum::PlotKind::Barogram) {
                const QPointF at(w->width() * 0.55, w->height() * 0.5);
                QMouseEvent move(QEvent::MouseMove, at, w->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
                QApplication::sendEvent(w, &move);
            }
        QApplication::processEvents();
        for (const auto& [w, file] : shown) {
            const QString path = dir + "/" + file;
            if (!w->grab().save(path)) {
                std::fprintf(stderr, "could not write %s\n", path.toLocal8Bit().constData());
                exitCode = 1;
                continue;
            }
            std::printf("wrote %s\n", path.toLocal8Bit().constData());
        }
        for (const auto& [w, file] : shown) w->close();
        QApplication::processEvents();
        QApplication::exit(exitCode);
    });
    app.exec();
    c.shutdown();
    return exitCode;
}
