// SPDX-License-Identifier: GPL-3.0-or-later
// The text waypoint formats: rules for IDs, every writer read back, the
// readers' tolerance of real files and their refusals.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>

#include <algorithm>
#include <cmath>

#include "tests/support/paths.h"
#include "trackfiles/write_file.h"
#include "waypoints/waypoint_files.h"
#include "waypoints/waypoint_names.h"

using namespace kestrum;

namespace {

constexpr uint32_t kNow = 1078228800;  // 2024-03-01 12:00:00
const CalendarTime kNowCal = garmin_time_to_calendar({kNow, 0});

Waypoint wp(const char* id, double lat, double lon, int32_t h, const char* comment, uint32_t type = 0) {
    Waypoint w;
    w.id = id;
    w.latitude = degrees_to_semicircles(lat);
    w.longitude = degrees_to_semicircles(lon);
    w.height = h;
    w.comment = comment;
    w.time = kNow;
    w.type = type;
    return w;
}

std::vector<Waypoint> sample() {
    return {
        wp("CHAMP", 46.123456, 8.654321, 1234, "Champ d'envol, \"nord\" & <sud>", 0),
        wp("LZ-2", -33.5, -70.25, 0, "Llegada Peñalolén", 1),
        wp("DATE1", -17.7501, 179.99, 12, "", 0),
        wp("DATE2", 64.0, -179.99, 4807, "Mont Blanc côté", 1),
    };
}

int read(std::string_view text, WptReadResult& r, std::function<IdAnswer(const std::string&)> ask = {}) {
    WptReadOptions o;
    o.askModify = std::move(ask);
    return read_waypoint_text(text, o, r);
}

double deg(int32_t s) { return semicircles_to_degrees(s); }

}  // namespace

TEST(WaypointId, Rules) {
    struct Case {
        const char* name;
        bool modify;
        IdCheck check;
        const char* id;  // expected when filled
    };
    const Case cases[] = {
        {"CHAMP", false, IdCheck::Ok, "CHAMP"},
        {"  A-1 ", false, IdCheck::Ok, "A-1"},
        {"Top of hill", false, IdCheck::NeedsModify, ""},
        {"Top of hill", true, IdCheck::NeedsModify, "TOP"},
        {"abc", true, IdCheck::NeedsModify, "ABC"},
        {"LONGNAME", true, IdCheck::NeedsModify, "LONGNA"},
        {"A_B.C", true, IdCheck::NeedsModify, "A-B-C"},
        {"Zürich", true, IdCheck::NeedsModify, "Z-RICH"},
        {"   ", false, IdCheck::Refused, ""},
        {"", true, IdCheck::Refused, ""},
    };
    for (const Case& c : cases) {
        std::string id;
        EXPECT_EQ(normalize_waypoint_id(c.name, c.modify, id), c.check) << c.name;
        EXPECT_EQ(id, c.id) << c.name;
    }
    EXPECT_EQ(normalize_waypoint_comment("  Hang & glide: über 2000m!  "), "Hang - glide- über 2000m-");
    EXPECT_EQ(utf8_length(normalize_waypoint_comment(std::string(60, 'x'))), 40u);
    EXPECT_EQ(clean_waypoint_comment("a\tb\x01 \"q\"  "), "a b  \"q\"");
}

TEST(WaypointText, EncodingsAndLatin1) {
    EXPECT_EQ(cp1252_to_utf8("caf\xE9 \x80"), "café €");
    EXPECT_EQ(utf8_to_cp1252("café € 日"), "caf\xE9 \x80 ?");
    EXPECT_EQ(file_text_to_utf8("\xEF\xBB\xBFnäme"), "näme");
    EXPECT_EQ(file_text_to_utf8("n\xE4me"), "näme");
}

