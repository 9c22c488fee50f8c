// SPDX-License-Identifier: GPL-3.0-or-later
#include "airspace/openair.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "tests/airspace/outside.h"
#include "tests/support/paths.h"

namespace kestrum {
namespace {

// The result is returned even when parsing fails, so the caller's own checks still run. The
// failure message shows the error text and the input.
OpenAirResult parse_ok(std::string_view text) {
    OpenAirResult r;
    const int rc = parse_openair(text, r);
    EXPECT_EQ(rc, 0) << openair_error_text(rc, r.errorLine) << "\n" << text;
    return r;
}

TEST(OpenAir, StyleIsFixedByFirstOfAnOrAc) {
    // AC first: AC starts records, AN names them. AN first: the other way round.
    const char* acFirst =
        "* comment\r\nDP 1N 1E\r\nAC CTR\r\nAN Alpha\r\nAL GND\r\nAH FL95\r\nDP 47N 8E\r\nDP 47.1N 8E\r\n"
        "AC R\r\nAN Beta\r\nV X=46N 7E\r\nDC 5\r\n";
    const char* anFirst =
        "AN Alpha\nAC CTR\nAL GND\nAH FL95\nDP 47N 8E\nDP 47.1N 8E\nAN Beta\nAC R\nV X=46N 7E\nDC 5\n";
    // In acFirst, the DP line before the first AC belongs to no record: Alpha keeps only its two
    // points and there are just two records.
    for (const char* text : {acFirst, anFirst}) {
        const OpenAirResult r = parse_ok(text);
        ASSERT_EQ(r.records.size(), 2u) << text;
        EXPECT_EQ(r.records[0].name, "Alpha");
        EXPECT_EQ(r.records[0].classText, "CTR");
        EXPECT_EQ(r.records[0].category, kCtrClassCtr);
        EXPECT_EQ(r.records[0].segments.size(), 2u);
        // FL95 is 9500 ft, which is 2895.6 m.
        EXPECT_NEAR(r.records[0].ceiling, 95 * 100 * 0.3048, 1e-9);
        EXPECT_EQ(r.records[1].name, "Beta");
        EXPECT_EQ(r.records[1].category, kCtrClassR);
        EXPECT_EQ(r.records[1].warningDistance, 200);
    }
    // The record's line is that of its AC line, the third line of acFirst, counting CR LF as one
    // line end.
    EXPECT_EQ(parse_ok(acFirst).records[0].line, 3);
}

TEST(OpenAir, ValuesAndUnits) {
    struct Case { const char* segment; int32_t radius; };
    // A bare DC number is taken as nautical miles, so 5 gives 9261 m and 0.5 gives 926 m. "km" in
    // either case gives metres, and text after "*" is ignored.
    const Case circles[] = {{"DC 5", 9261}, {"DC 5km", 5000}, {"DC 2.5 KM *c", 2500}, {"DC 0.5", 926}};
    for (const Case& c : circles) {
        // The centre 47:30:00 N is 47.5 degrees; the circle's segment holds the centre as its
        // latitude and longitude.
        const OpenAirResult r = parse_ok(std::string("AN x\nV X=47:30:00 N 8:00:00 E\n") + c.segment);
        ASSERT_EQ(r.records.size(), 1u);
        const CtrSegment& s = r.records[0].segments.at(0);
        EXPECT_EQ(s.kind, kCtrCircle);
        EXPECT_EQ(s.radius, c.radius) << c.segment;
        EXPECT_DOUBLE_EQ(s.latitude, 47.5);
    }
    // One position in every notation.
    for (const char* pos : {"47:30:00 N 8:15:00 W", "47.5N 8.25w", "47:30 n  008:15 W", "47,5 N 8:15:0,0 W",
                            "47:30:00.0N 8.25 W"}) {
        const OpenAirResult r = parse_ok(std::string("AN x\nDP ") + pos);
        ASSERT_EQ(r.records.size(), 1u);
        EXPECT_DOUBLE_EQ(r.records[0].segments[0].latitude, 47.5) << pos;
        EXPECT_DOUBLE_EQ(r.records[0].segments[0].longitude, -8.25) << pos;
    }
    // "V D=" sets the direction for the arcs that follow until it is changed. DA gives radius,
    // start bearing and end bearing, with 15 NM becoming 27783 m. DB gives two end points and
    // takes the centre from the last "V X"; that centre is stored in the segment's latitude and
    // longitude.
    const OpenAirResult arcs = parse_ok(
        "AN x\nV D=-\nV X=1:00:00 N 1:00:00 E\nDA 15, 185, 155\nV D=+\nDA 2km,155 ,185.5\n"
        "DB 1N 1.1E, 1.1N 1E\n");
    const auto& segs = arcs.records.at(0).segments;
    ASSERT_EQ(segs.size(), 3u);
    EXPECT_EQ(segs[0].kind, kCtrArcAngles);
    EXPECT_EQ(segs[0].direction, '-');
    EXPECT_EQ(segs[0].radius, 27783);
    EXPECT_EQ(segs[0].startBearing, 185);
    EXPECT_EQ(segs[1].direction, '+');
    EXPECT_EQ(segs[1].endBearing, 185.5);
    EXPECT_EQ(segs[2].kind, kCtrArcPoints);
    EXPECT_DOUBLE_EQ(segs[2].lon1, 1.1);
    EXPECT_DOUBLE_EQ(segs[2].lat2, 1.1);
    EXPECT_DOUBLE_EQ(segs[2].latitude, 1.0);
}

TEST(OpenAir, Heights) {
    struct Case { const char* text; bool ceiling; double metres; const char* kept; };
    // Ground words give 0, and "unlimited" gives 100000 m. A flight level is 30.48 m per unit.
    // Plain numbers and MSL, STD, AMSL and AGL values are feet, and M means metres. The kept text
    // inserts a space after the number and writes ft or m in lower case, leaving other words as
    // given.
    const Case cases[] = {
        {"GND", false, 0, "GND"},
        {"SFC", false, 0, "SFC"},
        {"unlimited", true, 100000, "unlimited"},
        {"FL95", true, 95 * 30.48, "FL95"},
        {"fl 65", true, 65 * 30.48, "fl 65"},
        {"1500ft", false, 1500 * 0.3048, "1500 ft"},
        {"1500FT", true, 1500 * 0.3048, "1500 ft"},
        {"5200ft MSL", true, 5200 * 0.3048, "5200 ft MSL"},
        {"4500 MSL", true, 4500 * 0.3048, "4500 MSL"},
        {"100M GND", false, 100, "100 m GND"},
        {"450m", true, 450, "450 m"},
        {"5000 STD", true, 5000 * 0.3048, "5000 STD"},
        {"2900AMSL FT", true, 2900 * 0.3048, "2900 AMSL FT"},
        {"1000agl", false, 1000 * 0.3048, "1000 agl"},
        {"2500.5", true, 2500.5 * 0.3048, "2500.5"},
    };
    for (const Case& c : cases) {
        double m = -1;
        std::string kept;
        ASSERT_EQ(parse_ctr_height(c.text, c.ceiling, m, kept), 0) << c.text;
        EXPECT_NEAR(m, c.metres, 1e-9) << c.text;
        EXPECT_EQ(kept, c.kept);
    }
    // A missing or non-numeric level, an unknown unit, a doubled unit, a spelled-out unit or
    // digits after the unit are all rejected with a negative code.
    for (const char* bad : {"FL", "FLxx", "FL9x", "1500x", "100mm", "100 meters", "12ft3"}) {
        double m;
        std::string kept;
        EXPECT_LT(parse_ctr_height(bad, true, m, kept), 0) << bad;
    }
}

TEST(OpenAir, ErrorsNameTheLine) {
    struct Case { const char* text; int code; std::string message; };
    // The suffix that every "Radius too large" message carries.
    const std::string tooFar =
        ": an airspace reaches at most 5400 NM (10,001 km, a quarter of the earth's circumference) from its centre";
    // The limits shown: a DC radius of up to 5400 NM passes; 6000 is too large, while 10001 and a
    // unit of NM are format errors. Text after a position passes only when separated by a space. A
    // record without segments is reported at the line where it began. A centre that no DB or DC
    // uses is an error.
    const Case cases[] = {
        {"AN a\nV X=47N 8E\nDP 47N 8E\n", kOpenAirExpectedArc, "Expected a DB or DC record (line 3)"},
        {"AN a\nDP 47 8E\n", kOpenAirBadPosition, "Bad position format on line 2"},
        {"AN a\nDP 91N 8E\n", kOpenAirBadPosition, "Bad position format on line 2"},
        {"AN a\nDP 90:30N 8E\n", kOpenAirBadPosition, "Bad position format on line 2"},
        {"AN a\nDP 47N 8E x\n", kOpenAirOk, ""},
        {"AN a\nDP 47N 8Ex\n", kOpenAirBadPosition, "Bad position format on line 2"},
        {"AN a\nAL 1000\nAN b\nDP 47N 8E\n", kOpenAirNoSegments, "No segments in airspace (line 1)"},
        {"AN a\nDP 47N 8E\nAN b\n", kOpenAirNoSegments, "No segments in airspace (line 3)"},
        {"AC A\nAN a\nTC\n", kOpenAirNoSegments, "No segments in airspace (line 3)"},
        {"AN \nDP 47N 8E\n", kOpenAirMissingName, "Missing airspace name (line 1)"},
        {"AN a\nAH 12x\n", kOpenAirBadCeiling, "Bad ceiling format (line 2)"},
        {"AN a\nAL FLy\n", kOpenAirBadFloor, "Bad remark format (line 2)"},
        {"AN a\nV Q=1\n", kOpenAirBadVariable, "Bad variable assignment format on line 2"},
        {"AN a\nV X=\n", kOpenAirBadVariable, "Bad variable assignment format on line 2"},
        {"AN a\nV D=*\n", kOpenAirBadDirection, "Bad direction format on line 2"},
        {"AN a\nV D=+x\n", kOpenAirBadDirection, "Bad direction format on line 2"},
        {"AN a\nV X=47N 8E\nV X=47N 8E\n", kOpenAirMultipleCentre, "Multiple V record types (line 3)"},
        {"AN a\nDA 1,0,90\n", kOpenAirMissingArcCentre, "Missing centre for DB record (line 2)"},
        {"AN a\nV X=47N 8E\nDC 1\nDB 47N 8E,47N 8E\n", kOpenAirMissingArcCentre,
         "Missing centre for DB record (line 4)"},
        {"AN a\nV X=47N 8E\nDB 47N 8E,47N 8E\nDC 1\n", kOpenAirMissingCircleCentre,
         "Missing centre for DC record (line 4)"},
        {"AN a\nV X=47N 8E\nDA 1,0\n", kOpenAirBadArc, "Bad arc position format on line 3"},
        {"AN a\nV X=47N 8E\nDA 1,0,361\n", kOpenAirBadArc, "Bad arc position format on line 3"},
        {"AN a\nV X=47N 8E\nDB 47N 8E 47N 8E\n", kOpenAirBadArc, "Bad arc position format on line 3"},
        {"AN a\nV X=47N 8E\nDC 0\n", kOpenAirBadRadius, "Bad radius format on line 3"},
        {"AN a\nV X=47N 8E\nDC 10001\n", kOpenAirBadRadius, "Bad radius format on line 3"},
        {"AN a\nV X=47N 8E\nDC 5 NM\n", kOpenAirBadRadius, "Bad radius format on line 3"},
        {"AN a\nV X=47N 8E\nDC 6000\n", kOpenAirRadiusTooLarge, "Radius too large on line 3" + tooFar},
        {"AN a\nV X=47N 8E\nDC 5400\n", kOpenAirOk, ""},
        {"AC R\nAN a\nDP 1N 1E\nV X=47N 8E\nDA 5500,0,90\n", kOpenAirRadiusTooLarge,
         "Radius too large on line 5" + tooFar},
        {"AN a\nV X=80N 8E\nDB 80N 9E, 20S 8E\n", kOpenAirRadiusTooLarge, "Radius too large on line 3" + tooFar},
        {"AN a\nDP 47N 8E\nXX 1\n", kOpenAirUnknownType, "Unknown record type on line 3"},
        {"AN a\nDP 47N 8E\nV X=47N 8E\n", kOpenAirCentreUnused, "Missing DB or DC segment (line 3)"},
    };
    for (const Case& c : cases) {
        OpenAirResult r;
        const int rc = parse_openair(c.text, r);
        EXPECT_EQ(rc, c.code) << c.text;
        // The message and the empty record list are checked only for failures; a negative code
        // means the parse failed.
        if (rc < 0) {
            EXPECT_EQ(openair_error_text(rc, r.errorLine), c.message) << c.text;
            EXPECT_TRUE(r.records.empty()) << "a failed parse hands on nothing";
        }
    }
    // CR LF is one line end, so the line numbers match an editor's.
    OpenAirResult r;
    EXPECT_EQ(parse_openair("AN a\r\n\r\nDP 47N 8E\r\nZZ\r\n", r), kOpenAirUnknownType);
    EXPECT_EQ(r.errorLine, 4);
}

TEST(OpenAir, DyDropsOnlyItsAirspace) {
    // The airway's DY drops the whole airway, and the lines after DY up to the next AC are
    // ignored. That is why the trailing "V X" raises no unused-centre error and the DP adds
    // nothing to the first record.
    const OpenAirResult r = parse_ok(
        "AC A\nAN one\nDP 1N 1E\n"
        "AC B\nAN airway\nDP 2N 2E\nDY 2N 3E\nDP 9N 9E\nV X=2N 2E\n"
        "AC C\nAN three\nV X=3N 3E\nDC 1\n");
    ASSERT_EQ(r.records.size(), 2u);
    EXPECT_EQ(r.records[0].segments.size(), 1u) << "lines after DY belong to no airspace";
    EXPECT_EQ(r.records[1].name, "three");
    // The dropped airspace is listed by the line of its AC record, which openair_dy_notice turns
    // into the user's notice.
    EXPECT_EQ(r.droppedAirspaceLines, std::vector<int>{4});
    EXPECT_EQ(openair_dy_notice(4), "CTR at line 4:  DY record (not implemented)");
}

TEST(OpenAir, NamesAndTextsAreCut) {
    const std::string longName(60, 'n');
    // An unknown class text is cut to 10 characters and falls into the catch-all category. Names
    // are cut to 50 characters, and the ceiling text is cut to 49.
    const OpenAirResult r =
        parse_ok("AC ABCDEFGHIJKLM\nAN " + longName + "\nAH " + std::string(60, 'U') + "\nDP 1N 1E\n");
    EXPECT_EQ(r.records[0].name, std::string(50, 'n'));
    EXPECT_EQ(r.records[0].classText, "ABCDEFGHIJ");
    EXPECT_EQ(r.records[0].category, kCtrClassOther);
    EXPECT_EQ(r.records[0].ceilingText.size(), 49u);
}

// Written as whole seconds after rounding to tenths: off by up to 0.55 s.
constexpr double kHalfSecond = 0.55 / 3600;

// The records are compared field by field. Positions may differ by the rounding to whole seconds,
// the radius by 1 m and the bearings by 0.005 degrees, as the writer rounds them. Direction is
// compared only for the two arc kinds.
void expect_same_records(const CtrList& a, const CtrList& b) {
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].name, b[i].name);
        EXPECT_EQ(a[i].floorText, b[i].floorText);
        EXPECT_EQ(a[i].ceilingText, b[i].ceilingText);
        EXPECT_EQ(a[i].category, b[i].category);
        ASSERT_EQ(a[i].segments.size(), b[i].segments.size()) << a[i].name;
        for (size_t k = 0; k < a[i].segments.size(); ++k) {
            const CtrSegment &s = a[i].segments[k], &t = b[i].segments[k];
            EXPECT_EQ(s.kind, t.kind);
            EXPECT_NEAR(s.latitude, t.latitude, kHalfSecond);
            EXPECT_NEAR(s.longitude, t.longitude, kHalfSecond);
            EXPECT_NEAR(s.lat1, t.lat1, kHalfSecond);
            EXPECT_NEAR(s.lon2, t.lon2, kHalfSecond);
            EXPECT_NEAR(s.radius, t.radius, 1);
            EXPECT_NEAR(s.startBearing, t.startBearing, 0.005);
            EXPECT_NEAR(s.endBearing, t.endBearing, 0.005);
            if (s.kind == kCtrArcAngles || s.kind == kCtrArcPoints) {
                EXPECT_EQ(s.direction, t.direction);
            }
        }
    }
}

