// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The one QCoreApplication of the test_app program (timers and queued
// calls need it); every test file of this folder takes it from here so that
// only one is ever made. With it, the event loop run until something holds.
#include <QCoreApplication>

#include <chrono>
#include <functional>
#include <thread>

namespace kestrum::test {

inline QCoreApplication& qt_app() {
    static int argc = 1;
    static char name[] = "test_app";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// Runs the event loop until `done` holds; false after `ms` (generous: a
// sanitizer build on a loaded machine is many times slower, and a passing
// wait returns at once).
inline bool pump_until(const std::function<bool()>& done, int ms = 30000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Runs the event loop until the controller has no session running, then
// lets the completion, which runs from the event queue after busy cleared,
// go through.
template <class Controller>
bool pump(Controller& c, int ms = 30000) {
    if (!pump_until([&] { return c.busy == 0; }, ms)) return false;
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return true;
}

}  // namespace kestrum::test
