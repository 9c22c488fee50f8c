// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The central list of protocol modules: each module defines one
// `const ModuleEntry` (link/session.h) and adds it to the list in
// protocols/modules.cpp.
namespace kestrum {

// Fills the dispatch table with every module's routines; called once at
// start-up (and by tests that run real modules).
void register_protocol_modules();

}  // namespace kestrum
