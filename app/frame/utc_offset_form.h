// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// "Set UTC offset for TN": the UtcOffsetForTN setting (seconds) as hours
// (12 down to -12) and minutes ("30" or "0"). The offset is hours * 3600
// plus 1800 for "30", with the sign of the hours: -1 and "30" is -5400.
#include <cstdint>

#include "app/frame/form.h"

namespace kestrum {

class UtcOffsetForm : public Form {
public:
    explicit UtcOffsetForm(int32_t offsetSeconds);
    bool accept(std::string& error, std::string& errorCaption) override;
    int32_t offset() const { return offset_; }

private:
    int32_t offset_;
};

}  // namespace kestrum