TEST(WaypointText, EveryFormatReadsBackWhatItWrote) {
    struct Case {
        WptFormat format;
        double degTolerance;  // the format's position precision
        bool keepsTime, keepsType, keepsComment;
    };
    const Case cases[] = {
        {WptFormat::Ozi, 0.6e-6, true, false, true},
        {WptFormat::Geo, 1.5e-6, false, true, true},
        {WptFormat::Utm, 1e-5, false, true, true},
        {WptFormat::SeeYou, 0.9e-5, false, true, true},
        {WptFormat::WinPilot, 0.9e-5, false, true, false},
        {WptFormat::CompeGps, 0.6e-7, true, true, true},
        {WptFormat::MapSource, 0, false, false, true},
        {WptFormat::Gpx, 0.6e-6, true, true, true},
        {WptFormat::Kml, 0.6e-6, false, false, true},
    };
    const std::vector<Waypoint> in = sample();
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.format));
        const std::string file = write_waypoint_text(c.format, in, kNowCal);
        WptReadResult r;
        ASSERT_EQ(read(file, r), static_cast<int>(in.size())) << r.caption << ": " << r.message;
        EXPECT_EQ(r.format, c.format);
        for (size_t i = 0; i < in.size(); ++i) {
            const Waypoint& a = in[i];
            const Waypoint& b = r.waypoints[i];
            EXPECT_EQ(b.id, a.id);
            EXPECT_NEAR(deg(b.latitude), deg(a.latitude), c.degTolerance + 1e-9);
            EXPECT_NEAR(deg(b.longitude), deg(a.longitude), c.degTolerance + 1e-9);
            EXPECT_EQ(b.height, a.height);
            // SeeYou names a waypoint without comment by its ID.
            const bool named = c.format == WptFormat::SeeYou && a.comment.empty();
            if (c.keepsComment) { EXPECT_EQ(b.comment, named ? a.id : a.comment); }
            if (c.keepsType) { EXPECT_EQ(b.type, a.type); }
            if (c.keepsTime) { EXPECT_EQ(b.time, a.time); }
        }
    }
}

TEST(WaypointText, WrittenLinesHaveTheirLayout) {
    const std::vector<Waypoint> one = {wp("CHAMP", 46.5, -8.25, 1000, "Take off", 1)};
    EXPECT_EQ(write_waypoint_text(WptFormat::Ozi, one, kNowCal),
              "OziExplorer Waypoint File Version 1.0\r\nWGS 84\r\nReserved 2\r\nReserved 3\r\n"
              "   1,CHAMP         ,  46.500000,  -8.250000,45352.5000000,0, 1, 3, 0, 65535,Take off"
              "                                , 0, 0, 0, 3281\r\n");
    EXPECT_EQ(write_waypoint_text(WptFormat::Geo, one, kNowCal),
              "$FormatGEO\r\nCHAMP     N 46 30 00.00    W 008 15 00.00  1000  Take off [A]\r\n");
    EXPECT_EQ(write_waypoint_text(WptFormat::SeeYou, one, kNowCal),
              "name,code,country,lat,lon,elev,style,rwdir,rwlen,freq,desc\r\n"
              "\"Take off\",CHAMP,,4630.000N,00815.000W,1000.0m,2,,,,\r\n");
    EXPECT_EQ(write_waypoint_text(WptFormat::WinPilot, one, kNowCal), "1,46:30.000N,8:15.000W,1000,A,CHAMP,Take off\r\n");
    EXPECT_EQ(write_waypoint_text(WptFormat::CompeGps, one, kNowCal),
              "G  WGS 84\r\nU  1\r\nW  CHAMP A 46.5000000\xBAN 8.2500000\xBAW 1-MAR-2024 12:00:00 1000.000000 Take off\r\n"
              "w Airport,,,,,,,,,\r\n");
    const std::string utm = write_waypoint_text(WptFormat::Utm, one, kNowCal);
    EXPECT_EQ(utm.substr(0, 24), "$FormatUTM\r\nCHAMP    29T");
    // SeeYou names the waypoint by its ID when it has no comment.
    const std::vector<Waypoint> bare = {wp("BARE", 1, 1, 0, "")};
    EXPECT_NE(write_waypoint_text(WptFormat::SeeYou, bare, kNowCal).find("\"BARE\",BARE,"), std::string::npos);
}

