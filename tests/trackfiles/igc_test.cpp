// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "trackfiles/crc32.h"
#include "trackfiles/igc_read.h"
#include "trackfiles/igc_security.h"
#include "trackfiles/igc_write.h"

namespace kestrum {
namespace {

// Builds a GarminTime from UTC calendar fields through calendar_to_garmin_time, narrowing each
// field to uint16_t, so every expected time in these tests goes through the same conversion the
// code under test uses.
GarminTime utc(int y, int mo, int d, int h, int mi, int s) {
    CalendarTime c;
    c.year = static_cast<uint16_t>(y);
    c.month = static_cast<uint16_t>(mo);
    c.day = static_cast<uint16_t>(d);
    c.hour = static_cast<uint16_t>(h);
    c.minute = static_cast<uint16_t>(mi);
    c.second = static_cast<uint16_t>(s);
    return calendar_to_garmin_time(c);
}

// gpsDm is in decimetres and pressM in whole metres: 12345 dm is written as the GNSS altitude
// 01235 m, while 1200 m is written unchanged as 01200; depth feeds the ENL column.
TrackPoint fix(GarminTime t, int32_t lat, int32_t lon, int32_t gpsDm, int32_t pressM, float depth = 0) {
    TrackPoint p;
    p.time = t;
    p.latitude = lat;
    p.longitude = lon;
    p.gpsHeight = gpsDm;
    p.pressureHeight = pressM;
    p.depth = depth;
    return p;
}

// Splits text into lines that each keep their own CR and LF, so joining the pieces gives back the
// text and a line's length includes its end.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t lf = text.find('\n', pos);
        out.push_back(text.substr(pos, lf - pos + 1));
        pos = lf + 1;
    }
    return out;
}

// 47°03.123'N 8°12.456'E in semicircles (from milliminutes).
constexpr int32_t kLat = 561352822;  // 47°03.123'N = 2823123 milliminutes x 198.8410785185
// Semicircles put 2^31 units on 180 degrees, or 10,800,000 milliminutes, so one milliminute is
// about 198.841 semicircles and 492456 milliminutes give 97920482.
constexpr int32_t kLon = 97920482;   // 8°12.456'E = 492456 milliminutes

// A fixture that a test changes field by field before encoding: two fixes (the second mirrored
// into S and W with negative heights), a task with two turnpoints, and a request that asks for the
// G, ENL and task records.
struct Track {
    std::vector<TrackPoint> points;
    TaskDeclaration task;
    IgcEncodeRequest req;
    Track() {
        // The second fix checks signs and clamping: -5 dm rounds to GNSS altitude 0, -12 m is
        // written as -0012, and a depth of 400 gives ENL 999.
        points = {fix(utc(2021, 9, 5, 10, 0, 0), kLat, kLon, 12345, 1200, 10.0f),
                  fix(utc(2021, 9, 5, 10, 0, 1), -kLat, -kLon, -5, -12, 400.0f)};
        task.declarationTime = utc(2021, 9, 4, 18, 30, 5);
        task.flightDate = utc(2021, 9, 5, 0, 0, 0);
        task.taskNumber = 7;
        task.text = "Race";
        task.points = {{kLat, kLon, "TAKEOFF"}, {0, 0, "NULL ISLAND"}};
        // req.points is a separate copy, so a test that replaces t.points must assign req.points
        // again, as the later tests do.
        req.points = points;
        req.sourceFlag = kSourceFlagDownload;
        req.pilot = "Ann Pilot";
        req.gliderType = "Alpha 3";
        req.frSerial = "ABC";
        req.instrumentText = "Vario 5020 SN 1234";
        req.downloadTime = garmin_time_to_calendar(utc(2021, 9, 5, 19, 4, 3));
        req.securityWanted = true;
        req.enlWanted = true;
        req.taskWanted = true;
        // req.task holds the address of this object's own member, so a copy of a Track would point
        // at the task of the object it was copied from.
        req.task = &task;
    }
    // EXPECT_GT does not stop the test, so a failed encode still returns out.text and the caller's
    // own checks then fail.
    std::string encode() {
        IgcEncoded out;
        EXPECT_GT(igc_encode(req, out), 0);
        return out.text;
    }
};

