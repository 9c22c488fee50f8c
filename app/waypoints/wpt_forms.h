// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The waypoint dialogs: "Edit Waypoint" (new and edit) and the "Modify
// waypoint ID" question of the file readers.
#include <string>

#include "app/frame/form.h"
#include "core/records.h"
#include "waypoints/waypoint_files.h"

namespace kestrum {

// ID, position as latitude/longitude or (with "&UTM") zone, easting and
// northing, height, comment, timestamp and type. accept() checks every
// field; waypoint() is the result. Ticking "&UTM" carries the position
// over to the other fields.
class WaypointEditForm : public Form {
public:
    WaypointEditForm(const Waypoint& w, bool utm);
    bool accept(std::string& error, std::string& errorCaption) override;
    const Waypoint& waypoint() const { return result_; }
    bool utm() const { return number("utm") != 0; }

protected:
    void changed(const FormField& field) override;

private:
    void show_position(int32_t lat, int32_t lon);
    // 0 and the position, or -1 with the message.
    int read_position(bool utmMode, int32_t& lat, int32_t& lon, std::string* error) const;
    Waypoint result_;
};

// "Modify waypoint ID": the name, the question, and the answer chosen from
// "&Yes", "Yes to &All" and "&No (skip)"; Cancel is "&Cancel".
class ModifyIdForm : public Form {
public:
    explicit ModifyIdForm(const std::string& name);
    IdAnswer answer() const;
};

// "%d-%02d-%02dT%02d:%02d:%02d" of a GarminTime, and back (false when the
// text is not such a time).
std::string waypoint_time_text(uint32_t seconds);
bool parse_waypoint_time(const std::string& text, uint32_t& seconds);

}  // namespace kestrum
