// SPDX-License-Identifier: GPL-3.0-or-later
// Long computations run off the controller thread: the event loop keeps
// turning, progress arrives, Halt stops the run promptly, shut-down during a
// run joins it first, the track log is never touched, and the result is the
// one the plain synchronous computation gives. Questions (which track of a
// file, which parts of a split) are asked on the controller thread.
#include "app/frame/background.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/cmd_register.h"
#include "app/frame/controller.h"
#include "app/frame/progress.h"
#include "app/frame/scripted_frontend.h"
#include "app/tracks/cmd_analysis.h"
#include "app/tracks/cmd_kml.h"
#include "app/tracks/cmd_tracks.h"
#include "protocols/xctrainer.h"
#include "sim/xctrainer_sim.h"
#include "tests/app/qt_app.h"
#include "tests/support/paths.h"
#include "trackfiles/csv_track.h"
#include "trackfiles/gpx_track.h"
#include "trackfiles/igc_read.h"
#include "trackfiles/igc_write.h"
#include "trackfiles/kml_read.h"
#include "trackfiles/ozi_track.h"
#include "waypoints/mapsource.h"

namespace kestrum {
namespace {

// Thermals drifting north-east at 1 s fixes, with a GPS jump every 50,000
// fixes for the speed analysis to take out.
std::vector<TrackPoint> long_track(int n) {
    std::vector<TrackPoint> pts(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        const double a = i * 0.25;
        TrackPoint& p = pts[static_cast<size_t>(i)];
        p.time.seconds = 1000000000u + static_cast<uint32_t>(i);
        const double jump = i % 50000 == 25000 ? 0.3 : 0.0;
        p.latitude = degrees_to_semicircles(46.0 + 0.0005 * std::sin(a) + i * 2e-7 + jump);
        p.longitude = degrees_to_semicircles(7.0 + 0.0007 * std::cos(a) + i * 3e-7);
        p.gpsHeight = 20000 + static_cast<int32_t>(8000 * std::sin(i / 900.0));
    }
    pts.front().flags = kSegmentStart;
    return pts;
}

struct Shell {
    ScriptedFrontEnd front;
    Controller c{front};
    std::vector<int> rows;

    explicit Shell(int n) {
        test::qt_app();
        front.onUnexpected = [](const std::string& what) { ADD_FAILURE() << "unexpected " << what; };
        register_shell_commands(c);
        register_analysis_commands(c);
        c.viewMode = kViewTrackLog;
        c.trackLog.points = long_track(n);
        c.trackLog.saved = 1;
        for (int i = 0; i < n; ++i) rows.push_back(i);
        front.selection = rows;
    }
    ~Shell() { EXPECT_TRUE(front.done()) << front.pending() << " scripted prompts unused"; }
};

// Watches the event loop from inside it while a computation runs: the gaps
// between the ticks of a 20 ms timer, and the progress the status shows.
struct LoopWatch {
    QTimer timer;
    QElapsedTimer clock;
    qint64 last = -1;
    std::vector<qint64> gaps;
    std::vector<int> percents;
    std::function<void(LoopWatch&)> onTick;