TEST(IgcEncode, FileLayout) {
    Track t;
    // versionNumber 123 comes out in the L record as "version 1.23".
    t.req.versionNumber = 123;
    IgcEncoded out;
    const int len = igc_encode(t.req, out);
    ASSERT_EQ(len, static_cast<int>(out.text.size()));
    EXPECT_TRUE(out.securityWritten);
    const std::vector<std::string> expected = {
        "AXKMABC Vario 5020 SN 1234\r\n",
        "HFDTE050921\r\n",
        "HFPLTPILOT: Ann Pilot\r\n",
        "HFGTYGLIDERTYPE: Alpha 3\r\n",
        "HFGIDGLIDERID: \r\n",
        "HFDTM100GPSDATUM: WGS-84\r\n",
        "HFCIDCOMPETITIONID: \r\n",
        "HFCCLCOMPETITION CLASS: \r\n",
        "HFSITSite: \r\n",
        "I013638ENL\r\n",
        "C040921183005050921000700Race\r\n",
        "C4703123N00812456ETAKEOFF\r\n",
        "C0000000N00000000ENULL ISLAND\r\n",
        "B1000004703123N00812456EA0120001235033\r\n",
        "B1000014703123S00812456WA-001200000999\r\n",
        "LXKM Kestrum version 1.23\r\n",
        "LXKM Downloaded 2021-09-05  19:04:03\r\n",
    };
    const std::vector<std::string> got = lines_of(out.text);
    // One line more than expected: the final G line, whose 16 hex digits depend on the key and are
    // only checked for shape.
    ASSERT_EQ(got.size(), expected.size() + 1);
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(got[i], expected[i]) << "line " << i + 1;
    // 19 characters: the "G", 16 hex digits and CRLF, so the first non-hex character after the G
    // is the '\r' at index 17.
    EXPECT_EQ(got.back().size(), 19u);
    EXPECT_EQ(got.back().substr(0, 1), "G");
    EXPECT_EQ(got.back().find_first_not_of("0123456789ABCDEF", 1), 17u);
}

TEST(IgcEncode, BRecordFields) {
    // Each case sets the GNSS height in decimetres, the pressure height in metres and the depth,
    // and names the tail of the B record from the validity flag onward.
    struct Case { int32_t gpsDm, pressM; float depth; const char* tail; };
    const Case cases[] = {
        {1234, 0, 0.0f, "A0000000123000"},     // (dm + 5) / 10
        {1235, 0, -1.0f, "A0000000124000"},    // negative depth: ENL 0
        {-1, -12, 10.0f, "A-001200000033"},    // 10 m = 32.8 ft -> 033
        {0, 0, 400.0f, "A0000000000999"},
        {2000000, 123456, 0.0f, "A9999999999000"},  // clamped to the columns
        {0, -123456, 0.0f, "A-999900000000"},
    };
    // Each case gets a fresh Track, so the header, task and security settings stay those of the
    // fixture and only the B-record tail changes.
    for (const Case& c : cases) {
        Track t;
        // Time 23:59:59 and zero coordinates keep the prefix constant; zero latitude is written N
        // and zero longitude E.
        t.points = {fix(utc(2021, 9, 5, 23, 59, 59), 0, 0, c.gpsDm, c.pressM, c.depth)};
        t.req.points = t.points;
        const std::string text = t.encode();
        const size_t b = text.find("\nB") + 1;
        EXPECT_EQ(text.substr(b, text.find('\r', b) - b), std::string("B2359590000000N00000000E") + c.tail)
            << c.gpsDm << " " << c.pressM;
    }
}