TEST(WaypointText, RealFilesLineEndsAndEncodings) {
    // LF only, a byte-order mark, no final line end, Latin-1 comment.
    const std::string ozi =
        "OziExplorer Waypoint File Version 1.1\nWGS 84\nReserved 2\n\n"
        "1,HILL,46.5,8.25,0,0,1,3,0,65535,H\xF6he,0,0,0,-777\n"
        "2,LOW,46.5,8.25,32000,0,1,3,0,65535,x,0,0,0,1000";
    WptReadResult r;
    ASSERT_EQ(read("\xEF\xBB\xBF" + ozi, r), 2) << r.message;
    EXPECT_EQ(r.waypoints[0].comment, "H\xC3\xB6he");  // the BOM makes the rest UTF-8: bad bytes read as Latin-1
    EXPECT_EQ(r.waypoints[0].height, 0);                // -777 = no height
    EXPECT_EQ(r.waypoints[0].time, 0u);                 // day count 0 = no time
    EXPECT_EQ(r.waypoints[1].height, 305);              // 1000 ft
    EXPECT_EQ(r.waypoints[1].time, 0u);                 // day counts before 1989-12-31 count as that day
    ASSERT_EQ(read(ozi, r), 2);
    EXPECT_EQ(r.waypoints[0].comment, "Höhe");

    const std::string geo = "$FormatGEO\r\nFIELD  n 46 30 00.00  E 008 15 00.00 -20  Field [A]\r\n"
                            "OTHER  S 01 00 00  W 100 00 00.5 12.6 Other [x]";
    ASSERT_EQ(read(geo, r), 2) << r.message;
    EXPECT_EQ(r.waypoints[0].comment, "Field");
    EXPECT_EQ(r.waypoints[0].type, kWaypointAirfield);
    EXPECT_EQ(r.waypoints[0].height, 0);  // negative heights give 0
    EXPECT_EQ(r.waypoints[1].comment, "Other");
    EXPECT_EQ(r.waypoints[1].type, kWaypointPoint);
    EXPECT_EQ(r.waypoints[1].height, 13);
    EXPECT_NEAR(deg(r.waypoints[1].longitude), -(100 + 0.5 / 3600), 1e-7);

    const std::string cup = "Title,Code,Country,Latitude,Longitude,Elevation,Style\r\n"
                            "\"Airfield, big\",af1,CH,4630.500N,00815.250E,1500ft,5\r\n"
                            "\"Turn\",\"T 2\",,4630.500S,00815.250W,,1\r\n"
                            "-----Related Tasks-----\r\n"
                            "\"Task\",\"AF1\",\"T 2\"\r\n";
    ASSERT_EQ(read(cup, r), 2) << r.message;
    EXPECT_EQ(r.waypoints[0].id, "AF1");
    EXPECT_EQ(r.waypoints[0].comment, "Airfield, big");
    EXPECT_EQ(r.waypoints[0].height, 457);
    EXPECT_EQ(r.waypoints[0].type, kWaypointAirfield);
    EXPECT_EQ(r.waypoints[1].id, "T");
    EXPECT_NEAR(deg(r.waypoints[1].latitude), -(46 + 30.5 / 60), 1e-7);

    const std::string dat = "* WinPilot file\r\n1,46:30.000N,8:15:30W,-100F,A,Big Hill,Start\r\n"
                            "2,46:30.5N,008:15.000E, - 12.4 m,T,NAME";
    ASSERT_EQ(read(dat, r), 2) << r.message;
    EXPECT_EQ(r.format, WptFormat::WinPilot);
    EXPECT_EQ(r.waypoints[0].height, -29);  // -30.48 + 0.5 truncated
    EXPECT_EQ(r.waypoints[0].id, "BIG");
    EXPECT_EQ(r.waypoints[0].comment, "Big Hill - Start");  // the name the ID cannot show is kept
    EXPECT_EQ(r.waypoints[0].type, kWaypointAirfield);
    EXPECT_NEAR(deg(r.waypoints[0].longitude), -(8 + 15.5 / 60), 1e-7);
    EXPECT_EQ(r.waypoints[1].height, -11);
    EXPECT_EQ(r.waypoints[1].comment, "NAME");

    const std::string compe = "G  WGS 84\nU  1\nW  t1\tA 46.5\xC2\xB0N\t8.25W 27-MAR-62 00:00:00 850.4 Turn one\n"
                              "w Airfield,0,-1.0,16777215\nW  T2 32T 431234 5150000 x\n";
    ASSERT_EQ(read(compe, r), 2) << r.message;
    EXPECT_EQ(r.waypoints[0].id, "T1");
    EXPECT_EQ(r.waypoints[0].height, 850);
    EXPECT_EQ(r.waypoints[0].comment, "Turn one");
    EXPECT_EQ(r.waypoints[0].type, kWaypointAirfield);
    EXPECT_NEAR(deg(r.waypoints[1].latitude), 46.5, 0.01);

    // A date past 2099 (found by the fuzzer) is no date: it used to wrap to
    // 1989, which the GPX file written from it then refused.
    const std::string late = "G  WGS 84\r\nU  1\r\nW  CHAMP A 46.5\xBAN 8.25\xBA" "E 1-MAR-2125 12:00:00 1 x\r\n";
    ASSERT_EQ(read(late, r), 1) << r.message;
    EXPECT_EQ(r.waypoints[0].time, 0u);
    WptReadResult back;
    EXPECT_EQ(read(write_waypoint_text(WptFormat::Gpx, r.waypoints, kNowCal), back), 1) << back.message;
}

