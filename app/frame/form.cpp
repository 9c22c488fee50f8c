// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/frame/form.h"

namespace kestrum {

FormField& Form::add(FormField f) {
    fields.push_back(std::move(f));
    return fields.back();
}

FormField* Form::find(std::string_view key) {
    for (FormField& f : fields)
        if (f.key == key) return &f;
    return nullptr;
}

const FormField* Form::find(std::string_view key) const {
    for (const FormField& f : fields)
        if (f.key == key) return &f;
    return nullptr;
}

std::string Form::text(std::string_view key) const {
    const FormField* f = find(key);
    return f ? f->text : std::string();
}

int64_t Form::number(std::string_view key) const {
    const FormField* f = find(key);
    return f ? f->number : 0;
}

bool Form::set_text(std::string_view key, std::string value) {
    FormField* f = find(key);
    if (!f || !f->enabled) return false;
    if (f->maxLength > 0 && value.size() > static_cast<size_t>(f->maxLength)) value.resize(f->maxLength);
    f->text = std::move(value);
    changed(*f);
    return true;
}

bool Form::set_number(std::string_view key, int64_t value) {
    FormField* f = find(key);
    if (!f || !f->enabled) return false;
    if (f->kind == FieldKind::Choice && (value < 0 || value >= static_cast<int64_t>(f->choices.size())))
        return false;
    f->number = value;
    changed(*f);
    return true;
}

}  // namespace kestrum