TEST(IgcEncode, ClampsAndCleans) {
    Track t;
    // A latitude past the pole (garbage from an instrument) stays in its column.
    t.points = {fix(utc(2021, 9, 5, 1, 2, 3), INT32_MIN, INT32_MIN, 0, 0)};
    // INT32_MIN semicircles is -180 degrees, so both coordinates clamp to the largest value their
    // columns hold: 89 degrees 59.999 S and 179 degrees 59.999 W.
    t.req.points = t.points;
    // Line ends inside text fields become spaces, so this pilot name stays on its H line and
    // cannot start a G line of its own; each of CR and LF becomes one space.
    t.req.pilot = "Ann\r\nG0000000000000000";
    // As the check below shows, only letters and digits are kept in the serial and it is cut to
    // three: "A/\nB9Z" becomes "AB9".
    t.req.frSerial = "A/\nB9Z";
    t.req.instrumentText = "X\x7fY";
    t.task.text = "T\nx";
    t.task.points[1].name = "N\r\nB";
    const std::string text = t.encode();
    EXPECT_NE(text.find("B0102038959999S17959999W"), std::string::npos);
    EXPECT_NE(text.find("HFPLTPILOT: Ann  G0000000000000000\r\n"), std::string::npos);
    EXPECT_NE(text.find("AXKMAB9 X Y\r\n"), std::string::npos);
    EXPECT_NE(text.find("T x\r\n"), std::string::npos);
    EXPECT_NE(text.find("N  B\r\n"), std::string::npos);
    IgcParsed parsed;
    // The parse finds exactly one fix, so none of the cleaned text turned into an extra B record.
    EXPECT_EQ(igc_parse(text, parsed), 1);
}

TEST(IgcEncode, SecurityRecordOnlyForDownloads) {
    // Neither a plain flag nor a validated flag gets a G line; verification then reports a missing
    // record, not a failure.
    for (uint32_t flag : {kSourceFlagNone, kSourceFlagValidated}) {
        Track t;
        t.req.sourceFlag = flag;
        IgcEncoded out;
        ASSERT_GT(igc_encode(t.req, out), 0);
        EXPECT_FALSE(out.securityWritten);
        EXPECT_EQ(out.text.find("\nG"), std::string::npos);
        EXPECT_EQ(igc_verify(out.text), IgcVerifyResult::NoSecurityRecord);
    }
    Track t;
    t.req.securityWanted = false;
    IgcEncoded out;
    ASSERT_GT(igc_encode(t.req, out), 0);
    EXPECT_FALSE(out.securityWritten);
    // An empty point list is refused with kIgcEncodeNoPoints before any text is produced.
    t.req.points = {};
    EXPECT_EQ(igc_encode(t.req, out), kIgcEncodeNoPoints);
}

TEST(IgcEncode, NoOptionalRecords) {
    Track t;
    // A default request has an empty serial and instrument text (hence "AXKM " with a trailing
    // space) and asks for no ENL, task or security records.
    t.req = IgcEncodeRequest{};
    t.req.points = t.points;
    const std::string text = t.encode();
    EXPECT_TRUE(text.starts_with("AXKM \r\nHFDTE050921\r\nHFPLTPILOT: \r\n"));
    EXPECT_EQ(text.find("\nI"), std::string::npos);
    EXPECT_EQ(text.find("\nC"), std::string::npos);
    EXPECT_NE(text.find("\nB1000004703123N00812456EA0120001235\r\n"), std::string::npos);
}

