// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/commands.h"

#include <array>

namespace kestrum {
namespace {

using E = EntryOp;
// Flag values go in the flags field of a CommandDef row. Because aggregate initialisation is
// positional, a row that only needs a flag still spells out E::None, -1, 0 to reach that field.
constexpr uint32_t T = kCmdToggle;
constexpr uint32_t S = kCmdSeparatorBefore;

// Top-level menu captions. The '&' marks the access key, and strip_accelerator removes it when
// plain text is needed. A submenu is named by a parent caption, then '>', then its own name, as in
// "&Logs>LogIt".
constexpr const char* kFile = "&File";
constexpr const char* kEdit = "&Edit";
constexpr const char* kLogs = "&Logs";
constexpr const char* kReadWpts = "&Read Wpts";
constexpr const char* kSendWpts = "&Send Wpts";
constexpr const char* kCtr = "&Airspace";
constexpr const char* kMisc = "&Misc";
constexpr const char* kView = "&View";
constexpr const char* kHelp = "&Help";

// Fixes the left-to-right order of the top-level menus, handed out by menu_order. Submenu strings
// such as "&Logs>MTK/Pentagram" are not in this list and are reached through their parent caption.
constexpr std::array<const char*, 9> kMenus = {kFile, kEdit, kLogs, kReadWpts, kSendWpts, kCtr, kMisc, kView, kHelp};

// One row per command: id, menu path, item text, accelerator, then optionally the operation, two
// numbers and flags, plus a settings key for some toggles. Within an operation, the first number
// recurs for one instrument family (4 for Compeo and Flytec 50xx, 17 for Leonardo Pro and Digifly
// Air). The second is a per-command value such as a baud rate (57600) or a naming mode. An empty
// menu string keeps the command dispatchable without a menu item. An accelerator field may hold
// alternatives joined by '|'. A doubled "&&" in a text stands for one literal '&'.
const CommandDef kCommands[] = {
    // File
    {40115, kFile, "&Save log (flight statistics, KML logbook)", "Ctrl+S"},
    {40116, kFile, "Save log &As...", ""},
    {40117, kFile, "&Open log", "Ctrl+O"},
    {40210, kFile, "Open IGC log (online validation)", "Ctrl+Alt+O"},
    {40188, kFile, "Save log for animation in GE", ""},
    {40043, kFile, "Save log in &IGC format", "Ctrl+I", E::None, -1, 0, S},
    {40072, kFile, "Save IGC log from &GPS", ""},
    {40073, kFile, "&Verify IGC log from Kestrum", "Ctrl+V"},
    {40118, kFile, "Save &wpts. As...", "", E::None, -1, 0, S},
    {40047, kFile, "Open wpts.", "Ctrl+W"},
    {40143, kFile, "Save pilot list as .csv", "", E::None, -1, 0, S},
    {40170, kFile, "&Convert .kml files to .igc", "", E::None, -1, 0, S},
    {40171, kFile, "Convert .igc files to .kml", ""},
    {40019, kFile, "E&xit", "", E::None, -1, 0, S},

    // Edit
    {40038, kEdit, "&New waypoint", "Ins"},
    {40030, kEdit, "&Edit waypoint", "F2"},
    {40031, kEdit, "&Delete waypoint(s)", "Del"},
    {40032, kEdit, "Convert &Position", "", E::None, -1, 0, S},
    {40028, kEdit, "&Calculate distance", "Ctrl+Alt+D"},
    {40042, kEdit, "Select &all", "Ctrl+A", E::None, -1, 0, S},

    // Track log downloads
    {40029, kLogs, "Read &Garmin", "Ctrl+G", E::DownloadTrackLog, 0, 0},
    {40075, kLogs, "Read Garmin &USB", "Ctrl+U", E::DownloadTrackLog, 8, 0},
    {40054, kLogs, "Read &IQ-Compeo(+)/Competino(+)", "Ctrl+E", E::DownloadTrackLog, 4, 0, S},
    {40119, kLogs, "Read all &IQ Tracks", "", E::DownloadTrackLog, 11, 0},
    {40085, kLogs, "Read &Flytec 50xx/60xx", "Ctrl+F", E::DownloadTrackLog, 4, 0},
    {40120, kLogs, "Read all &Flytec Tracks", "", E::DownloadTrackLog, 11, 0},
    {40155, kLogs, "Read IQ Basic / Flytec 6015", "", E::DownloadTrackLog, 16, 0},
    {40091, kLogs, "Read &XC Trainer (MXP at 57600)", "Ctrl+X", E::DownloadTrackLog, 10, 57600, S},
    {40071, kLogs, "Read &XC Trainer (57600)", "", E::DownloadTrackLog, 7, 0},
    {40090, kLogs, "Read &Top Nav (MXP at 57600)", "Ctrl+T", E::DownloadTrackLog, 9, 57600},
    {40039, kLogs, "Read &Top Navigator (TNCM)", "Ctrl+Alt+T", E::DownloadTrackLog, 2, 0},
    {40010, kLogs, "Read Log It (&57600)", "Ctrl+L", E::DownloadTrackLog, 3, 57600, S},
    {40011, kLogs, "Read Log It (&38400)", "", E::DownloadTrackLog, 3, 38400},
    {40012, kLogs, "Read Log It (&19200)", "", E::DownloadTrackLog, 3, 19200},
    {40069, kLogs, "Read Tracklogger (115&200)", "", E::DownloadTrackLog, 3, 115200},
    {40004, kLogs, "Read &MLR", "Ctrl+M", E::DownloadTrackLog, 1, 0, S},
    {40179, kLogs, "Read Leonardo (New)", "", E::DownloadTrackLog, 17, 0},
    {40137, kLogs, "Read Leonardo (MLR)", "Ctrl+R", E::DownloadTrackLog, 1, 0},
    {40198, kLogs, "Read Digifly Air", "", E::DownloadTrackLog, 17, 1},
    {40058, kLogs, "Read Graviter (all tracks)", "", E::DownloadTrackLog, 5, 0, S},
    {40056, "", "Read Graviter (all tracks)", "", E::DownloadTrackLog, 5, 0},
    {40065, kLogs, "Read Magella&n (9600)", "Ctrl+N", E::DownloadTrackLog, 6, 0},
    {40126, kLogs, "Read Fl&ymaster", "Ctrl+Y", E::DownloadTrackLog, 12, 1},
    {40209, kLogs, "Read Flymaster (old)", "", E::DownloadTrackLog, 12, 0},
    {40148, kLogs, "Read DSX", "", E::DownloadTrackLog, 13, 0},
    {40193, kLogs, "Read MTK/Pentagram (38400)", "", E::DownloadTrackLog, 15, 38400},
    {40154, kLogs, "Read MTK/Pentagram (115200)", "", E::DownloadTrackLog, 15, 115200},
    {40196, kLogs, "Read Ascent", "", E::DownloadTrackLog, 19, 0},
    {40204, kLogs, "Read Syride", "", E::DownloadTrackLog, 20, 0},
    // Instrument utilities, one submenu per family
    {40016, "&Logs>LogIt", "Read LogIt &Data", "", E::ReadProductData, 3, 0, S},
    {40015, "&Logs>LogIt", "Write LogIt &Name", "", E::WriteOwnerName, 3, 0},
    {40014, "&Logs>LogIt", "&Erase LogIt track", "", E::EraseTrackLog, 3, 0},
    {40194, "&Logs>MTK/Pentagram", "Erase MTK/Pentagram (38400)", "", E::EraseTrackLog, 15, 38400},
    {40156, "&Logs>MTK/Pentagram", "Erase MTK/Pentagram (115200)", "", E::EraseTrackLog, 15, 115200},
    {40197, "&Logs>Ascent", "Erase data", "", E::EraseTrackLog, 19, 0},
    {40211, "&Logs>Graviter", "Write Graviter &Name", "", E::WriteOwnerName, 5, 0},
    {40145, "&Logs>Flymaster", "Write Flymaster Name", "", E::WriteSettings, 12, 0},
    {40166, "&Logs>Flymaster", "Write Flymaster IDs", "", E::WriteSettings, 12, 0},
    {40157, "&Logs>Flymaster", "Set Flymaster altitude alarm", "", E::WriteSettings, 12, 0},
    {40146, "&Logs>Flymaster", "Pwr off after log read", "", E::None, -1, 0, T, "FlymasterPwrOff"},
    {40153, "&Logs>DSX", "Write DSX pilot data", "", E::WriteSettings, 13, 0},
    {40017, "&Logs>Garmin", "Send wpts. as Garmin log (COM)", "", E::UploadWaypointsAsTrack, 0, 0},
    {40092, "&Logs>Garmin", "Send wpts. as Garmin log (USB)", "", E::UploadWaypointsAsTrack, 8, 0},
    {40144, "&Logs>Garmin", "Pwr off after wpts wr && log read ", "", E::None, -1, 0, T},
    {40142, "&Logs>Garmin", "USB && comp. mode: Check wpts", "", E::None, -1, 0, T},

    // Waypoint downloads
    {40027, kReadWpts, "Read &Garmin", "", E::DownloadWaypoints, 0, 0},
    {40078, kReadWpts, "Read Garmin (&USB)", "", E::DownloadWaypoints, 8, 0},
    {40055, kReadWpts, "Read &Compeo(+)/Competino(+)", "", E::DownloadWaypoints, 4, 0, S},
    {40086, kReadWpts, "Read &Flytec 50xx/60xx", "", E::DownloadWaypoints, 4, 0},
    {40158, kReadWpts, "Read &IqBasic/Flytec 6015", "", E::DownloadWaypoints, 16, 0},
    {40033, kReadWpts, "Read &MLR (NMEA)", "", E::DownloadWaypoints, 1, 0, S},
    {40150, kReadWpts, "Read &MLR (Fast)", "", E::DownloadWaypoints, 14, 0},
    {40066, kReadWpts, "Read M&agellan (9600)", "", E::DownloadWaypoints, 6, 0},
    {40053, kReadWpts, "Read &Top Navigator", "", E::DownloadWaypoints, 2, 0},
    {40076, kReadWpts, "Read &XC Trainer", "", E::DownloadWaypoints, 7, 0},
    {40167, kReadWpts, "Read Fl&ymaster", "", E::DownloadWaypoints, 12, 0},
    {40181, kReadWpts, "Read &Leonardo Pro User Wpts", "", E::DownloadWaypoints, 17, 0, S},
    {40186, kReadWpts, "Read &Leonardo Pro Comp Wpts", "", E::DownloadWaypoints, 17, 2},
    {40199, kReadWpts, "Read Digifly &Air User Wpts", "", E::DownloadWaypoints, 17, 1},
    {40200, kReadWpts, "Read Digifly &Air Comp Wpts", "", E::DownloadWaypoints, 17, 3},
    {40205, kReadWpts, "Read Syride", "", E::DownloadWaypoints, 20, 0},

    // Waypoint uploads (parameter: naming mode, or the target list for ProtocolType 17)
    {40021, kSendWpts, "Send to &Garmin", "", E::UploadWaypoints, 0, 0},
    {40022, kSendWpts, "Send to Garmin (&USB)", "", E::UploadWaypoints, 8, 0},
    {40018, kSendWpts, "Send to &Compeo(+)/Competino(+) (Only Name)", "", E::UploadWaypoints, 4, 1, S},
    {40134, kSendWpts, "Send to Compeo(+)/Competino(+) (Only ID)", "", E::UploadWaypoints, 4, 3},
    {40096, kSendWpts, "Send to Compeo(+)/Competino(+) (ID+Name)", "", E::UploadWaypoints, 4, 2},
    {40023, kSendWpts, "Send to &Flytec 50xx/60xx (Only Name)", "", E::UploadWaypoints, 4, 1},
    {40135, kSendWpts, "Send to Flytec 50xx/60xx (Only ID)", "", E::UploadWaypoints, 4, 3},
    {40097, kSendWpts, "Send to Flytec 50xx/60xx (ID+Name)", "", E::UploadWaypoints, 4, 2},
    {40159, kSendWpts, "Send to &IqBasic/Flytec 6015 (Only Name)", "", E::UploadWaypoints, 16, 1},
    {40161, kSendWpts, "Send to IqBasic/Flytec 6015 (OnlyID)", "", E::UploadWaypoints, 16, 3},
    {40162, kSendWpts, "Send to IqBasic/Flytec 6015 (ID+Name)", "", E::UploadWaypoints, 16, 2},
    {40163, kSendWpts, "Send to Fl&ymaster (Only Name)", "", E::UploadWaypoints, 12, 1},
    {40165, kSendWpts, "Send to Flymaster (Only ID)", "", E::UploadWaypoints, 12, 3},
    {40164, kSendWpts, "Send to Flymaster (ID+Name)", "", E::UploadWaypoints, 12, 2},
    {40007, kSendWpts, "Send to &MLR", "", E::UploadWaypoints, 1, 0, S},
    {40138, kSendWpts, "Send to &Digifly Leonardo", "", E::UploadWaypoints, 1, 0},
    {40008, kSendWpts, "Send to M&agellan (9600)", "", E::UploadWaypoints, 6, 0},
    {40009, kSendWpts, "Send to &Top Navigator", "", E::UploadWaypoints, 2, 0},
    {40013, kSendWpts, "Send to &XC Trainer", "", E::UploadWaypoints, 7, 0},
    {40182, kSendWpts, "Send to &Leonardo Pro (User wpts.)", "", E::UploadWaypoints, 17, 0, S},
    {40184, kSendWpts, "Send to &Leonardo Pro (Comp. wpts)", "", E::UploadWaypoints, 17, 2},
    {40201, kSendWpts, "Send to Digifly &Air (User wpts.)", "", E::UploadWaypoints, 17, 1},
    {40202, kSendWpts, "Send to Digifly &Air (Comp. wpts.)", "", E::UploadWaypoints, 17, 3},
    {40206, kSendWpts, "Send to Syride", "", E::UploadWaypoints, 20, 0},

    // Airspace
    {40100, kCtr, "&Read airspaces from OpenAir file", ""},
    {40108, kCtr, "&Write airspaces to OpenAir file", ""},
    {40195, kCtr, "Write airspaces to OpenAir file (no arcs)", ""},
    {40149, kCtr, "Write airspaces to .gp&x file", ""},
    {40189, kCtr, "Write airspaces to a web map script", ""},
    {40104, kCtr, "&Edit airspace", "", E::None, -1, 0, S},
    {40105, kCtr, "&New airspace", ""},
    {40111, kCtr, "&Delete airspaces", ""},
    {40190, kCtr, "Set accuracy for segments", ""},
    {40112, kCtr, "&Show airspaces as waypoints", ""},
    {40098, kCtr, "Send to &Compeo/Competino", "", E::UploadCtr, 4, 0, S},
    {40099, kCtr, "Send to &Flytec 50xx/60xx", "", E::UploadCtr, 4, 0},
    {40106, kCtr, "Send to &Garmin as a log", "", E::UploadCtr, 0, 0},
    {40107, kCtr, "Send to Garmin &USB as a log", "", E::UploadCtr, 8, 0},
    {40109, kCtr, "Read from &Compeo/Competino", "", E::ReadCtr, 4, 0, S},
    {40110, kCtr, "Read from &Flytec 50xx/60xx", "", E::ReadCtr, 4, 0},

    // Misc
    {40006, kMisc, "Instrument &port...", ""},
    {40121, kMisc, "Competition &Mode", ""},
    {40124, kMisc, "Rotate Track", ""},
    {40203, kMisc, "Send track with &FTP", ""},
    {40173, kMisc, "&Server", ""},
    {40151, kMisc, "Set loop flight gap", "", E::None, -1, 0, S},
    {40136, kMisc, "Set track &gap filter time", ""},
    {40088, kMisc, "Track log filter (&speed analysis)", "", E::None, -1, 0, T, "LogFilter"},
    {40172, kMisc, "Set vario filter (&height analysis)", "", E::None, -1, 0, T, "VarioFilter"},
    {40191, kMisc, "Timestamp filter (&time analysis)", "", E::None, -1, 0, T, "TimestampFilter"},
    {40192, kMisc, "Use filter(s) during download", "", E::None, -1, 0, T, "DownloadFilter"},
    {40185, kMisc, "Set UTC offset for TN", "", E::None, -1, 0, S},
    {40095, kMisc, "&OLC statistics (use IGC buffer)", "", E::None, -1, 0, S},
    {40094, kMisc, "OLC statistics (use selected pos.)", ""},
    {40220, kMisc, "League &scores", ""},
    {40187, kMisc, "Set .csv parameters", ""},

    // View
    {40025, kView, "&Track log", "Ctrl+1"},
    {40024, kView, "&Waypoints", "Ctrl+2"},
    {40129, kView, "&Pilot list", "Ctrl+3"},
    {40101, kView, "&Airspaces", "Ctrl+4"},
    {40141, kView, "Show &Track", "", E::None, -1, 0, S},
    {40212, kView, "Show &Barogram", ""},
    {40175, kView, "Show &Vario", ""},
    {40176, kView, "Show &Glide", ""},
    {40178, kView, "Show &Polar", ""},
    {40177, kView, "Set intervals", ""},
    {40131, kView, "Set small list size", "Ctrl+Alt+0", E::None, -1, 0, S},
    {40132, kView, "Set default list size", "Ctrl+Alt+1"},
    {40133, kView, "Set large list size", "Ctrl+Alt+2"},
    {40174, kView, "&Font", "", E::None, -1, 0, S},

    // Help
    {40300, kHelp, "&User manual", "F1"},
    {40005, kHelp, "&About Kestrum", ""},
    {40079, kHelp, "&Dump Debug Data", "", E::None, -1, 0, S},
    {40080, kHelp, "&Clear Debug Data", ""},

    // Without a menu item
    {40083, "", "Copy positions", "Ctrl+C"},
    {40130, "", "Short title", "Ctrl+Alt+C|Ctrl+Shift+C"},
    {40139, "", "Add IGC to competition output", "", E::None, -1, 0, T, "AddIgcToCompOut"},
};

// Buttons of the main window (their ids reach the same handler).
const CommandDef kButtons[] = {
    {1315, "", "Save log\r\n(Flight &Data)", ""},
    {1018, "", "&UTM", ""},
    {1102, "", "&Abort transfer", ""},
    {1010, "", "E&xit", ""},
};

// Commands come first and buttons after. find_command returns the first row with a matching id, so
// if an id were ever in both arrays the menu command would win.
std::vector<CommandDef> build_table() {
    std::vector<CommandDef> t;
    for (const CommandDef& c : kCommands) t.push_back(c);
    for (const CommandDef& c : kButtons) t.push_back(c);
    return t;
}

// Each id here also appears in kCommands, so find_command resolves every quick button to its full
// row. The label is a shorter caption for the same command.
const QuickButton kQuick[] = {
    {40029, "Garmin (serial)"}, {40075, "Garmin (USB)"},      {40054, "Compeo/Competino"},
    {40085, "Flytec 5020/5030"}, {40091, "XC Trainer (MXP)"}, {40004, "MLR / Leonardo"},
    {40198, "Digifly Air"},    {40126, "Flymaster"},
};

}  // namespace

// Maps each operation to a numeric code and a caption. WriteOwnerName and WriteSettings share code
// 5. E::None falls out of the switch to {0, ""}, whose code equals DownloadWaypoints, so only the
// empty caption tells None apart.
EntryOpInfo entry_op_info(EntryOp op) {
    switch (op) {
        case E::DownloadTrackLog: return {1, "Download track log"};
        case E::DownloadWaypoints: return {0, "Download waypoints"};
        case E::UploadWaypoints: return {3, "Upload waypoints"};
        case E::EraseTrackLog: return {4, "Erase track log"};
        case E::ReadProductData: return {2, "Read product data"};
        case E::WriteOwnerName: return {5, "Write owner name"};
        case E::UploadWaypointsAsTrack: return {6, "Upload wpts. as a track log"};
        case E::UploadCtr: return {7, "Upload CTR"};
        case E::ReadCtr: return {8, "Read CTR"};
        case E::DownloadFlightList: return {9, "Download flightlist"};
        case E::WriteSettings: return {5, "Write settings"};
        case E::None: break;
    }
    return {0, ""};
}

// The vector is a function-local static, built once on the first call with thread-safe
// initialisation. The span and every pointer handed out by find_command therefore stay valid for
// the rest of the program.
std::span<const CommandDef> command_table() {
    static const std::vector<CommandDef> table = build_table();
    return table;
}

// A linear scan in table order. It returns nullptr for an unknown id, so callers must check before
// dereferencing.
const CommandDef* find_command(int id) {
    for (const CommandDef& c : command_table())
        if (c.id == id) return &c;
    return nullptr;
}

std::span<const char* const> menu_order() { return kMenus; }

std::span<const QuickButton> quick_buttons() { return kQuick; }

// Each single '&' is dropped and each "&&" becomes one '&'. For example, "Save &wpts. As..."
// becomes "Save wpts. As..." and "wpts wr && log read " becomes "wpts wr & log read ". A lone '&'
// at the very end is simply dropped.
std::string strip_accelerator(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '&') {
            // The index skips the second '&' so that it is not read again as the start of a new
            // marker.
            if (i + 1 < text.size() && text[i + 1] == '&') out += '&', ++i;
            continue;
        }
        out += text[i];
    }
    return out;
}

}  // namespace kestrum
