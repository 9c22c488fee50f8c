// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The main window: menus built from the command table, the quick-download
// buttons, the two status fields, one table view over the controller's
// list model, "&UTM", "&Abort transfer" and "E&xit". It is the Qt front
// end: everything it shows comes from the controller, every click goes to
// Controller::execute.
#include <QAction>
#include <QCheckBox>
#include <QFont>
#include <QLabel>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QPointer>
#include <QProgressBar>
#include <QTableView>
#include <QTimer>

#include <map>
#include <memory>

#include "app/frame/controller.h"
#include "app/frame/frontend.h"
#include "app/frame/list_model.h"
#include "app/frame/progress.h"
#include "app/frame/window_state.h"
#include "gui/plot_window.h"

namespace kestrum {

class MainWindow : public QMainWindow, public FrontEnd {
    Q_OBJECT
public:
    MainWindow();
    ~MainWindow() override;

    Controller& controller() { return controller_; }
    QAction* action(int id) const;
    QTableView* list() const { return list_; }
    ListModel* model() const { return model_; }
    ListSortProxy* proxy() const { return proxy_; }

    // FrontEnd
    int show_box(BoxKind kind, const std::string& caption, const std::string& text) override;
    bool run_form(Form& form) override;
    bool choose_file(FileRequest& request) override;
    bool choose_rows(ChoiceRequest& request) override;
    void set_status(const std::string& text) override;
    std::string status_text() const { return status_->text().toStdString(); }
    void set_product(const std::string& text) override;
    void set_title(const std::string& text) override;
    void view_changed() override;
    void rows_changed() override;
    void set_checked(int id, bool checked) override;
    void commands_changed() override;
    std::vector<int> selected_rows() override;
    void select_all_rows() override;
    void set_list_height(uint32_t dialogUnits) override;
    uint32_t large_list_height() override;
    void close_window() override;
    void show_plot(const PlotData& data) override;
    bool set_clipboard_text(const std::string& text) override;
    bool open_in_browser(const std::string& fileOrUrl) override;

    // Shows the window as the command line asked (/WIN=1: minimised).
    void show_as_asked(uint32_t showCommand);

    // A file dropped on the window or taken from File > Recent files:
    // opened by the command a user would choose for it.
    void open_path(const std::string& path);

protected:
    void closeEvent(QCloseEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dropEvent(QDropEvent* e) override;

private:
    void build_menus();
    void build_controls();
    // Widths from the content (font metrics of the widest value), unless
    // the user sized this view's columns before.
    void size_columns();
    // Width that shows every column of the track log view in full.
    int track_view_width() const;
    void restore_geometry();
    void store_state();
    void header_clicked(int column);
    void show_progress(const ProgressView& v);
    void remember_recent(const std::string& path);
    void rebuild_recent_menu();
    // A transfer or a computation runs (the progress bar stays up).
    bool working() const { return controller_.busy != 0 || controller_.computing(); }
    int du_x(int du) const;  // dialog units to pixels
    int du_y(int du) const;

    Controller controller_;
    ListModel* model_ = nullptr;
    ListSortProxy* proxy_ = nullptr;
    void show_sorted(bool sorted);
    QTableView* list_ = nullptr;
    QWidget* buttonColumn_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* product_ = nullptr;
    QCheckBox* utm_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* timeLeft_ = nullptr;
    ProgressTracker tracker_;
    QElapsedTimer clock_;
    QTimer progressTimer_;
    std::map<int, QAction*> actions_;
    std::map<int, QWidget*> buttons_;
    QFont listFont_;
    bool inCloseEvent_ = false;
    bool sizingColumns_ = false;         // widths set by the program, not the user
    int sortColumn_ = -1;                // -1: the collection's own order
    Qt::SortOrder sortOrder_ = Qt::AscendingOrder;
    std::map<std::string, std::vector<int>> userWidths_;  // by column_widths_key
    std::string pendingOpen_;                             // answers the next open chooser
    std::vector<std::string> recent_;
    QMenu* recentMenu_ = nullptr;
    std::map<std::string, std::string> lastFolders_;      // by file_kind
    std::map<std::string, std::vector<int>> dialogSizes_; // by dialog_size_key
    QList<QPointer<PlotWindow>> plots_;  // open plot windows, linked by time
};

// The program's icon (drawn from its SVG at the usual sizes).
QIcon app_icon();

}  // namespace kestrum
