// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/main_window.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QListWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QStringList>
#include <QStyle>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QPainter>
#include <QUrl>
#include <QSvgRenderer>
#include <QVBoxLayout>

#include <algorithm>
#include <numeric>

#include "app/cmd_register.h"
#include "app/frame/file_choice.h"
#include "app/frame/form.h"
#include "app/frame/list_cells.h"
#include "core/commands.h"
#include "core/settings.h"
#include "gui/form_dialog.h"
#include "gui/icon_svg.h"
#include "gui/plot_window.h"

namespace kestrum {
namespace {

constexpr int kDialogWidthDu = 342;

QString qs(const std::string& s) { return QString::fromStdString(s); }

QList<QKeySequence> shortcuts_of(const char* spec) {
    QList<QKeySequence> keys;
    for (const QString& part : QString::fromUtf8(spec).split('|', Qt::SkipEmptyParts))
        keys.push_back(QKeySequence::fromString(part.trimmed(), QKeySequence::PortableText));
    return keys;
}

// Widest text of `samples` in `fm`, in pixels.
int widest(const QFontMetrics& fm, const QStringList& samples) {
    int w = 0;
    for (const QString& t : samples) w = std::max(w, fm.horizontalAdvance(t));
    return w;
}

Rect rect_of(const QRect& r) { return {r.x(), r.y(), r.width(), r.height()}; }

}  // namespace

QIcon app_icon() {
    static const QIcon icon = [] {
        QIcon i;
        QSvgRenderer svg{QByteArray(kIconSvg)};
        for (int side : {16, 22, 24, 32, 48, 64, 128, 256}) {
            QPixmap pm(side, side);
            pm.fill(Qt::transparent);
            QPainter p(&pm);
            svg.render(&p);
            p.end();
            i.addPixmap(pm);
        }
        return i;
    }();
    return icon;
}

MainWindow::MainWindow() : controller_(*this) {
    setWindowTitle("Kestrum");
    setWindowIcon(app_icon());
    listFont_ = font();
    model_ = new ListModel(controller_, this);
    proxy_ = new ListSortProxy(model_, this);
    build_menus();
    build_controls();
    register_all_commands(controller_);
    // File > Recent files, above Exit.
    if (QAction* exit = action(kCmdExit)) {
        for (QAction* top : menuBar()->actions()) {
            QMenu* m = top->menu();
            if (m && m->actions().contains(exit)) {
                recentMenu_ = new QMenu("Recent &files", m);
                m->insertMenu(exit, recentMenu_);
                m->insertSeparator(exit);
                break;
            }
        }
    }
    rebuild_recent_menu();
    setAcceptDrops(true);
    controller_.register_command(kCmdFont, [this](Controller&, int) {
        bool ok = false;
        QFont f = QFontDialog::getFont(&ok, listFont_, this);
        if (!ok) return;
        listFont_ = f;
        product_->setFont(listFont_);
        view_changed();
    });
    commands_changed();
    resize(std::max(du_x(kDialogWidthDu), track_view_width()), du_y(static_cast<int>(controller_.listHeight)));
    controller_.hooks.settingsLoaded.push_back([this](Controller&) { restore_geometry(); });
    controller_.hooks.beforeSave.push_back([this](Controller&) { store_state(); });
}

MainWindow::~MainWindow() = default;

int MainWindow::du_x(int du) const { return du * QFontMetrics(font()).averageCharWidth() / 4; }
int MainWindow::du_y(int du) const { return du * QFontMetrics(font()).height() / 8; }

void MainWindow::build_menus() {
    std::map<std::string, QMenu*> menus;
    for (const char* top : menu_order()) {
        menus[top] = menuBar()->addMenu(QString::fromUtf8(top));
        menus[top]->setToolTipsVisible(true);  // a greyed item says why
    }
    for (const CommandDef& c : command_table()) {
        auto* a = new QAction(QString::fromUtf8(c.text), this);
        a->setShortcuts(shortcuts_of(c.shortcut));
        a->setCheckable((c.flags & kCmdToggle) != 0);
        const int id = c.id;
        connect(a, &QAction::triggered, this, [this, id, a] {
            // The controller owns toggle state; undo Qt's own flip first.
            if (a->isCheckable()) a->setChecked(controller_.is_checked(id));
            controller_.execute(id);
        });
        actions_[id] = a;
        std::string menu = c.menu;
        if (menu.empty()) {
            addAction(a);  // accelerator only (or a button's id)
            continue;
        }
        std::string top = menu.substr(0, menu.find('>'));
        QMenu* m = menus[top];
        if (menu.size() > top.size()) {
            auto it = menus.find(menu);
            if (it == menus.end()) {
                m->addSeparator();
                it = menus.emplace(menu, m->addMenu(QString::fromUtf8(menu.substr(top.size() + 1).c_str()))).first;
            }
            m = it->second;
        } else if (c.flags & kCmdSeparatorBefore) {
            m->addSeparator();
        }
        m->addAction(a);
    }
}

void MainWindow::build_controls() {
    auto* central = new QWidget(this);
    auto* outer = new QVBoxLayout(central);
    product_ = new QLabel("Product");
    status_ = new QLabel("Status");
    for (QLabel* l : {product_, status_}) {
        l->setFrameShape(QFrame::StyledPanel);
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
        outer->addWidget(l);
    }
    auto* select = new QLabel("&Select item(s)");
    outer->addWidget(select);

    auto* row = new QHBoxLayout;
    list_ = new QTableView;
    show_sorted(false);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setWordWrap(false);
    list_->verticalHeader()->setVisible(false);
    list_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    list_->verticalHeader()->setDefaultSectionSize(QFontMetrics(font()).height() + 4);
    // Each column as wide as its content; spare width stays empty rather
    // than stretching the last column over the others.
    QHeaderView* header = list_->horizontalHeader();
    header->setStretchLastSection(false);
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(false);
    header->setHighlightSections(false);
    connect(header, &QHeaderView::sectionClicked, this, &MainWindow::header_clicked);
    connect(header, &QHeaderView::sectionResized, this, [this](int, int, int) {
        if (sizingColumns_) return;
        std::vector<int> widths;
        for (int c = 0; c < proxy_->columnCount(); ++c) widths.push_back(list_->columnWidth(c));
        userWidths_[column_widths_key(controller_.viewMode, controller_.utmDisplay != 0)] = widths;
    });
    select->setBuddy(list_);
    row->addWidget(list_, 1);

    buttonColumn_ = new QWidget;
    auto* buttons = new QVBoxLayout(buttonColumn_);
    buttons->setContentsMargins(0, 0, 0, 0);
    auto add_button = [this, buttons](int id, const QString& text) {
        auto* b = new QPushButton(text);
        connect(b, &QPushButton::clicked, this, [this, id] { controller_.execute(id); });
        buttons->addWidget(b);
        buttons_[id] = b;
        return b;
    };
    for (const QuickButton& q : quick_buttons()) add_button(q.id, QString::fromUtf8(q.text));
    buttons->addSpacing(8);
    add_button(kCmdSaveLogButton, "Save log\n(Flight &Data)");
    utm_ = new QCheckBox("&UTM");
    connect(utm_, &QCheckBox::clicked, this, [this] {
        controller_.execute(kCmdUtmBox);
        utm_->setChecked(controller_.utmDisplay != 0);
    });
    buttons->addWidget(utm_);
    buttons->addStretch(1);
    add_button(kCmdAbortTransfer, "&Abort transfer");
    add_button(kCmdExitButton, "E&xit");
    row->addWidget(buttonColumn_);
    outer->addLayout(row, 1);
    setCentralWidget(central);

    // The progress of a transfer or a computation, with the time left; the
    // texts themselves stay in the status field above the list.
    progress_ = new QProgressBar;
    progress_->setMaximumWidth(du_x(120));
    progress_->setTextVisible(true);
    timeLeft_ = new QLabel;
    statusBar()->addPermanentWidget(timeLeft_);
    statusBar()->addPermanentWidget(progress_);
    statusBar()->setSizeGripEnabled(true);
    show_progress({});
    clock_.start();
    progressTimer_.setInterval(1000);
    connect(&progressTimer_, &QTimer::timeout, this,
            [this] { show_progress(tracker_.tick(working(), clock_.elapsed())); });
}

void MainWindow::show_progress(const ProgressView& v) {
    progress_->setVisible(v.visible);
    timeLeft_->setVisible(v.visible && !v.timeText.empty());
    if (!v.visible) {
        progressTimer_.stop();
        return;
    }
    if (v.percent < 0) {
        progress_->setRange(0, 0);  // moving: how much is left is not known
    } else {
        progress_->setRange(0, 100);
        progress_->setValue(v.percent);
    }
    timeLeft_->setText(QString::fromStdString(v.timeText));
    if (!progressTimer_.isActive()) progressTimer_.start();
}

QAction* MainWindow::action(int id) const {
    auto it = actions_.find(id);
    return it == actions_.end() ? nullptr : it->second;
}

// ---------------------------------------------------------------- FrontEnd

int MainWindow::show_box(BoxKind kind, const std::string& caption, const std::string& text) {
    QMessageBox box(this);
    box.setWindowTitle(qs(caption));
    box.setText(qs(text));
    switch (kind) {
        case BoxKind::Error: box.setIcon(QMessageBox::Critical); box.setStandardButtons(QMessageBox::Ok); break;
        case BoxKind::Information: box.setIcon(QMessageBox::Information); box.setStandardButtons(QMessageBox::Ok); break;
        case BoxKind::Warning: box.setIcon(QMessageBox::Warning); box.setStandardButtons(QMessageBox::Ok); break;
        case BoxKind::OkCancel:
            box.setIcon(QMessageBox::Question);
            box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
            box.setEscapeButton(QMessageBox::Cancel);
            // Every question here may lose something (a track, a file, an
            // instrument's memory): Enter keeps it.
            box.setDefaultButton(QMessageBox::Cancel);
            break;
        case BoxKind::YesNo:
            box.setIcon(QMessageBox::Question);
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
            box.setEscapeButton(QMessageBox::No);
            box.setDefaultButton(QMessageBox::No);
            break;
        case BoxKind::YesNoCancel:
            box.setIcon(QMessageBox::Question);
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
            box.setEscapeButton(QMessageBox::Cancel);
            box.setDefaultButton(QMessageBox::Cancel);
            break;
    }
    // Wide enough for its own caption, which the window frame would cut.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
        const int captionWidth = QFontMetrics(font()).horizontalAdvance(qs(caption)) + 120;
        grid->addItem(new QSpacerItem(captionWidth, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), grid->rowCount(),
                      0, 1, grid->columnCount());
    }
    if (controller_.commandRecord && (controller_.commandRecord->posX || controller_.commandRecord->posY)) {
        QScreen* s = screen() ? screen() : QApplication::primaryScreen();
        if (s) {
            box.adjustSize();
            const BoxPlace p = place_box(controller_.commandRecord->posX, controller_.commandRecord->posY,
                                         box.width(), style()->pixelMetric(QStyle::PM_TitleBarHeight),
                                         s->geometry().width(), s->geometry().height());
            box.move(p.x, p.y);
        }
    }
    switch (box.exec()) {
        case QMessageBox::Ok: return kind == BoxKind::OkCancel ? kBoxOk : 0;
        case QMessageBox::Yes: return kBoxYes;
        case QMessageBox::No: return kBoxNo;
        default: return kind == BoxKind::YesNo ? kBoxNo : kBoxCancel;
    }
}

