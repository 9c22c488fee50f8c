// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/debug_log.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace kestrum {
namespace {

TEST(DebugLog, HexLayoutBreaksEverySixteenBytes) {
    DebugLog log;
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 17; ++i) bytes.push_back(static_cast<uint8_t>(0xF0 + i));  // wraps past 0xFF
    log.append_hex(bytes);
    EXPECT_EQ(log.contents(),
              " F0 F1 F2 F3 F4 F5 F6 F7 F8 F9 FA FB FC FD FE FF\r\n"
              " 00\r\n");
    log.clear();
    log.append_u32(0x0012ABCD);
    log.append_byte('!');
    log.append_text("$PBRSNP,*21\r\n");
    log.append_hex(std::string_view(""));  // nothing, not even a line end
    EXPECT_EQ(log.contents(), "0012ABCD!$PBRSNP,*21\r\n");
}

TEST(DebugLog, StopsQuietlyAtTheEnd) {
    struct Case { size_t fill; const char* what; std::string tail; };
    // Room left after the fill, and what each kind of append may still add.
    const Case cases[] = {
        {kDebugLogSize - 3, "hex", " AB"},      // 3 left: the byte fits, the CR LF does not
        {kDebugLogSize - 4, "hex", " AB"},      // 4 left: after the byte 1 is left, CR LF needs 2
        {kDebugLogSize - 5, "hex", " AB\r\n"},
        {kDebugLogSize - 2, "hex", "\r\n"},     // no room for the byte, but for the line end
        {kDebugLogSize - 8, "u32", ""},         // a value needs 9 places
        {kDebugLogSize - 9, "u32", "000000AB"},
        {kDebugLogSize - 2, "text", "ab"},      // text is cut
    };
    for (const Case& c : cases) {
        DebugLog log;
        log.append_text(std::string(c.fill, '.'));
        const std::string_view what = c.what;
        if (what == "hex") log.append_hex(std::string_view("\xAB", 1));
        if (what == "u32") log.append_u32(0xAB);
        if (what == "text") log.append_text("abc");
        const std::string all = log.contents();
        ASSERT_LE(all.size(), kDebugLogSize);
        EXPECT_EQ(all.substr(c.fill), c.tail) << c.what << " fill " << c.fill;
    }
}

TEST(DebugLog, SeveralWritersLoseNothingAndNeverOverrun) {
    DebugLog log;
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&log] {
            for (int i = 0; i < 1000; ++i) log.append_text("0123456789");
        });
    std::thread clearer([&log] {
        for (int i = 0; i < 100; ++i) (void)log.contents();
    });
    for (auto& w : writers) w.join();
    clearer.join();
    EXPECT_EQ(log.size(), 40000u);  // every append whole: each is one locked step
    for (int i = 0; i < 10000; ++i) log.append_text("0123456789");
    EXPECT_EQ(log.size(), kDebugLogSize);
}

}  // namespace
}  // namespace kestrum