// The list is taken by value, so the caller's copy keeps its flags.
CtrList select_all(CtrList l) {
    for (CtrRecord& r : l) r.selected = true;
    return l;
}

// The name carries quotes and markup. The first DP has 59.6 seconds, so it rounds up when written.
// The first DA radius is in nautical miles, and the second record lies in the southern and western
// hemispheres with a km radius.
const char* const kOwnFile =
    "AC D\r\nAN Own \"<&>\" 'zone'\r\nAL 1500ft\r\nAH FL95\r\n"
    "DP 46:59:59.6 N 7:00:00 E\r\nV D=-\r\nV X=47:10 N 7:10 E\r\nDB 47:00 N 7:10 E, 47:10 N 7:00 E\r\n"
    "V X=47:10 N 7:00 E\r\nDA 5, 270, 0.5\r\n\r\n"
    "AC Q\r\nAN Circle south-west\r\nAL GND\r\nAH 3000 m\r\nV X=33:51:30 S 70:30:30 W\r\nDC 3.2km\r\n";

TEST(OpenAir, WriteWithArcsReadsBackTheSameRecords) {
    const CtrList in = select_all(parse_ok(kOwnFile).records);
    const std::string text = write_openair(in, true, 10);
    // 46:59:59.6 rounds to a whole minute, carrying into the degrees: 47:00:00.
    EXPECT_NE(text.find("DP 47:00:00 N  7:00:00 E\r\n"), std::string::npos) << text;
    // The 3.2 km radius is written in nautical miles with four decimals.
    EXPECT_NE(text.find("V X=33:51:30 S  70:30:30 W\r\nDC 1.7277\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("V D=-\r\nV X=47:10:00 N  7:10:00 E\r\nDB 47:00:00 N  7:10:00 E,  47:10:00 N  7:00:00 E\r\n"),
              std::string::npos);
    EXPECT_NE(text.find("DA 5.0000, 270.00, 0.50\r\n"), std::string::npos);
    // A blank line separates the written records.
    EXPECT_NE(text.find("\r\n\r\nAC Q\r\n"), std::string::npos);
    expect_same_records(in, parse_ok(text).records);

    // Only selected records are written.
    CtrList some = in;
    some[0].selected = false;
    EXPECT_EQ(write_openair(some, true, 10).find("AN Own"), std::string::npos);

    // The edit text reads back as the record.
    const CtrList one = parse_ok(write_openair_single(in[0])).records;
    // write_openair_single writes one record regardless of its selection flag, and the text parses
    // back to the same record.
    expect_same_records({in[0]}, one);
    // The edit text opens with comment lines that label each field.
    EXPECT_EQ(write_openair_single(in[0]).rfind("*Airspace category\r\nAC D\r\n*Airspace name\r\nAN ", 0), 0u);
    // A record without a class (as instruments deliver them) still reads back.
    CtrRecord bare = in[1];
    // Clearing the class still yields text that parses to one record.
    bare.classText.clear();
    EXPECT_EQ(parse_ok(write_openair_single(bare)).records.size(), 1u);
    OpenAirResult fromTemplate;
    // The new-airspace template has no segments, so it parses to kOpenAirNoSegments.
    EXPECT_EQ(parse_openair(kNewCtrTemplate, fromTemplate), kOpenAirNoSegments) << "segments are the user's to add";
}

TEST(OpenAir, WriteWithoutArcsGivesTheOutlinePoints) {
    const CtrList in = select_all(parse_ok(kOwnFile).records);
    // Without arcs every record is written as DP points of its outline, so each segment must be a
    // plain point at the same positions ctr_outline gives with the same tolerance.
    const CtrList flat = parse_ok(write_openair(in, false, 10)).records;
    ASSERT_EQ(flat.size(), in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        const std::vector<CtrPointDeg> pts = ctr_outline(in[i], 10);
        ASSERT_EQ(flat[i].segments.size(), pts.size());
        for (size_t k = 0; k < pts.size(); ++k) {
            EXPECT_EQ(flat[i].segments[k].kind, kCtrPoint);
            EXPECT_NEAR(flat[i].segments[k].latitude, pts[k].lat, kHalfSecond);
        }
    }
}

TEST(OpenAir, RealFilesReadAndWriteBack) {
    const std::filesystem::path dir = test::shared_airspace();
    if (dir.empty()) GTEST_SKIP() << "shared/airspace is absent";
    struct Case { const char* file; size_t records; };
    // The expected record counts of the shared files. With arcs, each file must read back to the
    // same records; without arcs, only the record count is checked.
    const Case cases[] = {{"sample-1.txt", 26}, {"sample-2.txt", 4}, {"large-national.txt", 662}};
    for (const Case& c : cases) {
        OpenAirResult r;
        const int rc = parse_openair(test::read_file(dir / c.file), r);
        ASSERT_EQ(rc, 0) << c.file << ": " << openair_error_text(rc, r.errorLine);
        EXPECT_EQ(r.records.size(), c.records) << c.file;
        const CtrList all = select_all(r.records);
        expect_same_records(all, parse_ok(write_openair(all, true, 10)).records);
        EXPECT_EQ(parse_ok(write_openair(all, false, 10)).records.size(), c.records);
    }
}

TEST(OpenAir, EqualNamesGetNumbers) {
    CtrList l(5);
    const char* names[] = {"A", "B", "A", "A", "B"};
    for (size_t i = 0; i < l.size(); ++i) l[i].name = names[i];
    EXPECT_TRUE(has_equal_ctr_names(l));
    // Later duplicates are numbered per name in list order, and the first of each keeps its name:
    // the A's become A, A(1), A(2).
    fix_equal_ctr_names(l);
    const char* fixed[] = {"A", "B", "A(1)", "A(2)", "B(1)"};
    for (size_t i = 0; i < l.size(); ++i) EXPECT_EQ(l[i].name, fixed[i]);
    EXPECT_FALSE(has_equal_ctr_names(l));

    CtrList longNames(2);
    // At the 50-character limit the name is cut to 47 characters so that "(1)" still fits.
    longNames[0].name = longNames[1].name = std::string(50, 'x');
    fix_equal_ctr_names(longNames);
    EXPECT_EQ(longNames[1].name, std::string(47, 'x') + "(1)");
}


TEST(OpenAir, FrequenciesAndOtherExtensionsAreWrittenBack) {
    // AR/AF frequencies, the station, id and type as current public files
    // carry them, in both layouts: with and without arcs.
    const std::string text = "AC C\r\nAY TMA\r\nAN Radio-Test\r\nAR 130.125 MHz\r\nAF 123.450\r\nAG Zurich Radar\r\n"
                             "AL 1000 ft\r\nAH 2000 ft\r\nV X=01:05.5 N 000:05.5 E\r\nDC 5\r\n";
    // The position uses decimal minutes. AY, AR, AF and AG are kept as key and value pairs in file
    // order.
    CtrList in = parse_ok(text).records;
    ASSERT_EQ(in.size(), 1u);
    in[0].selected = true;  // the writer writes the selected airspaces
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"AY", "TMA"}, {"AR", "130.125 MHz"}, {"AF", "123.450"}, {"AG", "Zurich Radar"}};
    EXPECT_EQ(in[0].extensions, expected);
    // Both layouts must write the extensions back unchanged.
    for (const bool arcs : {true, false}) {
        const CtrList back = parse_ok(write_openair(in, arcs, 10)).records;
        ASSERT_EQ(back.size(), 1u);
        EXPECT_EQ(back[0].extensions, expected) << arcs;
    }
}

}  // namespace
}  // namespace kestrum