bool MainWindow::run_form(Form& form) {
    FormDialog d(form, [this](const std::string& caption, const std::string& text) {
        controller_.error_box(caption, text);
    }, this);
    // A dialog comes back at the size the user gave it last time.
    const std::string key = dialog_size_key(form.caption);
    if (!dialogSizes_.count(key)) dialogSizes_[key] = parse_widths(controller_.extra(key));
    const std::vector<int>& size = dialogSizes_[key];
    if (size.size() == 2) d.resize(d.sizeHint().expandedTo(QSize(size[0], size[1])));
    const bool ok = d.exec() == QDialog::Accepted;
    if (d.size() != d.sizeHint()) dialogSizes_[key] = {d.width(), d.height()};
    return ok;
}

bool MainWindow::choose_file(FileRequest& r) {
    if (answer_with_pending(r, pendingOpen_)) {
        remember_recent(r.chosen.front());
        return true;
    }
    QStringList filters;
    for (const std::string& f : r.filters) filters << qs(f);
    QFileDialog d(this, qs(r.title), qs(start_folder(r, lastFolders_, documents_dir())));
    d.setNameFilters(filters);
    if (r.filterIndex >= 1 && r.filterIndex <= filters.size()) d.selectNameFilter(filters[r.filterIndex - 1]);
    d.setAcceptMode(r.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    d.setFileMode(r.save ? QFileDialog::AnyFile : r.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    if (!r.fileName.empty()) d.selectFile(qs(r.fileName));
    if (d.exec() != QDialog::Accepted) return false;
    r.chosen.clear();
    r.filterIndex = static_cast<int>(filters.indexOf(d.selectedNameFilter())) + 1;
    for (const QString& f : d.selectedFiles()) {
        std::string path = f.toStdString();
        if (r.save) path = save_path_for_filter(path, d.selectedNameFilter().toStdString());
        r.chosen.push_back(path);
    }
    if (r.chosen.empty()) return false;
    lastFolders_[file_kind(r)] = QFileInfo(qs(r.chosen.front())).absolutePath().toStdString();
    if (!r.save)
        for (const std::string& p : r.chosen) remember_recent(p);
    return true;
}

bool MainWindow::open_in_browser(const std::string& fileOrUrl) {
    const QString s = QString::fromStdString(fileOrUrl);
    return QDesktopServices::openUrl(s.startsWith('/') ? QUrl::fromLocalFile(s) : QUrl(s));
}

void MainWindow::show_as_asked(uint32_t showCommand) {
    if (showCommand == kShowMinimised) showMinimized();
    else show();
}

bool MainWindow::set_clipboard_text(const std::string& text) {
    QClipboard* clip = QApplication::clipboard();
    if (!clip) return false;
    clip->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    return true;
}

bool MainWindow::choose_rows(ChoiceRequest& r) {
    QDialog d(this);
    d.setWindowTitle(qs(r.title));
    auto* layout = new QVBoxLayout(&d);
    if (!r.note.empty()) layout->addWidget(new QLabel(qs(r.note)));
    // Rows and heading are columns of text: a fixed-pitch font lines them up.
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    if (!r.heading.empty()) {
        auto* heading = new QLabel(qs(r.heading));
        heading->setFont(fixed);
        heading->setIndent(QFontMetrics(fixed).averageCharWidth() / 2 + 4);
        layout->addWidget(heading);
    }
    QListWidget* list = nullptr;
    QComboBox* combo = nullptr;
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    if (r.multiple) {
        list = new QListWidget;
        list->setSelectionMode(QAbstractItemView::ExtendedSelection);
        list->setFont(fixed);
        for (const std::string& s : r.rows) list->addItem(qs(s));
        if (list->count() > 0) list->item(0)->setSelected(true);
        layout->addWidget(list);
        QPushButton* all = buttons->addButton("&All", QDialogButtonBox::ActionRole);
        connect(all, &QPushButton::clicked, list, &QListWidget::selectAll);
    } else {
        combo = new QComboBox;
        for (const std::string& s : r.rows) combo->addItem(qs(s));
        layout->addWidget(combo);
    }
    connect(buttons, &QDialogButtonBox::accepted, &d, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &d, &QDialog::reject);
    layout->addWidget(buttons);
    r.chosen.clear();
    if (d.exec() != QDialog::Accepted) return false;
    if (list) {
        for (int i = 0; i < list->count(); ++i)
            if (list->item(i)->isSelected()) r.chosen.push_back(i);
    } else if (combo->currentIndex() >= 0) {
        r.chosen.push_back(combo->currentIndex());
    }
    return !r.chosen.empty();
}

void MainWindow::set_status(const std::string& text) {
    status_->setText(qs(text));
    show_progress(tracker_.update(text, working(), clock_.elapsed()));
}
void MainWindow::set_product(const std::string& text) { product_->setText(qs(text)); }
void MainWindow::set_title(const std::string& text) { setWindowTitle(qs(text)); }

void MainWindow::show_sorted(bool sorted) {
    // Unsorted, the list shows the collection's model itself: its reset
    // costs nothing however many rows it has, while the sorting proxy
    // walks every row on each reset (most of a second for a few million
    // track points). Sorted, the proxy stands between.
    QAbstractItemModel* shown = sorted ? static_cast<QAbstractItemModel*>(proxy_) : model_;
    if (list_->model() == shown) return;
    QItemSelectionModel* oldSelection = list_->selectionModel();
    QItemSelectionModel* oldHeaderSelection = list_->horizontalHeader()->selectionModel();
    list_->setModel(shown);
    // The column headings highlight nothing, yet a header that shares the
    // list's selection asks for every column whether all its rows are
    // selected on each repaint: seconds with a few million rows selected.
    // A selection of its own keeps that question short.
    list_->horizontalHeader()->setSelectionModel(new QItemSelectionModel(shown, list_));
    // The view leaves the selection models it no longer uses to their owner.
    if (oldHeaderSelection != oldSelection) delete oldHeaderSelection;
    delete oldSelection;
}

void MainWindow::view_changed() {
    list_->setFont(controller_.viewMode == kViewPilots ? listFont_ : font());
    // A new collection (or column set) comes in its own order.
    sortColumn_ = -1;
    list_->horizontalHeader()->setSortIndicatorShown(false);
    show_sorted(false);
    proxy_->unsort();
    model_->reload();
    size_columns();
    utm_->setChecked(controller_.utmDisplay != 0);
    commands_changed();
}

void MainWindow::size_columns() {
    const QFontMetrics cells(list_->font()), heads(list_->horizontalHeader()->font());
    const int pad = 2 * style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list_) + cells.averageCharWidth() + 4;
    // Room for the heading's sort arrow and the header's margins.
    const int headPad = 2 * style()->pixelMetric(QStyle::PM_HeaderMargin) + heads.height() + 4;
    const int cap = 60 * cells.averageCharWidth();  // a very long name does not push the rest away
    const auto stored = userWidths_.find(column_widths_key(controller_.viewMode, controller_.utmDisplay != 0));
    sizingColumns_ = true;
    for (int c = 0; c < model_->columnCount(); ++c) {
        int w = 0;
        if (stored != userWidths_.end() && static_cast<size_t>(c) < stored->second.size() &&
            stored->second.size() == static_cast<size_t>(model_->columnCount())) {
            w = stored->second[static_cast<size_t>(c)];
        } else {
            // A track log's cells are numbers of one format each: a few
            // hundred rows show the widest (its speed cells cost a walk
            // over a minute of track each).
            const QStringList samples = model_->width_samples(c, controller_.viewMode == kViewTrackLog ? 200 : 2000);
            w = std::min(cap, widest(cells, samples.mid(1)) + pad);
            w = std::max(w, heads.horizontalAdvance(samples.front()) + headPad);
        }
        list_->setColumnWidth(c, w);
    }
    sizingColumns_ = false;
}

int MainWindow::track_view_width() const {
    // The widest values a track log shows: far south-west, large heights.
    TrackLog log;
    TrackPoint p;
    p.time.seconds = 1078228800;  // 2024-02-29 12:00:00
    p.latitude = -1073741000;     // S 89°59'...
    p.longitude = -2147483000;    // W 179°59'...
    p.gpsHeight = 88880;
    p.pressureHeight = 8888;
    log.points = {p, p};
    log.hasPressureHeight = 1;
    const Speed60 speed = [](const TrackLog&, int) { return 888.8; };
    const QFontMetrics cells(font()), heads(font());
    const int pad = cells.averageCharWidth() + 8;
    const int headPad = 2 * style()->pixelMetric(QStyle::PM_HeaderMargin) + heads.height() + 4;
    int widest = 0;
    for (bool utm : {false, true}) {
        int sum = 0;
        const auto cols = view_columns(kViewTrackLog, utm);
        for (size_t c = 0; c < cols.size(); ++c) {
            const QString cell = QString::fromStdString(track_cell(log, 1, static_cast<int>(c), utm, speed));
            sum += std::max(cells.horizontalAdvance(cell) + pad,
                            heads.horizontalAdvance(QString::fromUtf8(cols[c].title)) + headPad);
        }
        widest = std::max(widest, sum);
    }
    const int scroll = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    const int buttons = buttonColumn_ ? buttonColumn_->sizeHint().width() : du_x(80);
    return widest + scroll + buttons + 2 * list_->frameWidth() + 40;
}

void MainWindow::header_clicked(int column) {
    // Ascending, descending, then back to the collection's own order.
    if (column != sortColumn_) {
        sortColumn_ = column;
        sortOrder_ = Qt::AscendingOrder;
    } else if (sortOrder_ == Qt::AscendingOrder) {
        sortOrder_ = Qt::DescendingOrder;
    } else {
        sortColumn_ = -1;
    }
    QHeaderView* header = list_->horizontalHeader();
    if (sortColumn_ < 0) {
        header->setSortIndicatorShown(false);
        show_sorted(false);
        proxy_->unsort();
        return;
    }
    header->setSortIndicatorShown(true);
    header->setSortIndicator(sortColumn_, sortOrder_);
    proxy_->sort(sortColumn_, sortOrder_);
    show_sorted(true);
}

void MainWindow::restore_geometry() {
    QScreen* s = screen() ? screen() : QApplication::primaryScreen();
    const Rect avail = s ? rect_of(s->availableGeometry()) : Rect{};
    const std::optional<WindowGeometry> stored = parse_geometry(controller_.extra(kGeometryKey));
    WindowGeometry g = stored ? fit_geometry(*stored, avail)
                              : first_geometry(std::max(width(), track_view_width()),
                                               std::max(height(), avail.height * 17 / 20), avail);
    setGeometry(g.frame.x, g.frame.y, g.frame.width, g.frame.height);
    if (g.maximized) setWindowState(windowState() | Qt::WindowMaximized);
    for (uint32_t view : {kViewWaypoints, kViewTrackLog, kViewCtr, kViewPilots})
        for (bool utm : {false, true}) {
            const std::string key = column_widths_key(view, utm);
            std::vector<int> w = parse_widths(controller_.extra(key));
            if (!w.empty()) userWidths_[key] = std::move(w);
        }
    size_columns();
    recent_ = load_recent(controller_);
    rebuild_recent_menu();
    for (const std::string& ext : known_file_extensions()) {
        const std::string folder = controller_.extra("LastFolder" + ext);
        if (!folder.empty()) lastFolders_[ext] = folder;
    }
}

void MainWindow::store_state() {
    save_recent(controller_, recent_);
    for (const auto& [key, size] : dialogSizes_)
        if (size.size() == 2) controller_.set_extra(key, format_widths(size));
    for (const auto& [kind, folder] : lastFolders_)
        if (!kind.empty() && kind.front() == '.') controller_.set_extra("LastFolder" + kind, folder);
    WindowGeometry g;
    const QRect r = isMaximized() ? normalGeometry() : geometry();
    g.frame = rect_of(r);
    g.maximized = isMaximized();
    controller_.set_extra(kGeometryKey, format_geometry(g));
    for (const auto& [key, widths] : userWidths_) controller_.set_extra(key, format_widths(widths));
}

void MainWindow::rows_changed() {
    model_->reload();
    commands_changed();  // what is loaded decides what is enabled
}

void MainWindow::set_checked(int id, bool checked) {
    if (QAction* a = action(id)) a->setChecked(checked);
}

void MainWindow::commands_changed() {
    // While a session runs the selection stays as it is (uploads read it).
    if (list_)
        list_->setSelectionMode(controller_.busy ? QAbstractItemView::NoSelection
                                                 : QAbstractItemView::ExtendedSelection);
    if (progress_) show_progress(tracker_.tick(working(), clock_.elapsed()));
    // A command that cannot act on what is loaded is greyed out and says why.
    for (auto& [id, a] : actions_) {
        const std::string why = controller_.computing() ? std::string() : controller_.unavailable_reason(id);
        a->setEnabled(controller_.command_available(id) && why.empty());
        a->setToolTip(why.empty() ? QString() : qs(why));
    }
    // The abort button halts a computation; it says so while one runs.
    if (auto b = buttons_.find(kCmdAbortTransfer); b != buttons_.end())
        if (auto* button = qobject_cast<QPushButton*>(b->second))
            button->setText(controller_.computing() ? "&Halt computation" : "&Abort transfer");
    for (auto& [id, b] : buttons_) {
        const int cmd = id == kCmdSaveLogButton ? kCmdSaveLog : id;
        const std::string why = controller_.computing() ? std::string() : controller_.unavailable_reason(cmd);
        b->setEnabled(controller_.command_available(cmd) && why.empty());
        b->setToolTip(qs(why));
    }
}

std::vector<int> MainWindow::selected_rows() {
    // Rows of the collection, in its order, whatever the list is sorted by.
    // Unsorted, view rows are collection rows: read the selection's ranges
    // instead of one index per row and column (seconds for a few million
    // selected track points).
    if (sortColumn_ < 0) {
        // Ranges in order and merged, then filled: no per-row sort.
        std::vector<std::pair<int, int>> ranges;
        for (const QItemSelectionRange& r : list_->selectionModel()->selection())
            ranges.emplace_back(r.top(), r.bottom());
        std::sort(ranges.begin(), ranges.end());
        std::vector<std::pair<int, int>> merged;
        for (const auto& r : ranges) {
            if (!merged.empty() && r.first <= merged.back().second + 1)
                merged.back().second = std::max(merged.back().second, r.second);
            else
                merged.push_back(r);
        }
        size_t total = 0;
        for (const auto& r : merged) total += static_cast<size_t>(r.second - r.first + 1);
        std::vector<int> rows(total);
        size_t k = 0;
        for (const auto& r : merged) {
            std::iota(rows.begin() + static_cast<std::ptrdiff_t>(k),
                      rows.begin() + static_cast<std::ptrdiff_t>(k + size_t(r.second - r.first + 1)), r.first);
            k += static_cast<size_t>(r.second - r.first + 1);
        }
        return rows;
    }
    return proxy_->source_rows(list_->selectionModel()->selectedRows());
}

void MainWindow::select_all_rows() { list_->selectAll(); }

void MainWindow::set_list_height(uint32_t dialogUnits) {
    const QPoint pos = this->pos();
    resize(width(), du_y(static_cast<int>(dialogUnits)));
    move(pos);
}

uint32_t MainWindow::large_list_height() {
    QScreen* s = screen() ? screen() : QApplication::primaryScreen();
    if (!s) return kListDefault;
    const int caption = style()->pixelMetric(QStyle::PM_TitleBarHeight);
    const int menu = menuBar()->sizeHint().height();
    const int px = s->availableGeometry().height() - caption - menu;
    const int per100 = du_y(100);
    return per100 > 0 ? static_cast<uint32_t>(px * 100 / per100) : kListDefault;
}

void MainWindow::open_path(const std::string& path) {
    if (open_file_directly(controller_, path, pendingOpen_) == 0) remember_recent(path);
}

void MainWindow::dragEnterEvent(QDragEnterEvent* e) {
    if (!e->mimeData()->hasUrls()) return;
    for (const QUrl& u : e->mimeData()->urls())
        if (!u.isLocalFile()) return;
    e->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* e) {
    std::vector<std::string> paths;
    for (const QUrl& u : e->mimeData()->urls())
        if (u.isLocalFile()) paths.push_back(u.toLocalFile().toStdString());
    e->acceptProposedAction();
    // Opened after the drop has ended, so that the source is not kept
    // waiting by a question the command may ask.
    QTimer::singleShot(0, this, [this, paths] {
        for (const std::string& p : paths) open_path(p);
    });
}

void MainWindow::remember_recent(const std::string& path) {
    recent_ = add_recent(recent_, path);
    rebuild_recent_menu();
}

void MainWindow::rebuild_recent_menu() {
    if (!recentMenu_) return;
    recentMenu_->clear();
    int n = 0;
    for (const std::string& p : recent_) {
        ++n;
        const QString name = QFileInfo(qs(p)).fileName().replace('&', "&&");
        QAction* a = recentMenu_->addAction(QString("&%1 %2").arg(n).arg(name));
        a->setToolTip(qs(p));
        a->setStatusTip(qs(p));
        connect(a, &QAction::triggered, this, [this, p] { open_path(p); });
    }
    if (recent_.empty()) recentMenu_->addAction("(none)")->setEnabled(false);
}

void MainWindow::close_window() {
    for (const QPointer<PlotWindow>& w : plots_)
        if (w) w->close();
    if (!inCloseEvent_) close();
}

void MainWindow::show_plot(const PlotData& data) {
    auto* w = new PlotWindow(data, this);
    w->setWindowFlag(Qt::Window);
    w->setAttribute(Qt::WA_DeleteOnClose);
    // The mouse over one plot marks the same moment in every other.
    plots_.removeAll(nullptr);
    for (const QPointer<PlotWindow>& other : plots_) {
        connect(w, &PlotWindow::hovered, other.data(), &PlotWindow::show_time);
        connect(other.data(), &PlotWindow::hovered, w, &PlotWindow::show_time);
    }
    plots_.push_back(w);
    w->resize(w->sizeHint());
    w->show();
}

// The window's close button: the same shut-down as Exit.
void MainWindow::closeEvent(QCloseEvent* e) {
    if (!controller_.quitting && !controller_.confirm_exit()) {
        e->ignore();
        return;
    }
    inCloseEvent_ = true;
    controller_.shutdown();  // does nothing when already quitting
    inCloseEvent_ = false;
    e->accept();
}

}  // namespace kestrum
