// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/frame/scripted_frontend.h"

#include "app/frame/file_choice.h"

#include <cstdio>
#include <cstdlib>

namespace kestrum {

const char* box_kind_name(BoxKind kind) {
    switch (kind) {
        case BoxKind::Error: return "error";
        case BoxKind::Information: return "information";
        case BoxKind::Warning: return "warning";
        case BoxKind::OkCancel: return "OK/Cancel";
        case BoxKind::YesNo: return "Yes/No";
        case BoxKind::YesNoCancel: return "Yes/No/Cancel";
    }
    return "?";
}

ScriptedFrontEnd::ScriptedFrontEnd() {
    // By default any unscripted or mismatched call prints what happened and aborts, so a test
    // stops at the first deviation; a test can replace onUnexpected to carry on instead.
    onUnexpected = [](const std::string& what) {
        std::fprintf(stderr, "ScriptedFrontEnd: unexpected %s\n", what.c_str());
        std::abort();
    };
}

ScriptedFrontEnd::~ScriptedFrontEnd() = default;

// Each expect_ adds a step to the end of the script and returns *this for chaining; calls consume
// the steps in the order they were added.
ScriptedFrontEnd& ScriptedFrontEnd::expect_box(BoxKind kind, std::string caption, std::string text, int answer) {
    Step s{Step::BoxStep, {kind, std::move(caption), std::move(text)}, answer};
    script_.push_back(std::move(s));
    return *this;
}

ScriptedFrontEnd& ScriptedFrontEnd::expect_form(std::string caption, std::function<bool(Form&)> fill) {
    Step s{Step::FormStep, {}, 0, std::move(caption), std::move(fill)};
    script_.push_back(std::move(s));
    return *this;
}

ScriptedFrontEnd& ScriptedFrontEnd::expect_file(std::function<bool(FileRequest&)> answer) {
    Step s{Step::FileStep};
    s.file = std::move(answer);
    script_.push_back(std::move(s));
    return *this;
}

ScriptedFrontEnd& ScriptedFrontEnd::expect_choice(std::function<bool(ChoiceRequest&)> answer) {
    Step s{Step::ChoiceStep};
    s.choice = std::move(answer);
    script_.push_back(std::move(s));
    return *this;
}

// Only the front step can be taken, and only if its kind matches; otherwise onUnexpected runs and
// the script is left untouched.
bool ScriptedFrontEnd::next(Step::Kind kind, const std::string& what, Step& out) {
    if (script_.empty() || script_.front().kind != kind) {
        onUnexpected(what);
        return false;
    }
    out = std::move(script_.front());
    script_.pop_front();
    return true;
}

int ScriptedFrontEnd::show_box(BoxKind kind, const std::string& caption, const std::string& text) {
    // Every box is recorded in boxes, whether scripted or not.
    boxes.push_back({kind, caption, text});
    const std::string what = std::string(box_kind_name(kind)) + " box \"" + caption + "\": \"" + text + "\"";
    Step s{Step::BoxStep};
    // If onUnexpected returns, a Yes/No box answers No and any other box answers Cancel.
    if (!next(Step::BoxStep, what, s)) return kind == BoxKind::YesNo ? kBoxNo : kBoxCancel;
    // Kind, caption and text must match exactly; a mismatch is reported, but the scripted answer
    // is still returned.
    if (s.box.kind != kind || s.box.caption != caption || s.box.text != text) {
        onUnexpected(what + " (expected " + box_kind_name(s.box.kind) + " \"" + s.box.caption + "\": \"" +
                     s.box.text + "\")");
    }
    return s.answer;
}

bool ScriptedFrontEnd::run_form(Form& form) {
    Step s{Step::FormStep};
    if (!next(Step::FormStep, "form \"" + form.caption + "\"", s)) return false;
    if (s.formCaption != form.caption) onUnexpected("form \"" + form.caption + "\" (expected \"" + s.formCaption + "\")");
    // A missing or refusing fill acts as Cancel, and accept is not called.
    if (!s.fill || !s.fill(form)) return false;
    std::string error, caption;
    if (form.accept(error, caption)) return true;
    // A rejected form shows an error box through show_box, so the script must expect that box
    // right after the form, with the form's caption when accept gave none.
    show_box(BoxKind::Error, caption.empty() ? form.caption : caption, error);
    return false;
}

bool ScriptedFrontEnd::choose_file(FileRequest& request) {
    Step s{Step::FileStep};
    if (!next(Step::FileStep, "file chooser \"" + request.title + "\"", s)) return false;
    if (!s.file || !s.file(request)) return false;
    // As the Qt file dialog does: the save rule of the chosen type.
    if (request.save && request.filterIndex >= 1 && size_t(request.filterIndex) <= request.filters.size())
        for (std::string& f : request.chosen)
            f = save_path_for_filter(f, request.filters[size_t(request.filterIndex - 1)]);
    return true;
}

bool ScriptedFrontEnd::choose_rows(ChoiceRequest& request) {
    Step s{Step::ChoiceStep};
    if (!next(Step::ChoiceStep, "choice \"" + request.title + "\"", s)) return false;
    // A step without a callback counts as Cancel.
    return s.choice && s.choice(request);
}

}  // namespace kestrum
