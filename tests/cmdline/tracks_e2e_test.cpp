// SPDX-License-Identifier: GPL-3.0-or-later
// The track file jobs run as the real program: OZI_LOG against the built-in
// simulator, LOGFILE on every readable format. gpsbabel checks the Ozi file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>

#include <sys/stat.h>

#include "analysis/geodesy.h"
#include "analysis/optimise.h"
#include "analysis/statistics.h"
#include "sim/xctrainer_sim.h"
#include "tests/support/paths.h"
#include "tests/support/process.h"
#include "tests/trackfiles/track_fixtures.h"
#include "trackfiles/igc_read.h"
#include "trackfiles/kml_read.h"
#include "trackfiles/kml_write.h"

namespace fs = std::filesystem;
using kestrum::test::built_program;
using kestrum::test::ChildProcess;
using kestrum::test::TempDir;

namespace {

int run_kestrum(const TempDir& home, std::vector<std::string> args, std::string* out = nullptr,
                std::string* err = nullptr) {
    args.insert(args.begin(), built_program("kestrum"));
    ChildProcess p(args, {"XDG_CONFIG_HOME=" + (home / "config").string(), "DISPLAY=", "WAYLAND_DISPLAY=",
                          "QT_QPA_PLATFORM="});
    const int code = p.wait(120000);
    if (out) *out = p.out();
    if (err) *err = p.err();
    return code;
}

std::string nmea(const std::string& body) {
    unsigned sum = 0;
    for (char c : body) sum ^= static_cast<unsigned char>(c);
    char tail[8];
    std::snprintf(tail, sizeof tail, "*%02X", sum & 0xFF);
    return "$" + body + tail;
}

// How many track points gpsbabel finds in an Ozi file; -1 when it fails.
int gpsbabel_ozi_points(const fs::path& file) {
    const std::string cmd = "gpsbabel -t -i ozi -f '" + file.string() + "' -o unicsv -F - 2>/dev/null";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return -1;
    int lines = 0;
    char buf[4096];
    while (std::fgets(buf, sizeof buf, p)) ++lines;
    return ::pclose(p) == 0 ? lines - 1 : -1;
}

}  // namespace

TEST(TrackJobs, OziLogSavesTheDownloadUnderItsDateAndTime) {
    TempDir tmp;
    const std::string pattern = (tmp / "$date-$time.plt").string();
    std::string out, err;
    const std::vector<std::string> job = {"/OZI_LOG=" + pattern, "/GPS=IQCOMPEO", "/COM=sim:flytec", "/TRACK=0",
                                          "/EXIT", "/WIN=0"};
    ASSERT_EQ(run_kestrum(tmp, job, &out, &err), 0) << err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, std::regex("/(20[0-9]{6}-[0-9]{6})\\.plt\n"))) << out;
    const fs::path file = tmp / (m[1].str() + ".plt");
    ASSERT_TRUE(fs::exists(file)) << out;
    const std::string text = kestrum::test::read_file(file);
    EXPECT_EQ(text.rfind("OziExplorer Track Point File Version 2.1\r\nWGS 84\r\n", 0), 0u);
    if (std::system("command -v gpsbabel >/dev/null 2>&1") == 0) {
        EXPECT_GT(gpsbabel_ozi_points(file), 100);
    }

    // The same name again: without /OVERWRITE nothing is replaced and the
    // run fails, saying how to replace; with it the file is written anew.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << "keep me";
    EXPECT_EQ(run_kestrum(tmp, job, &out, &err), 1);
    EXPECT_NE(err.find("/OVERWRITE"), std::string::npos) << err;
    EXPECT_EQ(kestrum::test::read_file(file), "keep me");
    std::vector<std::string> again = job;
    again.push_back("/OVERWRITE");
    EXPECT_EQ(run_kestrum(tmp, again, &out, &err), 0) << err;
    EXPECT_EQ(kestrum::test::read_file(file).rfind("OziExplorer Track Point File", 0), 0u);
}

