// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Every subsystem's commands, registered in order. A subsystem declares its
// register_*_commands in its own header (app/<subsystem>/cmd_*.h); add the
// call to register_all_commands in app/cmd_register.cpp.
namespace kestrum {

class Controller;

void register_all_commands(Controller& c);

void register_shell_commands(Controller& c);  // app/cmd_shell.cpp

}  // namespace kestrum
