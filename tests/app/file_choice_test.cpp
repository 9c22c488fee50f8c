// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/frame/file_choice.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/cmd_register.h"
#include "app/frame/controller.h"
#include "app/frame/scripted_frontend.h"
#include "tests/app/qt_app.h"
#include "tests/support/paths.h"

namespace kestrum {
namespace {

TEST(FileChoice, SavedFilesTakeTheExtensionOfTheChosenType) {
    EXPECT_EQ(filter_extensions("Track files (*.igc *.KML)"), (std::vector<std::string>{".igc", ".kml"}));
    EXPECT_TRUE(filter_extensions("All files (*)").empty());
    EXPECT_TRUE(filter_extensions("All files (*.*)").empty());
    struct Case { const char* typed; const char* filter; const char* saved; };
    const Case cases[] = {
        {"/f/flight", "OLC files (*.olc)", "/f/flight.olc"},
        {"/f/flight.igc", "OLC files (*.olc)", "/f/flight.olc"},  // never an OLC text in an .igc file
        {"/f/flight.OLC", "OLC files (*.olc)", "/f/flight.OLC"},
        {"/f/2024.06.15", "IGC files (*.igc)", "/f/2024.06.15.igc"},  // not a type: part of the name
        {"/f/a.kml", "Track files (*.igc *.kml)", "/f/a.kml"},
        {"/f/a.gpx", "Track files (*.igc *.kml)", "/f/a.igc"},
        {"/f/notes.txt", "All files (*)", "/f/notes.txt"},
        {"/f/.hidden", "Log files (*.log)", "/f/.hidden.log"},
        {"/f/dir.igc/", "IGC files (*.igc)", "/f/dir.igc/"},
    };
    for (const Case& c : cases) EXPECT_EQ(save_path_for_filter(c.typed, c.filter), c.saved) << c.typed;
}

// The front end's side of a dropped file: the open command's chooser is
// answered with it, as MainWindow does.
struct DropFront : ScriptedFrontEnd {
    std::string pending;
    int choosers = 0;
    bool choose_file(FileRequest& r) override {
        ++choosers;
        return answer_with_pending(r, pending) || ScriptedFrontEnd::choose_file(r);
    }
};

TEST(FileChoice, DroppedFilesOpenThroughTheirOpenCommand) {
    test::qt_app();
    DropFront front;
    front.onUnexpected = [](const std::string& what) { ADD_FAILURE() << "unexpected " << what; };
    Controller c(front);
    register_all_commands(c);
    const std::filesystem::path air = test::shared_dir() / "airspace/sample-1.txt";
    if (!std::filesystem::exists(air)) GTEST_SKIP() << air << " is not there";

    // An OpenAir file goes to "Read CTR(s) from file", which reads it.
    EXPECT_EQ(open_file_directly(c, air.string(), front.pending), 0);
    EXPECT_EQ(front.choosers, 1);
    EXPECT_TRUE(front.pending.empty());
    EXPECT_FALSE(c.ctrs.empty());
    EXPECT_EQ(c.viewMode, kViewCtr);
    EXPECT_EQ(c.settings.CtrDir, air.parent_path().string());

    test::TempDir dir;
    const std::string picture = (dir / "photo.jpeg").string();
    std::ofstream(picture) << "not a flight";
    front.expect_box(BoxKind::Error, "Open file",
                     "Unknown file type: photo.jpeg\n\nOpen it with File > Open log, File > Open wpts. or CTR > "
                     "Read CTR(s) from file, choosing its type in the file dialog.");
    EXPECT_EQ(open_file_directly(c, picture, front.pending), -1);
    const std::string gone = (dir / "gone.igc").string();
    front.expect_box(BoxKind::Error, "Open file",
                     "File not found\n\n" + gone + " is not there any more (moved, renamed or on a drive not attached).");
    EXPECT_EQ(open_file_directly(c, gone, front.pending), -1);
    EXPECT_EQ(front.choosers, 1);

    // A command that refuses before its chooser leaves nothing pending
    // that a later chooser would take.
    c.busy = 1;
    front.expect_box(BoxKind::Error, "Read CTR", "Busy GPS driver");
    EXPECT_EQ(open_file_directly(c, air.string(), front.pending), 0);
    EXPECT_TRUE(front.pending.empty());
    c.busy = 0;
    EXPECT_TRUE(front.done());

    // A flight goes to "&Open log", its chooser answered with the IGC type.
    const std::filesystem::path flight = test::shared_dir() / "flights/fai.igc";
    EXPECT_EQ(open_file_directly(c, flight.string(), front.pending), 0);
    EXPECT_EQ(front.choosers, 2);
    EXPECT_GT(c.trackLog.count(), 100);
    EXPECT_EQ(c.viewMode, kViewTrackLog);

    EXPECT_EQ(open_command_for("/f/a.IGC"), 40117);
    EXPECT_EQ(open_command_for("/f/a.cup"), 40047);
    EXPECT_EQ(open_command_for("/f/a"), 0);
}

TEST(FileChoice, ChoosersStartInTheFolderLastUsedForTheirKind) {
    test::TempDir docs, flights, other;
    FileRequest r;
    r.filters = {"IGC files (*.igc)", "All files (*)"};
    const std::map<std::string, std::string> last = {{".igc", flights.path().string()}};
    r.folder = docs.path().string();  // still the fresh install's folder
    EXPECT_EQ(start_folder(r, last, docs.path().string()), flights.path().string());
    r.folder = other.path().string();  // a folder the command keeps on purpose
    EXPECT_EQ(start_folder(r, last, docs.path().string()), other.path().string());
    r.folder = (other / "gone").string();
    EXPECT_EQ(start_folder(r, last, docs.path().string()), flights.path().string());
    r.filters = {"OLC files (*.olc)"};
    EXPECT_EQ(start_folder(r, last, docs.path().string()), docs.path().string());
}

}  // namespace
}  // namespace kestrum
