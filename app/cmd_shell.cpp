// The shell's own commands: views, list sizes, toggles, selection, the
// "&UTM" box, abort, exit, title flag, UTC offset, about.
#include "app/cmd_register.h"
#include "app/controller.h"
#include "app/utc_offset_form.h"

namespace kestrum {
namespace {

void toggle(Controller& c, int id) {
    uint32_t* f = c.toggle_flag(id);
    if (!f) return;
    *f = *f ? 0 : 1;
    c.front().set_checked(id, *f != 0);
}

}  // namespace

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
    for (int id : {kCmdExit, kCmdExitButton}) c.register_command(id, [](Controller& c, int) { c.shutdown(); });
    c.register_command(kCmdShortTitle, [](Controller& c, int) {
        c.shortTitle = c.shortTitle ? 0 : 1;
        c.update_title();
    });
    c.register_command(kCmdUtcOffsetForTN, [](Controller& c, int) {
        UtcOffsetForm form(static_cast<int32_t>(c.settings.UtcOffsetForTN));
        if (c.front().run_form(form)) c.settings.UtcOffsetForTN = static_cast<uint32_t>(form.offset());
    });
    c.register_command(kCmdAbout, [](Controller& c, int) {
        c.info_box("About Kestrum", c.title().substr(0, c.title().find(',')) +
                                        "\nTrack logs and waypoints from flight instruments.");
    });
}

}  // namespace kestrum