TEST(WaypointText, SeeYouDescriptionsSurviveARoundTrip) {
    // Real files: desc after rwwidth in the newer header, a comma and a
    // lone inner quote in it (as other programs' files have it).
    const std::string corpus = std::string(KESTRUM_SOURCE_DIR) + "/tests/data/foreign/";
    for (const char* file : {"xcsoar-waypoints.cup", "xcsoar-waypoints2.cup"}) {
        SCOPED_TRACE(file);
        WptReadResult r;
        ASSERT_EQ(read(test::read_file(corpus + file), r), 5) << r.message;
        EXPECT_EQ(r.waypoints[0].description, "Highest mountain in south-america");
        EXPECT_EQ(r.waypoints[1].description, "Rabbit holes, 20\" ditch south end of rwy");
        EXPECT_EQ(r.waypoints[1].comment, "Bergneustadt");
        EXPECT_EQ(r.waypoints[2].description, "");
        WptReadResult back;
        ASSERT_EQ(read(write_waypoint_text(WptFormat::SeeYou, r.waypoints, kNowCal), back), 5);
        for (size_t i = 0; i < r.waypoints.size(); ++i) EXPECT_EQ(back.waypoints[i], r.waypoints[i]);
    }

    // Quotes, commas, accents and length; the columns in another order
    // (the header says where each is).
    const std::string texts[] = {"Landing, east of the \"big\" tree", "\"quoted\"", "\"", "a \"\" b", "Café 12,5 km",
                                 std::string(300, 'x')};
    std::vector<Waypoint> in;
    for (const std::string& t : texts) {
        in.push_back(wp("W", 46.5, 8.25, 1000, "Hill"));
        in.back().time = 0;
        in.back().description = t;
    }
    const std::string cup = write_waypoint_text(WptFormat::SeeYou, in, kNowCal);
    EXPECT_NE(cup.find(",\"Landing, east of the \"\"big\"\" tree\"\r\n"), std::string::npos) << cup;
    WptReadResult r;
    ASSERT_EQ(read(cup, r), static_cast<int>(in.size())) << r.message;
    for (size_t i = 0; i < in.size(); ++i) EXPECT_EQ(r.waypoints[i], in[i]);
    ASSERT_EQ(read("lat,lon,elev,name,code,country,style,rwdir,rwlen,rwwidth,freq,desc\r\n"
                   "4630.000N,00815.000E,1000m,\"Hill\",W,,1,,,,,\"Top, \"\"north\"\"\"\r\n",
                   r),
              1)
        << r.message;
    EXPECT_EQ(r.waypoints[0].comment, "Hill");
    EXPECT_EQ(r.waypoints[0].description, "Top, \"north\"");
    EXPECT_EQ(r.waypoints[0].height, 1000);

    // GPX keeps it in <desc> beside the comment's <cmt>: SeeYou -> GPX ->
    // SeeYou loses nothing; a file without descriptions is written as before.
    ASSERT_EQ(read(write_waypoint_text(WptFormat::Gpx, in, kNowCal), r), static_cast<int>(in.size()));
    for (size_t i = 0; i < in.size(); ++i) EXPECT_EQ(r.waypoints[i].description, in[i].description);
    const std::vector<Waypoint> plain = {wp("W", 46.5, 8.25, 1000, "Hill")};
    EXPECT_NE(write_waypoint_text(WptFormat::Gpx, plain, kNowCal).find("<cmt>Hill</cmt>\r\n    <desc>Hill</desc>"),
              std::string::npos);
    ASSERT_EQ(read(write_waypoint_text(WptFormat::Gpx, plain, kNowCal), r), 1);
    EXPECT_EQ(r.waypoints[0], plain[0]);
    // A KML description longer than a comment holds is kept whole.
    const std::string longText(60, 'd');
    ASSERT_EQ(read("<?xml version=\"1.0\"?><kml><Placemark><name>P</name><description>" + longText +
                       "</description><Point><coordinates>8,46</coordinates></Point></Placemark></kml>",
                   r),
              1)
        << r.message;
    EXPECT_EQ(r.waypoints[0].comment, longText.substr(0, kWaypointCommentMax));
    EXPECT_EQ(r.waypoints[0].description, longText);
}

