// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The one road from the controller to a person. The Qt main window, the
// headless front end (command-line jobs with a hidden window) and the
// scripted front end of the tests implement it. Rules that do not depend on
// the look (the 99-character cut, the hidden-window suppression, result
// codes) live in the controller, not here.
#include <cstdint>
#include <string>
#include <vector>

namespace kestrum {

class Form;
struct PlotData;

enum class BoxKind { Error, Information, Warning, OkCancel, YesNo, YesNoCancel };

// Message box results.
constexpr int kBoxOk = 1;
constexpr int kBoxCancel = 2;
constexpr int kBoxYes = 6;
constexpr int kBoxNo = 7;

// An open or save file chooser.
struct FileRequest {
    bool save = false;
    bool multiple = false;                  // open several files
    std::string title;
    std::string folder;                     // start folder
    std::string fileName;                   // proposed name (save)
    std::vector<std::string> filters;       // "IGC files (*.igc)"
    int filterIndex = 1;                    // 1-based, in and out
    std::vector<std::string> chosen;        // result: full paths
};

// A choice among rows (tracks of an instrument, pilots of a list).
struct ChoiceRequest {
    std::string title;
    std::string note;
    std::string heading;
    std::vector<std::string> rows;
    bool multiple = true;
    std::vector<int> chosen;  // result: row indexes; empty = cancelled
};

// Where a message dialog goes when the command line gave a window position
// (POSX, POSY): there, kept on the screen; x at least 7 - width and at most
// screenWidth - 5, y at least 5 - captionHeight and at most screenHeight - 7.
struct BoxPlace {
    int x, y;
};
inline BoxPlace place_box(int x, int y, int width, int captionHeight, int screenWidth, int screenHeight) {
    auto clamp = [](int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; };
    return {clamp(x, 7 - width, screenWidth - 5), clamp(y, 5 - captionHeight, screenHeight - 7)};
}

class FrontEnd {
public:
    virtual ~FrontEnd() = default;

    // Shows one box (caption and text already cut) and returns its result
    // code: 0 for error/information/warning, kBoxOk/kBoxCancel,
    // kBoxYes/kBoxNo, or kBoxCancel when closed.
    virtual int show_box(BoxKind kind, const std::string& caption, const std::string& text) = 0;
    // Runs a form until accepted (true) or cancelled (false). The front end
    // calls Form::accept on OK and keeps the form open when it refuses.
    virtual bool run_form(Form& form) = 0;
    virtual bool choose_file(FileRequest& request) = 0;
    virtual bool choose_rows(ChoiceRequest& request) = 0;

    virtual void set_status(const std::string& text) = 0;
    virtual void set_product(const std::string& text) = 0;
    virtual void set_title(const std::string& text) = 0;
    // The shown view or its column set changed: rebuild columns and rows.
    virtual void view_changed() = 0;
    // The shown collection changed (rows added, removed or replaced).
    virtual void rows_changed() = 0;
    virtual void set_checked(int commandId, bool checked) = 0;
    // Which commands are available may have changed (busy, handlers).
    virtual void commands_changed() {}
    // Rows selected in the list, ascending.
    virtual std::vector<int> selected_rows() = 0;
    virtual void select_all_rows() = 0;
    // The window's height in dialog units (200, 310 or the work area).
    virtual void set_list_height(uint32_t dialogUnits) = 0;
    // Height of the work area in dialog units, for the large list size.
    virtual uint32_t large_list_height() = 0;
    // Puts plain text on the system clipboard; false when that failed (or
    // there is no clipboard, as without a window).
    virtual bool set_clipboard_text(const std::string& text) {
        (void)text;
        return false;
    }
    // Opens a local file (an absolute path) or an address in the desktop's
    // browser; false when there is none to open it (no window, no browser).
    virtual bool open_in_browser(const std::string& fileOrUrl) {
        (void)fileOrUrl;
        return false;
    }
    // Shut-down is complete: close the window, end the event loop.
    virtual void close_window() = 0;
    // Opens a plot window (track, barogram, vario, glide, polar) over its
    // own copy of the data; any number may be open. Front ends without
    // windows ignore it.
    virtual void show_plot(const PlotData& data) { (void)data; }
};

}  // namespace kestrum
