// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/form_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "app/frame/form.h"

namespace kestrum {

namespace {

constexpr size_t kWrapNoteChars = 110;

// Prose notes broken into lines of about kWrapNoteChars at blanks. (A
// word-wrapping label in a form layout can be given too little height when
// the dialog grows wider than its first guess, and cuts its last lines.)
QString note_text(const std::string& text) {
    if (text.size() <= kWrapNoteChars) return QString::fromStdString(text);
    std::string out;
    size_t lineStart = 0, lastBlank = std::string::npos;
    for (size_t i = 0; i < text.size(); ++i) {
        char ch = text[i];
        if (ch == '\n') {
            lineStart = out.size() + 1;
            lastBlank = std::string::npos;
        } else if (ch == ' ') {
            lastBlank = out.size();
        }
        out += ch;
        if (out.size() - lineStart > kWrapNoteChars && lastBlank != std::string::npos) {
            out[lastBlank] = '\n';
            lineStart = lastBlank + 1;
            lastBlank = std::string::npos;
        }
    }
    return QString::fromStdString(out);
}

}  // namespace

FormDialog::FormDialog(Form& form, ErrorBox errorBox, QWidget* parent)
    : QDialog(parent), form_(form), errorBox_(std::move(errorBox)) {
    setWindowTitle(QString::fromStdString(form.caption));
    // Wide enough that the window frame shows the whole caption.
    setMinimumWidth(QFontMetrics(font()).horizontalAdvance(windowTitle()) + 150);
    auto* outer = new QVBoxLayout(this);
    auto* grid = new QFormLayout;
    outer->addLayout(grid);
    for (const FormField& f : form.fields) {
        const std::string key = f.key;
        QWidget* w = nullptr;
        switch (f.kind) {
            case FieldKind::Note: {
                auto* l = new QLabel(note_text(f.text));
                w = l;
                break;
            }
            case FieldKind::Text: {
                if (f.multiLine) {
                    auto* e = new QPlainTextEdit;
                    e->setLineWrapMode(QPlainTextEdit::NoWrap);
                    connect(e, &QPlainTextEdit::textChanged, this, [this, key, e] {
                        if (refreshing_) return;
                        form_.set_text(key, e->toPlainText().replace('\n', "\r\n").toStdString());
                        refresh();
                    });
                    w = e;
                    break;
                }
                auto* e = new QLineEdit;
                if (f.maxLength > 0) e->setMaxLength(f.maxLength);
                if (f.secret) e->setEchoMode(QLineEdit::Password);
                connect(e, &QLineEdit::textEdited, this, [this, key](const QString& t) {
                    if (refreshing_) return;
                    form_.set_text(key, t.toStdString());
                    refresh();
                });
                w = e;
                break;
            }
            case FieldKind::Check: {
                auto* c = new QCheckBox(QString::fromStdString(f.label));
                connect(c, &QCheckBox::toggled, this, [this, key](bool on) {
                    if (refreshing_) return;
                    form_.set_number(key, on ? 1 : 0);
                    refresh();
                });
                w = c;
                break;
            }
            case FieldKind::Button: {
                auto* b = new QPushButton(QString::fromStdString(f.label));
                b->setAutoDefault(false);
                connect(b, &QPushButton::clicked, this, [this, key] {
                    form_.set_number(key, form_.number(key) + 1);
                    refresh();
                });
                w = b;
                break;
            }
            case FieldKind::Choice: {
                auto* c = new QComboBox;
                // A list item has no mnemonic: "To &degrees" reads "To degrees".
                for (const std::string& s : f.choices)
                    c->addItem(QString::fromStdString(s).replace(QRegularExpression("&(.)"), "\\1"));
                connect(c, &QComboBox::currentIndexChanged, this, [this, key](int i) {
                    if (refreshing_ || i < 0) return;
                    form_.set_number(key, i);
                    refresh();
                });
                w = c;
                break;
            }
        }
        widgets_.push_back(w);
        if (f.kind == FieldKind::Check || f.kind == FieldKind::Button || f.label.empty()) grid->addRow(w);
        else grid->addRow(QString::fromStdString(f.label), w);
    }
    if (!form.settled()) {
        // A computation runs: a moving bar until it has finished.
        auto* bar = new QProgressBar;
        bar->setRange(0, 0);
        bar->setTextVisible(false);
        outer->addWidget(bar);
        busy_ = bar;
    }
    auto* buttons = new QDialogButtonBox(form.cancelButton ? QDialogButtonBox::Ok | QDialogButtonBox::Cancel
                                                           : QDialogButtonBox::Ok);
    if (!form.okText.empty()) buttons->button(QDialogButtonBox::Ok)->setText(QString::fromStdString(form.okText));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    outer->addWidget(buttons);
    refresh();
    // Forms that change by themselves (a running computation) are redrawn
    // five times a second; the others never report a change.
    auto* timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, [this] {
        if (form_.poll()) refresh();
    });
    timer->start(200);
}

void FormDialog::refresh() {
    // For tools that wait for a computation before they look at the dialog.
    setProperty("settled", form_.settled());
    if (busy_ && form_.settled()) busy_->hide();
    refreshing_ = true;
    for (size_t i = 0; i < form_.fields.size() && i < widgets_.size(); ++i) {
        const FormField& f = form_.fields[i];
        QWidget* w = widgets_[i];
        w->setEnabled(f.enabled);
        if (auto* l = qobject_cast<QLabel*>(w)) l->setText(note_text(f.text));
        else if (auto* e = qobject_cast<QLineEdit*>(w)) {
            QString t = QString::fromStdString(f.text);
            if (e->text() != t) e->setText(t);
        } else if (auto* e = qobject_cast<QPlainTextEdit*>(w)) {
            QString t = QString::fromStdString(f.text).replace("\r\n", "\n");
            if (e->toPlainText() != t) e->setPlainText(t);
        } else if (auto* c = qobject_cast<QCheckBox*>(w)) c->setChecked(f.number != 0);
        else if (auto* c = qobject_cast<QComboBox*>(w)) {
            // A form may fill its list again (another pilot list read, another order).
            bool same = c->count() == static_cast<int>(f.choices.size());
            for (int k = 0; same && k < c->count(); ++k)
                same = c->itemText(k) == QString::fromStdString(f.choices[static_cast<size_t>(k)]).replace(
                                             QRegularExpression("&(.)"), "\\1");
            if (!same) {
                c->clear();
                for (const std::string& s : f.choices)
                    c->addItem(QString::fromStdString(s).replace(QRegularExpression("&(.)"), "\\1"));
            }
            c->setCurrentIndex(static_cast<int>(f.number));
        }
    }
    refreshing_ = false;
    // Notes that grew (the rows of a running station) widen the dialog
    // rather than being cut at its edge. (The minimum width set for the
    // caption keeps the layout from doing it: raise that minimum.)
    if (isVisible() && layout()) {
        // The hints of the texts just set, not the ones the layouts cached.
        for (QLayout* l : findChildren<QLayout*>()) l->invalidate();
        layout()->invalidate();
        const int wanted = layout()->totalSizeHint().width();
        if (wanted > minimumWidth()) setMinimumWidth(wanted);
    }
}

void FormDialog::done(int r) {
    if (r == QDialog::Accepted) {
        std::string error, caption;
        if (!form_.accept(error, caption)) {
            if (errorBox_) errorBox_(caption.empty() ? form_.caption : caption, error);
            refresh();
            return;
        }
    }
    QDialog::done(r);
}

}  // namespace kestrum
