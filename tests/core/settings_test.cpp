// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/settings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

#include "tests/support/paths.h"

namespace kestrum {
namespace {

using test::TempDir;

// Creates the parent folders first, since the temp dir starts empty, and writes in binary so the
// bytes land exactly as given.
void write(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// The user file sits under home/kestrum in the temp dir. The default file under etc/kestrum is set
// only when asked for; otherwise it stays nullopt.
SettingsPaths paths_in(const TempDir& t, bool withDefault) {
    SettingsPaths p{t / "home/kestrum/kestrum.ini", std::nullopt};
    if (withDefault) p.defaultFile = t / "etc/kestrum/kestrum.ini";
    return p;
}

// setting_table has 69 rows. The sampled rows pin name, type, capacity and the default text from
// default_settings, where folder settings take the folder passed in, here /docs. find_setting must
// return each row's index.
TEST(SettingsTable, NamesTypesCapacitiesDefaultsInOrder) {
    const auto& t = setting_table();
    ASSERT_EQ(t.size(), 69u);
    struct Row { size_t index; const char* name; SettingType type; uint32_t cap; const char* def; };
    // Rows are checked by index, so their order in this list does not matter.
    const Row rows[] = {
        {0, "PilotListName", SettingType::Text, 260, "/docs"},
        {9, "Baudrate", SettingType::Text, 10, "9600"},
        {10, "PortName", SettingType::Text, 80, "COM1"},
        {11, "Port", SettingType::Number, 4, "1"},
        {18, "CompTimeStart", SettingType::Number, 4, "555674400"},
        {23, "TrackGapTime", SettingType::Number, 4, "1200"},
        {26, "LoopFlightGap", SettingType::Number, 4, "800"},
        {68, "League", SettingType::Text, 32, "XContest"},
        {31, "UtcOffsetForTN", SettingType::Number, 4, "0"},
        {33, "IgcPilotName", SettingType::Text, 80, "None"},
        {40, "IgcSaveMask", SettingType::Number, 4, "5"},
        {50, "OlcRegion", SettingType::Text, 8, ""},
        {58, "Csv400deg", SettingType::Number, 4, "0"},
        {61, "CtrSegError", SettingType::Number, 4, "10"},
        {63, "FtpUserId", SettingType::Text, 260, "User ID"},
        {65, "FtpLocalFolder", SettingType::Text, 260, "/docs"},
        {67, "FtpPassiveMode", SettingType::Number, 4, "0"},
    };
    Settings d = default_settings("/docs");
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_STREQ(t[r.index].name, r.name);
        EXPECT_EQ(t[r.index].type, r.type);
        EXPECT_EQ(t[r.index].capacity, r.cap);
        EXPECT_EQ(setting_text(d, t[r.index]), r.def);
        EXPECT_EQ(find_setting(r.name), static_cast<int>(r.index));
    }
    // Initial values (store unusable): eleven numbers at their defaults, the rest zero/empty.
    Settings init;
    int nonZero = 0;
    for (const SettingEntry& e : t) {
        std::string v = setting_text(init, e);
        if (!v.empty() && v != "0") ++nonZero;
    }
    EXPECT_EQ(nonZero, 11);
    EXPECT_EQ(init.CompTimeStart, 555674400u);
    EXPECT_TRUE(init.PortName.empty());
}

// A first load with no file reports was_new and gives default_settings, and the first save writes
// every setting: 69. save returns how many values it wrote. A later store with nothing changed
// therefore writes 0, and the file's bytes and modification time stay the same.
TEST(SettingsStore, NewStoreWritesAllThenOnlyChanges) {
    TempDir t;
    SettingsStore store(paths_in(t, false), "/docs");
    Settings s;
    std::string err;
    ASSERT_EQ(store.load(s, err), 0) << err;
    EXPECT_TRUE(store.was_new());
    EXPECT_EQ(s, default_settings("/docs"));
    EXPECT_EQ(store.save(s), 69);

    // Next run: existing store, no change -> nothing written, file untouched.
    SettingsStore again(paths_in(t, false), "/docs");
    Settings s2;
    ASSERT_EQ(again.load(s2, err), 0);
    EXPECT_FALSE(again.was_new());
    EXPECT_EQ(s2, s);
    auto before = std::filesystem::last_write_time(t / "home/kestrum/kestrum.ini");
    std::string text = test::read_file(t / "home/kestrum/kestrum.ini");
    EXPECT_EQ(again.save(s2), 0);
    EXPECT_EQ(test::read_file(t / "home/kestrum/kestrum.ini"), text);
    EXPECT_EQ(std::filesystem::last_write_time(t / "home/kestrum/kestrum.ini"), before);

    // A toggled filter, a negative offset and a text with odd characters survive.
    s2.LogFilter = 0;
    // The offset is stored as the uint32 bit pattern of -5400 and must read back as the same
    // value.
    s2.UtcOffsetForTN = static_cast<uint32_t>(-5400);
    s2.IgcSite = "Site\\with\nnewline";
    // Three changed values give three writes. The backslash and the newline in IgcSite must come
    // back unchanged on the next load.
    EXPECT_EQ(again.save(s2), 3);
    SettingsStore third(paths_in(t, false), "/docs");
    Settings s3;
    ASSERT_EQ(third.load(s3, err), 0);
    EXPECT_EQ(s3, s2);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(t / "home/kestrum"), {}), 1);  // no temporary left
}