TEST(TrackJobs, LogFileReadsEveryTextFormatAndFailsWithTheReason) {
    TempDir tmp;
    struct Case {
        std::string name, content;
        int code;
        std::string said;  // on standard error
    };
    const std::string ozi = "OziExplorer Track Point File Version 2.1\r\nWGS 84\r\nAltitude is in Feet\r\n"
                            "Reserved 3\r\n0,2,255,x,0,0,2,8421376\r\n";
    const Case cases[] = {
        {"a.csv", "Time,Latitude,Longitude\n2021-03-06T10:00:00Z,46,7\n2021-03-06T10:00:01Z,46,7\n", 0, ""},
        {"a.plt", ozi + "1\r\n46,7,1,1000,44261.5\r\n", 0, ""},
        {"a.log", nmea("PMGNTRK,4703.500,N,00812.250,E,01234,M,103411,A,,060321") + "\r\n", 0, ""},
        {"a.gpx",
         "<?xml version=\"1.0\"?><gpx><trk><trkseg><trkpt lat=\"46\" lon=\"7\"><time>2021-03-06T10:00:00Z</time>"
         "</trkpt></trkseg></trk></gpx>",
         0, ""},
        {"b.gpx", "<?xml version=\"1.0\"?><gpx><trk>", 1, "Parsing track log file: Nesting level not zero"},
        {"b.csv", "Time,Latitude,Longitude\n2021-03-06T10:00:00Z,95,7\n", 1,
         "Read CSV track log file: Latitude out of range on line 2"},
        // Fewer lines than announced: what is there is read (OziExplorer writes such files).
        {"b.plt", ozi + "2\r\n46,7,1,1000,44261.5\r\n", 0, ""},
        {"b.dat", std::string(17, '\0'), 1, "Decoding track log file: File size not a multiple of 4"},
        {"b.xyz", "x", 1, "Reading track log file: Unknown track file format: "},
        {"b.csv.gz", "x", 1, "Reading track log file: Unknown track file format: "},
        {"empty.log", "", 1, "Reading track log file: File is empty"},
        {"nofix.igc", "AXXXABC\r\nHFDTE060321\r\n", 1, "Reading track log file: No positions found in "},
        // The content decides, whatever the name says.
        {"gpx.txt",
         "<?xml version=\"1.0\"?><gpx><trk><trkseg><trkpt lat=\"46\" lon=\"7\"><time>2021-03-06T10:00:00Z</time>"
         "</trkpt></trkseg></trk></gpx>",
         0, ""},
    };
    for (const Case& c : cases) {
        std::ofstream(tmp / c.name, std::ios::binary) << c.content;
        std::string err;
        EXPECT_EQ(run_kestrum(tmp, {"/LOGFILE=" + (tmp / c.name).string(), "/EXIT"}, nullptr, &err), c.code)
            << c.name << ": " << err;
        if (!c.said.empty()) {
            EXPECT_NE(err.find(c.said), std::string::npos) << c.name << ": " << err;
        }
    }
}

namespace {

kestrum::IgcParsed shared_flight(const char* name) {
    kestrum::IgcParsed parsed;
    const fs::path f = kestrum::test::shared_dir() / "flights" / name;
    if (fs::exists(f)) kestrum::igc_parse(kestrum::test::read_file(f), parsed);
    return parsed;
}

}  // namespace