    LoopWatch(Controller& c, ScriptedFrontEnd& front) {
        clock.start();
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, [this, &c, &front] {
            const qint64 now = clock.elapsed();
            if (!c.computing()) {
                last = -1;
                return;
            }
            if (last >= 0) gaps.push_back(now - last);
            last = now;
            const ProgressParse p = parse_progress(front.status);
            if (p.percent >= 0 && (percents.empty() || percents.back() != p.percent)) percents.push_back(p.percent);
            if (onTick) onTick(*this);
        });
        timer.start();
    }
    // The loop came round at least every 200 ms. On a machine shared with
    // other builds the scheduler may now and then keep this thread waiting
    // a little longer: one gap in a hundred may, but none reaches a second
    // (a blocked loop shows as gaps of seconds).
    void expect_turning(size_t minGaps = 10) const {
        ASSERT_GE(gaps.size(), minGaps) << "the computation was too short to watch";
        std::vector<qint64> g = gaps;
        std::sort(g.begin(), g.end());
        EXPECT_LT(g[g.size() * 99 / 100], 200) << "99th percentile of " << g.size() << " gaps";
        EXPECT_LT(g.back(), 1000);
    }
};

TEST(Background, StatisticsRunOffTheLoopAndMatchTheSynchronousResult) {
    Shell s(600000);
    const std::vector<TrackPoint> before = s.c.trackLog.points;
    LoopWatch watch(s.c, s.front);
    // Commands other than Halt and Exit are refused meanwhile.
    bool refusedChecked = false;
    watch.onTick = [&](LoopWatch&) {
        if (refusedChecked) return;
        refusedChecked = true;
        EXPECT_FALSE(s.c.command_available(kCmdSaveLog));
        EXPECT_TRUE(s.c.command_available(kCmdAbortTransfer));
        s.c.execute(kCmdSaveLog);  // ignored: no second run, no box
    };
    // Twelve jumps, one each 50,000 fixes.
    s.front.expect_box(BoxKind::Information, "Flight statistics",
                       "Position(s) have been removed during track speed analysis\n\n12 of 600000 positions jumped "
                       "too far too fast to be real and are left out. The filter is Misc > Track log filter (speed "
                       "analysis).");
    FlightStatistics bg;
    ASSERT_TRUE(prepare_flight_statistics(s.c, s.rows, bg));
    EXPECT_TRUE(refusedChecked);
    EXPECT_FALSE(s.c.computing());
    watch.expect_turning();
    ASSERT_GE(watch.percents.size(), 3u) << "progress arrived";
    EXPECT_EQ(s.c.trackLog.points, before);

    // The same figures as the plain computation on this thread.
    FlightStatistics sync;
    sync.points = before;
    const PrepareResult r = prepare_statistics_points(sync.points, filter_settings(s.c.settings));
    ASSERT_EQ(r.status, PrepareStatus::Ok);
    ASSERT_TRUE(r.speedRemoved);  // the jumps went
    compute_basic_statistics(sync);
    EXPECT_EQ(bg.points, sync.points);
    EXPECT_EQ(bg.firstTime, sync.firstTime);
    EXPECT_EQ(bg.lastTime, sync.lastTime);
    EXPECT_EQ(bg.minHeight, sync.minHeight);
    EXPECT_EQ(bg.maxHeight, sync.maxHeight);
    EXPECT_EQ(bg.topSpeed, sync.topSpeed);
    EXPECT_EQ(bg.maxMeanSpeed, sync.maxMeanSpeed);
    EXPECT_EQ(bg.totalDistance, sync.totalDistance);
    EXPECT_EQ(bg.meanSpeed, sync.meanSpeed);
    EXPECT_EQ(bg.maxClimb, sync.maxClimb);
    EXPECT_EQ(bg.maxSink, sync.maxSink);
}

TEST(Background, HaltStopsStatisticsPromptlyAndKeepsTheTrackLog) {
    Shell s(2000000);
    const std::vector<TrackPoint> before = s.c.trackLog.points;
    LoopWatch watch(s.c, s.front);
    qint64 haltedAt = -1;
    watch.onTick = [&](LoopWatch& w) {
        // Halt once the analysis is under way (the abort button).
        if (haltedAt < 0 && !w.percents.empty() && w.percents.back() >= 1 &&
            s.front.status.rfind("Track analysis", 0) == 0) {
            haltedAt = w.clock.elapsed();
            s.c.execute(kCmdAbortTransfer);
        }
    };
    s.c.execute(kCmdSaveLog);  // no statistics dialog follows a halt
    ASSERT_GE(haltedAt, 0) << "the run ended before it could be halted";
    // A stop is seen every 4096 positions: well within a second even on a
    // slow machine; the bound only catches a run that did not stop.
    EXPECT_LT(watch.clock.elapsed() - haltedAt, 3000);
    EXPECT_EQ(s.front.status, "Computation halted");
    EXPECT_FALSE(s.c.computing());
    EXPECT_TRUE(s.c.command_available(kCmdSaveLog));
    watch.expect_turning();
    EXPECT_EQ(s.c.trackLog.points, before);
    EXPECT_EQ(s.c.trackLog.saved, 1u);
}

TEST(Background, ExitDuringAComputationJoinsItBeforeFreeing) {
    Shell s(1000000);
    LoopWatch watch(s.c, s.front);
    bool exited = false;
    watch.onTick = [&](LoopWatch& w) {
        if (!exited && !w.percents.empty()) {
            exited = true;
            s.c.execute(kCmdExit);  // the track log is saved: no question
        }
    };
    s.c.execute(kCmdSaveLog);
    EXPECT_TRUE(exited);
    EXPECT_TRUE(s.front.closed);
    EXPECT_TRUE(s.c.quitting);
    EXPECT_FALSE(s.c.computing());
    EXPECT_TRUE(s.c.trackLog.points.empty());  // freed after the join (ASan watches the rest)
}

TEST(Background, RunComputationReportsPhaseAndPercent) {
    test::qt_app();
    ScriptedFrontEnd front;
    Controller c{front};
    std::vector<std::string> seen;
    QTimer t;
    t.setInterval(10);
    QObject::connect(&t, &QTimer::timeout, [&] {
        if (seen.empty() || seen.back() != front.status) seen.push_back(front.status);
    });
    t.start();
    const bool ran = run_computation(c, "Test run", [](Computation& job) {
        job.set_phase("Counting");
        job.set_total(40);
        for (int i = 0; i <= 40; ++i) {
            job.set_done(i);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    EXPECT_TRUE(ran);
    ASSERT_FALSE(seen.empty());
    // Never "100 %" before the end; the format the progress bar reads.
    for (const std::string& text : seen) {
        if (text.empty() || text == "Test run") continue;  // before the first phase
        EXPECT_EQ(text.rfind("Counting   Done: ", 0), 0u) << text;
        EXPECT_LE(parse_progress(text).percent, 99) << text;
    }
    // Without a computation nothing is refused.
    EXPECT_FALSE(c.computing());
}

// --- Open log and the edits after a download -----------------------------------

// A second flight after the first, with a gap of a day between.
std::vector<TrackPoint> later_track(const std::vector<TrackPoint>& first, int n) {
    std::vector<TrackPoint> pts(first.begin(), first.begin() + n);
    for (TrackPoint& p : pts) p.time.seconds += first.back().time.seconds - first.front().time.seconds + 86400;
    return pts;
}

std::string iso_time(GarminTime t) {
    const CalendarTime c = garmin_time_to_calendar(t);
    char b[64];
    std::snprintf(b, sizeof b, "%04d-%02d-%02dT%02d:%02d:%02dZ", c.year, c.month, c.day, c.hour, c.minute, c.second);
    return b;
}

// The program's own IGC writer.
std::string igc_text(const std::vector<std::vector<TrackPoint>>& tracks) {
    IgcEncodeRequest r;
    r.points = tracks.front();
    IgcEncoded e;
    EXPECT_GT(igc_encode(r, e), 0);
    return e.text;
}

// The program's own GPX writer, one segment per track.
std::string gpx_text(const std::vector<std::vector<TrackPoint>>& tracks) {
    std::vector<TrackPoint> all;
    for (const auto& t : tracks) all.insert(all.end(), t.begin(), t.end());
    std::string text = gpx_track_text(all, CalendarTime{}, 100);
    size_t at = 0;
    for (size_t i = 0; i < tracks.front().size() + 1; ++i) at = text.find("<trkpt", at + 1);
    text.insert(text.rfind('\n', at) + 1, "    </trkseg>\r\n    <trkseg>\r\n");
    return text;
}

// Track folders as the logbook writes them (no hash: unsigned).
std::string kml_text(const std::vector<std::vector<TrackPoint>>& tracks) {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kml><Document>\n";
    for (const auto& t : tracks) {
        text += "<Folder><Placemark><Metadata type=\"track\"><FsInfo time_of_first_point=\"" + iso_time(t.front().time) +
                "\"><SecondsFromTimeOfFirstPoint>";
        for (size_t i = 0; i < t.size(); ++i)
            text += (i ? " " : "") + std::to_string(t[i].time.seconds - t.front().time.seconds);
        text += "</SecondsFromTimeOfFirstPoint></FsInfo></Metadata><LineString><coordinates>";
        for (size_t i = 0; i < t.size(); ++i)
            append_fmt(text, "%s%.6f,%.6f,%d", i ? " " : "", semicircles_to_degrees_text(t[i].longitude),
                       semicircles_to_degrees_text(t[i].latitude), t[i].gpsHeight / 10);
        text += "</coordinates></LineString></Placemark></Folder>\n";
    }
    return text + "</Document></kml>\n";
}

// Open log of a long file: reading and decoding run off the loop with
// their progress in bytes, a file of several tracks asks which one on the
// controller thread (never from the worker), and Halt stops the decoding
// promptly, leaving the track log empty.
//
// What the loop sees depends on how fast the machine decodes: an optimised
// build may finish a file before the progress is shown a few times. A run
// too short to watch is not a failure: the case is run again with a file
// twice as long, until the decoding lasts long enough to be seen.
TEST(Background, OpenLogDecodesOffTheLoopAsksOnItAndHalts) {
    test::qt_app();
    struct Case {
        const char* name;  // the extension picks the reader
        std::string (*text)(const std::vector<std::vector<TrackPoint>>&);
        int points;      // enough for a few tenths of a second of decoding in a sanitizer build
        bool twoTracks;  // the Track List asks; the second is taken
        bool halt;       // Halt once the decoding is under way
    };
    const Case cases[] = {
        {"long.igc", igc_text, 1200000, false, false},
        {"long.igc", igc_text, 1200000, false, true},
        {"two.gpx", gpx_text, 250000, true, false},
        {"two.kml", kml_text, 800000, true, false},
        // The chosen track's decode is a second run: Halt stops that one.
        {"two.kml", kml_text, 800000, true, true},
    };
    // One run of a case with `points` fixes; false when it ended too soon
    // to be watched (every check that holds at any speed is made anyway).
    const auto watched = [](const Case& k, int points, test::TempDir& dir) {
        const std::vector<TrackPoint> first = long_track(points);
        const std::vector<TrackPoint> second = later_track(first, points - 1000);
        const auto folder = dir / std::to_string(points);
        std::filesystem::create_directories(folder);
        const std::string path = (folder / k.name).string();
        if (!std::filesystem::exists(path)) {
            std::vector<std::vector<TrackPoint>> tracks{first};
            if (k.twoTracks) tracks.push_back(second);
            std::ofstream(path, std::ios::binary) << k.text(tracks);
        }
        ScriptedFrontEnd front;
        Controller c{front};
        front.onUnexpected = [](const std::string& what) { ADD_FAILURE() << "unexpected " << what; };
        register_shell_commands(c);
        register_track_file_commands(c);
        register_kml_commands(c);
        bool asked = false;
        if (k.twoTracks)
            front.expect_choice([&](ChoiceRequest& r) {
                asked = true;
                EXPECT_FALSE(c.computing()) << "asked while the worker runs";
                EXPECT_EQ(r.title, "Track List");
                EXPECT_EQ(r.rows.size(), 2u);
                r.chosen = {1};
                return true;
            });
        LoopWatch watch(c, front);
        std::vector<int> decodingPercents;
        qint64 haltedAt = -1;
        bool scoreHalted = false;
        watch.onTick = [&](LoopWatch& w) {
            // The league score after the read is not what this test
            // watches: halted, the status says so after the count.
            if (front.status.rfind("Scoring", 0) == 0 && !scoreHalted) {
                scoreHalted = true;
                c.execute(kCmdAbortTransfer);
            }
            if (front.status.rfind("Decoding", 0) != 0) return;
            const int percent = parse_progress(front.status).percent;
            if (decodingPercents.empty() || decodingPercents.back() != percent) decodingPercents.push_back(percent);
            // With two tracks, the decode after the question is halted.
            if (k.halt && haltedAt < 0 && percent >= 1 && asked == k.twoTracks) {
                haltedAt = w.clock.elapsed();
                c.execute(kCmdAbortTransfer);
            }
        };
        const int rc = open_track_file(c, path, track_read_format_of(path));
        EXPECT_FALSE(c.computing());
        EXPECT_TRUE(front.done()) << front.pending() << " scripted prompts unused";
        const std::vector<TrackPoint>& want = k.twoTracks ? second : first;
        if (k.halt && haltedAt < 0) {
            // Decoded before Halt could be given: the whole track came.
            EXPECT_EQ(rc, 0) << front.status;
            EXPECT_EQ(c.trackLog.points.size(), want.size());
            return false;
        }
        if (k.halt) {
            EXPECT_EQ(rc, -1);
            // The reader asks every few thousand lines; the bound only
            // catches a read that ran on to its end.
            EXPECT_LT(watch.clock.elapsed() - haltedAt, 3000);
            EXPECT_EQ(front.status, std::string("Reading halted: ") + k.name + " was not opened");
            EXPECT_TRUE(c.trackLog.empty());
            return true;
        }
        EXPECT_EQ(rc, 0) << front.status;
        EXPECT_EQ(c.trackLog.points.size(), want.size());
        if (c.trackLog.points.size() == want.size() && !want.empty()) {
            EXPECT_EQ(c.trackLog.points.front().time.seconds, want.front().time.seconds);
            EXPECT_EQ(c.trackLog.points.back().time.seconds, want.back().time.seconds);
        }
        const std::string read = std::to_string(want.size()) + " positions read   ";
        const std::string score = scoreHalted ? "(scoring halted)" : "XContest: ";
        EXPECT_EQ(front.status.substr(0, read.size() + score.size()), read + score);
        if (watch.gaps.size() < 10 || decodingPercents.size() < 3) return false;
        watch.expect_turning();
        return true;
    };
    test::TempDir dir;  // a file of each size is written once
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.name) + (k.halt ? ", halted" : ""));
        int points = k.points;
        while (!watched(k, points, dir) && !::testing::Test::HasFailure()) {
            // The readers refuse files over 256 MB: an optimised build on an
            // idle machine decodes even the largest one it takes too fast to
            // watch. Every check that holds at any speed was made.
            if (2 * std::filesystem::file_size(dir / std::to_string(points) / k.name) > (uintmax_t{256} << 20)) break;
            // Sixteen times the file a sanitizer build watches well: no
            // machine decodes that in a blink.
            ASSERT_LT(points, 16 * k.points) << "the decoding was too short to watch";
            points *= 2;
        }
    }
}

// The filters after a download and the cut of a split work on copies off
// the loop: the same result as on this thread, a halt leaves the download
// as it came, and the Track List of the parts is asked on this thread.
TEST(Background, DownloadFiltersAndSplitRunOffTheLoop) {
    Shell s(600000);
    s.c.settings.DownloadFilter = 1;
    const std::vector<TrackPoint>& download = s.c.trackLog.points;
    std::vector<TrackPoint> sync = download;
    const std::string message = download_filter_message(run_download_filters(sync, filter_settings(s.c.settings)));
    ASSERT_EQ(message, "12 points removed by filter(s)");
    for (bool halt : {false, true}) {
        SCOPED_TRACE(halt ? "halted" : "to the end");
        std::vector<TrackPoint> pts = download;
        LoopWatch watch(s.c, s.front);
        qint64 haltedAt = -1;
        watch.onTick = [&](LoopWatch& w) {
            if (halt && haltedAt < 0 && !w.percents.empty() && w.percents.back() >= 1) {
                haltedAt = w.clock.elapsed();
                s.c.execute(kCmdAbortTransfer);
            }
        };
        if (!halt) s.front.expect_box(BoxKind::Warning, "Analyze track", message);
        EXPECT_EQ(apply_download_filters(s.c, pts), !halt);
        watch.expect_turning(halt ? 3 : 10);
        if (halt) {
            ASSERT_GE(haltedAt, 0);
            EXPECT_LT(watch.clock.elapsed() - haltedAt, 3000);
            EXPECT_EQ(s.front.status, "Track analysis halted: the track log is kept as downloaded");
            EXPECT_EQ(pts, download);
        } else {
            EXPECT_EQ(pts, sync);
        }
    }

    // Two flights a day apart: the parts are offered last first; keeping
    // the first one cuts the second away.
    std::vector<TrackPoint> two = download;
    for (size_t i = two.size() / 2; i < two.size(); ++i) two[i].time.seconds += 86400;
    s.front.expect_choice([&](ChoiceRequest& r) {
        EXPECT_FALSE(s.c.computing()) << "asked while the worker runs";
        EXPECT_EQ(r.rows.size(), 2u);
        r.chosen = {1};
        return true;
    });
    EXPECT_EQ(split_track_parts(s.c, two), 300000);
    EXPECT_TRUE(std::equal(two.begin(), two.end(), download.begin()));
}

// Every reader of Open log tells its progress in bytes of its input, ever
// growing and within the text, and stops at the report told to stop; one
// that was never told to stop reads the whole track.
TEST(Background, ReadersReportBytesAndStopWhenTold) {
    constexpr int n = 30000;
    const std::vector<TrackPoint> pts = long_track(n);
    using Read = int (*)(const std::string& text, ReadProgress* p);
    struct Case {
        const char* name;
        std::string text;
        Read read;  // the positions read, or < 0
    };
    sim::XcTrainerSimConfig tn;
    tn.topNav = true;
    tn.flights = {igc_text({pts})};
    CsvColumns csv;
    csv.absTime = true;
    const Case cases[] = {
        {"IGC", igc_text({pts}),
         [](const std::string& t, ReadProgress* p) {
             IgcParsed r;
             return igc_parse(t, r, p);
         }},
        {"Ozi", ozi_track_text(pts, CalendarTime{}),
         [](const std::string& t, ReadProgress* p) {
             TrackFileRead r;
             return read_ozi_track(t, r, p);
         }},
        {"CSV", csv_track_text(pts, csv),
         [](const std::string& t, ReadProgress* p) {
             TrackFileRead r;
             return read_csv_track(t, r, p);
         }},
        {"GPX", gpx_track_text(pts, CalendarTime{}, 100),
         [](const std::string& t, ReadProgress* p) {
             GpxSegments r;
             return read_gpx_segments(t, r, p) < 0 ? -1 : static_cast<int>(r.segments.front().size());
         }},
        {"KML scan", kml_text({pts}),
         [](const std::string& t, ReadProgress* p) {
             KmlScan r;
             return kml_scan_tracks(t, r, p) < 0 ? -1 : n;  // the decode counts
         }},
        {"KML decode", kml_text({pts}),
         [](const std::string& t, ReadProgress* p) {
             KmlScan scan;
             if (kml_scan_tracks(t, scan) < 0 || scan.tracks.empty()) return -2;
             KmlTrack r;
             std::string message;
             return kml_decode_track(scan.tracks.front(), {}, r, message, p) < 0 ? -1 : static_cast<int>(r.points.size());
         }},
        {"MapSource", write_mapsource_track(pts),
         [](const std::string& t, ReadProgress* p) {
             std::vector<TrackPoint> r;
             std::string message;
             return read_mapsource_track(t, r, message, p);
         }},
        {"Top Navigator", sim::XcTrainerSim(tn).log_text(),
         [](const std::string& t, ReadProgress* p) {
             std::vector<TrackPoint> r;
             std::string message;
             return topnav_read_saved_log(t, 0, r, message, p) < 0 ? -1 : static_cast<int>(r.size());
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        for (bool stop : {false, true}) {
            std::vector<size_t> reports;
            ReadProgress progress([&](size_t done) {
                reports.push_back(done);
                return stop && reports.size() == 2;
            });
            const int got = k.read(k.text, &progress);
            ASSERT_GE(reports.size(), 2u) << "too short a text to report twice";
            EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
            EXPECT_GT(reports.front(), 0u);
            EXPECT_LT(reports.back(), k.text.size());
            if (stop) {
                EXPECT_EQ(reports.size(), 2u) << "read on after the stop";
                EXPECT_NE(got, n) << "a stopped read gave the whole track";
            } else {
                EXPECT_EQ(got, n);
            }
        }
    }
}

}  // namespace
}  // namespace kestrum