// With the identity table the output is the block itself: c2 then c1 in hex;
// with the reversed table it is the block's 64 bits in reverse order.
TEST(IgcSecurity, RecordLayout) {
    // 0xCBF43926 is the standard CRC-32 check value of "123456789"; crc32_update skips the final
    // inversion, so the running value is its complement.
    const uint32_t c = crc32_update(0xFFFFFFFFu, std::string_view("123456789"));
    ASSERT_EQ(c, ~0xCBF43926u);
    IgcSecurityKey identity{'K', {}}, reversed{'K', {}};
    for (uint8_t i = 0; i < 64; ++i) {
        identity.permutation[i] = i;
        reversed.permutation[i] = static_cast<uint8_t>(63 - i);
    }
    // c1 continues the file CRC with the key's salt byte.
    const uint32_t c1 = crc32_update(c, uint8_t{'K'});
    // c2 is a fresh CRC over c1's four bytes, most significant first, followed by the salt four
    // times.
    uint32_t c2 = 0xFFFFFFFFu;
    for (int s : {24, 16, 8, 0}) c2 = crc32_update(c2, static_cast<uint8_t>(c1 >> s));
    for (int i = 0; i < 4; ++i) c2 = crc32_update(c2, uint8_t{'K'});
    // The 64-bit block has c2 in its high half and c1 in its low half, so in hex c2 is printed
    // first.
    const uint64_t block = (uint64_t{c2} << 32) | c1;
    uint64_t rev = 0;
    // Bit b of the block moves to bit 63 - b, which is what the reversed permutation should
    // produce.
    for (int b = 0; b < 64; ++b) rev |= ((block >> b) & 1u) << (63 - b);
    char want[2][17];
    // %016llX gives 16 upper-case hex digits; the 17th byte holds the terminating NUL.
    std::snprintf(want[0], 17, "%016llX", static_cast<unsigned long long>(block));
    std::snprintf(want[1], 17, "%016llX", static_cast<unsigned long long>(rev));
    EXPECT_EQ(igc_security_record(c, identity), want[0]);
    EXPECT_EQ(igc_security_record(c, reversed), want[1]);
    // The one-argument form uses the default key, whose permutation is not the identity, so its
    // record differs.
    EXPECT_NE(igc_security_record(c), igc_security_record(c, identity));
}

TEST(IgcSecurity, KeyFromText) {
    std::string table;
    // Builds "63,62,61, 60,..." with a bare comma or a comma and a space in turn, so the parser
    // must accept both separators.
    for (int i = 63; i >= 0; --i) table += std::to_string(i) + (i == 0 ? "" : i % 3 ? "," : ", ");
    IgcSecurityKey key;
    // Zero means the text was accepted; the table in descending order maps position 0 to 63 and
    // position 63 to 0.
    ASSERT_EQ(igc_security_key_from_text("#", table, key), 0);
    EXPECT_EQ(key.salt, '#');
    EXPECT_EQ(key.permutation[0], 63);
    EXPECT_EQ(key.permutation[63], 0);
    // Replacing the leading "63" with "1" makes 1 appear twice and leaves 63 out, so the table is
    // no longer a permutation.
    const std::string dup = "1" + table.substr(table.find(','));  // 1 appears twice, 63 never
    // Refused: an empty salt, a two-character salt, a control-character salt, the duplicate table,
    // a table with 63 entries, one with a 65th entry of 64, and one with a non-number.
    const struct { const char* salt; std::string table; } bad[] = {
        {"", table}, {"ab", table}, {"\x01", table}, {"#", dup},
        {"#", table.substr(0, table.rfind(','))}, {"#", table + ",64"}, {"#", table + ",x"},
    };
    for (const auto& b : bad) {
        // Starting from the default key shows that a refused text leaves the permutation as it
        // was.
        IgcSecurityKey k = kDefaultIgcSecurityKey;
        EXPECT_EQ(igc_security_key_from_text(b.salt, b.table, k), -1) << b.table;
        EXPECT_EQ(k.permutation, kDefaultIgcSecurityKey.permutation);
    }
    EXPECT_TRUE(igc_security_key_valid(kDefaultIgcSecurityKey));
}

