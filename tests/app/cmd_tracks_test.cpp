// SPDX-License-Identifier: GPL-3.0-or-later
// "&Open log", "Save log &As...", appending, the clipboard copy, the
// animation file and the CSV options, as a user meets them (scripted front
// end, real files in a temporary folder).
#include "app/tracks/cmd_tracks.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "app/cmd_register.h"
#include "app/frame/controller.h"
#include "app/frame/scripted_frontend.h"
#include "app/tracks/cmd_kml.h"
#include "app/tracks/track_forms.h"
#include "protocols/xctrainer.h"
#include "sim/xctrainer_sim.h"
#include "tests/app/qt_app.h"
#include "tests/support/paths.h"
#include "tests/trackfiles/track_fixtures.h"
#include "trackfiles/csv_track.h"
#include "trackfiles/gpx_track.h"
#include "trackfiles/igc_read.h"
#include "trackfiles/kml_foreign.h"
#include "trackfiles/kml_read.h"
#include "trackfiles/ozi_track.h"
#include "trackfiles/write_file.h"

namespace kestrum {
namespace {

namespace fs = std::filesystem;
using test::make_point;

std::vector<TrackPoint> minutes_track(int hour, int count, double lat = 46.0) {
    std::vector<TrackPoint> pts;
    for (int i = 0; i < count; ++i)
        pts.push_back(make_point(2021, 3, 6, hour, i, 0, lat + i * 0.001, 7.0, 15000 + i * 10, 1400 + i));
    if (!pts.empty()) pts.front().flags = kSegmentStart;
    return pts;
}

void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// The status after Open log: what the read says, then the track's score in
// the chosen league (XContest unless set).
std::string read_status(const std::string& status) {
    const size_t at = status.find("   XContest: ");
    EXPECT_NE(at, std::string::npos) << status;
    return status.substr(0, at);
}

struct TrackShell {
    ScriptedFrontEnd front;
    Controller c{front};
    test::TempDir dir;

    TrackShell() {
        test::qt_app();
        front.onUnexpected = [](const std::string& what) { ADD_FAILURE() << "unexpected " << what; };
        register_track_file_commands(c);
        register_kml_commands(c);  // the KML row of the dialogs
        c.settings.TrackLogDir = dir.path().string();
    }
    ~TrackShell() { EXPECT_TRUE(front.done()) << front.pending() << " scripted prompts unused"; }