TEST(WaypointText, ALastLineCutShortIsLeftOutAndSaid) {
    // Every place a copy can stop inside the last waypoint (no line end
    // after it), in every text format: the reader keeps the waypoints
    // before it and says the line is cut, or reads the waypoint with its
    // position whole. (A height or text that ends the line can only be
    // judged against the line before: the table below.)
    const std::vector<Waypoint> in = sample();
    for (WptFormat f : {WptFormat::Ozi, WptFormat::Geo, WptFormat::Utm, WptFormat::SeeYou, WptFormat::WinPilot,
                        WptFormat::CompeGps}) {
        SCOPED_TRACE(static_cast<int>(f));
        const std::string text = write_waypoint_text(f, in, kNowCal);
        WptReadResult whole, r;
        ASSERT_EQ(read(text, whole), 4);
        // The last waypoint's lines (CompeGPS: its "W" and "w" lines).
        const size_t start =
            f == WptFormat::CompeGps ? text.rfind("\r\nW  ") + 2 : text.rfind("\r\n", text.size() - 3) + 2;
        int cuts = 0;
        for (size_t end = start + 1; end < text.size(); ++end) {
            const std::string cut = text.substr(0, end);
            SCOPED_TRACE(cut.substr(start));
            const int n = read(cut, r);
            ASSERT_GE(n, 3) << r.caption << ": " << r.message;
            for (int i = 0; i < 3; ++i) EXPECT_EQ(r.waypoints[i], whole.waypoints[i]);
            if (n == 3 && cut.find_first_not_of(" W", start) == std::string::npos) {
                continue;  // blanks (Ozi's number column), a bare "W": nothing of the waypoint yet
            }
            if (n == 3) {
                ++cuts;
                const int line = static_cast<int>(std::count(cut.begin(), cut.end(), '\n')) + 1;
                EXPECT_EQ(r.note, "line " + std::to_string(line) + " is cut off: the file ends inside it, so it was left out");
                continue;
            }
            ASSERT_EQ(n, 4);
            EXPECT_EQ(r.waypoints[3].latitude, whole.waypoints[3].latitude);
            EXPECT_EQ(r.waypoints[3].longitude, whole.waypoints[3].longitude);
        }
        EXPECT_GT(cuts, 10);
    }

    // Other programs' files: a SeeYou text whose closing quote never
    // came, a height missing or with fewer digits than the line before; a
    // last line that may be whole (WinPilot's comment is optional) is read.
    struct Case {
        std::string text;
        int count;
        bool cut;
    };
    const std::string ozi = "OziExplorer Waypoint File Version 1.0\r\nWGS 84\r\nReserved 2\r\nReserved 3\r\n";
    const Case cases[] = {
        {"name,code,country,lat,lon,elev,style,rwdir,rwlen,freq,desc\r\n"
         "\"A\",A,,4630.000N,00815.000E,100m,1,,,,\"x\"\r\n\"B\",B,,4630.000N,00815.000E,100m,1,,,,\"Land, then",
         1, true},
        {"1,46:30.000N,8:15.000W,1000,A,CHAMP,Take off\r\n2,46:30.000N,8:15.0", 1, true},
        {"1,46:30.000N,8:15.000W,1000,A,CHAMP,Take off\r\n2,46:30.000N,8:15.000W,1000,A,CH", 2, false},
        {ozi + "1,A,46.5,8.25,,0,1,3,0,65535,x,0,0,0,1000\r\n2,B,46.5,8.25,,0,1,3,0,65535,x,0,0,0,", 1, true},
        {ozi + "1,A,46.5,8.25,,0,1,3,0,65535,x,0,0,0,1000\r\n2,B,46.5,8.25,,0,1,3,0,65535,x,0,0,0,999", 1, true},
        {"$FormatGEO\r\nA N 46 30 00.00 E 008 15 00.00 1000 Hill\r\nB N 46 30 00.00 E 008 15 00.00 1000 Lake", 2, false},
        {"$FormatGEO\r\nA N 46 30 00.00 E 008 15 00.00 1000\r\nB N 46 30 00.00 E 008 15 00.00 10", 1, true},
        {"G  WGS 84\r\nU  1\r\nW  A A 46.5\xBAN 8.0\xBA" "E 27-MAR-62 00:00:00 100.000000 x\r\nw Airp", 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        WptReadResult r;
        EXPECT_EQ(read(c.text, r), c.count) << r.caption << ": " << r.message;
        EXPECT_EQ(r.note.empty(), !c.cut) << r.note;
    }
    // Inside the file a bad line is still an error.
    WptReadResult r;
    EXPECT_EQ(read("1,46:30.000N,8:15.000W,1000,A\r\n2,46:30.000N,8:15.000W,1000,A,B,c\r\n", r), -1);
    EXPECT_EQ(r.message, "Bad line 1: fewer than 6 fields");
}

TEST(WaypointText, ModifyQuestion) {
    const std::string ozi = "OziExplorer Waypoint File Version 1.0\r\nWGS 84\r\nReserved 2\r\nReserved 3\r\n"
                            "1,Top of hill,46.5,8.25,0,0,1,3,0,65535,a\r\n"
                            "2,abc,46.5,8.25,0,0,1,3,0,65535,b\r\n"
                            "3,def,46.5,8.25,0,0,1,3,0,65535,c\r\n";
    WptReadResult r;
    std::vector<std::string> asked;
    auto answers = [&](std::vector<IdAnswer> a) {
        return [&asked, a, n = size_t(0)](const std::string& name) mutable {
            asked.push_back(name);
            return a[std::min(n++, a.size() - 1)];
        };
    };
    // Yes, then Yes to All: the third name is not asked about.
    ASSERT_EQ(read(ozi, r, answers({IdAnswer::Yes, IdAnswer::YesToAll})), 3);
    EXPECT_EQ(asked, (std::vector<std::string>{"Top of hill", "abc"}));
    EXPECT_EQ(r.waypoints[0].id, "TOP");
    EXPECT_EQ(r.waypoints[2].id, "DEF");
    // No (skip) leaves the waypoint out.
    ASSERT_EQ(read(ozi, r, answers({IdAnswer::Skip, IdAnswer::Yes})), 2);
    EXPECT_EQ(r.waypoints[0].id, "ABC");
    // Cancel fails the read at that line.
    EXPECT_EQ(read(ozi, r, answers({IdAnswer::Yes, IdAnswer::Cancel})), -1);
    EXPECT_EQ(r.message.substr(0, 10), "Bad line 6");
    EXPECT_EQ(r.caption, "Decoding waypoint file");
    // Nobody to ask (a command-line job, a conversion): every name becomes
    // an ID by the rules, as with Yes to All, and the name stays in the comment.
    ASSERT_EQ(read(ozi, r), 3);
    EXPECT_EQ(r.waypoints[0].id, "TOP");
    EXPECT_EQ(r.waypoints[0].comment, "Top of hill - a");
    EXPECT_EQ(r.waypoints[1].id, "ABC");
    EXPECT_EQ(r.waypoints[1].comment, "b");
}

TEST(WaypointText, BadLinesAreNamed) {
    struct Case {
        std::string text;
        const char* caption;
        const char* message;
    };
    const std::string ozi = "OziExplorer Waypoint File Version 1.0\r\nWGS 84\r\nReserved 2\r\nReserved 3\r\n";
    const Case cases[] = {
        {ozi + "1,A,90.0,8,0,0,1,3,0,65535,x\r\n", "Decoding waypoint file", "Bad line 5"},
        {ozi + "1,A,45,8,0,0,1,3\r\n", "Decoding waypoint file", "Bad line 5"},
        {"$FormatGEO\r\nA N 91 00 00.00 E 008 00 00.00 0 x\r\n", "Decoding waypoint file", "Bad line 2"},
        {"$FormatUTM\r\nA 32T 1000000 5000000 0 x\r\n", "Decoding waypoint file", "Bad line 2"},
        {"$FormatUTM\r\n\r\nA 61T 100 5000000 0 x\r\n", "Decoding waypoint file", "Bad line 3"},
        {"name,code\r\nA,B,,4630.000N,00815.000E,0m,1\r\n", "Decoding SeeYou file", "Bad line 2"},
        {"name,code\r\n\"A\",B,,4630.000N,00815.000E\r\n", "Decoding SeeYou file", "Bad line 2"},
        {"1,46:60.000N,8:00.000E,0,T,A\r\n", "Decoding WinPilot file", "Bad line 1"},
        {"G  WGS 84\r\nW  A A 95.0\xBAN 8.0\xBA" "E\r\n", "Decoding CompeGPS file", "Bad line 2"},
        {"<?xml version=\"1.0\"?><html></html>", "Parsing waypoint file", "Not a waypoint file"},
    };
    for (const Case& c : cases) {
        WptReadResult r;
        EXPECT_EQ(read(c.text, r), -1) << c.text;
        EXPECT_EQ(r.caption, c.caption) << c.text;
        EXPECT_EQ(r.message.substr(0, std::strlen(c.message)), c.message) << c.text;
    }
    // A file without waypoints is no error.
    WptReadResult r;
    EXPECT_EQ(read(ozi, r), 0);
    EXPECT_EQ(read("$FormatGEO\r\n", r), 0);
}

TEST(WaypointText, OutputNameChoosesTheFormat) {
    struct Case {
        const char* name;
        bool ok;
        WptFormat f;
    };
    const Case cases[] = {
        {"/tmp/a.geo.wpt", true, WptFormat::Geo}, {"a.UTM.WPT", true, WptFormat::Utm},
        {"a.ozi.wpt", true, WptFormat::Ozi},      {"x.com.wpt", true, WptFormat::CompeGps},
        {"x.mps", true, WptFormat::MapSource},    {"x.cup", true, WptFormat::SeeYou},
        {"x.gpx", true, WptFormat::Gpx},          {"x.kml", true, WptFormat::Kml},
        {"x.dat", true, WptFormat::WinPilot},     {"x.wpt", false, WptFormat::Ozi},
        {"x.txt", false, WptFormat::Ozi},         {".gpx", false, WptFormat::Ozi},
    };
    for (const Case& c : cases) {
        WptFormat f = WptFormat::Ozi;
        EXPECT_EQ(wpt_format_for_output_name(c.name, f), c.ok) << c.name;
        if (c.ok) { EXPECT_EQ(f, c.f) << c.name; }
    }
}

TEST(WaypointXml, GpxAndKmlReadersNameTheWaypoint) {
    const std::string head = "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\">\n";
    struct Case {
        std::string text;
        const char* message;
    };
    const Case cases[] = {
        {head + "<wpt lat=\"1\" lon=\"2\"><name>A</name></wpt><wpt><name>B</name></wpt></gpx>",
         "Missing position data for waypoint 2 at line 3, column 42"},
        {head + "<wpt lat=\"91\" lon=\"2\"><name>A</name></wpt></gpx>",
         "Missing/bad latitude data in waypoint 1 at line 3, column 1"},
        {head + "<wpt lat=\"1\" lon=\"x\"><name>A</name></wpt></gpx>",
         "Missing/bad longitude data in waypoint 1 at line 3, column 1"},
        {head + "<wpt lat=\"0x2E\" lon=\"2\"><name>A</name></wpt></gpx>",
         "Missing/bad latitude data in waypoint 1 at line 3, column 1"},
        {head + "<wpt lat=\"1\" lon=\"2\"><name>A</name><ele>0x10</ele></wpt></gpx>",
         "Bad height data for waypoint 1 at line 3, column 1"},
        {head + "<wpt lat=\"1\" lon=\"2\"><name>A</name><time>yesterday</time></wpt></gpx>",
         "Bad time data for waypoint 1 at line 3, column 1"},
        {head + "\r\n  <wpt lat=\"1\" lon=\"2\"><name>A</name><ele>high</ele></wpt></gpx>",
         "Bad height data for waypoint 1 at line 4, column 3"},
        // The structure: the unclosed element's start tag, the tag that does
        // not match, text outside the elements; columns count characters.
        {head + "<wpt lat=\"1\" lon=\"2\"><name>A</name></wpt>", "Nesting level not zero at end-of-file at line 2, column 1"},
        {head + "<wpt lat=\"1\" lon=\"2\"><name>Café</nam></wpt></gpx>",
         "Tag <name> is terminated by <nam> at line 3, column 32"},
        {head + "<wpt lat=\"1\" lon=\"2\"><name>A</name></wpt></gpx>\nstray", "Data found after last tag at line 4, column 1"},
        {head + "<wpt lat=\"1\" lon=\"2\"", "End-of-file encountered within a tag at line 3, column 1"},
        {"<?xml version=\"1.0\"?><kml><Folder><name>Waypoints</name><Placemark><name>A</name></Placemark>"
         "</Folder></kml>",
         "Missing tag(s) for waypoint 1 at line 1, column 57"},
        {"<?xml version=\"1.0\"?><kml><Folder><name>Waypoints</name>\n<Placemark><name>A</name><Point>"
         "<coordinates>8,95</coordinates></Point></Placemark></Folder></kml>",
         "Bad <coordinates> in waypoint A at line 2, column 1"},
    };
    for (const Case& c : cases) {
        WptReadResult r;
        EXPECT_EQ(read(c.text, r), -1) << c.text;
        EXPECT_EQ(r.caption, "Parsing waypoint file");
        EXPECT_EQ(r.message, c.message) << c.text;
    }
    // What other programs write: a namespace, entities, a BOM, times with a
    // zone, a track beside the waypoints, KML placemarks outside a
    // "Waypoints" folder, names that are no IDs, waypoints without a name
    // or a time, numbers with an exponent.
    WptReadResult r;
    ASSERT_EQ(read(head + "<wpt lat=\"1\" lon=\"2\"><name> </name></wpt>"
                          "<wpt lat=\"4.65e1\" lon=\"2\"><name>A&amp;B1</name><desc>x</desc></wpt></gpx>",
                   r),
              2)
        << r.message;
    EXPECT_EQ(r.waypoints[0].id, "WP1");
    EXPECT_EQ(r.waypoints[0].time, 0u);
    EXPECT_EQ(r.waypoints[1].id, "A-B1");
    EXPECT_EQ(r.waypoints[1].comment, "A&B1 - x");
    EXPECT_EQ(r.waypoints[1].latitude, degrees_to_semicircles(46.5));
    const std::string gpx = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                            "<gpx xmlns=\"http://www.topografix.com/GPX/1/0\" version=\"1.0\">\r\n"
                            "<wpt lat=\"-33.5\" lon=\"180\"><ele>1234.9</ele><time>2024-03-01T13:00:00+01:00</time>"
                            "<name>LZ</name><desc>Fish &amp; chips &lt;3 &#233;</desc><type>airport</type></wpt>\r\n"
                            "<trk><trkseg><trkpt lat=\"1\" lon=\"1\"/></trkseg></trk></gpx>";
    ASSERT_EQ(read(gpx, r), 1) << r.message;
    EXPECT_EQ(r.waypoints[0].comment, "Fish & chips <3 é");
    EXPECT_EQ(r.waypoints[0].height, 1234);
    EXPECT_EQ(r.waypoints[0].time, kNow);
    EXPECT_EQ(r.waypoints[0].type, kWaypointAirfield);
    EXPECT_EQ(r.waypoints[0].longitude, degrees_to_semicircles(-180));
    const std::string kml = "<?xml version=\"1.0\"?><kml xmlns=\"http://www.opengis.net/kml/2.2\"><Document>"
                            "<Placemark><name>Track</name><LineString><coordinates>1,1 2,2</coordinates></LineString>"
                            "</Placemark><Placemark><name>TOP</name><description>Summit</description>"
                            "<Point><coordinates> 8.5, 46.25, 2000.5 </coordinates></Point></Placemark>"
                            "</Document></kml>";
    ASSERT_EQ(read(kml, r), 1) << r.message;
    EXPECT_EQ(r.waypoints[0].id, "TOP");
    EXPECT_EQ(r.waypoints[0].height, 2001);
    EXPECT_NEAR(deg(r.waypoints[0].latitude), 46.25, 1e-7);
}

TEST(WaypointText, TheLastSemicirclesBeforeTheDateLineReadBack) {
    // Six decimals, minutes or seconds round these to 180 degrees: every
    // format must still read its own file, a hair from the date line.
    std::vector<Waypoint> edge = {wp("EAST", 10, 0, 5, "e"), wp("WEST", -10, 0, 5, "w")};
    edge[0].longitude = INT32_MAX;
    edge[1].longitude = INT32_MIN;
    for (WptFormat f : {WptFormat::Ozi, WptFormat::Utm, WptFormat::Geo, WptFormat::MapSource, WptFormat::SeeYou,
                        WptFormat::Gpx, WptFormat::Kml, WptFormat::WinPilot, WptFormat::CompeGps}) {
        WptReadResult r;
        ASSERT_EQ(read(write_waypoint_text(f, edge, kNowCal), r), 2) << static_cast<int>(f) << ": " << r.message;
        for (size_t i = 0; i < 2; ++i) {
            const double d = std::remainder(deg(r.waypoints[i].longitude) - deg(edge[i].longitude), 360.0);
            EXPECT_LT(std::fabs(d), 2e-5) << static_cast<int>(f);
        }
    }
}

TEST(WaypointText, ConversionWritesTheFormatOfTheTargetName) {
    kestrum::test::TempDir dir;
    const std::string src = (dir / "in.cup").string(), dst = (dir / "out.geo.wpt").string();
    ASSERT_EQ(write_file_atomic(src, write_waypoint_text(WptFormat::SeeYou, sample(), kNowCal)), kWriteOk);
    std::string caption, message;
    ASSERT_EQ(convert_waypoint_file(src, dst, caption, message), 4) << message;
    WptReadResult r;
    ASSERT_EQ(read(kestrum::test::read_file(dst), r), 4);
    EXPECT_EQ(r.format, WptFormat::Geo);
    EXPECT_EQ(r.waypoints[1].comment, "Llegada Peñalolén");
    EXPECT_EQ(convert_waypoint_file(src, (dir / "out.txt").string(), caption, message), -1);
    EXPECT_EQ(message.substr(0, 29), "Unsupported waypoint file nam");
    EXPECT_EQ(convert_waypoint_file((dir / "none").string(), dst, caption, message), -1);
    EXPECT_EQ(caption, "Reading waypoint file");
    EXPECT_EQ(message, "Cannot open " + (dir / "none").string() + ": No such file or directory");
    // A FIFO as the source is refused at once (reading it would wait for a
    // writer for ever); the target is not touched.
    const std::string fifo = (dir / "fifo.cup").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(convert_waypoint_file(fifo, dst, caption, message), -1);
    EXPECT_EQ(message, fifo + " is not a regular file (a FIFO); nothing was read");
    EXPECT_EQ(read(kestrum::test::read_file(dst), r), 4);
}
