// SPDX-License-Identifier: GPL-3.0-or-later
#include "competition/cmdline.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "core/records.h"
#include "tests/support/paths.h"

using namespace kestrum;

namespace {
CmdlineEnv env_with_listener() {
    CmdlineEnv env;
    env.tickCount = 4242;
    env.notifyListenerExists = [](const std::string& name) { return name == "station"; };
    return env;
}
}  // namespace

TEST(CommandLine, Errors) {
    struct Case { const char* line; const char* message; };
    const Case cases[] = {
        {"\"/tmp/a.igc", "Bad double apostrophe (\") balance"},
        {"/COMP_SPECIALXXXXX", "Unrecognized command"},  // cut to 16, then unknown
        {"/NOSUCH", "Unrecognized command"},
        {"/COM=0", "Bad COM port"},
        {"/COM=3a", "Bad COM port"},
        {"/COM=", "Bad COM port"},
        {"/GPS=tomtom", "Bad GPS type"},
        {"/KML_LOG=", "Missing log file name"},
        {"/IGC_LOG", "Missing log file directory name"},
        {"/WIN=3", "Bad window size"},
        {"/COMP_LOG=xml", "Bad competition fle type"},
        {"/FILTER=2024010112000", "Bad track log start filter time"},
        {"/FILTER=20241301120000", "Bad track log start filter time"},
        {"/FILTEREND=20240101120000 /FILTER=20240101130000", "Comp. stop time before start time"},
        {"/FILTER=20240101130000 /FILTEREND=20240101120000", "Comp. start time after end time"},
        {"/TRACK=", "Missing TRACK list"},
        {"/TRACK=1;2", "Bad TRACK value"},
        {"/SESSION=", "Missing session number"},
        {"/SESSION=12x", "Bad session number"},
        {"/POSY=abc", "Bad POSX value"},
        {"/TIMEOUT=1x", "Bad TIMEOUT value"},
        {"/COMPID=-1", "Bad COMPID value"},
        {"/CIVLID=3000000000", "Bad CIVLID value"},
        {"/SENDLOG=x", "Bad SENDLOG value"},
        {"/NOTIFY=", "Missing window class name"},
        {"/USERNAME=", "Missing username"},
        {"/FLIGHTLIST /GPS=FLYMASTER", "Missing notify window for flightlist download"},
        {"/FLIGHTLIST /GPS=FLYMASTER /NOTIFY=nobody", "Missing notify window for flightlist download"},
        {"/FLIGHTLIST /GPS=GARMIN /NOTIFY=station", "Unsupported GPS for flightlist download"},
        {"/IGC_LOG=/tmp /GPS=TOPNAV", "Unsupported GPS for IGC track log download"},
        {"/KML_LOG=a.kml /GPS=MLRC", "Unsupported GPS for track log download"},
        {"/RD_WPT=a.wpt /GPS=DSX", "Unsupported GPS for waypoint download"},
        {"/WR_CTR=a.txt /GPS=FLYMASTER", "Unsupported GPS for CTR upload"},
        {"/USERNAME=joe /GPS=GARMIN", "Unsupported GPS for username upload"},
        {"/IGC_LOG=/tmp /GPS=IQCOMPEO /USB", "USB is not supported"},
        {"/WPTSRC=a.wpt", "Missing file name(s) for waypont file conversion"},
        {"/KML_LOG=\"a b.kml\"x", "Error at position 19: x"},
        {"/EXIT junk", "Error at position 7: junk"},
    };
    const CmdlineEnv env = env_with_listener();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        CmdlineResult r = parse_command_line(c.line, env);
        EXPECT_EQ(r.status, -1);
        EXPECT_FALSE(r.hasRecord);
        // The kept text first; a token error then names the token.
        EXPECT_EQ(r.message.rfind(c.message, 0), 0u) << r.message;
    }
    EXPECT_EQ(parse_command_line("/EXIT /BOGUS=1 /WIN=0").message, "Unrecognized command: /BOGUS=1");
    EXPECT_EQ(parse_command_line("/GPS=tomtom").message, "Bad GPS type: /GPS=tomtom");
}

TEST(CommandLine, FileNameForms) {
    for (const char* line : {"flight.igc", "\"my flight.igc\""}) {
        CmdlineResult r = parse_command_line(line);
        ASSERT_EQ(r.status, 0) << line;
        EXPECT_EQ(r.record.job, uint32_t(kJobLogFile));
    }
    EXPECT_EQ(parse_command_line("\"my flight.igc\"").record.fileName, "my flight.igc");
    EXPECT_FALSE(parse_command_line("").hasRecord);
}

