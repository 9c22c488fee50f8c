// SPDX-License-Identifier: GPL-3.0-or-later
// The shell's own commands: views, list sizes, toggles, selection, the
// "&UTM" box, abort, exit, title flag, UTC offset, about.
#include <filesystem>

#include "app/cmd_register.h"
#include "app/frame/controller.h"
#include "app/frame/utc_offset_form.h"
#include "app/program.h"

namespace kestrum {
namespace {

void toggle(Controller& c, int id) {
    uint32_t* f = c.toggle_flag(id);
    if (!f) return;
    *f = *f ? 0 : 1;
    c.front().set_checked(id, *f != 0);
}

}  // namespace

std::string about_text(const Controller& c) {
    const Settings& s = c.settings;
    std::string t = "Kestrum " + program_version() + "\nTrack logs and waypoints from flight instruments." +
                    std::string(kMessageContext) + licence_text() + "\n\nData folders:";
    if (const SettingsStore* store = c.settings_store()) t += "\n  Settings: " + store->paths().userFile.string();
    const std::pair<const char*, const std::string*> folders[] = {
        {"Track logs", &s.TrackLogDir}, {"IGC files", &s.IgcDir}, {"Waypoints", &s.WaypointDir},
        {"Airspaces", &s.CtrDir},       {"OLC files", &s.OlcDir}, {"Competition", &s.CompDir}};
    for (const auto& [what, dir] : folders)
        if (!dir->empty()) t += "\n  " + std::string(what) + ": " + *dir;
    return t;
}

std::filesystem::path user_manual_file(const std::filesystem::path& programFile) {
    namespace fs = std::filesystem;
    const fs::path bin = programFile.parent_path();
    // Installed: <prefix>/bin/kestrum and <prefix>/share/kestrum/manual/;
    // a build folder: the program at its top, the manual in doc/manual/.
    for (const fs::path& p : {bin.parent_path() / "share/kestrum/manual/index.html", bin / "doc/manual/index.html"}) {
        std::error_code ec;
        if (fs::is_regular_file(p, ec)) return p;
    }
    return {};
}

void register_shell_commands(Controller& c) {
    const std::pair<int, ViewMode> views[] = {{kCmdViewTrackLog, kViewTrackLog},
                                              {kCmdViewWaypoints, kViewWaypoints},
                                              {kCmdViewPilots, kViewPilots},
                                              {kCmdViewCtr, kViewCtr}};
    for (auto [id, view] : views)
        c.register_command(id, [view](Controller& c, int) { c.set_view(view); });
    for (int id : {kCmdSmallList, kCmdDefaultList, kCmdLargeList})
        c.register_command(id, [](Controller& c, int id) { c.set_list_size(id); });
    // Toggles whose flag is all there is; the vario filter has its dialog.
    for (int id : {kCmdLogFilter, kCmdTimestampFilter, kCmdDownloadFilter, kCmdFlymasterPwrOff, kCmdAddIgcToCompOut,
                   kCmdGarminPwrOff, kCmdGarminCheckWpts})
        c.register_command(id, toggle);

    c.register_command(kCmdSelectAll, [](Controller& c, int) {
        if (c.check_not_busy("Select all items")) c.front().select_all_rows();
    });
    c.register_command(kCmdUtmBox, [](Controller& c, int) { c.set_utm(!c.utmDisplay); });
    c.register_command(kCmdAbortTransfer, [](Controller& c, int) { c.abort_transfer(); });
    for (int id : {kCmdExit, kCmdExitButton})
        c.register_command(id, [](Controller& c, int) {
            if (c.confirm_exit()) c.shutdown();
        });
    c.register_command(kCmdShortTitle, [](Controller& c, int) {
        c.shortTitle = c.shortTitle ? 0 : 1;
        c.update_title();
    });
    c.register_command(kCmdUtcOffsetForTN, [](Controller& c, int) {
        UtcOffsetForm form(static_cast<int32_t>(c.settings.UtcOffsetForTN));
        if (c.front().run_form(form)) c.settings.UtcOffsetForTN = static_cast<uint32_t>(form.offset());
    });
    c.register_command(kCmdAbout, [](Controller& c, int) { c.info_box("About Kestrum", about_text(c)); });
    c.register_command(kCmdUserManual, [](Controller& c, int) {
        constexpr const char* kCaption = "User manual";
        std::error_code ec;
        const std::filesystem::path manual = user_manual_file(std::filesystem::read_symlink("/proc/self/exe", ec));
        if (manual.empty()) {
            c.error_box(kCaption, std::string("The user manual is not installed beside this program.") +
                                      std::string(kMessageContext) + "The package installs it as " + kInstalledManual +
                                      "; it is also the README.md of Kestrum's source tree.");
        } else if (!c.front().open_in_browser(manual.string())) {
            c.error_box(kCaption, std::string("No web browser could be started for the user manual.") +
                                      std::string(kMessageContext) + "Open " + manual.string() + " in a browser.");
        }
    });
}

}  // namespace kestrum
