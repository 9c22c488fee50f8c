// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The front end without a window: command-line jobs with a hidden window.
// Boxes go to standard error; questions, forms and choosers are answered
// with Cancel (a job that needs an answer must take it from its command
// line); close_window() ends the Qt event loop.
#include "app/frame/frontend.h"

namespace kestrum {

class HeadlessFrontEnd : public FrontEnd {
public:
    int show_box(BoxKind kind, const std::string& caption, const std::string& text) override;
    bool run_form(Form&) override { return false; }
    bool choose_file(FileRequest&) override { return false; }
    // No one can choose: cancelled, and the calling script is told how to
    // choose on the command line.
    bool choose_rows(ChoiceRequest& request) override;
    void set_status(const std::string&) override {}
    void set_product(const std::string&) override {}
    void set_title(const std::string&) override {}
    void view_changed() override {}
    void rows_changed() override {}
    void set_checked(int, bool) override {}
    std::vector<int> selected_rows() override { return {}; }
    void select_all_rows() override {}
    void set_list_height(uint32_t) override {}
    uint32_t large_list_height() override { return 310; }
    void close_window() override;
};

}  // namespace kestrum
