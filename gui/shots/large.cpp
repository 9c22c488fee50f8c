// SPDX-License-Identifier: GPL-3.0-or-later
// build/kestrum-large-shots FOLDER FILE: opens a large track file in the
// main window and halts the read once a fifth is decoded, opens it again to
// the end, then the flight statistics of all its positions, and saves the
// window while each computation runs (FOLDER/large-reading.png,
// FOLDER/large-statistics.png). Meanwhile a 50 ms timer measures how long
// the window's event loop ever stayed away; it prints that gap, how long
// the loop took to come back once the read ended (the list's reload), how
// long "Halt computation" took to stop the read and the statistics, and
// whether the track log stayed as it was. Run it on a display (scripts/large-track-shots.sh
// starts a virtual one) with a settings folder of its own.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPixmap>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "app/frame/progress.h"
#include "core/commands.h"
#include "core/settings.h"
#include "gui/main_window.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: kestrum-large-shots FOLDER FILE\n");
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QApplication app(argc, argv);
    QApplication::setApplicationName("Kestrum");
    const QString dir = QString::fromLocal8Bit(argv[1]);
    const std::string file = argv[2];
    QDir().mkpath(dir);

    kestrum::MainWindow window;
    kestrum::SettingsStore store(kestrum::settings_paths_from_env());
    kestrum::Controller& c = window.controller();
    c.initialise(&store);
    window.show();

    // The event loop's longest absence, measured from inside it.
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0, worstGap = 0, openEnded = -1;
    QTimer beat;
    QObject::connect(&beat, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        if (openEnded >= 0) {
            std::printf("event loop back %lld ms after the read ended (list reload)\n",
                        static_cast<long long>(now - openEnded));
            openEnded = -1;
        }
        if (now - last > 200)
            std::printf("event loop away %lld ms (until %.1f s; %s)\n", static_cast<long long>(now - last), now / 1000.0,
                        c.computing() ? c.computation_caption().c_str() : "no computation");
        worstGap = std::max(worstGap, now - last);
        last = now;
    });
    beat.start(50);

    int exitCode = 1;
    auto shoot = [&](const char* name) {
        const qint64 t0 = clock.elapsed();
        const QPixmap shot = window.grab();
        const qint64 t1 = clock.elapsed();
        const bool ok = shot.save(dir + "/" + name);
        std::printf("grab %lld ms, save %lld ms\n", static_cast<long long>(t1 - t0),
                    static_cast<long long>(clock.elapsed() - t1));
        std::printf("%s %s\n", ok ? "wrote" : "could not write", (dir + "/" + name).toLocal8Bit().constData());
    };
    bool shotReading = false, shotStats = false;
    qint64 statsStart = -1, haltAt = -1, readHaltAt = -1;
    bool haltRead = true;  // the first read is halted
    size_t countBefore = 0;
    std::vector<kestrum::TrackPoint> before;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        if (haltRead && readHaltAt < 0 && c.computing()) {
            const kestrum::ProgressParse p = kestrum::parse_progress(window.status_text());
            if (window.status_text().rfind("Decoding", 0) == 0 && p.percent >= 20) {
                readHaltAt = clock.elapsed();
                c.execute(kestrum::kCmdAbortTransfer);
            }
        }
        if (!haltRead && c.computing() && !shotReading && c.trackLog.empty() && now > 4000) {
            shotReading = true;
            shoot("large-reading.png");
        }
        if (c.computing() && c.computation_caption() == "Flight statistics") {
            if (statsStart < 0) statsStart = now;
            if (!shotStats && now - statsStart > 6000) {
                shotStats = true;
                shoot("large-statistics.png");
                haltAt = clock.elapsed();
                c.execute(kestrum::kCmdAbortTransfer);  // "Halt computation"
            }
        } else if (haltAt >= 0) {
            std::printf("halted after %lld ms\n", static_cast<long long>(now - haltAt));
            const bool same = c.trackLog.points.size() == countBefore && c.trackLog.points == before;
            std::printf("track log %s (%zu positions)\n", same ? "unchanged" : "CHANGED", c.trackLog.points.size());
            std::printf("longest event loop gap %lld ms\n", static_cast<long long>(worstGap));
            exitCode = same ? 0 : 1;
            haltAt = -1;
            QApplication::exit(exitCode);
        }
    });
    watch.start(100);

    QTimer::singleShot(300, [&] {
        window.open_path(file);
        std::printf("read halted after %lld ms: %s (%zu positions)\n",
                    static_cast<long long>(clock.elapsed() - readHaltAt), window.status_text().c_str(),
                    c.trackLog.points.size());
        haltRead = false;
        window.open_path(file);
        openEnded = clock.elapsed();
        std::printf("%zu positions read, longest event loop gap %lld ms\n", c.trackLog.points.size(),
                    static_cast<long long>(worstGap));
        if (c.trackLog.empty()) {
            QApplication::exit(1);
            return;
        }
        QTimer::singleShot(200, [&] {
            // This tool's own copy, to compare after the halt: not the window's time.
            const qint64 t0 = clock.elapsed();
            countBefore = c.trackLog.points.size();
            before = c.trackLog.points;
            last = clock.elapsed();
            std::printf("(this tool's copy of the track log: %.1f to %.1f s)\n", t0 / 1000.0, last / 1000.0);
            worstGap = 0;
        });
        QTimer::singleShot(700, [&] {
            const qint64 t0 = clock.elapsed();
            c.execute(kestrum::kCmdSelectAll);
            std::printf("select all %lld ms\n", static_cast<long long>(clock.elapsed() - t0));
            last = clock.elapsed();
            c.execute(kestrum::kCmdSaveLog);  // returns once halted
        });
    });
    // Whatever modal window shows when nothing moves any more (a question
    // this tool did not expect) is saved for a look, and the run ends.
    QTimer::singleShot(15 * 60 * 1000, [&] {
        if (QWidget* m = QApplication::activeModalWidget()) m->grab().save(dir + "/large-stuck.png");
        window.grab().save(dir + "/large-stuck-window.png");
        std::fprintf(stderr, "kestrum-large-shots: gave up after 15 minutes\n");
        QApplication::exit(1);
    });
    app.exec();
    c.trackLog.saved = 1;  // nothing to ask about
    c.shutdown();
    return exitCode;
}
