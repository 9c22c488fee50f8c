// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/tracks/cmd_kml.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <chrono>
#include <thread>

#include <filesystem>
#include <fstream>

#include "analysis/optimise.h"
#include "app/cmd_register.h"
#include "app/frame/controller.h"
#include "app/frame/scripted_frontend.h"
#include "app/instruments/sessions.h"
#include "protocols/flytec.h"
#include "tests/app/qt_app.h"
#include "tests/support/paths.h"
#include "trackfiles/igc_read.h"

namespace kestrum {
namespace {

namespace fs = std::filesystem;
using test::pump;

// c takes front, so front must be declared first. productText becomes the instrument attribute of
// the saved KML tracks, and GoogleDir points at the temporary folder.
struct KmlShell {
    ScriptedFrontEnd front;
    Controller c{front};
    test::TempDir dir;

    KmlShell() {
        test::qt_app();
        // Unlike NetShell, any unscripted prompt fails here, boxes included, so every message box
        // must be queued with expect_box.
        front.onUnexpected = [](const std::string& what) { ADD_FAILURE() << "unexpected " << what; };
        c.trackLog.productText = "Flytec 6030 SN 01001";
        c.settings.GoogleDir = dir.path().string();
    }
    ~KmlShell() { EXPECT_TRUE(front.done()) << front.pending() << " scripted prompts unused"; }

