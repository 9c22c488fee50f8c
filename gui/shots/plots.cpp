// SPDX-License-Identifier: GPL-3.0-or-later
// build/kestrum-plot-shots FOLDER FLIGHT.igc: the README's pictures of the
// four plot windows, made the way a user makes them: the flight is opened
// into the main window, every fix selected, and View > Show Track, Show
// Vario, Show Glide and Show Polar chosen in turn; each window is saved as
// a PNG file into FOLDER. Run it on a display (scripts/screenshots.sh
// starts a virtual one) with a settings folder of its own.
#include <QApplication>
#include <QDir>
#include <QTimer>

#include <cstdio>

#include "app/frame/controller.h"
#include "app/tracks/cmd_igc.h"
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
        c.front().select_all_rows();
        const std::pair<int, const char*> plots[] = {{kestrum::kCmdShowTrack, "plot-track.png"},
                                                     {kestrum::kCmdShowVario, "plot-vario.png"},
                                                     {kestrum::kCmdShowGlide, "plot-glide.png"},
                                                     {kestrum::kCmdShowPolar, "plot-polar.png"}};
        for (const auto& [id, file] : plots) {
            c.execute(id);
            QApplication::processEvents();
            kestrum::PlotWindow* shown = nullptr;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* p = qobject_cast<kestrum::PlotWindow*>(w); p && p->isVisible()) shown = p;
            const QString path = dir + "/" + file;
            if (!shown || !shown->grab().save(path)) {
                std::fprintf(stderr, "could not write %s\n", path.toLocal8Bit().constData());
                exitCode = 1;
                continue;
            }
            std::printf("wrote %s\n", path.toLocal8Bit().constData());
            shown->close();
            QApplication::processEvents();
        }
        QApplication::exit(exitCode);
    });
    app.exec();
    c.shutdown();
    return exitCode;
}
