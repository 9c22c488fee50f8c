// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// An instrument's menu items from the main window's side: a scripted front
// end that fails the test on any box or form it did not expect, a
// controller with the instrument commands, and a built-in simulator as its
// port.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <string>

#include "app/frame/controller.h"
#include "app/frame/scripted_frontend.h"
#include "app/instruments/instrument_forms.h"
#include "app/instruments/sessions.h"
#include "tests/app/qt_app.h"

namespace kestrum::test {

class InstrumentCommands : public ::testing::Test {
protected:
    InstrumentCommands() {
        front.onUnexpected = [](const std::string& what) { ADD_FAILURE() << "unexpected " << what; };
        register_instrument_commands(c);
    }

    // Makes the built-in simulator `name` the port.
    ::testing::AssertionResult use_simulator(const std::string& name) {
        std::string error;
        c.settings.PortName = sessions->start_simulator(name, error);
        if (c.settings.PortName.empty()) return ::testing::AssertionFailure() << name << ": " << error;
        return ::testing::AssertionSuccess();
    }

    // Lets the last session end and checks that every scripted prompt was used.
    void finish() {
        c.hooks.waitSessionEnd(c, 2000);
        EXPECT_TRUE(front.done()) << front.pending() << " scripted prompts unused";
    }

    QCoreApplication& app = qt_app();  // before anything that posts events
    ScriptedFrontEnd front;
    Controller c{front};
    SessionManager* sessions = new SessionManager(c);  // owned by the controller
};

}  // namespace kestrum::test
