// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocols/nmea.h"

#include <gtest/gtest.h>

#include <strings.h>

#include <fstream>
#include <sstream>

#include "tests/support/paths.h"

namespace kestrum {
namespace {

TEST(Nmea, SplitCodesAndFields) {
    struct Case { const char* text; int result; };
    const Case cases[] = {
        {"$PBRANS,1*01", 2},
        {"$PFMLST,062,054,01.06.07,11:53:15,00:33:00*3b", 6},  // lower-case hex is accepted
        {"PBRANS,1*01", -1},
        {"$PBRANS,1*0G", -2},
        {"$PBRANS,1*0", -2},
        {"$PBRANS,1*01 ", -3},
        {"$PBRANS,1*02", -4},
        {"$PBRANS,1", -5},
    };
    std::vector<std::string_view> f;
    for (const Case& c : cases) EXPECT_EQ(split_nmea_sentence(c.text, f, 10), c.result) << c.text;

    std::string list = nmea_complete("$PBRTL,02,01,24.03.04,08:23:15,03:23:15");
    list.resize(list.size() - 2);  // CR LF
    ASSERT_EQ(split_nmea_sentence(list, f, 3), 3);
    EXPECT_EQ(f[0], "$PBRTL");
    EXPECT_EQ(f[2], "01");
}

TEST(Nmea, CompleteAddsUpperCaseChecksum) {
    EXPECT_EQ(nmea_complete("$PBRSNP,"), "$PBRSNP,*21\r\n");
    EXPECT_EQ(nmea_complete("$PBRTR,00"), "$PBRTR,00*6A\r\n");
    EXPECT_EQ(nmea_complete("$PBRCTR,"), "$PBRCTR,*29\r\n");
}

// Every sentence the makers' documents and real captures give verifies, and
// our own completion reproduces its checksum.
TEST(Nmea, GoldenVectors) {
    const auto dir = test::shared_dir();
    if (dir.empty()) GTEST_SKIP() << "shared data folder absent";
    std::ifstream in(dir / "protocol-refs" / "vectors.txt");
    if (!in) GTEST_SKIP() << "vectors.txt absent";
    std::string line;
    int checked = 0;
    std::vector<std::string_view> f;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream ls(line);
        std::string verdict, sentence;
        std::getline(ls, verdict, '\t');
        std::getline(ls, sentence, '\t');
        if (verdict != "OK") continue;
        EXPECT_GT(split_nmea_sentence(sentence, f, 20), 0) << sentence;
        const std::string built = nmea_complete(sentence.substr(0, sentence.find('*')));
        EXPECT_TRUE(strcasecmp(built.substr(0, built.size() - 2).c_str(), sentence.c_str()) == 0) << sentence;
        ++checked;
    }
    EXPECT_GT(checked, 10);
}

TEST(Nmea, CollectorCodes) {
    struct Case { std::string bytes; int last; };
    const Case cases[] = {
        {"junk$PBRANS,1*01\r\n", 0},
        {"$PBRANS,1*0g", 103},
        {"$PBRANS,1*x", 102},
        {"$PBRANS,1*01\n", 104},
        {"$PBRANS,1*02\r\n", 105},
        {"$PBRANS,1*01\rx", 106},
        {"$" + std::string(82, 'A'), 101},
    };
    for (const Case& c : cases) {
        NmeaCollector col;
        int r = 1;
        for (char b : c.bytes) {
            r = col.feed(static_cast<uint8_t>(b));
            if (r != NmeaCollector::kMore) break;
        }
        EXPECT_EQ(r, c.last) << c.bytes;
    }
    NmeaCollector col;
    for (char b : std::string("$PBRANS,1*01\r\n")) col.feed(static_cast<uint8_t>(b));
    EXPECT_EQ(col.line(), "$PBRANS,1");
    // 81 bytes of body are fine.
    std::string body = "$" + std::string(81, 'A');
    const std::string full = nmea_complete(body);
    int r = 1;
    for (char b : full) r = col.feed(static_cast<uint8_t>(b));
    EXPECT_EQ(r, 0);
}

TEST(Nmea, NumberDateTimeFields) {
    int32_t v = -1;
    EXPECT_TRUE(nmea_parse_int("", v));
    EXPECT_EQ(v, 0);
    EXPECT_TRUE(nmea_parse_int("  42 ", v));
    EXPECT_EQ(v, 42);
    EXPECT_TRUE(nmea_parse_int("2147483647", v));
    EXPECT_FALSE(nmea_parse_int("2147483648", v));
    EXPECT_FALSE(nmea_parse_int("12345678901", v));
    EXPECT_FALSE(nmea_parse_int("4 2", v));
    EXPECT_FALSE(nmea_parse_int("4x", v));

    struct D { const char* text; bool ok; };
    const D dates[] = {{"24.03.04", true}, {"29.02.04", true}, {"29.02.05", false}, {"31.04.10", false},
                       {"30.02.04", false}, {"00.01.10", false}, {"01.13.10", false}, {"1.1.10", false},
                       {"31.12.99", true}};
    int y, m, d;
    for (const D& c : dates) EXPECT_EQ(nmea_parse_date(c.text, y, m, d), c.ok) << c.text;
    ASSERT_TRUE(nmea_parse_date("24.03.04", y, m, d));
    EXPECT_EQ(y * 10000 + m * 100 + d, 20040324);

    int h, mi, s;
    EXPECT_TRUE(nmea_parse_time(" 8:23: 15", h, mi, s));
    EXPECT_EQ(h * 3600 + mi * 60 + s, 8 * 3600 + 23 * 60 + 15);
    EXPECT_FALSE(nmea_parse_time("24:00:00", h, mi, s));
    EXPECT_FALSE(nmea_parse_time("12:60:00", h, mi, s));
    EXPECT_FALSE(nmea_parse_time("12:00", h, mi, s));
}

TEST(Nmea, CleanTextAndBlanks) {
    EXPECT_EQ(nmea_clean_text("A,B*C$D\r\n\x11\x13\x7F\xE9"), "A B C D     \xE9");
    EXPECT_EQ(collapse_blanks("  SAM   PILOT    "), "SAM PILOT");
}

}  // namespace
}  // namespace kestrum
