// SPDX-License-Identifier: GPL-3.0-or-later
// Track selection (command-line list, "Track List" answers, abort while the
// question is open) and the notify socket.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <bitset>

#include "link/session.h"
#include "tests/link/test_host.h"
#include "tests/support/paths.h"

namespace kestrum {
namespace {

using test::RecordingHost;

uint32_t garmin(uint16_t y, uint16_t mo, uint16_t d, uint16_t h, uint16_t mi, uint16_t s) {
    return calendar_to_garmin_time({y, mo, 0, d, h, mi, s, 0}).seconds;
}

// Flights 0, 2 and 5 exist; 1, 3, 4 are empty slots.
void fill_flights(AccessDataBlock& s) {
    s.flightStart[0] = garmin(2024, 3, 1, 12, 0, 0);
    s.flightDuration[0] = 3723;  // 1:02:03
    s.flightStart[2] = garmin(2024, 3, 2, 9, 5, 7);
    s.flightDuration[2] = 59;
    s.flightStart[5] = garmin(2024, 12, 31, 23, 59, 59);
    s.flightDuration[5] = 36000;
}

std::vector<size_t> bits(const std::bitset<256>& b) {
    std::vector<size_t> v;
    for (size_t i = 0; i < b.size(); ++i)
        if (b.test(i)) v.push_back(i);
    return v;
}

TEST(SelectTracks, CommandLineListTakesExistingFlightsOnly) {
    AccessDataBlock s;
    fill_flights(s);
    s.trackSelection.set(100);  // stale bit from the module: cleared
    s.commandLine.active = true;
    s.commandLine.trackList = {0, 1, 5, 300, -1, 254};
    EXPECT_EQ(select_tracks(s), 1);
    EXPECT_EQ(bits(s.trackSelection), (std::vector<size_t>{0, 5}));
}

TEST(SelectTracks, DialogAnswersChooseFlightsByRow) {
    struct Case { std::vector<int> answer; int go; std::vector<size_t> flights; };
    const Case cases[] = {
        {{1}, 1, {2}},
        {{0, 2}, 1, {0, 5}},
        {{0, 1, 2}, 1, {0, 2, 5}},  // what "&All" gives
        {{}, 0, {}},                // Cancel, or OK with nothing selected
    };
    for (const Case& c : cases) {
        RecordingHost host;
        host.onQuestion = [&](const TrackQuestion&, std::shared_ptr<Answer> a) { a->give(c.answer); };
        AccessDataBlock s;
        s.host = &host;
        s.portName = "/dev/ttyUSB0";
        s.manufacturerText = "Flytec";
        fill_flights(s);
        EXPECT_EQ(select_tracks(s), c.go);
        if (c.go) {
            EXPECT_EQ(bits(s.trackSelection), c.flights);
        }
        ASSERT_EQ(host.questions().size(), 1u);
        const TrackQuestion q = host.questions()[0];
        EXPECT_EQ(q.title, "Track List (/dev/ttyUSB0, Flytec)");
        EXPECT_EQ(q.note, "Multiple track selection is not available on all GPS types.");
        EXPECT_TRUE(q.multiple);
        EXPECT_EQ(q.rows, (std::vector<std::string>{"01   2024-03-01   12:00:00   1:02:03",
                                                    "03   2024-03-02   09:05:07   0:00:59",
                                                    "06   2024-12-31   23:59:59   10:00:00"}));
    }
}

TEST(SelectTracks, SingleChoiceListsLatestFirst) {
    RecordingHost host;
    host.onQuestion = [](const TrackQuestion&, std::shared_ptr<Answer> a) { a->give({1}); };
    AccessDataBlock s;
    s.host = &host;
    EXPECT_EQ(select_single_track(s, {{1, 120}, {2, 3456}, {3, 7}}), 1);
    const TrackQuestion q = host.questions().at(0);
    EXPECT_FALSE(q.multiple);
    EXPECT_EQ(q.note, "Select a track (latest first)");
    EXPECT_EQ(q.heading, "No.         Records");
    EXPECT_EQ(q.rows, (std::vector<std::string>{"003       7", "002       3456", "001       120"}));
    host.onQuestion = nullptr;  // cancels
    EXPECT_EQ(select_single_track(s, {{1, 120}}), -1);
}

int selecting_routine(AccessDataBlock& s) {
    fill_flights(s);
    const int go = select_tracks(s);
    s.extra = go;
    return go ? 0 : s.fail("Transfer aborted");
}

TEST(SelectTracks, AbortCancelsAnOpenQuestion) {
    constexpr uint32_t kAccess = static_cast<uint32_t>(AccessType::ReadTrackLog);
    constexpr uint32_t kProto = static_cast<uint32_t>(ProtocolType::Dsx);
    const SessionRoutine old = set_session_routine(kAccess, kProto, &selecting_routine);
    RecordingHost host;
    std::shared_ptr<Answer> keep;  // the dialog stays open: never answered
    host.onQuestion = [&](const TrackQuestion&, std::shared_ptr<Answer> a) { keep = a; };
    SessionRequest r;
    r.host = &host;
    r.accessType = kAccess;
    r.protocolType = kProto;
    ASSERT_GT(start_gps_access(std::move(r)), 0);
    ASSERT_TRUE(host.wait_until([&] { return !host.questions().empty(); }));
    EXPECT_EQ(abort_gps_access(host), 0);
    ASSERT_TRUE(host.wait_ended());
    EXPECT_EQ(std::any_cast<int>(host.result().extra), 0);
    EXPECT_TRUE(host.result().aborted);
    keep->give({0});  // a late answer is harmless
    shutdown_gps_access();
    set_session_routine(kAccess, kProto, old);
}

// A bound datagram socket standing in for the command line's listener.
class Listener {
public:
    explicit Listener(const std::string& path) {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un a {};
        a.sun_family = AF_UNIX;
        path.copy(a.sun_path, sizeof a.sun_path - 1);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        timeval tv {0, 200000};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~Listener() { ::close(fd_); }
    std::vector<std::string> drain() {
        std::vector<std::string> out;
        char buf[4096];
        ssize_t n;
        while ((n = ::recv(fd_, buf, sizeof buf, 0)) > 0) out.emplace_back(buf, static_cast<size_t>(n));
        return out;
    }

private:
    int fd_ = -1;
};

TEST(Notify, SendsTaggedTextsPositionsAndTheFlightList) {
    test::TempDir dir;
    const std::string path = (dir / "notify.sock").string();
    Listener listener(path);
    AccessDataBlock s;
    s.commandLine.active = true;
    s.commandLine.notify = {path, 7, 10};
    notify_text(s, "Transfer started");
    notify_byte_count(s, 512);
    for (uint32_t t : {1000u, 1005u, 1010u, 1025u}) {
        TrackPoint p;
        p.time.seconds = t;
        p.latitude = degrees_to_semicircles(47.5);
        p.longitude = degrees_to_semicircles(-8.25);
        p.gpsHeight = t == 1000 ? 12345 : -14;  // decimetres: 1235 m, and -14 dm truncates to -0 -> 0
        notify_position(s, p);
    }
    notify_flight_list(s);  // empty table: nothing
    fill_flights(s);
    notify_flight_list(s);
    EXPECT_EQ(listener.drain(),
              (std::vector<std::string>{
                  "7 Transfer started", "7 Byte count 512", "7 Pos=47.500000,-8.250000,1235",
                  "7 Pos=47.500000,-8.250000,0", "7 Pos=47.500000,-8.250000,0",
                  "7 Flightlist:\n2024.03.01,12:00:00,1:02:03\n2024.03.02,09:05:07,0:00:59\n"
                  "2024.12.31,23:59:59,10:00:00\n"}));

    AccessDataBlock quiet;  // no socket named: nothing is sent, nothing fails
    notify_text(quiet, "Transfer completed");
    EXPECT_TRUE(listener.drain().empty());
}

}  // namespace
}  // namespace kestrum
