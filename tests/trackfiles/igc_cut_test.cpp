// SPDX-License-Identifier: GPL-3.0-or-later
// IGC files that end inside a line: a logger that lost power, a copy cut
// short. Every whole record is read; the cut last line is left out and named.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "tests/support/paths.h"
#include "trackfiles/igc_read.h"
#include "trackfiles/igc_write.h"

namespace kestrum {
namespace {

// What a cut at `cut` must read like: the file up to the start of the cut
// line, or the whole line when only its line end is missing.
struct Oracle {
    std::string reference;  // a properly ended file
    int line = 0;           // 1-based number of the line the cut falls in
    bool insideB = false;   // cut inside a B record's characters
};

Oracle oracle(const std::string& text, size_t cut) {
    Oracle o;
    const size_t start = cut == 0 ? 0 : text.rfind('\n', cut - 1) + 1;  // npos + 1 = 0
    size_t contentEnd = text.find_first_of("\r\n", start);
    if (contentEnd == std::string::npos) contentEnd = text.size();
    o.line = 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<long>(start), '\n'));
    if (cut >= contentEnd) {
        o.reference = text.substr(0, contentEnd) + "\r\n";
    } else {
        o.reference = text.substr(0, start);
        o.insideB = cut > start && text[start] == 'B';
    }
    return o;
}

void expect_cut_reads_like_oracle(const std::string& text, size_t cut, const std::string& what) {
    const Oracle o = oracle(text, cut);
    IgcParsed got, want;
    const int rc = igc_parse(std::string_view(text).substr(0, cut), got);
    const int wantRc = igc_parse(o.reference, want);
    SCOPED_TRACE(what + " cut at byte " + std::to_string(cut) + " (line " + std::to_string(o.line) + ")");
    if (wantRc > 0) {
        ASSERT_EQ(rc, wantRc);
        EXPECT_TRUE(got.points == want.points);
    } else {
        EXPECT_LT(rc, 0);  // nothing to read: the same clear failure as the shorter file
    }
    if (o.insideB && rc > 0) {
        EXPECT_EQ(got.incompleteLine, o.line);
    } else if (!o.insideB && rc > 0) {
        EXPECT_EQ(got.incompleteLine, 0);
    }
}

// Byte offset of the n-th (0-based) line that starts with `prefix`.
size_t line_start(const std::string& text, const std::string& prefix, int n = 0) {
    size_t pos = text.starts_with(prefix) ? 0 : text.find("\n" + prefix) + 1;
    for (int i = 0; i < n; ++i) pos = text.find("\n" + prefix, pos) + 1;
    return pos;
}

TEST(IgcCut, NamedCutPointsInRealFlights) {
    const auto dir = test::shared_dir();
    if (dir.empty()) GTEST_SKIP() << "no shared data";
    const std::string marcourt = test::read_file(dir / "flights/marcourt.igc");
    const std::string hiking = test::read_file(dir / "flights/hiking-up.igc");  // B extensions to column 50

    // The pilot's case: the first 5000 bytes end inside line 139.
    IgcParsed p;
    ASSERT_EQ(igc_parse(std::string_view(marcourt).substr(0, 5000), p), 130);
    EXPECT_EQ(p.incompleteLine, 139);
    EXPECT_EQ(igc_incomplete_note(139), "the file ends inside line 139: that incomplete line is left out");
    EXPECT_EQ(igc_incomplete_note(0), "");

    struct Case {
        const char* name;
        const std::string* text;
        size_t cut;
    };
    const size_t b40 = line_start(marcourt, "B", 40), hb = line_start(hiking, "B", 100);
    const size_t b40End = marcourt.find('\r', b40);
    const Case cases[] = {
        {"in a B record's latitude", &marcourt, b40 + 10},
        {"after the B record's letter", &marcourt, b40 + 1},
        {"one short of the GNSS altitude", &marcourt, b40End - 1},
        {"before the CR of a B record", &marcourt, b40End},
        {"inside a CRLF", &marcourt, b40End + 1},
        {"right after a line end", &marcourt, b40End + 2},
        {"in the date H record", &marcourt, line_start(marcourt, "HFDTE") + 8},
        {"in a pilot H record", &marcourt, line_start(marcourt, "HFPLT") + 6},
        {"in the A record", &marcourt, 3},
        {"in the G record", &marcourt, line_start(marcourt, "G") + 5},
        {"in a B record's extensions", &hiking, hb + 40},
        {"at the end of the fix, extensions missing", &hiking, hb + 35},
        {"in the I record", &hiking, line_start(hiking, "I") + 12},
    };
    for (const Case& c : cases) expect_cut_reads_like_oracle(*c.text, c.cut, c.name);
}

