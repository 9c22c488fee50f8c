// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One dialog for every form model: a row per field (note, line edit, check
// box, drop-down), OK and Cancel. Edits go to the form at once so its
// change hook can update other fields; OK runs Form::accept and keeps the
// dialog open (after an error box) when it refuses.
#include <QDialog>

#include <functional>
#include <string>
#include <vector>

namespace kestrum {

class Form;

class FormDialog : public QDialog {
    Q_OBJECT
public:
    using ErrorBox = std::function<void(const std::string& caption, const std::string& text)>;
    FormDialog(Form& form, ErrorBox errorBox, QWidget* parent = nullptr);

    void done(int r) override;

private:
    void refresh();
    Form& form_;
    ErrorBox errorBox_;
    std::vector<QWidget*> widgets_;  // one per field
    bool refreshing_ = false;
    QWidget* busy_ = nullptr;  // the moving bar while a computation runs
};

}  // namespace kestrum
