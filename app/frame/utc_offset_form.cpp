// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/frame/utc_offset_form.h"

#include <string>

namespace kestrum {

UtcOffsetForm::UtcOffsetForm(int32_t offsetSeconds) : Form("Set UTC offset for TN"), offset_(offsetSeconds) {
    add({"note", FieldKind::Note, "",
         "Set the difference between the local time and UTC. Only used for the Top Navigator. "
         "Positive values means local time is ahead of UTC time."});
    FormField hours{"hours", FieldKind::Choice, "Hours"};
    for (int h = 12; h >= -12; --h) hours.choices.push_back(std::to_string(h));
    // Integer division truncates toward zero, so the remainder below keeps the offset's sign: 5400
    // gives h = 1 and hour index 12 - 1 = 11, the choice "1"; -5400 gives h = -1 and index 13.
    int h = offsetSeconds / 3600;
    if (h > 12) h = 12;
    if (h < -12) h = -12;
    hours.number = 12 - h;
    add(std::move(hours));
    FormField minutes{"minutes", FieldKind::Choice, "Minutes"};
    minutes.choices = {"30", "0"};
    int rest = offsetSeconds % 3600;
    // Index 0 is "30": any remainder of half an hour or more in either direction shows "30", e.g.
    // -5400 leaves -1800.
    minutes.number = (rest >= 1800 || rest <= -1800) ? 0 : 1;
    add(std::move(minutes));
}

bool UtcOffsetForm::accept(std::string&, std::string&) {
    int32_t h = 12 - static_cast<int32_t>(number("hours"));
    int32_t half = number("minutes") == 0 ? 1800 : 0;
    // The half hour takes the sign of the hours: index 13 ("-1") with "30" gives -3600 - 1800 =
    // -5400.
    offset_ = h * 3600 + (h < 0 ? -half : half);
    return true;
}

}  // namespace kestrum
