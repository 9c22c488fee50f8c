// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Menu handlers of the distance optimisation and OLC statistics:
// "Set loop flight gap", "&OLC statistics (use IGC buffer)" and
// "OLC statistics (use selected pos.)".
//
// The OLC search runs on a worker thread with a stop request; the
// controller thread keeps its event loop running meanwhile, shows the phase
// and "Done: %d %" in the status field, and joins the worker before it
// shows the results and the pilot's form for the .olc file.
namespace kestrum {

class Controller;

void register_optimise_commands(Controller& c);

constexpr int kCmdLoopFlightGap = 40151;
constexpr int kCmdOlcIgcBuffer = 40095;
constexpr int kCmdOlcSelected = 40094;

// Returns 0 when a file was written, -1 otherwise (the reason was shown).
int olc_statistics(Controller& c, bool useIgcBuffer);

}  // namespace kestrum
