// build/kestrum: the main window.
#include <QApplication>

#include "core/settings.h"
#include "gui/main_window.h"

// Sanitizer builds: the desktop libraries under Qt keep a few allocations
// for the life of the process (D-Bus, fontconfig); they are not ours.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\nleak:libfontconfig.so\n";
}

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
