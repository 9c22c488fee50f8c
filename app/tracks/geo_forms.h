// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Forms of the geodesy and filter commands: "Calculate distance",
// "Coordinate conversion", "Rotate Track", "Set Track Gap Time", the vario
// filter limit and "Flight statistics". Results are recomputed as the user
// types (the front end redraws after each edit); accept() checks the input
// with the messages and captions the user knows.
#include <cstdint>
#include <optional>
#include <string>

#include "analysis/geodesy.h"
#include "analysis/statistics.h"
#include "app/frame/form.h"
#include "core/records.h"

namespace kestrum {

// "%c %02d %02d %02d.%05d" (latitude) / "%c %03d %02d %02d.%05d" (longitude).
std::string format_degrees_long(double radians, bool latitude);

class DistanceForm : public Form {
public:
    // `from`/`to`: positions to preset (first and last selected track points).
    DistanceForm(const WaypointList& wpts, bool utm, std::optional<GeoPos> from, std::optional<GeoPos> to);
    bool accept(std::string& error, std::string& errorCaption) override;
    bool utm() const { return number("utm") != 0; }
    // After accept: "%.2f" m or "Error", and the FAI sphere "%.2f" m.
    std::string distanceText, faiText;

protected:
    void changed(const FormField& field) override;

private:
    // 0, or fills error and caption.
    int read_side(const char* side, bool utmMode, GeoPos& p, std::string* error, std::string* caption) const;
    void write_side(const char* side, const GeoPos& p);
    void compute(const GeoPos& a, const GeoPos& b);
    const WaypointList& wpts_;
};

class ConvertPositionForm : public Form {
public:
    ConvertPositionForm();
    // Converts in the chosen direction ("To &degrees" / "To &UTM/UPS").
    bool accept(std::string& error, std::string& errorCaption) override;
    std::string resultText;  // what accept() produced, for the caller to show

protected:
    void changed(const FormField& field) override;

private:
    bool convert(std::string* error, std::string* caption);
};

// Start and end positions in semicircles, kept between openings.
struct RotatePositions {
    int32_t startLat = 0, startLon = 0, endLat = 0, endLon = 0;
};
class RotateTrackForm : public Form {
public:
    explicit RotateTrackForm(const RotatePositions& last);
    bool accept(std::string& error, std::string& errorCaption) override;
    RotatePositions positions;
    GeoPos start, end;
};

// "Set Track Gap Time": whole minutes; `seconds` after accept.
class TrackGapForm : public Form {
public:
    explicit TrackGapForm(uint32_t gapSeconds);
    bool accept(std::string& error, std::string& errorCaption) override;
    uint32_t seconds;
};

// "Set vario filter": whole m/s, 0 = off.
class VarioFilterForm : public Form {
public:
    explicit VarioFilterForm(uint32_t limit);
    bool accept(std::string& error, std::string& errorCaption) override;
    uint32_t limit;
};

// "Flight statistics": the figures, the optimisation lines and the log
// description; accept() is "&Save" and is refused until the run finished.
// The dialog's note on when loops and triangles count.
std::string statistics_closing_note(uint32_t loopGapMetres);

class FlightStatisticsForm : public Form {
public:
    // `loopGapMetres`: the closing gap of out-and-returns and triangles
    // (the LoopFlightGap setting), named in the dialog's note.
    FlightStatisticsForm(const FlightStatistics& s, StatisticsWorker& w, uint32_t loopGapMetres = 800);
    bool accept(std::string& error, std::string& errorCaption) override;
    std::string description() const { return text("description"); }
    // Re-reads the status and, once finished, the results.
    void update();
    bool poll() override {
        update();
        return true;
    }
    bool settled() const override;

protected:
    void changed(const FormField& field) override;

private:
    const FlightStatistics& s_;
    StatisticsWorker& w_;
};

}  // namespace kestrum
