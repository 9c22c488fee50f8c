#include "gui/main_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>

#include <set>

#include "app/utc_offset_form.h"
#include "gui/form_dialog.h"
#include "tests/support/paths.h"

namespace kestrum {
namespace {

// One application per test, gone before the program ends.
struct QtApp {
    int argc = 1;
    char name[9] = "test_gui";
    char* argv[2] = {name, nullptr};
    QApplication app{argc, argv};
};

TEST(MainWindow, EveryMenuItemWithTextShortcutAndState) {
    QtApp qt;
    MainWindow w;
    w.controller().initialise(nullptr);

    QStringList tops;
    for (QAction* a : w.menuBar()->actions()) tops << a->text();
    QStringList expected;
    for (const char* m : menu_order()) expected << QString::fromUtf8(m);
    EXPECT_EQ(tops, expected);

    // Every menu action reachable from the menu bar, submenus included.
    std::set<QAction*> inMenus;
    std::function<void(QMenu*)> walk = [&](QMenu* m) {
        for (QAction* a : m->actions()) {
            if (a->menu()) walk(a->menu());
            else inMenus.insert(a);
        }
    };
    for (QAction* a : w.menuBar()->actions()) walk(a->menu());

    for (const CommandDef& c : command_table()) {
        SCOPED_TRACE(c.id);
        QAction* a = w.action(c.id);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->text(), QString::fromUtf8(c.text));
        EXPECT_EQ(inMenus.count(a) == 1, std::string(c.menu) != "");
        EXPECT_EQ(a->isEnabled(), w.controller().command_available(c.id));
        EXPECT_EQ(a->isCheckable(), (c.flags & kCmdToggle) != 0);
    }
    EXPECT_EQ(w.action(40039)->shortcut(), QKeySequence("Ctrl+Alt+T"));
    EXPECT_EQ(w.action(kCmdShortTitle)->shortcuts().size(), 2);
    EXPECT_TRUE(w.action(kCmdViewCtr)->isEnabled());
    EXPECT_FALSE(w.action(kCmdServer)->isEnabled());
    EXPECT_TRUE(w.action(kCmdLogFilter)->isChecked());  // LogFilter starts at 1

    // Clicking a toggle goes through the controller once.
    w.action(kCmdLogFilter)->trigger();
    EXPECT_EQ(w.controller().settings.LogFilter, 0u);
    EXPECT_FALSE(w.action(kCmdLogFilter)->isChecked());

    QStringList buttons;
    for (QPushButton* b : w.findChildren<QPushButton*>()) {
        buttons << b->text();
        if (b->text() == "Garmin (RS232)") {
            EXPECT_EQ(b->isEnabled(), w.controller().command_available(40029));
        }
        if (b->text() == "E&xit") {
            EXPECT_TRUE(b->isEnabled());
        }
    }
    for (const QuickButton& q : quick_buttons()) EXPECT_TRUE(buttons.contains(QString::fromUtf8(q.text))) << q.text;
    EXPECT_TRUE(buttons.contains("&Abort transfer"));
    EXPECT_TRUE(buttons.contains("E&xit"));
    w.controller().commandRecord.emplace();  // nothing to save
    w.close();
    EXPECT_EQ(w.controller().quitting, 1u);
}

TEST(MainWindow, ListShowsLargeTrackLogAndFollowsViews) {
    QtApp qt;
    MainWindow w;
    w.controller().initialise(nullptr);
    Controller& c = w.controller();
    c.trackLog.points.resize(100000);
    for (size_t i = 0; i < c.trackLog.points.size(); ++i) c.trackLog.points[i].time.seconds = 1078228800 + uint32_t(i);
    c.execute(kCmdViewTrackLog);
    EXPECT_EQ(w.model()->rowCount(), 100000);
    EXPECT_EQ(w.model()->columnCount(), 7);
    EXPECT_EQ(w.model()->headerData(6, Qt::Horizontal, Qt::DisplayRole).toString(), "km/h");
    EXPECT_EQ(w.model()->data(w.model()->index(99999, 1), Qt::DisplayRole).toString(), "15:46:39");
    EXPECT_EQ(w.model()->data(w.model()->index(99999, 6), Qt::DisplayRole).toString(), "0.0");  // standing still
    c.execute(kCmdUtmBox);
    EXPECT_EQ(w.model()->columnCount(), 8);
    c.execute(kCmdViewPilots);
    EXPECT_EQ(w.model()->rowCount(), 0);
    EXPECT_EQ(w.model()->columnCount(), 4);
    c.commandRecord.emplace();
    c.shutdown();
}

TEST(FormDialog, EditsReachTheFormAndOkAccepts) {
    QtApp qt;
    UtcOffsetForm form(3600);
    FormDialog d(form, nullptr);
    auto combos = d.findChildren<QComboBox*>();
    ASSERT_EQ(combos.size(), 2);
    EXPECT_EQ(combos[0]->count(), 25);
    EXPECT_EQ(combos[0]->currentText(), "1");
    EXPECT_EQ(combos[1]->currentText(), "0");
    combos[0]->setCurrentIndex(combos[0]->findText("-3"));
    combos[1]->setCurrentIndex(0);  // "30"
    EXPECT_EQ(form.number("hours"), 15);
    d.done(QDialog::Accepted);
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(form.offset(), -3 * 3600 - 1800);
}

// A form fed by a worker shows its progress without an edit.
TEST(FormDialog, PollingFormIsRedrawnByItself) {
    QtApp qt;
    struct Counting : Form {
        int polls = 0;
        Counting() : Form("Progress") { add({"status", FieldKind::Note, "Status", "starting"}); }
        bool poll() override {
            find("status")->text = "step " + std::to_string(++polls);
            return true;
        }
    } form;
    FormDialog d(form, nullptr);
    QLabel* status = nullptr;
    for (QLabel* l : d.findChildren<QLabel*>())
        if (l->text() == "starting") status = l;
    ASSERT_NE(status, nullptr);
    QElapsedTimer t;
    t.start();
    while (form.polls < 2 && t.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_GE(form.polls, 2);
    EXPECT_EQ(status->text().toStdString(), "step " + std::to_string(form.polls));
}

}  // namespace
}  // namespace kestrum
