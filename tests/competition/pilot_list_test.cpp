// SPDX-License-Identifier: GPL-3.0-or-later
#include "competition/pilot_list.h"

#include <gtest/gtest.h>

#include "core/records.h"

namespace kestrum {
namespace {

// Each text goes through read_pilot_list, which must pick the format from the content alone. The
// list is then written with pilot_list_csv and read again, and both reads must give the same
// entries. An entry's fields are name, CIVL ID, competition ID and four device slots.
TEST(PilotList, ThreeFormatsRecognisedFromTheContent) {
    // The FS case has bytes before the XML declaration, CR LF line ends, a doubled blank in a name
    // that is cut to one, and character references that are decoded. The CIVL ID comes from the
    // CIVLID attribute or from a nested FsCivlPilot element, and each absent ID becomes -1.
    const char* fs =
        "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<Fs><FsCompetition>"
        "<FsParticipants>"
        "<FsParticipant id=\"12\" name=\"Jo  M&#252;ller\" CIVLID=\"345\"/>"
        "<FsParticipant id=\"7\" name=\"Sam &amp; Co\"><FsCivlPilot id=\"99\"/></FsParticipant>"
        "<FsParticipant name=\"No Ids\"/>"
        "</FsParticipants><FsTasks><FsTask/></FsTasks></FsCompetition></Fs>";
    // In the RACE case, first and last name are joined by a blank. A missing first name leaves the
    // last name alone, and a tblPilot row with no attributes adds no pilot.
    const char* race =
        "<RACE><tblPilot><tblPilot pilFirstName=\"Ana\" pilLastName=\"Lima\" pilNumber=\"3\" pilIDGlobal=\"4001\"/>"
        "<tblPilot pilLastName=\"Solo\" pilNumber=\"4\" pilIDGlobal=\"4002\"/><tblPilot/></tblPilot></RACE>";
    // The CSV case has a header row and bare CR, LF and CR LF line ends. Blanks are trimmed and
    // collapsed inside a field, and a row of empty fields is skipped. -1 stays as no ID, and the
    // fourth column fills the first device slot.
    const char* csv = "Name,CompId,CivlId,Device1\r\n  Jo   Doe ,12, 345 ,Flytec 6030\n,,\rKim,,-1\n";
    // Fields in quotes as spreadsheets write them: commas, doubled quotes
    // and a line break inside, blanks before the opening quote.
    const char* quoted = "Name,CompId,CivlId\r\n\"Lima, Ana\",\"7\",\"4001\"\r\n"
                         " \"Jo \"\"The Eagle\"\" Smith\",8,\r\n\"Two\nLines\",9,\"\"\r\n";
    // Control bytes in names become blanks before the name is cut, so that
    // the CSV copy of the list reads back with the same pilots.
    const std::string fsControls = "<?xml version=\"1.0\"?><Fs><FsParticipants><FsParticipant name=\"" +
                                   std::string(100, '\0') + "A\"/><FsParticipant name=\"Al&#9;Bo\x7F\"/>" +
                                   "</FsParticipants></Fs>";
    struct Case {
        std::string text;
        PilotList expected;
    };
    const Case cases[] = {
        {fs, {{"Jo M\xC3\xBCller", 345, 12, {}}, {"Sam & Co", 99, 7, {}}, {"No Ids", -1, -1, {}}}},
        {race, {{"Ana Lima", 4001, 3, {}}, {"Solo", 4002, 4, {}}}},
        {csv, {{"Jo Doe", 345, 12, {"Flytec 6030", "", "", ""}}, {"Kim", -1, -1, {}}}},
        {fsControls, {{"A", -1, -1, {}}, {"Al Bo", -1, -1, {}}}},
        {quoted, {{"Lima, Ana", 4001, 7, {}}, {"Jo \"The Eagle\" Smith", -1, 8, {}}, {"Two Lines", -1, 9, {}}}},
    };
    for (const Case& c : cases) {
        PilotList list;
        std::string error;
        // A failed read would make the comparison below meaningless, so ASSERT stops the case at
        // once and prints the error text.
        ASSERT_EQ(read_pilot_list(c.text, list, error), 0) << error;
        EXPECT_EQ(list, c.expected);
        // What the CSV writer makes reads back the same.
        PilotList again;
        ASSERT_EQ(read_pilot_list(pilot_list_csv(list), again, error), 0) << error;
        EXPECT_EQ(again, list);
    }
}

// Each bad text must return -1 with the exact message and leave the caller's list as it was. CSV
// messages count lines of the text from 1, and XML messages count pilots. The duplicate-ID
// messages give both names with their source lines, and a quoted name is shown without its quotes.
TEST(PilotList, BadFilesSayWhatAndKeepTheList) {
    struct Case {
        std::string text;
        const char* error;
    };
    // Names of commas and blanks (also where the 80-byte cut leaves only
    // commas) would lose the pilot in the list's CSV copy.
    const Case cases[] = {
        {"", "No pilots found"},
        {"Name,CompId\r\n", "No pilots found"},
        {"Jo,12\r\nKim,x7\r\n", "Bad CompId number on line 2"},
        {"Jo,12,abc\r\n", "Bad CivlId number on line 1"},
        {"<?xml version=\"1.0\"?><Fs><FsParticipants><FsParticipant id=\"1\"/></FsParticipants></Fs>",
         "Missing name for pilot 1 in list"},
        {"<?xml version=\"1.0\"?><Fs><FsParticipants><FsParticipant/></FsParticipants></Fs>",
         "Missing data for pilot 1 in list"},
        {"<?xml version=\"1.0\"?><Fs><FsParticipants><FsParticipant name=\"&#1;\t\"/></FsParticipants></Fs>",
         "Missing name for pilot 1 in list"},
        {"<?xml version=\"1.0\"?><Fs><FsParticipants><FsParticipant name=\", ,\"/></FsParticipants></Fs>",
         "Missing name for pilot 1 in list"},
        {"<?xml version=\"1.0\"?><Fs><FsParticipants><FsParticipant name=\"" + std::string(90, ',') +
             "Al\"/></FsParticipants></Fs>",
         "Missing name for pilot 1 in list"},
        {"<RACE><tblPilot><tblPilot pilFirstName=\",\" pilNumber=\"1\" pilIDGlobal=\"1\"/></tblPilot></RACE>",
         "Missing name for pilot 1 in list"},
        {"<?xml version=\"1.0\"?><Fs><FsParticipants><FsParticipant name=\"A\" id=\"-3\"/></FsParticipants></Fs>",
         "Bad/missing comp. ID for pilot 1 in list"},
        {"<?xml version=\"1.0\"?><Fs><FsParticipants><FsParticipant name=\"A\" CIVLID=\"x\"/></FsParticipants></Fs>",
         "Bad CIVL ID for pilot 1 in list"},
        {"<RACE><tblPilot><tblPilot pilLastName=\"X\" pilIDGlobal=\"1\"/></tblPilot></RACE>",
         "Bad/missing pilot ID for pilot 1 in list"},
        {"xx<RACE></RACE>", "Unknown BOM before opening tag '<RACE>'"},
        {"<Fs></Fs>", "Missing opening tag '<?xml>'"},
        {"<?xml version=\"1.0\"?><Fs><FsParticipants>", "Nesting level not zero at end-of-file"},
        // One ID for two pilots: the station would have to guess whose flight it saves.
        {"Name,CompId,CivlId\r\nBob,1,345\r\nAna,2,346\r\n\"Eve, E.\",3,345\r\n",
         "CIVL ID 345 is held by two pilots: Bob (line 2) and Eve, E. (line 4). Correct the list: the station never "
         "guesses whose flight it is."},
        {"<?xml version=\"1.0\"?><Fs><FsParticipants>\n<FsParticipant name=\"Bob\" id=\"5\"/>\n"
         "<FsParticipant name=\"Eve\" id=\"5\" CIVLID=\"9\"/></FsParticipants></Fs>",
         "Competition ID 5 is held by two pilots: Bob (line 2) and Eve (line 3). Correct the list: the station never "
         "guesses whose flight it is."},
        {"<RACE><tblPilot>\n<tblPilot pilLastName=\"Bob\" pilNumber=\"1\" pilIDGlobal=\"77\"/>\n"
         "<tblPilot pilLastName=\"Eve\" pilNumber=\"2\" pilIDGlobal=\"77\"/></tblPilot></RACE>",
         "CIVL ID 77 is held by two pilots: Bob (line 2) and Eve (line 3). Correct the list: the station never "
         "guesses whose flight it is."},
    };
    for (const Case& c : cases) {
        // The list is filled before each read, so a failed read that cleared or changed it would
        // show up in the checks that follow.
        PilotList list = {{"Kept", 1, 2, {}}};
        std::string error;
        EXPECT_EQ(read_pilot_list(c.text, list, error), -1) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].name, "Kept");
    }
}