TEST(CommandLine, FullJob) {
    const CmdlineResult r = parse_command_line(
        "/igc_log=\"/tmp/my flights\" /gps=iqcompeo /com=/dev/ttyUSB0 /exit /win=0 /track=\"1,3, 7\" "
        "/timeout=100000 /pilot=\"Jo Doe\" /notify=station /session=17 /posx=-20 /filter=20240230120000",
        env_with_listener());
    ASSERT_EQ(r.status, 0) << r.message;
    const CommandRecord& c = r.record;
    EXPECT_EQ(c.job, uint32_t(kJobIgcLog));
    EXPECT_EQ(c.fileName, "/tmp/my flights");
    EXPECT_EQ(c.gpsCode, 4u);
    EXPECT_EQ(c.comPort, "/dev/ttyUSB0");
    EXPECT_EQ(c.exitAfterJob, 1u);
    EXPECT_EQ(c.showCommand, kShowHidden);
    EXPECT_EQ(c.trackList[0], 1);
    EXPECT_EQ(c.trackList[1], 3);
    EXPECT_EQ(c.trackList[2], 7);
    EXPECT_EQ(c.trackList[3], -1);
    EXPECT_EQ(c.attempts, 86400);
    EXPECT_EQ(c.pilotName, "Jo Doe");
    EXPECT_EQ(c.notifyClass, "station");
    EXPECT_EQ(c.notifyTag, 4242u);
    EXPECT_EQ(c.sessionNumber, 17u);
    EXPECT_EQ(c.posX, -20);
    // 30 February is let through (day checked against 1..31) and lands on 1 March.
    EXPECT_EQ(garmin_time_to_calendar({c.filterStart, 0}), (CalendarTime{2024, 3, 0, 1, 12, 0, 0, 0}));
    EXPECT_EQ(c.compId, -1);
    EXPECT_EQ(gps_track_protocol(c.gpsCode, false).protocolType, 4);
}

TEST(CommandLine, NumbersAndClamps) {
    EXPECT_EQ(parse_command_line("/TIMEOUT=-5").record.attempts, 0);
    EXPECT_EQ(parse_command_line("/COM=12").record.comPortNumber, 12);
    EXPECT_EQ(parse_command_line("/COMPID=").record.compId, 0);  // an empty value counts as 0
    EXPECT_EQ(parse_command_line("/POSX=\"- 12 \"").record.posX, -12);
    EXPECT_EQ(gps_track_protocol(0, true).protocolType, 8);
    EXPECT_EQ(gps_track_protocol(9, false).parameter, 1);
}

TEST(CommandLine, HiddenWindowAnywhereSuppressesTheBox) {
    EXPECT_TRUE(parse_command_line("/WIN=0 /BOGUS").suppressMessage);
    EXPECT_TRUE(parse_command_line("/BOGUS /WIN=0").suppressMessage);
    EXPECT_TRUE(parse_command_line("/EXIT junk /win=0").suppressMessage);
    EXPECT_FALSE(parse_command_line("/BOGUS /WIN=2").suppressMessage);
}

// Every argument is exactly one token, whatever quotes and blanks it holds:
// no value can smuggle in another keyword.
TEST(CommandLine, EveryArgumentStaysOneToken) {
    const auto none = [](const std::string&) { return false; };
    struct Case {
        std::vector<std::string> args;
        std::string pilot, folder;
        uint32_t job;
    };
    const Case cases[] = {
        {{"/PILOT=\"Jo\" /IGC_LOG=evil/", "/GPS=IQCOMPEO"}, "\"Jo\" /IGC_LOG=evil/", "", kJobNone},
        {{"/PILOT=Jo \"The Eagle\" Smith", "/IGC_LOG=/tmp/f/"}, "Jo \"The Eagle\" Smith", "/tmp/f/", kJobIgcLog},
        {{"/IGC_LOG=/tmp/a \"b\"/", "/PILOT=\""}, "\"", "/tmp/a \"b\"/", kJobIgcLog},
        {{"/PILOT=\"\"", "/IGC_LOG=x"}, "\"\"", "x", kJobIgcLog},
        // The whole line as one argument is one value, not a line to re-read.
        {{"/IGC_LOG=flights/ /GPS=IQCOMPEO /COM=sim:nosuch"}, "", "flights/ /GPS=IQCOMPEO /COM=sim:nosuch", kJobIgcLog},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const std::string line = join_command_line(c.args, none);
        std::vector<CmdToken> tokens;
        size_t bad = 0;
        ASSERT_TRUE(split_command_line(line, tokens, bad)) << line;
        ASSERT_EQ(tokens.size(), c.args.size()) << line;
        for (size_t i = 0; i < tokens.size(); ++i)
            EXPECT_EQ("/" + tokens[i].keyword + (tokens[i].hasValue ? "=" + tokens[i].value : ""), c.args[i]);
        const CmdlineResult r = parse_command_arguments(c.args);
        ASSERT_EQ(r.status, 0) << r.message;
        EXPECT_EQ(r.record.pilotName, c.pilot);
        EXPECT_EQ(r.record.fileName, c.folder);
        EXPECT_EQ(r.record.job, c.job);
    }
    // An argument that is no token is refused by name, never read as several.
    const CmdlineResult junk = parse_command_arguments({"/EXIT", "junk /IGC_LOG=evil/"});
    EXPECT_EQ(junk.status, -1);
    EXPECT_NE(junk.message.find("junk /IGC_LOG=evil/"), std::string::npos) << junk.message;
}

