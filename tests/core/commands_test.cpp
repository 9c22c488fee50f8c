// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/commands.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/settings.h"

namespace kestrum {
namespace {

// Walks command_table once. Each id must be new to the set, and the part of a menu path before the
// first '>' must be a name from menu_order. Each row whose op is not None counts as a device row,
// with protocolType from 0 to 20, and a row naming a setting must find it in the settings table.
// Each quick button must name a command that exists.
TEST(CommandTable, IdsUniqueMenusKnownTogglesPersisted) {
    std::set<int> ids;
    std::set<std::string> menus;
    for (const char* m : menu_order()) menus.insert(m);
    int devices = 0;
    for (const CommandDef& c : command_table()) {
        SCOPED_TRACE(c.id);
        EXPECT_TRUE(ids.insert(c.id).second);
        std::string menu = c.menu;
        if (!menu.empty()) {
            // find gives npos when there is no '>', and substr then takes the whole menu name.
            EXPECT_TRUE(menus.count(menu.substr(0, menu.find('>'))));
        }
        if (c.op != EntryOp::None) {
            ++devices;
            EXPECT_GE(c.protocolType, 0);
            EXPECT_LE(c.protocolType, 20);
        }
        if (c.setting) {
            EXPECT_GE(find_setting(c.setting), 0);
        }
    }
    EXPECT_EQ(devices, 88);  // every row of the device command table, the hidden 40056 and 40211 included
    for (const QuickButton& b : quick_buttons()) EXPECT_NE(find_command(b.id), nullptr);
}

// Fixed rows are checked field by field. The text keeps its '&' accelerator marks, and an empty
// shortcut means none. Where the text names a rate, such as 57600 or 115200, the parameter holds
// that same number.
TEST(CommandTable, DeviceRows) {
    struct Case { int id; const char* text; const char* shortcut; EntryOp op; int proto; uint32_t param; };
    const Case cases[] = {
        {40029, "Read &Garmin", "Ctrl+G", EntryOp::DownloadTrackLog, 0, 0},
        {40091, "Read &XC Trainer (MXP at 57600)", "Ctrl+X", EntryOp::DownloadTrackLog, 10, 57600},
        {40039, "Read &Top Navigator (TNCM)", "Ctrl+Alt+T", EntryOp::DownloadTrackLog, 2, 0},
        {40069, "Read Tracklogger (115&200)", "", EntryOp::DownloadTrackLog, 3, 115200},
        {40126, "Read Fl&ymaster", "Ctrl+Y", EntryOp::DownloadTrackLog, 12, 1},
        {40056, "Read Graviter (all tracks)", "", EntryOp::DownloadTrackLog, 5, 0},
        {40200, "Read Digifly &Air Comp Wpts", "", EntryOp::DownloadWaypoints, 17, 3},
        {40161, "Send to IqBasic/Flytec 6015 (OnlyID)", "", EntryOp::UploadWaypoints, 16, 3},
        {40107, "Send to Garmin &USB as a log", "", EntryOp::UploadCtr, 8, 0},
        {40110, "Read from &Flytec 50xx/60xx", "", EntryOp::ReadCtr, 4, 0},
        {40156, "Erase MTK/Pentagram (115200)", "", EntryOp::EraseTrackLog, 15, 115200},
        {40092, "Send wpts. as Garmin log (USB)", "", EntryOp::UploadWaypointsAsTrack, 8, 0},
        {40153, "Write DSX pilot data", "", EntryOp::WriteSettings, 13, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const CommandDef* d = find_command(c.id);
        ASSERT_NE(d, nullptr);
        EXPECT_STREQ(d->text, c.text);
        EXPECT_STREQ(d->shortcut, c.shortcut);
        EXPECT_EQ(d->op, c.op);
        EXPECT_EQ(d->protocolType, c.proto);
        EXPECT_EQ(d->parameter, c.param);
    }
    EXPECT_EQ(std::string(find_command(40056)->menu), "");  // hidden twin of 40058
    // entry_op_info returns details for each operation; only the access type of one op and the
    // caption of another are pinned here.
    EXPECT_EQ(entry_op_info(EntryOp::UploadWaypointsAsTrack).accessType, 6u);
    EXPECT_STREQ(entry_op_info(EntryOp::DownloadFlightList).caption, "Download flightlist");
}

// A single '&' marks an accelerator and is dropped, '&&' becomes a literal '&', and trailing
// blanks stay.
TEST(CommandTable, StripAccelerator) {
    EXPECT_EQ(strip_accelerator("Read &Garmin"), "Read Garmin");
    EXPECT_EQ(strip_accelerator("Pwr off after wpts wr && log read "), "Pwr off after wpts wr & log read ");
}

}  // namespace
}  // namespace kestrum