TEST(IgcVerify, DetectsEveryChange) {
    Track t;
    const std::string file = t.encode();
    ASSERT_EQ(igc_verify(file), IgcVerifyResult::Passed);
    EXPECT_EQ(igc_verify_message(igc_verify(file)), std::string("Security check PASSED"));

    // Any one byte changed, anywhere in the file, G line included.
    for (size_t i = 0; i < file.size(); ++i) {
        // Two changes per byte: flipping the lowest bit and writing 'X'; a change equal to the
        // original byte is skipped because it would not be an edit.
        for (char repl : {static_cast<char>(file[i] ^ 0x01), 'X'}) {
            if (repl == file[i]) continue;
            std::string f = file;
            f[i] = repl;
            ASSERT_NE(igc_verify(f), IgcVerifyResult::Passed) << "byte " << i << " -> " << repl;
        }
    }
    // Any one line removed.
    const std::vector<std::string> ls = lines_of(file);
    for (size_t skip = 0; skip + 1 < ls.size(); ++skip) {
        std::string f;
        for (size_t i = 0; i < ls.size(); ++i)
            if (i != skip) f += ls[i];
        EXPECT_EQ(igc_verify(f), IgcVerifyResult::Failed) << "without line " << skip + 1;
    }
    // A different key does not verify.
    IgcSecurityKey other = kDefaultIgcSecurityKey;
    other.salt = 'L';
    // Changing only the salt already makes a correctly signed file fail.
    EXPECT_EQ(igc_verify(file, other), IgcVerifyResult::Failed);
}

TEST(IgcVerify, CommentsLineEndsAndTail) {
    Track t;
    const std::string file = t.encode();
    // b is the offset of the first B line and g the offset of the G line, each just after the
    // preceding LF.
    const size_t b = file.find("\nB") + 1;
    const size_t g = file.find("\nG") + 1;
    // The same file with every CR removed; it must fail verification.
    std::string lf;
    for (char c : file)
        if (c != '\r') lf += c;
    // Each case pairs an edited file with its expected result: inserted HO and LCU lines still
    // pass, while a trailing L line, an empty line before the G line or a shortened G line fail.
    const struct { std::string text; IgcVerifyResult want; } cases[] = {
        {file.substr(0, b) + "HOCIDCOMP: 12\r\n" + file.substr(b), IgcVerifyResult::Passed},
        {file.substr(0, g) + "LCU::HPTZNTIMEZONE:2\r\n\r\n" + file.substr(g), IgcVerifyResult::Passed},
        {file.substr(0, g + 17), IgcVerifyResult::Passed},  // G line without line end
        {lf, IgcVerifyResult::Failed},
        {file + "LXKM more\r\n", IgcVerifyResult::Failed},
        {file.substr(0, g) + "\r\n" + file.substr(g), IgcVerifyResult::Failed},  // empty line
        {file.substr(0, g + 16), IgcVerifyResult::Failed},                       // G cut short
        {file.substr(0, g), IgcVerifyResult::NoSecurityRecord},
        {file.substr(0, g - 1), IgcVerifyResult::Failed},  // ends inside a line
        {"", IgcVerifyResult::NoSecurityRecord},
    };
    for (const auto& c : cases) EXPECT_EQ(igc_verify(c.text), c.want) << c.text;
}

// ---- reader ----

struct ParseCase {
    const char* name;
    std::string text;
    // A positive count of fixes, or a negative error code.
    int want;  // count or error code
    // Expected 1-based errorLine; zero leaves it unchecked.
    int line = 0;
};

// An A record with manufacturer XYZ and serial ABC, then a date of 5 September 2021.
const std::string kHead = "AXYZABC\r\nHFDTE050921\r\n";
// 35 characters without a line end: time, latitude, longitude, validity and the two altitudes, so
// any extension starts at column 36.
const std::string kB = "B1200004703123N00812456EA0120001234";

