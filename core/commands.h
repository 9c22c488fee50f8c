// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The command set as data: every command identifier the main window knows
// (menu items, accelerators, buttons), the menu that holds it, its text with
// the "&" accelerator, its keyboard shortcut and, for device commands, the
// entry operation with the ProtocolType and parameter word it hands to the
// GPS access session. Behaviour is attached elsewhere (app/); adding a
// feature adds a handler, never a row.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrum {

// The entry operations of device commands. Each applies the busy rule and
// its own extra rule, then starts a session with its AccessType.
enum class EntryOp : uint32_t {
    None = 0,
    DownloadTrackLog,        // AccessType 1
    DownloadWaypoints,       // 0
    UploadWaypoints,         // 3
    EraseTrackLog,           // 4
    ReadProductData,         // 2
    WriteOwnerName,          // 5, after the instrument's own name dialog
    UploadWaypointsAsTrack,  // 6
    UploadCtr,               // 7
    ReadCtr,                 // 8
    DownloadFlightList,      // 9 (command line only)
    WriteSettings,           // 5, after the instrument's own dialog
};

struct EntryOpInfo {
    uint32_t accessType;
    const char* caption;  // caption of the operation's messages
};
EntryOpInfo entry_op_info(EntryOp op);

// CommandDef::flags
constexpr uint32_t kCmdToggle = 1u << 0;         // flips a 0/1 flag, shows a check mark
constexpr uint32_t kCmdSeparatorBefore = 1u << 1;
constexpr uint32_t kCmdCreatedDisabled = 1u << 2;  // present, always disabled

struct CommandDef {
    int id;
    const char* menu;      // "&File", a submenu as "&Logs>LogIt"; "" = no menu item
    const char* text;      // menu (or button) text with its "&" accelerator
    const char* shortcut;  // "Ctrl+G"; several separated by '|'; "" = none
    EntryOp op = EntryOp::None;
    int protocolType = -1;   // device commands: the ProtocolType
    uint32_t parameter = 0;  // baud rate, protocol variant or upload naming mode
    uint32_t flags = 0;
    const char* setting = nullptr;  // a toggle's persistent setting; nullptr = run-time only
};

// Named identifiers the shell itself uses.
enum CommandId : int {
    kCmdExitButton = 1010,
    kCmdUtmBox = 1018,
    kCmdAbortTransfer = 1102,
    kCmdSaveLogButton = 1315,
    kCmdSaveLog = 40115,
    kCmdExit = 40019,
    kCmdSelectAll = 40042,
    kCmdViewTrackLog = 40025,
    kCmdViewWaypoints = 40024,
    kCmdViewPilots = 40129,
    kCmdViewCtr = 40101,
    kCmdSmallList = 40131,
    kCmdDefaultList = 40132,
    kCmdLargeList = 40133,
    kCmdFont = 40174,
    kCmdAbout = 40005,
    kCmdUserManual = 40300,
    kCmdUtcOffsetForTN = 40185,
    kCmdShortTitle = 40130,
    kCmdAddIgcToCompOut = 40139,
    kCmdLogFilter = 40088,
    kCmdVarioFilter = 40172,
    kCmdTimestampFilter = 40191,
    kCmdDownloadFilter = 40192,
    kCmdFlymasterPwrOff = 40146,
    kCmdGarminPwrOff = 40144,
    kCmdGarminCheckWpts = 40142,
    kCmdServer = 40173,
    kCmdReadGraviter = 40058,
    kCmdReadGraviterHidden = 40056,
};

// Every command, menus in menu_order() and items in menu order.
std::span<const CommandDef> command_table();
const CommandDef* find_command(int id);
// The top-level menus, left to right.
std::span<const char* const> menu_order();

// The quick-download buttons: (command id, button text), left to right.
struct QuickButton {
    int id;
    const char* text;
};
std::span<const QuickButton> quick_buttons();

// "Read &Garmin" -> "Read Garmin"; "&&" -> "&".
std::string strip_accelerator(std::string_view text);

}  // namespace kestrum
