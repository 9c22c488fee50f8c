// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocols/track_result.h"

#include <utility>

namespace kestrum {

void hand_over_track(Session& s, std::vector<TrackPoint>&& pts, uint32_t sourceKind, bool timeValid,
                     bool pressureHeight) {
    s.points = std::move(pts);
    s.sourceKind = sourceKind;
    s.timeValid = timeValid ? 1 : 0;
    s.sourceFlag = kSourceFlagDownload;
    s.hasPressureHeight = pressureHeight ? 1 : 0;
}

}  // namespace kestrum
