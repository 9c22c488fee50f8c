// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The front end of the tests: answers every prompt (box, form, file
// chooser, row choice) from a script given in advance, in order, and
// reports anything it was not told to expect. It records what a user would
// have seen: the boxes, the status and product texts, the title, view and
// row changes, check marks.
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/frame/form.h"
#include "app/frame/frontend.h"
#include "views/plots.h"

namespace kestrum {

class ScriptedFrontEnd : public FrontEnd {
public:
    struct Box {
        BoxKind kind;
        std::string caption, text;
    };

    ScriptedFrontEnd();
    ~ScriptedFrontEnd() override;

    // A box of this kind, caption and text is shown next; it gets `answer`.
    ScriptedFrontEnd& expect_box(BoxKind kind, std::string caption, std::string text, int answer = 0);
    // A form with this caption is run next; `fill` edits it through
    // Form::set_* and returns true for OK. A refused accept() is reported
    // as an error box, which must be expected next; the form then counts as
    // cancelled.
    ScriptedFrontEnd& expect_form(std::string caption, std::function<bool(Form&)> fill);
    ScriptedFrontEnd& expect_file(std::function<bool(FileRequest&)> answer);
    ScriptedFrontEnd& expect_choice(std::function<bool(ChoiceRequest&)> answer);
    // Every expectation was used.
    bool done() const { return script_.empty(); }
    size_t pending() const { return script_.size(); }

    // Called with a description of anything unexpected; by default it
    // prints it and aborts, so a test fails loudly. Tests set ADD_FAILURE.
    std::function<void(const std::string&)> onUnexpected;

    // What was shown.
    std::vector<Box> boxes;
    std::string status, product, title;
    std::vector<std::string> statusHistory;  // every status line, in order
    int viewChanges = 0, rowChanges = 0, commandChanges = 0;
    std::map<int, bool> checked;
    std::vector<int> selection;  // what selected_rows() returns
    bool allSelected = false;
    uint32_t listHeight = 0, largeHeight = 640;
    bool closed = false;

    int show_box(BoxKind kind, const std::string& caption, const std::string& text) override;
    bool run_form(Form& form) override;
    bool choose_file(FileRequest& request) override;
    bool choose_rows(ChoiceRequest& request) override;
    void set_status(const std::string& text) override {
        status = text;
        statusHistory.push_back(text);
    }
    void set_product(const std::string& text) override { product = text; }
    void set_title(const std::string& text) override { title = text; }
    void view_changed() override { ++viewChanges; }
    void rows_changed() override { ++rowChanges; }
    void set_checked(int id, bool on) override { checked[id] = on; }
    void commands_changed() override { ++commandChanges; }
    std::vector<int> selected_rows() override { return selection; }
    void select_all_rows() override { allSelected = true; }
    void set_list_height(uint32_t h) override { listHeight = h; }
    uint32_t large_list_height() override { return largeHeight; }
    void close_window() override { closed = true; }
    bool set_clipboard_text(const std::string& text) override {
        clipboard = text;
        return clipboardWorks;
    }
    std::string clipboard;
    bool clipboardWorks = true;
    bool open_in_browser(const std::string& fileOrUrl) override {
        opened.push_back(fileOrUrl);
        return browserWorks;
    }
    std::vector<std::string> opened;  // what open_in_browser was given
    bool browserWorks = true;
    void show_plot(const PlotData& data) override { plots.push_back(data); }
    std::vector<PlotData> plots;  // every plot window opened

private:
    struct Step {
        enum Kind { BoxStep, FormStep, FileStep, ChoiceStep } kind;
        Box box;
        int answer = 0;
        std::string formCaption;
        std::function<bool(Form&)> fill;
        std::function<bool(FileRequest&)> file;
        std::function<bool(ChoiceRequest&)> choice;
    };
    bool next(Step::Kind kind, const std::string& what, Step& out);
    std::deque<Step> script_;
};

const char* box_kind_name(BoxKind kind);

}  // namespace kestrum