    // Answers the save chooser with `name` in the test folder.
    void save_as(const std::string& name, const std::string& proposal = "2021-07-04_10-00") {
        front.expect_file([this, name, proposal](FileRequest& r) {
            EXPECT_TRUE(r.save);
            EXPECT_EQ(r.title, "Save flight as KML track file");
            EXPECT_EQ(r.fileName, proposal);
            EXPECT_EQ(r.filters.front(), "KML track files (*.kml)");
            r.chosen = {(dir / name).string()};
            r.filterIndex = 1;
            return true;
        });
    }
};

// Builds a 60-point flight, one point per second: latitude rises 0.0004 degrees per point,
// longitude cycles through seven values and GPS height rises by 10 per point.
void flight(FlightStatistics& s, uint32_t start, bool signedFlag) {
    CalendarTime t;
    t.year = 2021, t.month = 7, t.day = 4, t.hour = 10;
    // start shifts the whole flight: 60 gives a track one minute later, and 3600 one hour later.
    const uint32_t t0 = calendar_to_garmin_time(t).seconds + start;
    for (int i = 0; i < 60; ++i) {
        TrackPoint p;
        p.time.seconds = t0 + static_cast<uint32_t>(i);
        p.latitude = degrees_to_semicircles(46.0 + 0.0004 * i);
        p.longitude = degrees_to_semicircles(8.0 + 0.0001 * (i % 7));
        p.gpsHeight = 15000 + 10 * i;
        s.points.push_back(p);
    }
    s.signedFlag = signedFlag;
    // A signed flight gets a download time two hours after its first point, and an unsigned one
    // gets -1.
    s.downloadTime = signedFlag ? int64_t{t0 + 7200} : -1;
    s.timeValid = 1;
    // Statistics are computed before the optimisation, which must return 0. Being inside a void
    // helper, the ASSERT ends only this function.
    compute_basic_statistics(s);
    ASSERT_EQ(optimise_track(s.points, {}, s.optimisation), 0);
}

// Reads and scans the file afresh on each call. A scan failure is recorded, and whatever tracks
// were found are still returned.
std::vector<KmlTrackTexts> tracks_in(const fs::path& f) {
    KmlScan scan;
    EXPECT_EQ(kml_scan_tracks(test::read_file(f), scan), 0) << scan.message;
    return scan.tracks;
}

// One logbook file goes through new, append, cancel and overwrite, each checked by its track
// count.
TEST(KmlCommands, LogbookNewAppendOverwriteCancel) {
    KmlShell sh;
    FlightStatistics a, b;
    flight(a, 0, true);
    flight(b, 60, false);
    const fs::path file = sh.dir / "logbook.kml";

    sh.save_as("logbook");  // ".kml" is added
    // Flight a is signed, so the box reports a valid signature.
    sh.front.expect_box(BoxKind::Information, "Save KML track file", "Track saved (Signature OK)");
    ASSERT_EQ(save_logbook_file(sh.c, a, "First flight"), 0);
    ASSERT_EQ(tracks_in(file).size(), 1u);
    KmlTrack t;
    std::string message;
    ASSERT_EQ(kml_decode_track(tracks_in(file)[0], {}, t, message), 0);
    // The signed track decodes with signature 2, which goes with the Signature OK message.
    EXPECT_EQ(t.signature, 2);
    EXPECT_NE(tracks_in(file)[0].fsInfo.find("instrument=\"Flytec 6030 SN 01001\""), std::string::npos);

    // Yes appends, No overwrites and Cancel leaves the file alone. The three sections below take
    // each answer in turn.
    const char* exists = "File already exists\nYes: append the flight, No: overwrite the file";
    // Flight b starts 60 s later, so the proposed name is one minute later.
    sh.save_as("logbook.kml", "2021-07-04_10-01");
    sh.front.expect_box(BoxKind::YesNoCancel, "Save Logbook file", exists, kBoxYes)
        .expect_box(BoxKind::Information, "Save KML track file", "Track saved (NO signature)");
    ASSERT_EQ(save_logbook_file(sh.c, b, "Second"), 0);
    const auto two = tracks_in(file);
    ASSERT_EQ(two.size(), 2u);
    // The appended track is second in the file and is labelled with b's start time.
    EXPECT_EQ(kml_track_label(two[1]), "2021-07-04   10:01:00");
    // Appending keeps the first flight's description.
    EXPECT_NE(test::read_file(file).find("<![CDATA[First flight"), std::string::npos);

    // Cancel returns -1 and must leave the file byte for byte as it was.
    const std::string before = test::read_file(file);
    sh.save_as("logbook.kml", "2021-07-04_10-01");
    sh.front.expect_box(BoxKind::YesNoCancel, "Save Logbook file", exists, kBoxCancel);
    EXPECT_EQ(save_logbook_file(sh.c, b, "x"), -1);
    EXPECT_EQ(test::read_file(file), before);

    // The default proposal applies again because flight a is saved again.
    sh.save_as("logbook.kml");
    sh.front.expect_box(BoxKind::YesNoCancel, "Save Logbook file", exists, kBoxNo)
        .expect_box(BoxKind::Information, "Save KML track file", "Track saved (Signature OK)");
    ASSERT_EQ(save_logbook_file(sh.c, a, "Only"), 0);
    // No overwrites the file, so only the new flight remains.
    EXPECT_EQ(tracks_in(file).size(), 1u);
}

TEST(KmlCommands, AppendToABrokenFileKeepsIt) {
    KmlShell sh;
    FlightStatistics a;
    flight(a, 0, true);
    const fs::path file = sh.dir / "old.kml";
    // An XML prologue and opening tags that are never closed, so the existing file cannot be
    // parsed for appending.
    const std::string broken = "<?xml version=\"1.0\"?>\r\n<Document>\r\n  <Folder>\r\n";
    std::ofstream(file, std::ios::binary) << broken;
    sh.save_as("old.kml");
    sh.front.expect_box(BoxKind::YesNoCancel, "Save Logbook file",
                        "File already exists\nYes: append the flight, No: overwrite the file", kBoxYes)
        .expect_box(BoxKind::Error, "Save Logbook file", "Error(s) parsing existing file (it is left as it was)");
    // Appending fails with -1 and an error box, and the file keeps its content.
    EXPECT_EQ(save_logbook_file(sh.c, a, ""), -1);
    EXPECT_EQ(test::read_file(file), broken);
}

TEST(KmlCommands, TrackListChoosesAmongFlights) {
    KmlShell sh;
    FlightStatistics a, b;
    flight(a, 0, true);
    flight(b, 3600, true);
    // Two signed flights an hour apart, each written as a trip folder into one KML document.
    std::string folders;
    write_trip_folder(folders, a, "", nullptr, {});
    write_trip_folder(folders, b, "", nullptr, {});
    const std::string text = kml_document(folders);
    KmlTrack t;
    // The list shows one row per flight with the first row preselected, and the script picks the
    // second.
    sh.front.expect_choice([](ChoiceRequest& r) {
        EXPECT_EQ(r.title, "Track List");
        EXPECT_EQ(r.rows, (std::vector<std::string>{"2021-07-04   10:00:00", "2021-07-04   11:00:00"}));
        EXPECT_EQ(r.chosen, std::vector<int>{0});
        r.chosen = {1};
        return true;
    });
    // The result is the number of points read: 60 for the chosen flight b.
    ASSERT_EQ(kml_read_track(sh.c, text, false, t), 60);
    EXPECT_EQ(t.points.front().time.seconds, b.points.front().time.seconds);
    EXPECT_EQ(t.signature, 2);
    // Cancelled: nothing read, nothing said. Quiet: the first, no question.
    sh.front.expect_choice([](ChoiceRequest& r) {
        r.chosen.clear();
        return false;
    });
    // Cancelling returns 0 without a box. With the quiet argument true, the first flight is read
    // with no question.
    EXPECT_EQ(kml_read_track(sh.c, text, false, t), 0);
    ASSERT_EQ(kml_read_track(sh.c, text, true, t), 60);
    EXPECT_EQ(t.points.front().time.seconds, a.points.front().time.seconds);
    sh.front.expect_box(BoxKind::Error, "Parsing track log file", "No track log found");
    // A document whose folder holds no track gives an error box and reads 0 points.
    EXPECT_EQ(kml_read_track(sh.c, "<Document><Folder/></Document>", false, t), 0);
}



// "Read all Flytec Tracks" from the built-in simulator into a logbook file;
// "Convert .igc files to .kml" and back with real flights: every file is
// written beside its source; the KML reads back with the IGC file's points
// and the IGC made from it again; the first bad file ends the run.
TEST(KmlCommands, BatchConversionsOfRealFlights) {
    // Skipped when there are fewer than two shared flights. Up to three are copied into the test
    // folder, so the conversions write beside the copies.
    const auto flights = test::shared_flights();
    if (flights.size() < 2) GTEST_SKIP() << "../shared/flights is absent";
    KmlShell sh;
    register_kml_commands(sh.c);
    // Both filters are set to 0 before converting, and the checks below require the KML to hold
    // exactly as many points as igc_parse reads from the source.
    sh.c.settings.VarioFilter = 0;
    sh.c.settings.LogFilter = 0;
    std::vector<std::string> igcs;
    for (size_t i = 0; i < 3 && i < flights.size(); ++i) {
        const fs::path to = sh.dir / flights[i].filename();
        fs::copy_file(flights[i], to);
        igcs.push_back(to.string());
    }
    // Queues a multi-file open chooser. [=] copies files, title and filter into the callback,
    // which runs later, when the command asks.
    const auto choose = [&](std::vector<std::string> files, const char* title, const char* filter) {
        sh.front.expect_file([=](FileRequest& r) {
            EXPECT_FALSE(r.save);
            EXPECT_TRUE(r.multiple);
            EXPECT_EQ(r.title, title);
            EXPECT_EQ(r.filters, std::vector<std::string>{filter});
            r.chosen = files;
            return true;
        });
    };
    choose(igcs, "Convert .igc file(s) to .kml", "Log files (*.igc)");
    sh.c.execute(kCmdConvertIgcToKml);
    EXPECT_EQ(sh.front.status, std::to_string(igcs.size()) + " file(s) converted");
    std::vector<std::string> kmls;
    for (const std::string& f : igcs) {
        SCOPED_TRACE(f);
        // The last four characters are the .igc extension, so flight.igc becomes flight.kml.
        const std::string kml = f.substr(0, f.size() - 4) + ".kml";
        kmls.push_back(kml);
        IgcParsed parsed;
        ASSERT_GT(igc_parse(test::read_file(f), parsed), 0);
        KmlTrack k;
        std::string message;
        // The first track of the KML must hold every fix the IGC file has.
        ASSERT_EQ(kml_read_first_track(test::read_file(kml), {}, k, message), static_cast<int>(parsed.points.size()))
            << message;
        EXPECT_EQ(k.signature, 0);  // another program's file: no hash
        EXPECT_EQ(k.points.back().time.seconds, parsed.points.back().time.seconds);
    }
    // Back to IGC (the originals are replaced without a question).
    choose(kmls, "Convert .kml file(s) to .igc", "Log files (*.kml)");
    sh.c.execute(kCmdConvertKmlToIgc);
    EXPECT_EQ(sh.front.status, std::to_string(kmls.size()) + " file(s) converted");
    for (const std::string& f : kmls) {
        SCOPED_TRACE(f);
        KmlTrack k;
        std::string message;
        ASSERT_GT(kml_read_first_track(test::read_file(f), {}, k, message), 0);
        IgcParsed back;
        // The IGC written from the KML parses to the same number of points.
        ASSERT_EQ(igc_parse(test::read_file(f.substr(0, f.size() - 4) + ".igc"), back),
                  static_cast<int>(k.points.size()));
        // The regenerated IGC carries no G record line.
        EXPECT_EQ(test::read_file(f.substr(0, f.size() - 4) + ".igc").find("\nG"), std::string::npos);
        // Every 97th point is compared: the time exactly, the latitude within the rounding of IGC
        // coordinates, and the pressure height exactly.
        for (size_t i = 0; i < k.points.size(); i += 97) {
            ASSERT_EQ(back.points[i].time.seconds, k.points[i].time.seconds) << i;
            ASSERT_NEAR(back.points[i].latitude, k.points[i].latitude, 400) << i;  // 0.001 minute
            ASSERT_EQ(back.points[i].pressureHeight, k.points[i].pressureHeight) << i;
        }
    }
    // A wrong extension stops the run at that file; files after it wait.
    std::ofstream(sh.dir / "bad.kml", std::ios::binary) << "<Document/>";
    // A copy of a converted KML placed after the bad entry, to show that files after an error are
    // not converted.
    const std::string later = (sh.dir / "later.kml").string();
    fs::copy_file(kmls[0], later);
    // The first file converts, the second has the wrong extension and ends the run, and later.kml
    // never becomes later.igc.
    choose({kmls[0], igcs[1], later}, "Convert .kml file(s) to .igc", "Log files (*.kml)");
    sh.front.expect_box(BoxKind::Error, "Convert .kml to .igc", "File contains invalid extension: " + igcs[1]);
    sh.c.execute(kCmdConvertKmlToIgc);
    EXPECT_EQ(sh.front.status, "1 file(s) converted");
    EXPECT_FALSE(fs::exists(sh.dir / "later.igc"));
    // A KML with no track is a decode error, and nothing is converted.
    choose({(sh.dir / "bad.kml").string()}, "Convert .kml file(s) to .igc", "Log files (*.kml)");
    sh.front.expect_box(BoxKind::Error, "Convert .kml to .igc",
                        "File decode error (No track log found): " + (sh.dir / "bad.kml").string());
    sh.c.execute(kCmdConvertKmlToIgc);
    EXPECT_EQ(sh.front.status, "0 file(s) converted");
    // An empty selection gets its own error box.
    choose({}, "Convert .igc file(s) to .kml", "Log files (*.igc)");
    sh.front.expect_box(BoxKind::Error, "Convert .igc to .kml", "No file(s) selected");
    sh.c.execute(kCmdConvertIgcToKml);
}

// the window's track log stays as it was.
TEST(KmlCommands, ReadAllFlytecTracksWritesOneLogbook) {
    test::qt_app();
    FlytecTimings t;
    // Shortened simulator timings keep the download quick, and the defaults are restored at the
    // end of the test.
    t.afterProductMs = 10, t.listEndMs = 300, t.beforeTrackMs = 10, t.trackEndMs = 400;
    set_flytec_timings(t);
    KmlShell sh;
    auto* sessions = new SessionManager(sh.c);  // owned by the controller
    register_kml_commands(sh.c);
    std::string error;
    // The simulator's port name becomes the port setting. An empty name means it did not start,
    // with the reason in error.
    sh.c.settings.PortName = sessions->start_simulator("flytec", error);
    ASSERT_FALSE(sh.c.settings.PortName.empty()) << error;
    // Three saved points that the command must leave untouched.
    sh.c.trackLog.points.resize(3);
    sh.c.trackLog.saved = 1;

    const fs::path file = sh.dir / "season.kml";
    // The track list answer picks the first row. The save chooser then gets a name without an
    // extension, which becomes season.kml.
    sh.front.expect_choice([](ChoiceRequest& r) {
        r.chosen = {0};
        return true;
    });
    sh.front.expect_file([&](FileRequest& r) {
        EXPECT_EQ(r.title, "Save flight as KML track file");
        r.chosen = {(sh.dir / "season").string()};
        return true;
    });
    // One File written box for the whole logbook.
    sh.front.expect_box(BoxKind::Information, "Save KML track file", "File written");
    sh.c.execute(40120);
    // pump must return true before the written file is read.
    ASSERT_TRUE(pump(sh.c));
    EXPECT_EQ(sh.c.trackLog.count(), 3);
    const auto tracks = tracks_in(file);
    ASSERT_EQ(tracks.size(), 1u);
    KmlTrack k;
    std::string message;
    ASSERT_EQ(kml_decode_track(tracks[0], {}, k, message), 0) << message;
    // The simulator's flight arrives as one signed track of 1800 points.
    EXPECT_EQ(k.points.size(), 1800u);
    EXPECT_EQ(k.signature, 2);
    // The session is waited for before the global timings are set back, so later tests start with
    // the defaults.
    sh.c.hooks.waitSessionEnd(sh.c, 2000);
    set_flytec_timings(FlytecTimings{});
}

}  // namespace
}  // namespace kestrum