// The conversion as gpsbabel users expect it: a foreign file in, the
// format of the target's ending out, the count on standard output. An IGC
// file of another program's track is never signed.
TEST(TrackJobs, LogFileSaveLogConvertsByTheEndings) {
    TempDir tmp;
    const fs::path corpus = fs::path(KESTRUM_SOURCE_DIR) / "tests/data/foreign";
    struct Case {
        std::string in, out;
        int code;
        std::string said;  // on standard output (code 0) or standard error
    };
    ASSERT_EQ(::mkfifo((tmp / "fifo.gpx").c_str(), 0600), 0);
    std::ofstream(tmp / "taken.igc") << "old";
    const Case cases[] = {
        {(corpus / "garminconnect.gpx").string(), "g.igc", 0, "positions written to "},
        {(corpus / "20070813_short.plt").string(), "o.gpx", 0, "44 positions written to "},
        {(corpus / "opentracks.kml").string(), "k.csv", 0, "2 positions written to "},
        {(corpus / "igc2.igc").string(), "i.plt", 0, "9 positions written to "},
        {(corpus / "garminconnect.gpx").string(), "t.tnc", 1, "Unsupported track file ending for /SAVE_LOG="},
        {(corpus / "garminconnect.gpx").string(), "taken.igc", 1, "File already exists: "},
        {(tmp / "fifo.gpx").string(), "f.igc", 1, "is not a regular file (a FIFO); nothing was read"},
    };
    for (const Case& c : cases) {
        std::string out, err;
        const fs::path target = tmp / c.out;
        EXPECT_EQ(run_kestrum(tmp, {"/LOGFILE=" + c.in, "/SAVE_LOG=" + target.string(), "/WIN=0"}, &out, &err),
                  c.code)
            << c.in << ": " << err;
        EXPECT_NE((c.code == 0 ? out : err).find(c.said), std::string::npos) << c.in << "\n" << out << err;
        if (c.code != 0) continue;
        const std::string text = kestrum::test::read_file(target);
        EXPECT_FALSE(text.empty());
        if (target.extension() == ".igc") {
            EXPECT_EQ(text.find("\nG"), std::string::npos);  // no security record
            if (std::system("command -v gpsbabel >/dev/null 2>&1") == 0) {
                const std::string cmd = "gpsbabel -t -i igc -f '" + target.string() +
                                        "' -x track,name=GNSSALTTRK -o unicsv -F - 2>/dev/null | wc -l";
                FILE* p = ::popen(cmd.c_str(), "r");
                int lines = 0;
                ASSERT_EQ(std::fscanf(p, "%d", &lines), 1);
                ::pclose(p);
                EXPECT_NE(out.find(std::to_string(lines - 1) + " positions written"), std::string::npos) << out;
            }
        }
    }
    EXPECT_EQ(kestrum::test::read_file(tmp / "taken.igc"), "old");
    // /SAVE_LOG names the track conversion's target and /WPTDEST the
    // waypoint conversion's: neither is taken for the other, and one
    // without its job is refused before anything is read or written.
    const std::string track = (corpus / "garminconnect.gpx").string(), wpts = (corpus / "xcsoar-waypoints.cup").string();
    const std::string trackOut = (tmp / "both.gpx").string(), wptOut = (tmp / "both.dat").string();
    struct Mix {
        std::vector<std::string> args;
        int code;
        const char* said;
        bool trackWritten, wptWritten;
    };
    const Mix mixes[] = {
        {{"/SAVE_LOG=" + trackOut}, 1, "/SAVE_LOG converts the file of /LOGFILE=file", false, false},
        {{"/WPTDEST=" + trackOut, "/LOGFILE=" + track}, 1, "/WPTDEST names the target of /WPTSRC=file", false, false},
        {{"/LOGFILE=" + track, "/SAVE_LOG=" + trackOut, "/WPTDEST=" + wptOut}, 1,
         "/WPTDEST names the target of /WPTSRC=file", false, false},
        {{"/WPTSRC=" + wpts, "/WPTDEST=" + wptOut, "/SAVE_LOG=" + trackOut}, 1,
         "/SAVE_LOG converts the file of /LOGFILE=file", false, false},
        {{"/WPTDEST=" + wptOut, "/SAVE_LOG=" + trackOut, "/LOGFILE=" + track}, 1,
         "/WPTDEST names the target of /WPTSRC=file", false, false},
        {{"/WPTDEST=" + wptOut, "/WPTSRC=" + wpts}, 0, "both.dat", false, true},
        {{"/SAVE_LOG=" + trackOut, "/LOGFILE=" + track}, 0, "positions written to ", true, false},
    };
    for (const Mix& m : mixes) {
        std::string text;
        for (const std::string& a : m.args) text += a + " ";
        SCOPED_TRACE(text);
        fs::remove(trackOut);
        fs::remove(wptOut);
        std::vector<std::string> args = m.args;
        args.push_back("/WIN=0");
        std::string out, err;
        EXPECT_EQ(run_kestrum(tmp, args, &out, &err), m.code) << err;
        EXPECT_NE((m.code == 0 ? out : err).find(m.said), std::string::npos) << out << err;
        EXPECT_EQ(fs::exists(trackOut), m.trackWritten);
        EXPECT_EQ(fs::exists(wptOut), m.wptWritten);
    }
    ASSERT_TRUE(fs::exists(trackOut));
    EXPECT_NE(kestrum::test::read_file(trackOut).find("<trkpt"), std::string::npos);
}

// LOGFILE with the KML and Top Navigator readers: a real flight written by
// the KML writer, a saved Top Navigator log of it, and broken files.
TEST(TrackJobs, LogFileReadsKmlAndTopNavigatorFiles) {
    using namespace kestrum;
    const IgcParsed parsed = shared_flight("marcourt.igc");
    if (parsed.points.empty()) GTEST_SKIP() << "../shared/flights is absent";
    TempDir tmp;
    KmlTrackFacts facts;
    facts.signedFlag = true;
    facts.timeValid = 1;
    std::string kml, caption, message;
    ASSERT_EQ(kml_track_document(parsed.points, facts, {}, kml, caption, message), 0) << message;
    sim::XcTrainerSimConfig cfg;
    cfg.topNav = true;
    cfg.flights = {test::read_file(test::shared_dir() / "flights" / "marcourt.igc")};
    const std::string tnc = sim::XcTrainerSim(cfg).log_text();
    struct Case {
        std::string name, content;
        int code;
        std::string said;
    };
    const Case cases[] = {
        {"flight.kml", kml, 0, ""},
        {"flight.tnc", tnc, 0, ""},
        {"cut.kml", kml.substr(0, kml.size() / 2), 1, "Parsing track log file: "},
        {"none.kml", "<?xml version=\"1.0\"?><Document/>", 1, "Parsing track log file: No track log found"},
        {"cut.tnc", tnc.substr(0, tnc.size() - 8), 1, "Reading Top Navigator Log File: Missing end-of-file record"},
    };
    for (const Case& c : cases) {
        std::ofstream(tmp / c.name, std::ios::binary) << c.content;
        std::string out, err;
        EXPECT_EQ(run_kestrum(tmp, {"/LOGFILE=" + (tmp / c.name).string(), "/EXIT", "/WIN=0"}, &out, &err), c.code)
            << c.name << ": " << err;
        if (!c.said.empty()) {
            EXPECT_NE(err.find(c.said), std::string::npos) << c.name << ": " << err;
        }
    }
}