TEST(IgcParse, ErrorsAndAcceptedForms) {
    const ParseCase cases[] = {
        {"minimal", kHead + kB + "\r\n", 1},
        {"last line without LF", kHead + kB, 1},
        {"LF only", "AXYZ\nHFDTE050921\n" + kB + "\n", 1},
        {"HFDTEDATE form", "AXYZ\r\nHFDTEDATE:050921,01\r\n" + kB + "\r\n", 1},
        {"HFDTEDATE no flight", "AXYZ\r\nHFDTEDATE:050921\r\n" + kB + "\r\n", 1},
        {"comments skipped", kHead + "HOPLTPILOT: x\r\nLXXX\r\nC123\r\n\r\ng\r\n" + kB + "\r\n", 1},
        {"empty text", "", kIgcNoARecord},
        {"only a cut A line", "A", kIgcNoARecord},
        {"empty first line", "\r\n" + kHead + kB, kIgcMissingA},
        {"byte-order mark", "\xEF\xBB\xBF" + kHead + kB, kIgcMissingA},
        {"second A", kHead + "AXYZ\r\n", kIgcMultipleA},
        {"second HFDTE", kHead + "HFDTE060921\r\n", kIgcMultipleDate},
        {"second I", kHead + "I00\r\nI00\r\n", kIgcMultipleI},
        {"no positions", kHead, kIgcNoPositions},
        {"B before date", "AXYZ\r\n" + kB, kIgcFormatError, 2},
        {"A short", "AXY\r\n", kIgcFormatError, 1},
        {"A bad code", "AX-Z\r\n", kIgcFormatError, 1},
        {"A bad serial", "AXYZA-C\r\n", kIgcFormatError, 1},
        {"date text", "AXYZ\r\nHFDTEDATE:05.09.21\r\n", kIgcFormatError, 2},
        {"date junk", "AXYZ\r\nHFDTE0509211\r\n", kIgcFormatError, 2},
        {"date month 13", "AXYZ\r\nHFDTE051321\r\n", kIgcFormatError, 2},
        {"date day 0", "AXYZ\r\nHFDTE000921\r\n", kIgcFormatError, 2},
        {"I short", kHead + "I023638FXA3940SI\r\n", kIgcFormatError, 3},
        {"I last<first", kHead + "I013836FXA\r\n", kIgcFormatError, 3},
        {"I not digits", kHead + "I0x\r\n", kIgcFormatError, 3},
        {"TDS before 36", kHead + "I013535TDS\r\n" + kB, kIgcFormatError, 4},
        {"TDS past line", kHead + "I013638TDS\r\n" + kB + "1\r\n", kIgcFormatError, 4},
        {"TDS not digit", kHead + "I013636TDS\r\n" + kB + "x\r\n", kIgcFormatError, 4},
        {"hour 24", kHead + "B2400004703123N00812456EA0120001234\r\n", kIgcFormatError, 3},
        {"second 60", kHead + "B1200604703123N00812456EA0120001234\r\n", kIgcFormatError, 3},
        {"lat 90", kHead + "B1200009003123N00812456EA0120001234\r\n", kIgcFormatError, 3},
        {"lat min 60001", kHead + "B1200004760001N00812456EA0120001234\r\n", kIgcFormatError, 3},
        {"lat min 60000", kHead + "B1200004760000N00812456EA0120001234", 1},
        {"hemisphere", kHead + "B1200004703123X00812456EA0120001234\r\n", kIgcFormatError, 3},
        {"lon 180", kHead + "B1200004703123N18012456EA0120001234\r\n", kIgcFormatError, 3},
        {"lon hemisphere", kHead + "B1200004703123N00812456NA0120001234\r\n", kIgcFormatError, 3},
        {"no validity", kHead + "B1200004703123N00812456E\r\n", kIgcFormatError, 3},
        {"short GNSS", kHead + "B1200004703123N00812456EA012000123\r\n", kIgcFormatError, 3},
        {"bad minus", kHead + "B1200004703123N00812456EA01200-123\r\n", kIgcFormatError, 3},
        {"minus in middle", kHead + "B1200004703123N00812456EA0-2000123\r\n", kIgcFormatError, 3},
    };
    for (const ParseCase& c : cases) {
        IgcParsed p;
        EXPECT_EQ(igc_parse(c.text, p), c.want) << c.name;
        // After any error the point list stays empty, and the error line is checked only when the
        // case gives one.
        if (c.want < 0) {
            EXPECT_TRUE(p.points.empty()) << c.name;
            if (c.line) {
                EXPECT_EQ(p.errorLine, c.line) << c.name;
            }
        }
    }
    EXPECT_EQ(igc_parse_message(kIgcFormatError, 12), "Format error on line 12");
    EXPECT_EQ(igc_parse_message(kIgcMissingA, 0), "Missing A-record");
}

