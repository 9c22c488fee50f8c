#pragma once
// The one QCoreApplication of the test_app program (timers and queued
// calls need it); every test file of this folder takes it from here so that
// only one is ever made.
#include <QCoreApplication>

namespace kestrum::test {

inline QCoreApplication& qt_app() {
    static int argc = 1;
    static char name[] = "test_app";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

}  // namespace kestrum::test