    void load(std::vector<TrackPoint> pts) {
        c.trackLog.points = std::move(pts);
        c.trackLog.sourceFlag = kSourceFlagDownload;
        c.trackLog.timeValid = 1;
        c.trackLog.hasPressureHeight = 1;
        c.viewMode = kViewTrackLog;
        front.selection.clear();
        for (int i = 0; i < c.trackLog.count(); ++i) front.selection.push_back(i);
    }
    // Answers the next chooser with `name` in the test folder and the
    // filter of read or save format `format` (0: "All track files").
    void choose(const std::string& name, int format, bool save = false) {
        const std::string path = (dir / name).string();
        front.expect_file([=, this](FileRequest& r) {
            EXPECT_EQ(r.save, save);
            r.chosen = {path};
            if (save) {
                const std::vector<int> offered = track_save_formats(c.trackLog);
                const auto at = std::find(offered.begin(), offered.end(), format);
                EXPECT_NE(at, offered.end()) << format;
                r.filterIndex = static_cast<int>(at - offered.begin()) + 1;
            } else {
                r.filterIndex = format + 1;
            }
            return true;
        });
    }
};

TEST(TrackFileCommands, OpenAddsTheFilterExtensionAndInstallsTheTrack) {
    TrackShell s;
    write(s.dir / "flight.csv", csv_track_text(minutes_track(10, 5), {}));
    // Every track file first (the format comes from the file), each format
    // once, any file last.
    s.front.expect_file([&](FileRequest& r) {
        EXPECT_EQ(r.title, "Read track log");
        EXPECT_EQ(r.filterIndex, 1);
        EXPECT_EQ(r.filters.size(), 11u);
        EXPECT_EQ(r.filters[0], "All track files (*.kml *.plt *.dat *.tnc *.mps *.log *.igc *.gpx *.csv)");
        EXPECT_EQ(r.filters[9], "CSV files (*.csv)");
        EXPECT_EQ(r.filters[10], "All files (*)");
        r.chosen = {(s.dir / "flight").string()};
        r.filterIndex = 10;
        return true;
    });
    s.c.execute(kCmdOpenLog);
    ASSERT_EQ(s.c.trackLog.count(), 5);
    EXPECT_EQ(read_status(s.front.status), "5 positions read");
    EXPECT_EQ(s.front.product, "flight.csv");
    EXPECT_EQ(s.c.settings.LogImportExt, 9u);
    EXPECT_EQ(s.c.settings.TrackLogDir, s.dir.path().string());
    EXPECT_EQ(s.c.viewMode, kViewTrackLog);
    EXPECT_EQ(s.c.trackLog.hasPressureHeight, 1u);
    EXPECT_EQ(s.c.trackLog.sourceFlag, kSourceFlagNone);
    EXPECT_EQ(s.c.trackLog.points[4].pressureHeight, 1404);

    // A file without an ending, under "All track files": its content says
    // it is an Ozi track.
    write(s.dir / "noext", ozi_track_text(minutes_track(12, 1), CalendarTime{}));
    s.choose("noext", 0);
    s.front.expect_form("New Track Log", [](Form& f) { return f.set_number("action", 0); });
    s.c.execute(kCmdOpenLog);
    EXPECT_EQ(s.c.settings.LogImportExt, 2u);
    EXPECT_EQ(s.c.trackLog.count(), 1);
}

TEST(TrackFileCommands, GpxWithSeveralSegmentsAsksWhichOne) {
    TrackShell s;
    std::string two = gpx_track_text(minutes_track(10, 3), CalendarTime{}, 10);
    const std::string later = gpx_track_text(minutes_track(13, 2), CalendarTime{}, 10);
    const size_t seg = later.find("    <trkseg>"), end = later.find("  </trk>");
    two.insert(two.find("  </trk>"), later.substr(seg, end - seg));
    write(s.dir / "two.gpx", two);
    s.choose("two.gpx", 8);
    s.front.expect_choice([](ChoiceRequest& r) {
        EXPECT_EQ(r.title, "Track List");
        EXPECT_EQ(r.rows, (std::vector<std::string>{"2021-03-06   10:00:00", "2021-03-06   13:00:00"}));
        EXPECT_FALSE(r.multiple);
        r.chosen = {1};
        return true;
    });
    s.c.execute(kCmdOpenLog);
    ASSERT_EQ(s.c.trackLog.count(), 2);
    EXPECT_EQ(garmin_time_to_calendar(s.c.trackLog.points[0].time).hour, 13);
    // Cancel: no positions, no message.
    s.choose("two.gpx", 8);
    s.front.expect_choice([](ChoiceRequest&) { return false; });
    s.c.execute(kCmdOpenLog);
    EXPECT_EQ(s.front.status, "No positions found");
    EXPECT_EQ(s.c.trackLog.count(), 2);
}

TEST(TrackFileCommands, FailedReadsLeaveTheTrackAsItWas) {
    TrackShell s;
    s.load(minutes_track(9, 3));
    const std::vector<TrackPoint> before = s.c.trackLog.points;
    struct Case {
        std::string name, content;
        int filter;
        const char* caption;
        std::string text;
    };
    const Case cases[] = {
        {"bad.csv", "Time,Latitude,Longitude\n2021-03-06T10:00:00Z,91,7\n", 9, "Read CSV track log file",
         "Latitude out of range on line 2"},
        {"empty.plt", "", 2, "Read track log", "File is empty: " + (s.dir / "empty.plt").string()},
        {"bad.plt", "OziExplorer Track Point File\r\nWGS84\r\n", 2, "Decoding track log file",
         "Bad map datum line (2)"},
        {"garbage.dat", std::string("\0\1\2\3\xff\xfe\xfd", 7), 3, "Decoding track log file",
         "File header too small"},
        {"noflight.igc", "AXXXABC\r\nHFDTE060321\r\n", 7, "Reading IGC log file", ""},
        {"flight.kml", "<kml/>", 1, "Parsing track log file",
         "No track log found (no flight folder, LineString or gx:Track)"},
        {"cut.kml", "<?xml version=\"1.0\"?>\r\n<Document>\r\n  <Folder>", 1, "Parsing track log file",
         "Nesting level not zero at end-of-file"},
        {"bad.tnc", "@TNCM download\r\n", 4, "Reading Top Navigator Log File", "Missing start record"},
    };
    for (const Case& k : cases) {
        write(s.dir / k.name, k.content);
        s.choose(k.name, k.filter);
        if (!k.text.empty()) s.front.expect_box(BoxKind::Error, k.caption, k.text);
        s.c.execute(kCmdOpenLog);
        EXPECT_EQ(s.c.trackLog.points, before) << k.name;
    }
    EXPECT_EQ(s.front.status, "No positions found");  // the IGC file without B records
    s.choose("missing.csv", 9);
    s.front.expect_box(BoxKind::Error, "Read track log",
                       "Cannot open " + (s.dir / "missing.csv").string() + ": No such file or directory");
    s.c.execute(kCmdOpenLog);
    EXPECT_EQ(s.c.trackLog.points, before);
}

// A flight from a logger that lost power: every whole fix is read and the
// status says the cut last line was left out.
TEST(TrackFileCommands, CutIgcFileReadsItsWholeRecords) {
    const auto flight = kestrum::test::shared_dir() / "flights" / "marcourt.igc";
    if (!fs::exists(flight)) GTEST_SKIP() << "no shared data";
    TrackShell s;
    write(s.dir / "cut.igc", kestrum::test::read_file(flight).substr(0, 5000));
    s.choose("cut.igc", 7);
    s.c.execute(kCmdOpenLog);
    EXPECT_EQ(s.c.trackLog.count(), 130);
    EXPECT_EQ(read_status(s.front.status),
              "130 positions read (the file ends inside line 139: that incomplete line is left out)");
}

TEST(TrackFileCommands, PositionsGoingBackInTime) {
    std::vector<TrackPoint> pts = minutes_track(10, 5);
    std::swap(pts[2].time, pts[3].time);  // the 4th position is earlier than the 3rd
    const std::string q = "One or more positions (the first at pos. 4) go backwards in time. Remove ?";
    for (int answer : {kBoxYes, kBoxNo, kBoxCancel}) {
        TrackShell s;
        write(s.dir / "f.csv", csv_track_text(pts, {}));
        s.choose("f.csv", 9);
        s.front.expect_box(BoxKind::YesNoCancel, "Read track log", q, answer);
        s.c.execute(kCmdOpenLog);
        EXPECT_EQ(s.c.trackLog.count(), answer == kBoxYes ? 4 : answer == kBoxNo ? 5 : 0);
        EXPECT_EQ(s.front.status == "Operation aborted", answer == kBoxCancel);
    }
}

TEST(TrackFileCommands, AppendKeepsTimeOrderAndRefusesOverlaps) {
    TrackShell s;
    s.load(minutes_track(9, 3));
    // Starts exactly at the current last time: overlapping, nothing changes.
    std::vector<TrackPoint> touching = minutes_track(9, 4);
    touching.erase(touching.begin(), touching.begin() + 2);
    write(s.dir / "touch.csv", csv_track_text(touching, {}));
    s.choose("touch.csv", 9);
    s.front.expect_form("New Track Log", [](Form& f) {
        EXPECT_EQ(f.text("current"), "2021-03-06  09:00:00 to 2021-03-06  09:02:00, 00:02:00");
        EXPECT_EQ(f.text("new"), "2021-03-06  09:02:00 to 2021-03-06  09:03:00, 00:01:00");
        return f.set_number("action", 1);
    });
    s.front.expect_box(BoxKind::Error, "Append track",
                       "New track overlaps current one (new start 2021-03-06  09:02:00); nothing appended");
    s.c.execute(kCmdOpenLog);
    EXPECT_EQ(s.c.trackLog.count(), 3);
    EXPECT_EQ(s.c.trackLog.sourceFlag, kSourceFlagDownload);

    // A later track is appended; its first position continues the segment.
    write(s.dir / "later.plt", ozi_track_text(minutes_track(11, 2), CalendarTime{}));
    s.choose("later.plt", 2);
    s.front.expect_form("New Track Log", [](Form& f) { return f.set_number("action", 1); });
    s.c.execute(kCmdOpenLog);
    ASSERT_EQ(s.c.trackLog.count(), 5);
    EXPECT_EQ(read_status(s.front.status), "5 positions read");
    EXPECT_EQ(s.c.trackLog.points[3].flags & kSegmentStart, 0u);
    EXPECT_EQ(s.c.trackLog.points[0].pressureHeight, 1400);  // the current part keeps its data
    EXPECT_EQ(s.c.trackLog.hasPressureHeight, 1u);
    EXPECT_EQ(s.c.trackLog.timeValid, 0u);
    EXPECT_EQ(s.c.trackLog.saved, 0u);

    // Cancel keeps the current track; Overwrite replaces it.
    s.choose("later.plt", 2);
    s.front.expect_form("New Track Log", [](Form&) { return false; });
    s.c.execute(kCmdOpenLog);
    EXPECT_EQ(s.c.trackLog.count(), 5);
    s.choose("later.plt", 2);
    s.front.expect_form("New Track Log", [](Form& f) { return f.set_number("action", 0); });
    s.c.execute(kCmdOpenLog);
    EXPECT_EQ(s.c.trackLog.count(), 2);
    EXPECT_EQ(s.c.trackLog.saved, 1u);
}

TEST(TrackFileCommands, SaveAsEveryWrittenFormat) {
    TrackShell s;
    s.load(minutes_track(10, 4));
    s.c.settings.LogExportExt = 4;
    // Only the formats that can hold this track: no Top Navigator file
    // without the instrument's own log.
    s.front.expect_file([&](FileRequest& r) {
        EXPECT_EQ(r.title, "Save track log");
        EXPECT_EQ(r.filterIndex, 3);
        EXPECT_EQ(r.filters, (std::vector<std::string>{"Ozi files (*.plt)", "MapSource files (*.mps)",
                                                       "GPX files (*.gpx)", "CSV files (*.csv)",
                                                       "KML track files (*.kml)"}));
        r.chosen = {(s.dir / "out").string()};
        return true;
    });
    s.c.execute(kCmdSaveLogAs);
    EXPECT_EQ(s.front.status, "4 positions written");
    EXPECT_EQ(s.front.product, "out.gpx");
    EXPECT_EQ(s.c.trackLog.saved, 1u);
    EXPECT_NE(test::read_file(s.dir / "out.gpx").find("<trkpt"), std::string::npos);

    // One selected position: asked first; an existing file keeps its mode.
    s.front.selection = {2};
    write(s.dir / "one.csv", "old");
    ::chmod((s.dir / "one.csv").c_str(), 0640);
    s.choose("one.csv", 5, true);
    s.front.expect_box(BoxKind::OkCancel, "Save track log", "Only one position selected, continue ?", kBoxOk);
    s.front.expect_box(BoxKind::OkCancel, "File creation", "Replace the file one.csv?\n\n" + (s.dir / "one.csv").string() + " exists already: what it holds now is lost when it is replaced.", kBoxOk);
    s.c.execute(kCmdSaveLogAs);
    TrackFileRead back;
    ASSERT_EQ(read_csv_track(test::read_file(s.dir / "one.csv"), back), 1) << back.message;
    EXPECT_EQ(back.points[0].time, s.c.trackLog.points[2].time);
    EXPECT_EQ(fs::status(s.dir / "one.csv").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(s.c.settings.LogExportExt, 5u);

    // Declining the overwrite leaves the file alone.
    s.choose("one.csv", 5, true);
    s.front.expect_box(BoxKind::OkCancel, "Save track log", "Only one position selected, continue ?", kBoxOk);
    s.front.expect_box(BoxKind::OkCancel, "File creation", "Replace the file one.csv?\n\n" + (s.dir / "one.csv").string() + " exists already: what it holds now is lost when it is replaced.", kBoxCancel);
    s.c.execute(kCmdSaveLogAs);
    EXPECT_EQ(read_csv_track(test::read_file(s.dir / "one.csv"), back), 1);

    s.front.selection = {0, 1, 2, 3};
    s.choose("t.plt", 1, true);
    s.c.execute(kCmdSaveLogAs);
    EXPECT_EQ(read_ozi_track(test::read_file(s.dir / "t.plt"), back), 4);

    s.choose("t.mps", 2, true);
    s.c.execute(kCmdSaveLogAs);
    s.choose("t.mps", 5);
    s.front.expect_form("New Track Log", [](Form& f) { return f.set_number("action", 0); });
    s.c.execute(kCmdOpenLog);
    ASSERT_EQ(s.c.trackLog.count(), 4);
    EXPECT_EQ(s.c.trackLog.points[3].time, minutes_track(10, 4)[3].time);

    EXPECT_EQ(track_save_formats(s.c.trackLog), (std::vector<int>{kSaveOzi, kSaveMapSource, kSaveGpx, kSaveCsv,
                                                                    kSaveKml}));
    s.c.trackLog.rawTopNavLog = std::string("\x01\x00raw", 5);
    s.choose("raw.tnc", 3, true);
    s.c.execute(kCmdSaveLogAs);
    EXPECT_EQ(test::read_file(s.dir / "raw.tnc"), std::string("\x01\x00raw", 5));

    // Nothing selected: the whole flight, from any view.
    s.front.selection.clear();
    s.c.set_view(kViewWaypoints);
    s.choose("whole.gpx", 4, true);
    s.c.execute(kCmdSaveLogAs);
    EXPECT_EQ(s.front.status, std::to_string(s.c.trackLog.count()) + " positions written");
    // Nothing loaded: said before a file name is asked for.
    s.c.trackLog.clear();
    s.c.trackLog.rawTopNavLog.clear();
    s.front.expect_box(BoxKind::Warning, "Save track log", "No flight loaded: download one or open a track file first.");
    s.c.execute(kCmdSaveLogAs);
}

// A real flight through the KML row of both dialogs: saved as the
// logbook's flight file (signed: the whole unchanged download), opened
// again with its hash verified; a part of it is saved without a hash; a
// file of two flights asks which one.
TEST(TrackFileCommands, KmlSaveAsAndOpenWithRealFlights) {
    const fs::path igc = test::shared_dir() / "flights" / "marcourt.igc";
    if (!fs::exists(igc)) GTEST_SKIP() << "../shared/flights is absent";
    IgcParsed parsed;
    ASSERT_GT(igc_parse(test::read_file(igc), parsed), 5);
    TrackShell s;
    s.c.settings.VarioFilter = 0;
    s.load(parsed.points);
    s.c.trackLog.productText = "Flytec 6030";
    s.choose("whole", 6, true);
    s.c.execute(kCmdSaveLogAs);
    const fs::path whole = s.dir / "whole.kml";
    ASSERT_TRUE(fs::exists(whole));
    EXPECT_EQ(s.c.settings.LogExportExt, 6u);
    if (fs::exists("/usr/bin/xmllint")) {
        EXPECT_EQ(std::system(("/usr/bin/xmllint --noout '" + whole.string() + "'").c_str()), 0);
    }

    s.front.selection = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    s.choose("part.kml", 6, true);
    s.c.execute(kCmdSaveLogAs);
    KmlTrack part;
    std::string message;
    ASSERT_EQ(kml_read_first_track(test::read_file(s.dir / "part.kml"), {}, part, message), 10) << message;
    EXPECT_EQ(part.signature, 0);

    s.front.selection = {0, 1, 2};
    s.choose("few.kml", 6, true);
    s.front.expect_box(BoxKind::Error, "Write KML file", "Too few track positions");
    s.c.execute(kCmdSaveLogAs);
    EXPECT_FALSE(fs::exists(s.dir / "few.kml"));

    s.choose("whole.kml", 1);
    s.front.expect_form("New Track Log", [](Form& f) { return f.set_number("action", 0); });
    s.c.execute(kCmdOpenLog);
    ASSERT_EQ(s.c.trackLog.count(), static_cast<int>(parsed.points.size()));
    EXPECT_EQ(read_status(s.front.status), std::to_string(parsed.points.size()) + " positions read (Signature ok)");
    EXPECT_EQ(s.c.trackLog.timeValid, 1u);
    for (size_t i = 0; i < parsed.points.size(); ++i) {
        ASSERT_EQ(s.c.trackLog.points[i].time.seconds, parsed.points[i].time.seconds) << i;
        ASSERT_NEAR(s.c.trackLog.points[i].latitude, parsed.points[i].latitude, 8) << i;
        ASSERT_EQ(s.c.trackLog.points[i].pressureHeight, parsed.points[i].pressureHeight) << i;
    }

    // Two flights in one file: the Track List, then the chosen one.
    std::string two = test::read_file(whole);
    const std::string part2 = test::read_file(s.dir / "part.kml");
    const size_t a = part2.find("  <Folder>");
    two.insert(two.size() - 13, part2.substr(a, part2.size() - 13 - a));
    write(s.dir / "two.kml", two);
    s.choose("two.kml", 1);
    s.front.expect_choice([](ChoiceRequest& r) {
        EXPECT_EQ(r.title, "Track List");
        EXPECT_EQ(r.rows.size(), 2u);
        r.chosen = {1};
        return true;
    });
    s.front.expect_form("New Track Log", [](Form& f) { return f.set_number("action", 0); });
    s.c.execute(kCmdOpenLog);
    EXPECT_EQ(s.c.trackLog.count(), 10);
    EXPECT_EQ(read_status(s.front.status), "10 positions read");
}

// A saved Top Navigator log of a real flight (what the instrument sends)
// opens with the instrument's clock offset taken off, and saves again as
// the same bytes.
TEST(TrackFileCommands, TopNavigatorLogOpensAndSavesAsItCame) {
    const fs::path igc = test::shared_dir() / "flights" / "marcourt.igc";
    if (!fs::exists(igc)) GTEST_SKIP() << "../shared/flights is absent";
    sim::XcTrainerSimConfig cfg;
    cfg.topNav = true;
    cfg.heightMode = 1;
    cfg.utcOffsetS = 3600;
    cfg.flights = {test::read_file(igc)};  // the IGC text it flies
    const std::string log = sim::XcTrainerSim(cfg).log_text();
    std::vector<TrackPoint> expected;
    std::string err;
    ASSERT_EQ(topnav_read_saved_log(log, 3600, expected, err), 0) << err;
    IgcParsed parsed;
    ASSERT_GT(igc_parse(test::read_file(igc), parsed), 0);
    ASSERT_EQ(expected.size(), parsed.points.size());
    EXPECT_EQ(expected.front().time.seconds, parsed.points.front().time.seconds);

    TrackShell s;
    s.c.settings.UtcOffsetForTN = 3600;
    write(s.dir / "flight.tnc", log);
    s.choose("flight", 4);  // the filter's extension is added
    s.c.execute(kCmdOpenLog);
    ASSERT_EQ(s.c.trackLog.points, expected);
    EXPECT_EQ(read_status(s.front.status), std::to_string(expected.size()) + " positions read");
    EXPECT_EQ(s.c.trackLog.timeValid, 0u);
    EXPECT_EQ(s.c.trackLog.hasPressureHeight, 0u);
    s.choose("again.tnc", 3, true);
    s.c.execute(kCmdSaveLogAs);
    EXPECT_TRUE(test::read_file(s.dir / "again.tnc") == log);
}

TEST(TrackFileCommands, SaveIntoAMissingFolderSaysSoAndKeepsTheLogUnsaved) {
    TrackShell s;
    s.load(minutes_track(10, 2));
    s.choose("no/such/dir/x.gpx", 4, true);
    s.front.expect_box(BoxKind::Error, "Save GPX track log file",
                       "Error opening file: No such file or directory (" + (s.dir / "no/such/dir/x.gpx").string() + ")");
    s.c.execute(kCmdSaveLogAs);
    EXPECT_EQ(s.c.trackLog.saved, 0u);
}

TEST(TrackFileCommands, ClipboardLines) {
    TrackShell s;
    std::vector<TrackPoint> pts = minutes_track(10, 3);
    pts[1].gpsHeight = -15;
    s.load(pts);
    s.front.selection = {1, 2};
    s.c.execute(kCmdCopyPositions);
    EXPECT_EQ(s.front.clipboard,
              "2021-03-06, 10:01:00, 46.001000, 7.000000, -1.5, 6.7\r\n"
              "2021-03-06, 10:02:00, 46.002000, 7.000000,  1502.0, 6.7\r\n");
    s.front.clipboardWorks = false;
    s.front.expect_box(BoxKind::Error, "Copy track to clip board", "Failed to copy data to clipboard");
    s.c.execute(kCmdCopyPositions);
    s.front.selection.clear();  // the whole track
    s.front.clipboardWorks = true;
    s.c.execute(kCmdCopyPositions);
    EXPECT_EQ(std::count(s.front.clipboard.begin(), s.front.clipboard.end(), '\n'), 3);
}

TEST(TrackFileCommands, AnimationFile) {
    TrackShell s;
    s.load(minutes_track(10, 3));
    s.front.selection = {0};
    s.front.expect_box(BoxKind::Warning, "Save track animation file",
                       "An animation needs at least 2 positions: select more of the track, or none for the whole "
                       "flight.");
    s.c.execute(kCmdSaveAnimation);
    s.front.selection = {0, 1, 2};
    s.front.expect_file([&](FileRequest& r) {
        EXPECT_EQ(r.title, "Save kml animation track");
        EXPECT_EQ(r.fileName, "2021-03-06_10-00");
        r.chosen = {(s.dir / "anim").string()};
        return true;
    });
    s.c.execute(kCmdSaveAnimation);
    EXPECT_EQ(s.front.status, "anim.kml written");
    EXPECT_NE(test::read_file(s.dir / "anim.kml").find("<when>2021-03-06T10:02:00Z</when>"), std::string::npos);
    s.choose("anim.kml", 1, true);
    s.front.expect_box(BoxKind::YesNo, "Save track animation file",
                       "Replace the file anim.kml?\n\n" + (s.dir / "anim.kml").string() +
                           " exists already: what it holds now is lost when it is replaced.",
                       kBoxNo);
    s.c.execute(kCmdSaveAnimation);
}

TEST(TrackFileCommands, CsvParameters) {
    TrackShell s;
    s.c.settings.CsvSpeed = 10;
    s.front.expect_form("Set additional csv parameters", [](Form& f) {
        EXPECT_EQ(f.text("speed"), "10");
        EXPECT_EQ(f.text("vario"), "");
        return f.set_text("bearing", "1x");
    });
    s.front.expect_box(BoxKind::Error, "Check csv parameters",
                       "Bad bearing input: give a whole number of seconds up to 86400, or leave it blank");
    s.c.execute(kCmdCsvParameters);
    EXPECT_EQ(s.c.settings.CsvBearing, 0u);
    s.front.expect_form("Set additional csv parameters", [](Form& f) {
        return f.set_text("bearing", " 20 ") && f.set_text("speed", "") && f.set_number("grads", 1) &&
               f.set_number("absTime", 1);
    });
    s.c.execute(kCmdCsvParameters);
    EXPECT_EQ(s.c.settings.CsvBearing, 20u);
    EXPECT_EQ(s.c.settings.CsvSpeed, 0u);
    EXPECT_EQ(s.c.settings.Csv400deg, 1u);
    EXPECT_EQ(s.c.settings.CsvAbsTime, 1u);
}


// Another program's KML with several tracks (two placemarks of LineStrings,
// as gpsbabel writes them): the Track List asks, with names, "no times" and
// counts, and the chosen one is opened with its segments.
TEST(TrackFileCommands, ForeignKmlWithSeveralTracksAsksWhichOne) {
    TrackShell s;
    const fs::path file = fs::path(KESTRUM_SOURCE_DIR) / "tests/data/foreign/segmented_tracks.kml";
    std::vector<KmlForeignTrack> tracks;
    std::string message;
    ASSERT_EQ(read_kml_foreign_tracks(test::read_file(file), tracks, message), 0) << message;
    ASSERT_EQ(tracks.size(), 2u);
    write(s.dir / "other.kml", test::read_file(file));
    s.choose("other.kml", 0);
    s.front.expect_choice([&](ChoiceRequest& r) {
        EXPECT_EQ(r.title, "Track List");
        EXPECT_EQ(r.rows, (std::vector<std::string>{kml_foreign_track_label(tracks[0]),
                                                    kml_foreign_track_label(tracks[1])}));
        EXPECT_EQ(r.rows[1], "Path   (no times)   " + std::to_string(tracks[1].points.size()) + " positions");
        r.chosen = {1};
        return true;
    });
    s.c.execute(kCmdOpenLog);
    EXPECT_EQ(s.c.trackLog.points, tracks[1].points);
    EXPECT_EQ(std::count_if(tracks[1].points.begin(), tracks[1].points.end(),
                            [](const TrackPoint& p) { return (p.flags & kSegmentStart) != 0; }),
              5);  // five LineStrings in its MultiGeometry
}

}  // namespace
}  // namespace kestrum