TEST(CommandLine, SinglePathArgumentIsAFileEvenWhenMissing) {
    for (const char* a : {"/home/jo/missing.igc", "missing.igc", "/home/jo/a b.igc"}) {
        const CmdlineResult r = parse_command_arguments({a});
        ASSERT_EQ(r.status, 0) << a;
        EXPECT_EQ(r.record.job, uint32_t(kJobLogFile)) << a;
        EXPECT_EQ(r.record.fileName, a);
    }
    EXPECT_EQ(parse_command_arguments({"/EXIT"}).record.job, uint32_t(kJobNone));
}

TEST(CommandLine, UnbuiltJobRefusedByName) {
    CmdlineEnv env;
    env.jobAvailable = [](uint32_t job) { return job == kJobIgcLog; };
    CmdlineResult r = parse_command_line("/KML_LOG=x.kml", env);
    EXPECT_EQ(r.status, -1);
    EXPECT_NE(r.message.find("KML_LOG"), std::string::npos);
    EXPECT_EQ(parse_command_line("/IGC_LOG=/tmp", env).status, 0);
}

TEST(CommandLine, JoinArguments) {
    auto none = [](const std::string&) { return false; };
    auto all = [](const std::string&) { return true; };
    EXPECT_EQ(join_command_line({"/KML_LOG=my flight.kml", "/EXIT"}, none), "/KML_LOG=\"my flight.kml\" /EXIT");
    EXPECT_EQ(join_command_line({"/home/jo/a b.igc"}, all), "\"/home/jo/a b.igc\"");
    EXPECT_EQ(join_command_line({"/home/jo/a.igc"}, all), "/home/jo/a.igc");
    // The joined line parses to what the user meant.
    CmdlineEnv env;
    env.fileExists = [](const std::string& f) { return f == "/home/jo/a b.igc"; };
    CmdlineResult r = parse_command_line(join_command_line({"/home/jo/a b.igc"}, all), env);
    EXPECT_EQ(r.record.job, uint32_t(kJobLogFile));
    EXPECT_EQ(r.record.fileName, "/home/jo/a b.igc");
    EXPECT_NE(command_line_usage().find("/IGC_LOG"), std::string::npos);
}

// --help, the manual page and the README's command-line section name the
// same keywords, and the parser takes every one of them.
TEST(CommandLine, HelpManualPageAndReadmeAgreeWithTheParser) {
    const auto keywords = [](std::string text) {
        static const std::regex font("\\\\f[BIRP]");  // troff font changes
        text = std::regex_replace(text, font, " ");
        std::set<std::string> out;
        static const std::regex kw("(^|[^A-Za-z0-9_./$-])/([A-Z][A-Z0-9_]+)");
        for (std::sregex_iterator i(text.begin(), text.end(), kw), end; i != end; ++i) out.insert((*i)[2]);
        for (const char* placeholder : {"JOB", "OPTION", "KEYWORD"}) out.erase(placeholder);
        return out;
    };
    const std::string source = KESTRUM_SOURCE_DIR;
    const std::string readme = kestrum::test::read_file(source + "/README.md");
    const size_t from = readme.find("\n### Command line\n");
    ASSERT_NE(from, std::string::npos);
    const std::string section = readme.substr(from, readme.find("\n### ", from + 5) - from);
    const std::set<std::string> help = keywords(command_line_usage());
    const std::set<std::string> manual = keywords(kestrum::test::read_file(source + "/packaging/man/kestrum.1"));
    ASSERT_GT(help.size(), 30u);  // the pattern finds them
    EXPECT_EQ(help, manual);
    for (const std::string& k : keywords(section)) EXPECT_TRUE(help.count(k)) << "README names /" << k;
    for (const std::string& k : help) {
        const CmdlineResult r = parse_command_line("/" + k + "=1");
        EXPECT_EQ(r.message.find("Unrecognized command"), std::string::npos) << "/" << k << ": " << r.message;
    }
}
