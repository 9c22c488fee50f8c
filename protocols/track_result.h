// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What every track download ends with, whatever its instrument.
#include <cstdint>
#include <vector>

#include "core/records.h"
#include "link/session.h"

namespace kestrum {

// Hands a finished track download to the session: the fixes, the source,
// whether the fix times and pressure heights are the instrument's own, and
// the flag of data unchanged from an instrument.
void hand_over_track(Session& s, std::vector<TrackPoint>&& pts, uint32_t sourceKind, bool timeValid,
                     bool pressureHeight);

}  // namespace kestrum
