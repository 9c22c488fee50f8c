// SPDX-License-Identifier: GPL-3.0-or-later
// build/kestrum: the main window, or a command-line job (see --help).
#include <QApplication>
#include <QMessageBox>

#include <cstdio>

#include "app/cmdline_job.h"
#include "app/program.h"
#include "app/stop_signals.h"
#include "core/settings.h"
#include "gui/main_window.h"

// Sanitizer builds: the desktop libraries under Qt keep a few allocations
// for the life of the process (D-Bus, fontconfig, GLib's D-Bus connection
// to the keyring); they are not ours.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\nleak:libfontconfig.so\nleak:libglib-2.0.so\nleak:libgio-2.0.so\n";
}

namespace {
// A parse error before any window exists.
void show_parse_error(const std::string& caption, const std::string& text) {
    int argc = 0;
    QApplication app(argc, nullptr);
    QMessageBox::critical(nullptr, QString::fromStdString(caption), QString::fromStdString(text));
}
}  // namespace

int main(int argc, char** argv) {
    kestrum::ProgramStart start = kestrum::parse_program_arguments(argc, argv, show_parse_error);
    if (start.done) return start.exitCode;
    if (start.headless) return kestrum::run_headless_job(argc, argv, std::move(*start.record));
    if (!kestrum::display_available()) {
        // Qt would abort on a missing display server; say what to do instead.
        std::fputs(kestrum::no_display_message().c_str(), stderr);
        return 1;
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName("Kestrum");
    QApplication::setApplicationVersion(QString::fromStdString(kestrum::program_version()));
    QApplication::setDesktopFileName("kestrum");  // the icon and name of the desktop entry
    QApplication::setWindowIcon(kestrum::app_icon());
    kestrum::MainWindow window;
    kestrum::SettingsStore store(kestrum::settings_paths_from_env());
    kestrum::register_command_line_job(window.controller());
    kestrum::install_stop_signals(window.controller());
    const uint32_t show = start.record ? start.record->showCommand : kestrum::kShowNormal;
    window.controller().commandRecord = std::move(start.record);
    window.controller().initialise(&store);
    if (!window.controller().quitting) {
        window.show_as_asked(show);
        app.exec();
    }
    return static_cast<int>(window.controller().exitCode);
}
