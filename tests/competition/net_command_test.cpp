// SPDX-License-Identifier: GPL-3.0-or-later
#include "competition/net_command.h"

#include <gtest/gtest.h>

namespace kestrum {
namespace {

// Each case parses one message into a fresh NetCommand. An empty error string means the message
// must decode with return 0 and no error text; any other string is the exact text expected along
// with -1. The cases show that the identifier is case-sensitive and needs a blank after it, that
// extra blanks between parameters are skipped, and that a message with no parameter at all still
// decodes.
TEST(NetCommand, DecodesTheParametersAndNamesEachError) {
    struct Case {
        const char* message;
        const char* error;  // empty: decoded
    };
    const Case cases[] = {
        {"$Kestrum /com=3 /gps=flymaster", ""},
        {"$Kestrum   /gps=iqcompeo   /com=sim:flytec  ", ""},
        {"$Kestrum /track=255", ""},
        {"$Kestrum /token=\"two words\" /abort=1", ""},
        {"$Kestrum ", ""},
        {"$kestrum /com=3", "Bad command identifier"},
        {"$Kestrum/com=3", "Bad command identifier"},
        {"$Kestrum com=3", "Missing parameter start '/'"},
        {"$Kestrum /com 3", "Missing parameter assignment character '='"},
        {"$Kestrum /com", "Missing parameter assignment character '='"},
        {"$Kestrum /token=\"open", "Missing '\"'"},
        {"$Kestrum /com=", "Missing parameter value"},
        {"$Kestrum /com=\"\"", "Missing parameter value"},
        {"$Kestrum /com=-1", "Bad COM port value"},
        {"$Kestrum /com=/dev/ttyS0", "Bad COM port value"},  // no device paths from the network
        {"$Kestrum /com=sim:../x", "Bad COM port value"},
        {"$Kestrum /gps=Garmin", "Unrecognized GPS type"},
        {"$Kestrum /abort=yes", "Bad abort value"},
        {"$Kestrum /track=256", "Bad track select"},
        {"$Kestrum /port=3", "Unrecognized parameter"},
    };
    for (const Case& c : cases) {
        NetCommand cmd;
        std::string error;
        const int rc = parse_net_command(c.message, cmd, error);
        // `*c.error` is the first character, so only an empty expected error selects 0. The
        // decoder's own message is printed to show which case went wrong.
        EXPECT_EQ(rc, *c.error ? -1 : 0) << c.message << " -> " << error;
        EXPECT_EQ(error, *c.error ? c.error : "") << c.message;
    }
    NetCommand cmd;
    std::string error;
    // Beyond the table, the decoded fields are checked. A number after /com goes to com, while a
    // "sim:" value goes to comSimulator instead. /gps sets the optional gps entry, and the quotes
    // around a token are removed.
    ASSERT_EQ(parse_net_command("$Kestrum /com=3 /gps=flymaster /token=\"a b\"", cmd, error), 0);
    EXPECT_EQ(cmd.com, 3u);
    ASSERT_TRUE(cmd.gps);
    EXPECT_EQ(cmd.gps->protocolType, 12u);
    EXPECT_EQ(cmd.token, "a b");
    ASSERT_EQ(parse_net_command("$Kestrum /com=sim:flytec /gps=mtk", cmd, error), 0);
    EXPECT_EQ(cmd.comSimulator, "sim:flytec");
    EXPECT_FALSE(cmd.gps->startable);
}

}  // namespace
}  // namespace kestrum