TEST(IgcParse, FieldValues) {
    IgcParsed p;
    // Pressure "-0012" reads as -12 m and GNSS "00123" as 123 m, stored as 1230 dm.
    const std::string text = kHead +
        "B1200004703123N00812456EA-001200123\r\n"
        "B1200014703123S00812456WV0000000000\r\n";
    ASSERT_EQ(igc_parse(text, p), 2);
    EXPECT_EQ(p.manufacturer, "XYZ");
    EXPECT_EQ(p.frSerial, "ABC");
    const TrackPoint& a = p.points[0];
    // The first fix of a track is marked kSegmentStart.
    EXPECT_EQ(a.flags, kSegmentStart);
    EXPECT_EQ(a.time, utc(2021, 9, 5, 12, 0, 0));
    EXPECT_EQ(a.pressureHeight, -12);
    EXPECT_EQ(a.gpsHeight, 1230);
    // m = 47 * 60000 + 3123 = 2823123 milliminutes, x 198.8410785185
    EXPECT_EQ(a.latitude, kLat);
    EXPECT_EQ(a.longitude, kLon);
    EXPECT_EQ(p.points[1].latitude, -kLat);
    EXPECT_EQ(p.points[1].longitude, -kLon);
    EXPECT_EQ(p.points[1].flags, kFixInvalid);  // validity V

    IgcParsed q;
    ASSERT_EQ(igc_parse("AXYZ\r\nHFDTE050921\r\n" + kB, q), 1);
    // An A record with no serial after the code, or with text that is not a serial, gives the
    // serial "000".
    EXPECT_EQ(q.frSerial, "000");
    ASSERT_EQ(igc_parse("AXYZ Logger\r\nHFDTE311299\r\n" + kB, q), 1);
    EXPECT_EQ(q.frSerial, "000");
    // The two-digit year 99 maps to 1999.
    EXPECT_EQ(q.points[0].time, utc(1999, 12, 31, 12, 0, 0));
}

TEST(IgcParse, TimesAcrossMidnightAndRepeats) {
    IgcParsed p;
    const std::string pos = "4703123N00812456EA0120001234\r\n";
    // Five lines read as four fixes: the repeated 23:59:58 is dropped, 00:00:02 moves to the next
    // day, and 12:00:10 after 12:00:30 is kept.
    const std::string text = kHead + "B235958" + pos + "B235958" + pos + "B000002" + pos + "B120030" + pos +
                             "B120010" + pos;
    ASSERT_EQ(igc_parse(text, p), 4);
    EXPECT_EQ(p.points[0].time.seconds, utc(2021, 9, 5, 23, 59, 58).seconds);
    // 23:59:58 to 00:00:02 on the next day is 4 seconds.
    EXPECT_EQ(p.points[1].time.seconds - p.points[0].time.seconds, 4u);
    EXPECT_EQ(p.points[2].time, utc(2021, 9, 6, 12, 0, 30));
    EXPECT_EQ(p.points[3].time, utc(2021, 9, 6, 12, 0, 10));  // backward step stays on the day
}

