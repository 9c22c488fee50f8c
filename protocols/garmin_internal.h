// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the serial and the USB Garmin routines share beyond the packets.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "airspace/ctr.h"
#include "protocols/garmin.h"
#include "protocols/garmin_packets.h"

namespace kestrum::garmin {

using Clock = std::chrono::steady_clock;


// Product_Data: ID, signed version, description (up to the first NUL, at
// most 80 characters). False when shorter than 5 bytes.
struct Product {
    uint16_t id = 0;
    int16_t version = 0;
    std::string description;
};
bool parse_product(const GarminPacket& p, Product& out);
// manufacturerText, productText, productLine (`linePrefix` + description)
// and the device description.
void set_product_texts(Session& s, const Product& p, const std::string& productLine);

bool power_off_wanted(const Session& s, bool trackUpload);
double ctr_seg_error(const Session& s);

// "Track position % of % (%m %s)": the remaining time from the pace so far,
// at most 5999 s.
std::string track_progress(uint32_t record, uint32_t count, Clock::time_point start);
// "% of % ... (%u.%03u secs)" with the milliseconds zero-padded.
std::string seconds_text(Clock::time_point start);

// The airspace upload shared by both transports: every airspace of the
// session's CtrList, numbered from 1, as one track log through `upload`
// (number, name, points); the next follows whatever the last did. The
// result is that of the last upload; airspaces without points are skipped
// and the first of them reported afterwards.
int upload_ctrs(Session& s, const std::function<int(int number, const std::string& name,
                                                   const std::vector<Waypoint>& pts)>& upload);

}  // namespace kestrum::garmin
