// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/tracks/cmd_igc.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <filesystem>
#include <fstream>

#include "app/frame/controller.h"
#include "app/frame/scripted_frontend.h"
#include "app/tracks/igc_forms.h"
#include "tests/app/qt_app.h"
#include "tests/support/paths.h"
#include "trackfiles/igc_read.h"

namespace kestrum {
namespace {

namespace fs = std::filesystem;

struct IgcShell {
    ScriptedFrontEnd front;
    Controller c{front};
    test::TempDir dir;

    IgcShell() {
        test::qt_app();
        front.onUnexpected = [](const std::string& what) { ADD_FAILURE() << "unexpected " << what; };
        register_igc_commands(c);
        CalendarTime t;
        t.year = 2021, t.month = 9, t.day = 5, t.hour = 10;
        for (int i = 0; i < 3; ++i) {
            TrackPoint p;
            p.time = calendar_to_garmin_time(t);
            p.time.seconds += static_cast<uint32_t>(i);
            p.latitude = 561352822 + i * 100;
            p.longitude = 97920482;
            p.gpsHeight = 10000;
            c.trackLog.points.push_back(p);
        }
        c.trackLog.sourceFlag = kSourceFlagDownload;
        c.trackLog.productText = "Vario 1";
        c.viewMode = kViewTrackLog;
        c.settings.IgcDir = dir.path().string();
        front.selection = {0, 1, 2};
    }
    ~IgcShell() { EXPECT_TRUE(front.done()) << front.pending() << " scripted prompts unused"; }