TEST(IgcParse, DecimalSecondsAndLongLines) {
    const std::string pos = "4703123N00812456EA0120001234";
    struct Case { std::string irec, ext; std::vector<uint16_t> ms; int want; };
    // One TDS digit means tenths (5 gives 500 ms); three digits mean milliseconds; a fourth digit
    // is ignored; with FXA at 36 to 40, TDS reads columns 41 to 43.
    const Case cases[] = {
        {"I013636TDS", "5", {500}, 1},
        {"I013638TDS", "123", {123}, 1},
        {"I013639TDS", "1234", {123}, 1},
        {"I02" "3640FXA" "4143TDS", "00000123", {123}, 1},
        // every fix keeps its own fraction; same second, other fraction: two fixes
        {"I013636TDS", "2", {200, 700}, 2},
        // TDS ends at column 81: past the 80 kept characters
        {"I018181TDS", std::string(45, '0') + "1", {}, kIgcFormatError},
    };
    for (const Case& c : cases) {
        std::string text = kHead + c.irec + "\r\n";
        // The first fix has fraction 2, then two identical fixes with fraction 7; the identical
        // pair reads as one fix, giving 200 and 700 ms.
        if (c.ms.size() == 2)
            text += "B120000" + pos + c.ext + "\r\nB120000" + pos + "7\r\nB120000" + pos + "7\r\n";
        else
            text += "B120000" + pos + c.ext + "\r\n";
        IgcParsed p;
        ASSERT_EQ(igc_parse(text, p), c.want) << c.irec;
        for (size_t i = 0; i < c.ms.size(); ++i) EXPECT_EQ(p.points[i].time.milliseconds, c.ms[i]) << c.irec;
    }
    // A 120-character line is cut to 80 and still reads.
    IgcParsed p;
    ASSERT_EQ(igc_parse(kHead + kB + std::string(85, '9') + "\r\n", p), 1);
}

TEST(IgcParse, FourthDecimalOfMinutes) {
    IgcParsed p;
    const std::string b2 = "B120001" + kB.substr(7);
    // LAD at column 36 and LOD at 37 add a fourth decimal of minutes; the second fix has only LAD
    // ("5"), so its longitude falls back to thousandths.
    ASSERT_EQ(igc_parse(kHead + "I023636LAD3737LOD\r\n" + kB + "59\r\n" + b2 + "5\r\n", p), 2);
    // 28231235 and 4924569 ten-thousandths x 19.88410785185
    EXPECT_EQ(p.points[0].latitude, 561352922);
    EXPECT_EQ(p.points[0].longitude, 97920661);
    EXPECT_EQ(p.points[1].latitude, 561352922);
    EXPECT_EQ(p.points[1].longitude, kLon);  // LOD missing: thousandths only
}

TEST(IgcRoundTrip, EncodeThenParse) {
    Track t;
    std::vector<TrackPoint> pts;
    for (int i = 0; i < 200; ++i) {
        // 2^30 semicircles is 90 degrees, so latitudes start just above -90 and rise by 10737400
        // per fix to about +89 degrees after 199 steps.
        const auto lat = static_cast<int32_t>(-1073741000 + int64_t{i} * 10737400);  // -90 .. +90 degrees
        // Longitudes step by 21474800 from just above -180 degrees and stay below INT32_MAX: the
        // last is 2126002552.
        const auto lon = static_cast<int32_t>(INT32_MIN + 1000 + int64_t{i} * 21474800);
        pts.push_back(fix(GarminTime{t.points[0].time.seconds + 37u * static_cast<uint32_t>(i), 0}, lat, lon,
                          i * 50, i - 100));
        // Every seventh fix from the fourth is marked invalid and must come back with validity V.
        if (i % 7 == 3) pts.back().flags |= kFixInvalid;
    }
    t.req.points = pts;
    t.req.enlWanted = false;
    IgcParsed p;
    ASSERT_EQ(igc_parse(t.encode(), p), 200);
    EXPECT_EQ(p.manufacturer, "XKM");
    EXPECT_EQ(p.frSerial, "ABC");
    for (size_t i = 0; i < pts.size(); ++i) {
        EXPECT_EQ(p.points[i].time, pts[i].time);
        EXPECT_NEAR(p.points[i].latitude, pts[i].latitude, 100) << i;  // half a milliminute
        EXPECT_NEAR(p.points[i].longitude, pts[i].longitude, 100) << i;
        EXPECT_EQ(p.points[i].gpsHeight, decimetres_to_metres(pts[i].gpsHeight) * 10);
        EXPECT_EQ(p.points[i].pressureHeight, pts[i].pressureHeight);
        EXPECT_EQ(p.points[i].flags & kFixInvalid, pts[i].flags & kFixInvalid) << i;  // V stays V
    }
}

}  // namespace
}  // namespace kestrum
