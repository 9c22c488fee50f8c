// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The competition side of the main window: a scripted front end that fails
// the test on any box or form it did not expect, a controller with the
// competition commands, and the session manager whose ports the window's
// downloads and the station use.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <string>

#include "app/competition/cmd_competition.h"
#include "app/frame/controller.h"
#include "app/frame/scripted_frontend.h"
#include "app/instruments/sessions.h"
#include "tests/app/qt_app.h"

namespace kestrum::test {

struct CompetitionShell {
    CompetitionShell() {
        front.onUnexpected = [](const std::string& what) { ADD_FAILURE() << "unexpected " << what; };
        register_competition_commands(c);
    }
    CompetitionShell(const CompetitionShell&) = delete;
    CompetitionShell& operator=(const CompetitionShell&) = delete;

    QCoreApplication& app = qt_app();  // before anything that posts events
    ScriptedFrontEnd front;
    Controller c{front};
    SessionManager* sessions = new SessionManager(c);  // owned by the controller
};

}  // namespace kestrum::test