// encode_pilot_id_position packs an ID into a latitude and longitude pair. Each ID here, zero and
// 17999999 included, must decode back unchanged.
TEST(PilotList, IdsInWaypointPositions) {
    for (int32_t id : {0, 7, 12345, 4001, 17999999}) {
        const PilotIdPosition p = encode_pilot_id_position(id);
        EXPECT_EQ(decode_pilot_id_position(p.latitude, p.longitude), id) << id;
    }
    // A position with a latitude below zero decodes to -1 rather than to an ID.
    EXPECT_EQ(decode_pilot_id_position(-100000, 1000), -1);
    EXPECT_EQ(decode_pilot_id_position(0, degrees_to_semicircles(180.0 - 1e-9)), -1);  // 180 degrees of longitude
    // 46 degrees north is no ID (the degrees digit is one digit).
    EXPECT_EQ(decode_pilot_id_position(548896085, 95443718), -1);
}

// competition_file_stem joins the folder, the name, the UTC time and the CIVL and competition IDs
// with dots. The time is an eight-digit date and a six-digit time joined by a hyphen. An empty
// name and -1 IDs become bracketed placeholders, and a trailing slash on the folder is not
// doubled.
TEST(PilotList, CompetitionNamesAndTimeWindow) {
    // 2024-06-15 12:34:56 UTC
    EXPECT_EQ(competition_file_stem("/comp", "Jo Doe", 1718454896, 345, 12), "/comp/Jo Doe.20240615-123456.345.12");
    EXPECT_EQ(competition_file_stem("/comp/", "", 1718454896, -1, -1),
              "/comp/[pilot name].20240615-123456.[CIVLID].[COMPID]");
    // A name never leaves the folder.
    EXPECT_EQ(competition_file_stem("/c", "../../etc/x", 0, 1, 2), "/c/_.._etc_x.19700101-000000.1.2");
    // A zero start or stop means no limit on that side. A time of 5 is dropped by a start of 6 or
    // a stop of 4, and kept between 4 and 6; a time of 7 is dropped by a stop of 6. When the start
    // is after the stop, as with 6 and 4, nothing is cut and 7 is kept.
    struct Case {
        uint32_t t, start, stop;
        bool kept;
    };
    const Case cases[] = {{5, 0, 0, true},  {5, 6, 0, false}, {5, 0, 4, false}, {5, 4, 6, true},
                          {7, 4, 6, false}, {7, 6, 4, true}};
    for (const Case& c : cases) EXPECT_EQ(in_competition_window(c.t, c.start, c.stop), c.kept) << c.t;
}

}  // namespace
}  // namespace kestrum
