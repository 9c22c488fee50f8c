#include "app/file_choice.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace kestrum