// DAT2KML on a real flight stored as an old .dat file (UTM metres, one
// zone): the KML has every position (to the metre of the .dat), passes
// xmllint and gpsbabel reads it; an existing KML is kept without /OVERWRITE;
// a broken .dat says why.
TEST(TrackJobs, Dat2KmlConvertsARealFlight) {
    using namespace kestrum;
    const IgcParsed parsed = shared_flight("marcourt.igc");
    if (parsed.points.empty()) GTEST_SKIP() << "../shared/flights is absent";
    TempDir tmp;
    UtmPos first;
    latlon_to_utm(geo_of(parsed.points.front()), first);
    std::vector<test::DatFix> fixes;
    for (const TrackPoint& p : parsed.points) {
        UtmPos u;
        u.zone = first.zone;
        latlon_to_utm(geo_of(p), u);
        fixes.push_back({p.time.seconds, static_cast<uint32_t>(std::lround(u.easting)),
                         static_cast<uint32_t>(std::lround(u.northing)), p.gpsHeight});
    }
    const fs::path dat = tmp / "old flight.dat";
    std::ofstream(dat, std::ios::binary) << test::dat_file(fixes, first.zone, first.letter, true, true);

    std::string out, err;
    ASSERT_EQ(run_kestrum(tmp, {"/DAT2KML=" + (tmp / "old flight").string()}, &out, &err), 0) << err;
    const fs::path kml = tmp / "old flight.kml";
    ASSERT_TRUE(fs::exists(kml)) << out << err;
    EXPECT_NE(out.find(kml.string()), std::string::npos) << out;
    KmlTrack k;
    std::string message;
    ASSERT_EQ(kml_read_first_track(test::read_file(kml), {}, k, message), static_cast<int>(parsed.points.size()))
        << message;
    for (size_t i = 0; i < parsed.points.size(); ++i) {
        ASSERT_EQ(k.points[i].time.seconds, parsed.points[i].time.seconds) << i;
        // Whole UTM metres (half a metre off at most: ~55 semicircles)
        // and the KML's 1e-6 degree (~12 semicircles).
        ASSERT_NEAR(k.points[i].latitude, parsed.points[i].latitude, 70) << i;
        ASSERT_NEAR(k.points[i].longitude, parsed.points[i].longitude, 110) << i;
        ASSERT_NEAR(k.points[i].gpsHeight, parsed.points[i].gpsHeight, 5) << i;
    }
    if (fs::exists("/usr/bin/xmllint")) {
        ChildProcess x({"/usr/bin/xmllint", "--noout", kml.string()});
        EXPECT_EQ(x.wait(60000), 0) << x.err();
    }
    if (fs::exists("/usr/bin/gpsbabel")) {
        ChildProcess b({"/usr/bin/gpsbabel", "-t", "-i", "kml", "-f", kml.string(), "-o", "unicsv", "-F", "-"});
        EXPECT_EQ(b.wait(60000), 0) << b.err();
        EXPECT_GE(static_cast<size_t>(std::count(b.out().begin(), b.out().end(), '\n')), parsed.points.size());
    }

    const std::string first_text = test::read_file(kml);
    EXPECT_EQ(run_kestrum(tmp, {"/DAT2KML=" + dat.string()}, &out, &err), 1);
    EXPECT_NE(err.find("File already exists"), std::string::npos) << err;
    EXPECT_TRUE(test::read_file(kml) == first_text);
    EXPECT_EQ(run_kestrum(tmp, {"/DAT2KML=" + dat.string(), "/OVERWRITE"}, &out, &err), 0) << err;

    std::string broken = test::read_file(dat);
    broken[40] ^= 1;
    std::ofstream(tmp / "broken.dat", std::ios::binary) << broken;
    EXPECT_EQ(run_kestrum(tmp, {"/DAT2KML=" + (tmp / "broken.dat").string()}, &out, &err), 1);
    EXPECT_NE(err.find("Decoding track log file: Checksum verification failed"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(tmp / "broken.kml"));
    EXPECT_EQ(run_kestrum(tmp, {"/DAT2KML=" + (tmp / "missing").string()}, &out, &err), 1);
    EXPECT_NE(err.find("missing.dat"), std::string::npos) << err;
}
