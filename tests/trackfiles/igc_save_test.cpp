// SPDX-License-Identifier: GPL-3.0-or-later
#include "trackfiles/igc_save.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/paths.h"
#include "trackfiles/igc_file.h"
#include "trackfiles/igc_read.h"

namespace kestrum {
namespace {

namespace fs = std::filesystem;

CalendarTime day(int y, int m, int d) {
    CalendarTime c;
    c.year = static_cast<uint16_t>(y);
    c.month = static_cast<uint16_t>(m);
    c.day = static_cast<uint16_t>(d);
    return c;
}

TEST(IgcSave, DialogChecks) {
    const struct { const char* text; const char* msg; int flight; } flights[] = {
        {"", "Missing flight number", 0},       {"  ", "Missing flight number", 0},
        {"1x", "Bad flight number input", 0},   {"-1", "Bad flight number input", 0},
        {"0", "Flight number out of range", 0}, {"36", "Flight number out of range", 0},
        {"99999999999999", "Flight number out of range", 0},
        {"1", nullptr, 1},                      {" 35", nullptr, 35},
    };
    for (const auto& c : flights) {
        int f = 0;
        const char* msg = igc_check_flight_number(c.text, f);
        EXPECT_STREQ(msg, c.msg) << c.text;
        if (!c.msg) {
            EXPECT_EQ(f, c.flight);
        }
    }
    const struct { const char* text; const char* msg; } serials[] = {
        {"", "Missing FR serial number"},
        {"A1", "FR serial number string too short"},
        {"A-1", "FR serial number not alpha-numeric"},
        {"a1Z", nullptr},
    };
    for (const auto& c : serials) EXPECT_STREQ(igc_check_fr_serial(c.text), c.msg) << c.text;
}

TEST(IgcSave, FileNames) {
    EXPECT_EQ(igc_long_file_name(day(2021, 9, 5), "XKM", "ABC", 1), "2021-09-05-XKM-ABC-01.igc");
    EXPECT_EQ(igc_short_file_name(day(2019, 12, 31), "ABC", 10), "9CVXABCA.igc");
    EXPECT_EQ(igc_short_file_name(day(2021, 9, 5), "ABC", 35), "195XABCZ.igc");
    // Codes from outside A records cannot leave the folder or hide a name.
    EXPECT_EQ(igc_long_file_name(day(2021, 9, 5), "../", "a/b", 2), "2021-09-05-xxx-ab-02.igc");
    EXPECT_EQ(igc_short_file_name(day(2021, 9, 5), "..", 2), "195X0002.igc");

    std::string maker, serial;
    EXPECT_TRUE(igc_a_record_codes("AFLA1X2 x\r\nB", maker, serial));
    EXPECT_EQ(maker + serial, "FLA1X2");
    EXPECT_TRUE(igc_a_record_codes("AXSR\r\n", maker, serial));
    EXPECT_EQ(maker + serial, "XSR000");
    EXPECT_FALSE(igc_a_record_codes("HFDTE\r\n", maker, serial));
    EXPECT_FALSE(igc_a_record_codes("AX/Y\r\n", maker, serial));
}

struct IgcAutoSave : ::testing::Test {
    test::TempDir dir;
    TrackLog log;
    IgcAutoSaveRequest req;
    IgcAutoSaveResult res;
    void SetUp() override {
        TrackPoint p;
        p.time = calendar_to_garmin_time(day(2021, 9, 5));
        p.time.seconds += 3600;
        log.points = {p, p};
        log.points[1].time.seconds += 1;
        log.sourceFlag = kSourceFlagDownload;
        req.log = &log;
        req.target = dir.path().string() + "/";
        req.pilot = "Ann";
    }
    fs::path named(int flight, const char* maker = "xkm") const {
        return dir / ("2021-09-05-" + std::string(maker) + "-000-" + (flight < 10 ? "0" : "") +
                      std::to_string(flight) + ".igc");
    }
};

TEST_F(IgcAutoSave, FreeFlightNumber) {
    for (int f = 1; f <= 3; ++f) std::ofstream(named(f)) << "old";
    ASSERT_EQ(igc_auto_save(req, res), 0) << res.message;
    EXPECT_EQ(res.path, named(4));
    EXPECT_EQ(res.positions, 2);
    const std::string text = test::read_file(named(4));
    EXPECT_NE(text.find("HFPLTPILOT: Ann\r\n"), std::string::npos);
    EXPECT_EQ(igc_verify(text), IgcVerifyResult::Passed);
    EXPECT_EQ(test::read_file(named(1)), "old");

    req.overwrite = true;
    ASSERT_EQ(igc_auto_save(req, res), 0);
    EXPECT_EQ(res.path, named(1));
    EXPECT_EQ(test::read_file(named(1)), text);

    req.overwrite = false;
    for (int f = 5; f <= 35; ++f) std::ofstream(named(f)) << "old";
    EXPECT_EQ(igc_auto_save(req, res), -1);
    EXPECT_EQ(res.message, "No free flight number available");
}

TEST_F(IgcAutoSave, RawLogAndNamedFile) {
    log.rawIgcLog.text = "AFLAX2Y\r\nB\r\nG123";
    log.rawIgcLog.firstFixTime = log.points[0].time.seconds;
    req.useRawLog = true;
    ASSERT_EQ(igc_auto_save(req, res), 0) << res.message;
    EXPECT_EQ(res.path, dir / "2021-09-05-xxx-X2Y-01.igc");
    EXPECT_EQ(test::read_file(res.path), log.rawIgcLog.text);

    req.target = dir / "mine.igc";
    ASSERT_EQ(igc_auto_save(req, res), 0);
    EXPECT_EQ(test::read_file(dir / "mine.igc"), log.rawIgcLog.text);
    EXPECT_EQ(igc_auto_save(req, res), -1);  // exists, no overwrite
    EXPECT_EQ(res.message, "File already exists:\n\n" + (dir / "mine.igc").string() +
                               " (add /OVERWRITE to replace it, or give another name)");

    const struct { bool raw; std::string target; const char* msg; } fails[] = {
        {false, dir.path().string() + "/missing/", "File open error: No such file or directory"},
        {false, dir.path().string() + "/" + std::string(5000, 'a') + "/", "Too long file name"},
    };
    req.useRawLog = false;
    for (const auto& f : fails) {
        req.target = f.target;
        EXPECT_EQ(igc_auto_save(req, res), -1);
        EXPECT_EQ(res.message, f.msg);
    }
    log.rawIgcLog = {};
    log.points.clear();
    EXPECT_EQ(igc_auto_save(req, res), -1);
    EXPECT_EQ(res.message, "No positions");
    req.useRawLog = true;
    EXPECT_EQ(igc_auto_save(req, res), -1);
    EXPECT_EQ(res.message, "No log stored");
}

TEST(IgcFile, ReadKeepsRawLogOnlyOnSuccess) {
    test::TempDir dir;
    const std::string good = "AXYZABC\r\nHFDTE050921\r\nB1200004703123N00812456EA0120001234";
    std::ofstream(dir / "good.igc") << good;
    std::ofstream(dir / "bad.igc") << "AXYZ\r\nB1200004703123N00812456EA0120001234\r\n";
    std::ofstream(dir / "empty.igc");
    const struct { std::string name; int rc; const char* msg; } cases[] = {
        {(dir / "good").string(), 1, ""},
        {(dir / "bad").string(), -1, "Format error on line 2"},
        {(dir / "empty").string(), -1, "File is empty"},
        {(dir / "none").string(), -1, "Error opening file: No such file or directory"},
        {dir.path().string(), -1, "IGC track log file read error: Is a directory"},  // ".igc" appended
        {std::string(257, 'a'), -1, "Error opening file: File name too long"},  // the system's NAME_MAX
        {"/" + std::string(4091, 'a'), -1, "Path too long"},                       // PATH_MAX with ".igc"
    };
    fs::create_directory(dir.path().string() + ".igc");
    for (const auto& c : cases) {
        RawIgcLog raw;
        raw.text = "old";
        raw.logCount = 3;
        IgcParsed parsed;
        std::string msg;
        EXPECT_EQ(igc_read_named_file(c.name, raw, parsed, msg), c.rc) << c.name;
        EXPECT_EQ(msg, c.msg) << c.name;
        EXPECT_EQ(raw.text, c.rc > 0 ? good : "old");
        EXPECT_EQ(raw.logCount, 3);
        if (c.rc > 0) {
            EXPECT_EQ(raw.firstFixTime, parsed.points[0].time.seconds);
        }
    }
    fs::remove(dir.path().string() + ".igc");
}

}  // namespace
}  // namespace kestrum