TEST(SettingsStore, FailedSaveLeavesTheStoreAsItWas) {
    TempDir t;
    write(t / "home/kestrum/kestrum.ini", "[Kestrum]\nLogFilter=1\n");
    SettingsStore store(paths_in(t, false), "/docs");
    Settings s;
    std::string err;
    ASSERT_EQ(store.load(s, err), 0);
    s.LogFilter = 0;
    // Replaced meanwhile by something that is no settings file: left alone.
    const std::string binary("[Kestrum]\0\x01\x02", 12);
    write(t / "home/kestrum/kestrum.ini", binary);
    // load has already read LogFilter=1; the file is replaced before save. save then returns -1
    // and the binary bytes stay as written.
    EXPECT_EQ(store.save(s), -1);
    EXPECT_EQ(test::read_file(t / "home/kestrum/kestrum.ini"), binary);
}

// The file may hold the station's signing key: it is written for its owner
// only, whatever mode an older file had, a dotfiles link stays a link, and
// what is no settings file is refused with a message and left as it is.
TEST(SettingsStore, SavesOwnerOnlyKeepLinksAndRefuseWhatIsNoSettingsFile) {
    namespace fs = std::filesystem;
    // The mask keeps only the permission bits of the status.
    const auto mode_of = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::mask; };
    {
        TempDir t;  // a new file: owner only
        SettingsStore store(paths_in(t, false), "/docs");
        Settings s;
        std::string err;
        ASSERT_EQ(store.load(s, err), 0);
        ASSERT_GT(store.save(s), 0);
        EXPECT_EQ(mode_of(t / "home/kestrum/kestrum.ini"), fs::perms::owner_read | fs::perms::owner_write);
    }
    const fs::perms ownerOnly = fs::perms::owner_read | fs::perms::owner_write;
    // There are three starting modes: already owner-only, readable by group and others, and open
    // to all. Each must end owner-only.
    for (const fs::perms mode : {ownerOnly, ownerOnly | fs::perms::group_read | fs::perms::others_read,
                                 fs::perms::owner_all | fs::perms::group_all | fs::perms::others_all}) {
        TempDir t;  // an existing file becomes owner-only, through a symbolic link
        write(t / "dotfiles/kestrum.ini", "[Kestrum]\nLogFilter=1\nFtpPassword=old\n");
        fs::permissions(t / "dotfiles/kestrum.ini", mode);
        fs::create_directories(t / "home/kestrum");
        // The link target is relative: from home/kestrum it climbs two levels and enters dotfiles.
        fs::create_symlink("../../dotfiles/kestrum.ini", t / "home/kestrum/kestrum.ini");
        SettingsStore store(paths_in(t, false), "/docs");
        Settings s;
        std::string err;
        ASSERT_EQ(store.load(s, err), 0) << err;
        s.LogFilter = 0;
        // extra returns a line the settings table does not know, here FtpPassword.
        EXPECT_EQ(store.extra("FtpPassword"), "old");
        store.set_extra("FtpPassword", "");  // an extra emptied loses its line
        // There are two writes: the changed LogFilter and the removed FtpPassword line. An
        // existing store gets only its changes, so afterwards the target holds just the section
        // line and LogFilter=0.
        ASSERT_EQ(store.save(s), 2);
        EXPECT_TRUE(fs::is_symlink(t / "home/kestrum/kestrum.ini"));
        EXPECT_EQ(test::read_file(t / "dotfiles/kestrum.ini"), "[Kestrum]\nLogFilter=0\n");
        EXPECT_EQ(mode_of(t / "dotfiles/kestrum.ini"), ownerOnly);
        EXPECT_EQ(std::distance(fs::directory_iterator(t / "dotfiles"), {}), 1);  // no temporary left
    }
    struct Bad {
        std::string content;
        const char* message;
    };
    // The bad contents are one byte past kSettingsFileMaxBytes, and a value holding NUL and DEL
    // bytes. The second is given with length 22 so the NULs stay in the string.
    const Bad bad[] = {
        {std::string(kSettingsFileMaxBytes + 1, 'x'), "is larger than 1 MB"},
        {std::string("[Kestrum]\nPortName=\0\0\x7f", 22), "is not a text file"},
    };
    for (const Bad& b : bad) {
        TempDir t;
        write(t / "home/kestrum/kestrum.ini", b.content);
        SettingsStore store(paths_in(t, false), "/docs");
        Settings s;
        std::string err;
        // A refused file fails load with a message naming the reason, yet s still receives
        // default_settings. A later save, even with a change, returns 0 and leaves the file as it
        // was.
        EXPECT_EQ(store.load(s, err), -1);
        EXPECT_NE(err.find(b.message), std::string::npos) << err;
        EXPECT_EQ(s, default_settings("/docs"));  // the built-in settings, not blanks
        s.LogFilter = 7;
        EXPECT_EQ(store.save(s), 0);
        EXPECT_TRUE(test::read_file(t / "home/kestrum/kestrum.ini") == b.content);
    }
}