// Random cut points over every real flight: each reads like the file cut
// back to its last whole line (149 of 180 such cuts used to be refused).
TEST(IgcCut, RandomCutsOverEveryFlight) {
    const auto flights = test::shared_flights();
    if (flights.empty()) GTEST_SKIP() << "no shared data";
    std::mt19937 rng(20231213);
    for (const auto& f : flights) {
        const std::string text = test::read_file(f);
        std::uniform_int_distribution<size_t> pick(1, text.size() - 1);
        for (int i = 0; i < 12; ++i) expect_cut_reads_like_oracle(text, pick(rng), f.filename().string());
    }
}

TEST(IgcCut, GarbageAndBadEarlierLinesStillFail) {
    std::string garbage;
    std::mt19937 rng(7);
    for (int i = 0; i < 3000; ++i) garbage += static_cast<char>(rng() & 0xFF);
    IgcParsed p;
    EXPECT_LT(igc_parse(garbage, p), 0);
    EXPECT_TRUE(p.points.empty());
    EXPECT_EQ(igc_parse("This is not a flight\nat all, and it ends in the mid", p), kIgcMissingA);

    // A broken record before the cut is still a format error on its line.
    const std::string head = "AXYZABC\r\nHFDTE050921\r\n";
    const std::string b = "B1200004703123N00812456EA0120001234\r\n";
    EXPECT_EQ(igc_parse(head + b + "B12000047031\r\n" + b + "B1200014703", p), kIgcFormatError);
    EXPECT_EQ(p.errorLine, 4);
    // Only a cut last line is forgiven, never a whole one.
    EXPECT_EQ(igc_parse(head + b + "B1200014703123X00812456EA0120001234\r\n", p), kIgcFormatError);
    EXPECT_EQ(p.errorLine, 4);
    // A cut line that is the only B: nothing to read.
    EXPECT_EQ(igc_parse(head + "B1200004703", p), kIgcNoPositions);
}

TEST(IgcCut, CutSignedFileIsNotVerified) {
    std::vector<TrackPoint> pts;
    for (uint32_t i = 0; i < 30; ++i) {
        TrackPoint t;
        t.time = GarminTime{1000000000u + i, 0};
        t.latitude = 561352822 + static_cast<int32_t>(i) * 1000;
        t.longitude = 97920482;
        t.gpsHeight = 12340;
        t.pressureHeight = 1200;
        pts.push_back(t);
    }
    IgcEncodeRequest req;
    req.points = pts;
    req.sourceFlag = kSourceFlagDownload;
    req.securityWanted = true;
    IgcEncoded out;
    ASSERT_GT(igc_encode(req, out), 0);
    const std::string& file = out.text;
    ASSERT_EQ(igc_verify(file), IgcVerifyResult::Passed);
    const size_t g = file.find("\nG") + 1;
    for (size_t cut : {line_start(file, "B", 10) + 17, line_start(file, "B", 29), g - 1, g, g + 3}) {
        EXPECT_NE(igc_verify(std::string_view(file).substr(0, cut)), IgcVerifyResult::Passed) << cut;
        IgcParsed p;
        EXPECT_GT(igc_parse(std::string_view(file).substr(0, cut), p), 0) << cut;
    }
}

}  // namespace
}  // namespace kestrum
