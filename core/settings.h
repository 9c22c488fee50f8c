// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The settings table: 68 named values, loaded once when the main window
// starts and saved once at shut-down (never after a command-line run).
//
// While the program runs every setting is a plain member of `Settings`
// (named as in the store, e.g. `settings.LogFilter`); domain code takes what
// it needs as explicit parameters and never includes this store's file IO.
//
// The store is an INI file, $XDG_CONFIG_HOME/kestrum/kestrum.ini (default
// ~/.config). kestrum/kestrum.ini in the first folder of $XDG_CONFIG_DIRS
// (default /etc/xdg) that has one seeds a new user's store.
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kestrum {

struct Settings {
    // Folders and file names (texts; capacity 260 unless noted).
    std::string PilotListName, PilotListDir, GoogleDir, CompDir, OziDir, TrackLogDir, WaypointDir,
        CtrDir, TraceDir;
    std::string Baudrate;  // capacity 10; stored, read by nothing
    std::string PortName;  // capacity 80
    uint32_t Port = 1;     // stored, read by nothing
    uint32_t AutoSetPort = 0;
    uint32_t LogFilter = 1;
    uint32_t LogExportExt = 1, LogImportExt = 1, WptExportExt = 1, WptImportExt = 1;
    uint32_t CompTimeStart = 555674400;  // GarminTime seconds: 2007-08-10 10:00:00
    uint32_t CompTimeStop = 0;
    uint32_t CompWptNNN = 0, CompMode = 0, CompSpecial = 0;
    uint32_t TrackGapTime = 1200;  // seconds
    uint32_t AddIgcToCompOut = 0, AddKmlToCompOut = 0;
    uint32_t LoopFlightGap = 800;  // metres
    uint32_t VarioFilter = 0, TimestampFilter = 0, DownloadFilter = 0, FlymasterPwrOff = 0;
    uint32_t UtcOffsetForTN = 0;  // seconds, a signed value kept in 32 bits
    std::string IgcDir;
    std::string IgcPilotName, IgcFlightNo, IgcContestId, IgcGliderType, IgcGliderId, IgcSite,
        IgcClass;  // capacity 80
    uint32_t IgcSaveMask = 0, IgcAddEnl = 0;  // default 5, but initially 0
    std::string OlcDir;
    std::string OlcFirstName, OlcLastName, OlcBirthDate, OlcGliderClass, OlcGliderType, OlcCallSign,
        OlcStartPlace;      // capacity 80
    std::string OlcRegion;  // capacity 8
    uint32_t OlcLongFileName = 0, DsxDataMode = 0;
    uint32_t CsvAbsTime = 0, CsvRelTime = 0, CsvRelDist = 0, CsvAccDist = 0, CsvBearing = 0,
        Csv400deg = 0, CsvSpeed = 0, CsvVario = 0;
    uint32_t CtrSegError = 10;
    std::string FtpAddress, FtpUserId, FtpRemoteName, FtpLocalFolder;  // capacity 260
    uint32_t FtpLocalFileExt = 1, FtpPassiveMode = 0;
    std::string League;  // capacity 32: the league the status line scores a new track in (empty: XContest)
    // No password is stored: the FTP password is asked for each time.

    // A default-constructed Settings holds the initial values (what the
    // program runs on when the store cannot be opened): the defaults of
    // eleven numbers, zero or empty text for the rest.
    friend bool operator==(const Settings&, const Settings&) = default;
};

enum class SettingType { Text, Number };

struct SettingEntry {
    const char* name;
    SettingType type;
    uint32_t capacity;         // bytes including the terminator (texts) or 4
    const char* textDefault;   // texts; nullptr = the user's documents folder
    uint32_t numberDefault;    // numbers
    std::string Settings::*text;
    uint32_t Settings::*number;
};

constexpr size_t kSettingCount = 69;
// The table in its fixed order.
const std::array<SettingEntry, kSettingCount>& setting_table();
// Index into the table, or -1.
int find_setting(std::string_view name);

// The live value of a table entry as text (numbers in decimal) and back;
// set_setting returns -1 for an unknown name, a number that does not parse
// or a text that does not fit its capacity.
std::string setting_text(const Settings& s, const SettingEntry& e);
int set_setting(Settings& s, std::string_view name, std::string_view value);

// Every value at its default; folders default to `documentsDir`.
Settings default_settings(const std::string& documentsDir);

// $XDG_DOCUMENTS_DIR, else ~/Documents when it exists, else ~.
std::string documents_dir();

// A settings file larger than this is refused (it cannot be one we wrote).
constexpr size_t kSettingsFileMaxBytes = 1024 * 1024;

struct SettingsPaths {
    std::filesystem::path userFile;                    // read and written
    std::optional<std::filesystem::path> defaultFile;  // read only, seeds a new store
};
// From $XDG_CONFIG_HOME / $HOME / $XDG_CONFIG_DIRS.
SettingsPaths settings_paths_from_env();

// Load and save with the store's rules. The store remembers the loaded
// values (the shadows) so that save writes only what changed.
class SettingsStore {
public:
    explicit SettingsStore(SettingsPaths paths, std::string documentsDir = documents_dir());

    // Fills `live`. Returns 0, or -1 when the config folder cannot be created
    // or written: `error` then holds the system's text, `live` is left as it
    // was and save() will never write.
    int load(Settings& live, std::string& error);
    // Writes the values that differ from what was loaded (all 68 when the
    // store was new), to a temporary file renamed into place. Returns the
    // number of values written, 0 when nothing changed or the store is not
    // open, -1 on a write error.
    int save(const Settings& live);

    // Values kept in the same file beside the table (window geometry): read
    // by load() from the user's store, written by save() when changed; an
    // extra set to "" loses its line.
    std::string extra(std::string_view key) const;
    void set_extra(std::string_view key, std::string value);

    bool is_open() const { return open_; }
    bool was_new() const { return newStore_; }
    const SettingsPaths& paths() const { return paths_; }

private:
    SettingsPaths paths_;
    std::string documentsDir_;
    Settings shadow_;
    std::map<std::string, std::string, std::less<>> loadedExtras_, extras_;
    bool open_ = false;
    bool newStore_ = false;
};

}  // namespace kestrum
