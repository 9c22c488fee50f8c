// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/main_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QUrl>
#include <QMenu>
#include <QPushButton>
#include <QStyle>
#include <QTimer>

#include <filesystem>
#include <set>

#include "app/frame/list_cells.h"
#include "app/frame/utc_offset_form.h"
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
        // Enabled when available and able to act on what is loaded; a
        // greyed command says why in its tooltip.
        const std::string why = w.controller().unavailable_reason(c.id);
        EXPECT_EQ(a->isEnabled(), w.controller().command_available(c.id) && why.empty());
        if (!why.empty()) {
            EXPECT_EQ(a->toolTip().toStdString(), why);
        }
        EXPECT_EQ(a->isCheckable(), (c.flags & kCmdToggle) != 0);
    }
    EXPECT_EQ(w.action(40039)->shortcut(), QKeySequence("Ctrl+Alt+T"));
    EXPECT_EQ(w.action(kCmdShortTitle)->shortcuts().size(), 2);
    EXPECT_TRUE(w.action(kCmdViewCtr)->isEnabled());
    EXPECT_TRUE(w.action(kCmdServer)->isEnabled());  // the command server is built
    // Nothing loaded: the flight commands are greyed out until a flight is.
    EXPECT_FALSE(w.action(40116)->isEnabled());  // Save log As
    w.controller().trackLog.points.resize(3);
    w.rows_changed();
    EXPECT_TRUE(w.action(40116)->isEnabled());
    w.controller().trackLog.points.clear();
    w.rows_changed();
    EXPECT_TRUE(w.action(kCmdLogFilter)->isChecked());  // LogFilter starts at 1

    // Clicking a toggle goes through the controller once.
    w.action(kCmdLogFilter)->trigger();
    EXPECT_EQ(w.controller().settings.LogFilter, 0u);
    EXPECT_FALSE(w.action(kCmdLogFilter)->isChecked());

    QStringList buttons;
    for (QPushButton* b : w.findChildren<QPushButton*>()) {
        buttons << b->text();
        if (b->text() == "Garmin (serial)") {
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

// /WIN=1 starts the window minimised, /WIN=2 (and no /WIN) as usual; Help
// opens the user manual and has no item that cannot work here.
TEST(MainWindow, ShowsAsTheCommandLineAsksAndHelpHoldsTheManual) {
    QtApp qt;
    for (const uint32_t show : {kShowMinimised, kShowNormal}) {
        MainWindow w;
        w.controller().initialise(nullptr);
        w.show_as_asked(show);
        EXPECT_TRUE(w.isVisible());
        EXPECT_EQ(w.isMinimized(), show == kShowMinimised);
        QStringList help;
        for (QAction* a : w.menuBar()->actions().back()->menu()->actions()) help << a->text();
        EXPECT_TRUE(help.contains("&User manual")) << help.join('|').toStdString();
        EXPECT_FALSE(help.contains("&Test")) << help.join('|').toStdString();
        EXPECT_EQ(w.action(kCmdUserManual)->shortcut(), QKeySequence("F1"));
        w.controller().commandRecord.emplace();  // nothing to save
        w.close();
    }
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
    EXPECT_EQ(w.model()->headerData(6, Qt::Horizontal, Qt::DisplayRole).toString(), "Speed (km/h)");
    // The short titles keep their units in the header's tooltip.
    EXPECT_TRUE(w.model()->headerData(4, Qt::Horizontal, Qt::ToolTipRole).toString().contains("metres"));
    EXPECT_TRUE(w.model()->headerData(6, Qt::Horizontal, Qt::ToolTipRole).toString().contains("km/h"));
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

// A flight downloaded from the built-in Flytec simulator, as a new user
// sees it: every cell of the first row shows in full, a click on a heading
// sorts the list but commands still get the flight in its own order.
TEST(MainWindow, DownloadedFlightShowsWholeCellsAndSortsByHeading) {
    QtApp qt;
    MainWindow w;
    Controller& c = w.controller();
    c.commandRecord.emplace();  // as `kestrum /COM=sim:flytec /TRACK=0`
    c.commandRecord->comPort = "sim:flytec";
    c.commandRecord->trackList[0] = 0;
    c.initialise(nullptr);
    w.show();
    c.execute(40085);  // Logs > Read Flytec 50xx/60xx
    QElapsedTimer t;
    t.start();
    while ((c.busy || c.trackLog.empty()) && t.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_FALSE(c.trackLog.empty()) << w.findChild<QLabel*>()->text().toStdString();
    ASSERT_EQ(c.viewMode, kViewTrackLog);

    for (bool utm : {false, true}) {
        if (utm) c.execute(kCmdUtmBox);
        QTableView* list = w.list();
        const QFontMetrics fm(list->font());
        // What the item delegate keeps free on either side before it elides.
        const int margin = 2 * (list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1);
        for (int col = 0; col < list->model()->columnCount(); ++col) {
            const QString text = list->model()->index(0, col).data().toString();
            EXPECT_LE(fm.horizontalAdvance(text), list->columnWidth(col) - margin)
                << "column " << col << " \"" << text.toStdString() << "\" utm " << utm;
        }
        // The last column keeps its own width: spare room is not given to it.
        EXPECT_LT(list->columnWidth(list->model()->columnCount() - 1), list->viewport()->width() / 3);
    }
    c.execute(kCmdUtmBox);

    // Sort by height, highest first: the view changes, the collection not.
    QHeaderView* header = w.list()->horizontalHeader();
    emit header->sectionClicked(4);
    emit header->sectionClicked(4);
    const QAbstractItemModel* shown = w.list()->model();
    EXPECT_GE(shown->index(0, 4).data().toInt(), shown->index(1, 4).data().toInt());
    int32_t highest = 0;
    for (const TrackPoint& p : c.trackLog.points) highest = std::max(highest, p.gpsHeight);
    w.list()->selectRow(0);
    const std::vector<int> rows = w.selected_rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(c.trackLog.points[size_t(rows[0])].gpsHeight, highest);
    EXPECT_EQ(shown->index(0, 1).data().toString().toStdString(), track_cell(c.trackLog, rows[0], 1, false, {}));
    emit header->sectionClicked(4);  // third click: the flight's own order again
    EXPECT_EQ(shown->index(0, 1).data().toString().toStdString(), track_cell(c.trackLog, 0, 1, false, {}));

    c.trackLog.saved = 1;
    w.close();
    EXPECT_EQ(c.quitting, 1u);
}

// Closing the window with a track log never saved asks first; Cancel keeps
// the program running.
TEST(MainWindow, ClosingWithAnUnsavedTrackLogAsks) {
    QtApp qt;
    MainWindow w;
    Controller& c = w.controller();
    c.initialise(nullptr);
    w.show();
    c.trackLog.points.resize(3);
    QTimer::singleShot(0, [] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text(), "Exit without saving current track log ?");
        box->button(QMessageBox::Cancel)->click();
    });
    w.close();
    EXPECT_EQ(c.quitting, 0u);
    c.trackLog.saved = 1;
    w.close();
    EXPECT_EQ(c.quitting, 1u);
}

// An airspace file dropped on the window is read as "Read CTR(s) from file"
// reads it, and File > Recent files offers it again.
TEST(MainWindow, DroppedFileOpensAndJoinsRecentFiles) {
    QtApp qt;
    const std::filesystem::path air = test::shared_dir() / "airspace/sample-1.txt";
    if (!std::filesystem::exists(air)) GTEST_SKIP() << air << " is not there";
    MainWindow w;
    Controller& c = w.controller();
    c.initialise(nullptr);
    w.show();
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(air.string()))});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&w, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&w, &drop);
    QElapsedTimer t;
    t.start();
    while (c.ctrs.empty() && t.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_FALSE(c.ctrs.empty());
    EXPECT_EQ(c.viewMode, kViewCtr);
    QMenu* recent = nullptr;
    for (QMenu* m : w.findChildren<QMenu*>())
        if (m->title() == "Recent &files") recent = m;
    ASSERT_NE(recent, nullptr);
    ASSERT_FALSE(recent->actions().isEmpty());
    EXPECT_EQ(recent->actions().front()->text(), "&1 sample-1.txt");
    c.commandRecord.emplace();
    c.commandRecord->job = kJobIgcLog;  // nothing to save
    w.close();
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
