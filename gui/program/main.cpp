// build/kestrum: the main window.
#include <QApplication>

#include "core/settings.h"
#include "gui/main_window.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Kestrum");
    kestrum::MainWindow window;
    kestrum::SettingsStore store(kestrum::settings_paths_from_env());
    window.controller().initialise(&store);
    window.show();
    app.exec();
    return static_cast<int>(window.controller().exitCode);
}