// Bad values fall back to their defaults one by one. A text must be shorter than its capacity, so
// 10 characters fail capacity 10 while 7 fit capacity 8. A number must parse and fit 32 bits, and
// a negative one is kept as its 32-bit pattern. A CR before the LF is dropped, and a setting
// absent from the file gets its default.
TEST(SettingsStore, BadStoredValuesFallBackToDefaults) {
    TempDir t;
    write(t / "home/kestrum/kestrum.ini",
          "[Kestrum]\n"
          "Baudrate=1234567890\n"     // 10 characters: does not fit capacity 10
          "OlcRegion=EUROPE1\n"       // 7 characters: fits capacity 8
          "TrackGapTime=abc\n"        // not a number
          "LoopFlightGap=99999999999\n"  // out of 32 bits
          "CtrSegError=25\r\n"        // CR LF line end
          "UtcOffsetForTN=-3600\n"
          "Unknown=kept\n");
    SettingsStore store(paths_in(t, false), "/docs");
    Settings s;
    std::string err;
    ASSERT_EQ(store.load(s, err), 0);
    EXPECT_EQ(s.Baudrate, "9600");
    EXPECT_EQ(s.OlcRegion, "EUROPE1");
    EXPECT_EQ(s.TrackGapTime, 1200u);
    EXPECT_EQ(s.LoopFlightGap, 800u);
    EXPECT_EQ(s.CtrSegError, 25u);
    EXPECT_EQ(static_cast<int32_t>(s.UtcOffsetForTN), -3600);
    EXPECT_EQ(s.PortName, "COM1");  // missing
    // Values that fell back differ from what is stored, so they are written;
    // lines the program does not know are kept.
    s.CtrSegError = 30;
    // The fallbacks differ from the stored text, so save writes them along with the change and
    // keeps the unknown line.
    EXPECT_GT(store.save(s), 0);
    std::string text = test::read_file(t / "home/kestrum/kestrum.ini");
    EXPECT_NE(text.find("Unknown=kept"), std::string::npos);
    EXPECT_NE(text.find("CtrSegError=30"), std::string::npos);
}

