// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Form models: the logic of every dialog, testable without a display. A
// form is a caption and a list of typed fields; the front end renders it
// (gui/form_dialog.* renders any form), reports edits through set_*() so
// that the change hook can update other fields, and on OK calls accept(),
// which validates and stores. When accept() refuses, its message is shown
// as an error box and the form stays open.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrum {

enum class FieldKind {
    Note,    // read-only text
    Text,    // one-line edit, `text`, at most `maxLength` characters (0 = any)
    Check,   // check box, `number` 0/1
    Choice,  // drop-down list of `choices`, `number` = index
    Button,  // a push button labelled `label`; a press is set_number(key, number + 1)
};

struct FormField {
    std::string key;
    FieldKind kind = FieldKind::Text;
    std::string label;
    std::string text;
    int64_t number = 0;
    std::vector<std::string> choices;
    int maxLength = 0;
    bool enabled = true;
    bool multiLine = false;  // Text of several CR LF lines (a multi-line edit)
    bool secret = false;     // Text shown as dots (a password), never in clear
};

class Form {
public:
    explicit Form(std::string caption) : caption(std::move(caption)) {}
    virtual ~Form() = default;

    std::string caption;
    std::string okText;  // the accepting button's label; empty = "OK"
    // False: the accepting button alone (a window that shows work going on
    // and has nothing to take back, where Cancel would only mean Close).
    bool cancelButton = true;
    std::vector<FormField> fields;

    FormField& add(FormField f);
    FormField* find(std::string_view key);
    const FormField* find(std::string_view key) const;
    // Value access by key; unknown keys read as empty / 0.
    std::string text(std::string_view key) const;
    int64_t number(std::string_view key) const;

    // What the front end calls on an edit; runs changed(). False for an
    // unknown key or a disabled field.
    bool set_text(std::string_view key, std::string value);
    bool set_number(std::string_view key, int64_t value);

    // OK: validate, store, return true; or fill `error` (and optionally
    // `errorCaption`, default the form's caption) and return false.
    virtual bool accept(std::string& error, std::string& errorCaption) {
        (void)error; (void)errorCaption;
        return true;
    }

    // A form whose content changes by itself (a computation running on a
    // worker) refreshes here: the front end calls poll() several times a
    // second while the form is shown and redraws when it returns true.
    virtual bool poll() { return false; }
    // False while such a computation still runs (what is shown may change).
    virtual bool settled() const { return true; }

protected:
    // Change hook, after a field changed.
    virtual void changed(const FormField& field) { (void)field; }
};

}  // namespace kestrum