    void fill_form(std::string pilot, std::string flight, std::string serial, int longName) {
        front.expect_form("IGC File Format", [=](Form& f) {
            f.set_text("pilot", pilot);
            f.set_text("flight", flight);
            f.set_text("serial", serial);
            f.set_number("longName", longName);
            return true;
        });
    }
    // Answers the save chooser with `name` in the test folder; checks the proposal.
    void save_as(std::string name, std::string proposal = "") {
        const std::string path = (dir / name).string();
        front.expect_file([=](FileRequest& r) {
            EXPECT_TRUE(r.save);
            EXPECT_EQ(r.title, "Save track log");
            EXPECT_EQ(r.filters, std::vector<std::string>{"IGC track log files (*.igc)"});
            EXPECT_EQ(r.fileName, proposal);
            r.chosen = {path};
            r.filterIndex = 1;
            return true;
        });
    }
};

TEST(IgcCommands, SaveTrackWritesSignedFileAndStoresSettings) {
    IgcShell s;
    s.fill_form("Ann", "10", "AB1", 1);
    s.save_as("mine", "2021-09-05-XKM-AB1-10.igc");
    s.c.execute(kCmdSaveIgc);
    const std::string text = test::read_file(s.dir / "mine.igc");
    EXPECT_EQ(igc_verify(text), IgcVerifyResult::Passed);
    EXPECT_NE(text.find("AXKMAB1 Vario 1\r\n"), std::string::npos);
    EXPECT_NE(text.find("HFPLTPILOT: Ann\r\n"), std::string::npos);
    EXPECT_NE(text.find("LXKM Kestrum version 0.10\r\n"), std::string::npos);
    EXPECT_EQ(s.front.status, "3 positions written");
    EXPECT_EQ(s.front.product, "mine.igc");
    EXPECT_EQ(s.c.trackLog.saved, 1u);
    EXPECT_EQ(s.c.settings.IgcPilotName, "Ann");
    EXPECT_EQ(s.c.settings.IgcFlightNo, "10");
    EXPECT_EQ(s.c.settings.IgcContestId, "AB1");
    EXPECT_EQ(s.c.settings.IgcSaveMask, kIgcMaskSecurity | kIgcMaskLongName);

    // Short name; an existing file: Cancel goes back to the form, OK replaces.
    s.c.trackLog.sourceFlag = kSourceFlagNone;
    s.front.selection = {1};
    s.front.expect_box(BoxKind::OkCancel, "Write IGC track log file", "Only one position selected, continue ?", kBoxOk);
    s.front.expect_form("IGC File Format", [](Form& f) { return f.set_number("shortName", 1); });
    s.save_as("mine.igc", "195XAB1A.igc");
    const std::string replace = "Replace the file mine.igc?\n\n" + (s.dir / "mine.igc").string() +
                                " exists already: what it holds now is lost when it is replaced.";
    s.front.expect_box(BoxKind::OkCancel, "File creation", replace, kBoxCancel);
    s.front.expect_form("IGC File Format", [](Form& f) { return f.number("longName") == 0 && f.number("shortName"); });
    s.save_as("mine.igc", "195XAB1A.igc");
    s.front.expect_box(BoxKind::OkCancel, "File creation", replace, kBoxOk);
    s.front.expect_box(BoxKind::Information, "Security record NOT included", "Track log source is not valid for G-record");
    s.c.execute(kCmdSaveIgc);
    IgcParsed p;
    const std::string again = test::read_file(s.dir / "mine.igc");
    EXPECT_EQ(igc_parse(again, p), 1);
    EXPECT_EQ(igc_verify(again), IgcVerifyResult::NoSecurityRecord);
}

// A fresh install's dialog: nothing to clear away, and OK takes it once the
// pilot's name is in.
TEST(IgcCommands, FreshDefaultsAreAcceptedAsTheyAre) {
    IgcShell s;
    s.c.settings = default_settings(s.dir.path().string());
    s.front.selection = {0, 1, 2};
    s.front.expect_form("IGC File Format", [](Form& f) {
        for (const char* key : {"pilot", "gliderType", "gliderId", "site", "class"}) EXPECT_EQ(f.text(key), "") << key;
        EXPECT_EQ(f.text("flight"), "1");
        EXPECT_EQ(f.text("serial"), kIgcDefaultFrSerial);
        return f.set_text("pilot", "Ann");
    });
    s.save_as("fresh", "195X0011.igc");  // short name: date, FR serial 001, flight 1
    s.c.execute(kCmdSaveIgc);
    const std::string text = test::read_file(s.dir / "fresh.igc");
    EXPECT_EQ(text.find("None"), std::string::npos);
    EXPECT_EQ(igc_form_fr_serial("AB1"), "AB1");
    EXPECT_EQ(igc_form_fr_serial("1"), kIgcDefaultFrSerial);
}

TEST(IgcCommands, SaveTrackRefusals) {
    IgcShell s;
    const struct { std::string pilot, flight, serial, message; } bad[] = {
        {"", "1", "AB1", "Missing pilot name"},
        {"A", "", "AB1", "Missing flight number"},
        {"A", "1x", "AB1", "Bad flight number input"},
        {"A", "36", "AB1", "Flight number out of range"},
        {"A", "1", "", "Missing FR serial number"},
        {"A", "1", "A1", "FR serial number string too short"},
        {"A", "1", "A-1", "FR serial number not alpha-numeric"},
    };
    for (const auto& b : bad) {
        s.fill_form(b.pilot, b.flight, b.serial, 1);
        s.front.expect_box(BoxKind::Error, "Checking IGC parameters", b.message);
        s.c.execute(kCmdSaveIgc);
    }
    EXPECT_TRUE(fs::is_empty(s.dir.path()));
    EXPECT_EQ(s.c.trackLog.saved, 0u);
}

TEST(IgcCommands, RawLogSavedByteForByte) {
    IgcShell s;
    // A download that brought no IGC file of the instrument's own (a Garmin's, say).
    s.front.expect_box(BoxKind::Warning, "Save IGC log",
                       "No IGC file from an instrument: this needs a download from an instrument that signs its "
                       "own IGC files (Flytec, Flymaster, ...).");
    s.c.execute(kCmdSaveRawIgc);

    s.c.trackLog.rawIgcLog.text = "AFLAX2Y extra\r\nHFDTE050921\r\nB1000004703123N00812456EA0120001234\r\nGABC";
    s.c.trackLog.rawIgcLog.firstFixTime = s.c.trackLog.points[0].time.seconds;
    s.c.trackLog.rawIgcLog.logCount = 2;
    s.front.expect_box(BoxKind::Information, "Save IGC log", "Only the latest log is available");
    s.front.expect_form("Save IGC track log from GPS", [](Form& f) {
        f.set_text("flight", "3");
        return f.set_number("longName", 1);
    });
    s.save_as("raw.igc", "2021-09-05-FLA-X2Y-03.igc");
    s.c.execute(kCmdSaveRawIgc);
    EXPECT_EQ(test::read_file(s.dir / "raw.igc"), s.c.trackLog.rawIgcLog.text);
    EXPECT_EQ(s.c.settings.IgcFlightNo, "3");
    EXPECT_EQ(s.c.trackLog.saved, 1u);

    s.front.expect_box(BoxKind::Information, "Save IGC log", "Only the latest log is available");
    s.front.expect_form("Save IGC track log from GPS", [](Form& f) { return f.set_text("flight", "0"); });
    s.front.expect_box(BoxKind::Error, "IGC file parameter check", "Flight number out of range");
    s.c.execute(kCmdSaveRawIgc);
}

TEST(IgcCommands, VerifyReportsEachResult) {
    IgcShell s;
    s.fill_form("Ann", "1", "AB1", 0);
    s.save_as("v.igc");
    s.c.execute(kCmdSaveIgc);
    std::string text = test::read_file(s.dir / "v.igc");
    std::ofstream(s.dir / "hacked.igc", std::ios::binary) << std::string(text).replace(text.find("Ann"), 3, "Bob");
    std::ofstream(s.dir / "plain.igc", std::ios::binary) << text.substr(0, text.find("\nG") + 1);
    std::ofstream(s.dir / "empty.igc");
    const struct { const char* name; BoxKind kind; const char* caption; std::string message; } cases[] = {
        {"v.igc", BoxKind::Information, "Security check", "Security check PASSED"},
        {"hacked.igc", BoxKind::Error, "Security check", "Security check FAILED"},
        {"plain.igc", BoxKind::Information, "Security check", "No security record"},
        {"empty.igc", BoxKind::Error, "Reading track log file", "File is empty"},
        {"none.igc", BoxKind::Error, "Reading track log file",
         "Error opening track log file: No such file or directory"},
    };
    for (const auto& c : cases) {
        const std::string path = (s.dir / c.name).string();
        s.front.expect_file([path](FileRequest& r) {
            EXPECT_EQ(r.title, "Read track log");
            r.chosen = {path};
            return true;
        });
        s.front.expect_box(c.kind, c.caption, c.message);
        s.c.execute(kCmdVerifyIgc);
    }
}

TEST(IgcCommands, OpenFileReplacesRawLogOnlyOnSuccess) {
    IgcShell s;
    s.c.trackLog.rawIgcLog.text = "old";
    s.c.trackLog.rawIgcLog.logCount = 4;
    const std::string good = "AXYZ\nHFDTEDATE:050921,01\nB1000004703123N00812456EA0120001234\n";
    std::ofstream(s.dir / "good.igc", std::ios::binary) << good;
    std::ofstream(s.dir / "bad.igc", std::ios::binary) << "HFDTE050921\n";
    IgcParsed parsed;
    s.front.expect_box(BoxKind::Error, "Reading IGC log file", "Missing A-record");
    EXPECT_EQ(igc_open_file(s.c, (s.dir / "bad.igc").string(), parsed), -1);
    EXPECT_EQ(s.c.trackLog.rawIgcLog.text, "old");
    EXPECT_EQ(igc_open_file(s.c, (s.dir / "good.igc").string(), parsed), 1);
    EXPECT_EQ(s.c.trackLog.rawIgcLog.text, good);
    EXPECT_EQ(s.c.trackLog.rawIgcLog.logCount, 4);
    EXPECT_EQ(s.c.trackLog.rawIgcLog.firstFixTime, parsed.points[0].time.seconds);
}

TEST(IgcCommands, AutoSaveJob) {
    IgcShell s;
    IgcAutoSaveRequest req;
    req.log = &s.c.trackLog;
    req.target = s.dir.path().string() + "/";
    IgcAutoSaveResult res;
    ASSERT_EQ(igc_auto_save_job(s.c, req, res), 0);
    EXPECT_EQ(res.path.filename(), "2021-09-05-xkm-000-01.igc");
    EXPECT_EQ(s.front.status, "3 positions written");
    EXPECT_NE(test::read_file(res.path).find("LXKM Kestrum version 0.10"), std::string::npos);
    req.useRawLog = true;
    s.front.expect_box(BoxKind::Error, "Save IGC log", "No log stored");
    EXPECT_EQ(igc_auto_save_job(s.c, req, res), -1);
}

TEST(IgcCommands, SecurityKeyComesFromTheSettingsFile) {
    IgcShell sh;
    EXPECT_EQ(igc_security_key(sh.c).salt, kDefaultIgcSecurityKey.salt);  // no store: built in
    const fs::path ini = sh.dir / "cfg/kestrum/kestrum.ini";
    fs::create_directories(ini.parent_path());
    std::string table;
    for (int i = 63; i >= 0; --i) table += std::to_string(i) + (i ? "," : "");
    struct Case { std::string salt, table; uint8_t expectedSalt; uint8_t expectedFirst; };
    const Case cases[] = {
        {"Q", table, 'Q', 63},
        {"Q", "1,2,3", kDefaultIgcSecurityKey.salt, kDefaultIgcSecurityKey.permutation[0]},  // invalid: built in
        {"", "", kDefaultIgcSecurityKey.salt, kDefaultIgcSecurityKey.permutation[0]},
    };
    for (const Case& k : cases) {
        std::ofstream(ini) << "[Kestrum]\nIgcSecuritySalt=" << k.salt << "\nIgcSecurityTable=" << k.table << "\n";
        SettingsStore store({ini, std::nullopt}, sh.dir.path().string());
        Controller c(sh.front);
        c.initialise(&store);
        const IgcSecurityKey key = igc_security_key(c);
        EXPECT_EQ(key.salt, k.expectedSalt) << k.salt;
        EXPECT_EQ(key.permutation[0], k.expectedFirst) << k.table;
    }
}

}  // namespace
}  // namespace kestrum