// With no user file, valid values in the default file seed the settings, and a value too long for
// its capacity falls back. Settings the seed lacks, such as TrackLogDir, take the built-in
// default. The first save writes all 69 values to the user file and none to the default file.
TEST(SettingsStore, NewUserIsSeededFromDefaultUserStore) {
    TempDir t;
    write(t / "etc/kestrum/kestrum.ini", "[Kestrum]\nPortName=/dev/ttyUSB0\nCompMode=1\nBaudrate=far too long\n");
    SettingsStore store(paths_in(t, true), "/docs");
    Settings s;
    std::string err;
    ASSERT_EQ(store.load(s, err), 0);
    EXPECT_EQ(s.PortName, "/dev/ttyUSB0");
    EXPECT_EQ(s.CompMode, 1u);
    EXPECT_EQ(s.Baudrate, "9600");
    EXPECT_EQ(s.TrackLogDir, "/docs");
    EXPECT_EQ(store.save(s), 69);
    EXPECT_EQ(test::read_file(t / "etc/kestrum/kestrum.ini").find("TrackLogDir"), std::string::npos);
}

// A plain file stands where the home folder should be, so no store can be made. load returns -1
// with a message and s gets default_settings, while save writes nothing and is_open is false.
TEST(SettingsStore, UnusableFolderRunsOnBuiltInSettingsAndNeverSaves) {
    TempDir t;
    write(t / "home", "a file where the config folder should be");
    SettingsStore store(paths_in(t, false), "/docs");
    Settings s;
    std::string err;
    EXPECT_EQ(store.load(s, err), -1);
    EXPECT_FALSE(err.empty());
    EXPECT_EQ(s, default_settings("/docs"));  // built-in settings: no blank port in the title
    EXPECT_EQ(store.save(s), 0);
    EXPECT_FALSE(store.is_open());
}

// XDG_CONFIG_HOME decides the user file even though cfg does not exist. XDG_CONFIG_DIRS is a
// colon-separated list, and the default file is the first one that exists: b's, since a has none.
// The variables are unset right after the call because they hold for the whole process.
TEST(SettingsStore, PathsFollowXdgVariables) {
    TempDir t;
    write(t / "b/kestrum/kestrum.ini", "[Kestrum]\n");
    setenv("XDG_CONFIG_HOME", (t / "cfg").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", ((t / "a").string() + ":" + (t / "b").string()).c_str(), 1);
    SettingsPaths p = settings_paths_from_env();
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_CONFIG_DIRS");
    EXPECT_EQ(p.userFile, t / "cfg/kestrum/kestrum.ini");
    ASSERT_TRUE(p.defaultFile);
    EXPECT_EQ(*p.defaultFile, t / "b/kestrum/kestrum.ini");
}

TEST(SettingsStore, DocumentsFolderForFolderDefaults) {
    TempDir t;
    std::string oldHome = getenv("HOME") ? getenv("HOME") : "";
    setenv("HOME", t.path().c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_DOCUMENTS_DIR");
    EXPECT_EQ(documents_dir(), t.path().string());  // nothing else: home
    std::filesystem::create_directories(t / "Documents");
    EXPECT_EQ(documents_dir(), (t / "Documents").string());
    std::filesystem::create_directories(t / "Dokumente");
    write(t / ".config/user-dirs.dirs", "# written by the desktop\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
    EXPECT_EQ(documents_dir(), (t / "Dokumente").string());
    setenv("XDG_DOCUMENTS_DIR", "/srv/docs", 1);
    EXPECT_EQ(documents_dir(), "/srv/docs");
    unsetenv("XDG_DOCUMENTS_DIR");
    setenv("HOME", oldHome.c_str(), 1);
}

// set_setting returns 0 when the text is stored. It returns -1 for a text too long for capacity 8,
// for a non-number given to a number setting, or for an unknown name. The failed set leaves the
// earlier value in place.
TEST(SettingsTable, SetByName) {
    Settings s;
    EXPECT_EQ(set_setting(s, "LogFilter", "0"), 0);
    EXPECT_EQ(set_setting(s, "OlcRegion", "1234567"), 0);
    EXPECT_EQ(set_setting(s, "OlcRegion", "12345678"), -1);
    EXPECT_EQ(set_setting(s, "LogFilter", "x"), -1);
    EXPECT_EQ(set_setting(s, "NoSuch", "1"), -1);
    EXPECT_EQ(s.OlcRegion, "1234567");
}

}  // namespace
}  // namespace kestrum
