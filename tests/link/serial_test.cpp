// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/serial.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include <termios.h>

#include "link/debug_log.h"
#include "link/session.h"
#include "sim/registry.h"
#include "tests/link/test_host.h"

namespace kestrum {
namespace {

// Reads until `want` bytes came or `slices` empty 50 ms reads passed.
std::string read_some(SerialPort& p, size_t want, int slices = 40) {
    std::string got;
    uint8_t buf[256];
    while (got.size() < want && slices > 0) {
        const int n = p.read(buf, sizeof buf, kReadSliceMs);
        if (n < 0) break;
        if (n == 0) --slices;
        got.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
    }
    return got;
}

sim::Harness& echo(sim::Harness& h) {
    std::string err;
    EXPECT_EQ(sim::echo_sim_setup(h, {}, err), 0);
    h.start();
    return h;
}

TEST(SerialPort, ExchangesBytesAtStandardAndOddRates) {
    sim::Harness h;
    ASSERT_TRUE(h.ok());
    echo(h);
    for (uint32_t baud : {4800u, 57600u, 115200u, 128000u}) {
        SerialPort p;
        ASSERT_EQ(p.open(h.port_path()), 0);
        ASSERT_EQ(p.configure(baud, baud == 57600), 0) << baud;
        const std::string line = "rate " + std::to_string(baud) + "\r\n";
        ASSERT_EQ(p.write({reinterpret_cast<const uint8_t*>(line.data()), line.size()}, 1000), 0);
        const std::string want = "OK rate " + std::to_string(baud) + "\r\n";
        EXPECT_EQ(read_some(p, want.size()), want);
    }
}

TEST(SerialPort, SecondOpenIsRefusedUntilTheFirstCloses) {
    sim::Harness h;
    ASSERT_TRUE(h.ok());
    SerialPort first, second;
    ASSERT_EQ(first.open(h.port_path()), 0);
    EXPECT_EQ(second.open(h.port_path()), -EBUSY);
    EXPECT_FALSE(second.valid());
    first.close();
    EXPECT_EQ(second.open(h.port_path()), 0);
    EXPECT_EQ(SerialPort().open("/nonexistent/ttyUSB9"), -ENOENT);
}

TEST(SerialPort, SilenceTimesOutAndAVanishedInstrumentIsAnError) {
    SerialPort p;
    {
        sim::Harness h;
        ASSERT_TRUE(h.ok());
        ASSERT_EQ(p.open(h.port_path()), 0);
        ASSERT_EQ(p.configure(9600, false), 0);
        uint8_t b;
        EXPECT_EQ(p.read(&b, 1, kReadSliceMs), 0);
    }
    uint8_t b;
    EXPECT_EQ(p.read(&b, 1, kReadSliceMs), -1);  // the other side is gone: no endless polling
}

TEST(SerialPort, ReconfigureSetsRateAndFlowControlByProtocol) {
    sim::Harness h;
    ASSERT_TRUE(h.ok());
    echo(h);
    test::RecordingHost host;
    AccessDataBlock s;
    s.host = &host;
    s.portName = h.port_path();
    s.settleMs = 1;
    ASSERT_EQ(open_serial_port(s, 9600, true), 0);
    termios t {};
    ASSERT_EQ(tcgetattr(s.port.fd(), &t), 0);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
    EXPECT_TRUE(t.c_iflag & IXON);
    EXPECT_FALSE(t.c_lflag & ECHO);  // raw: nothing echoed or translated
    // Software flow control only for Flytec, Flytec all tracks, XC Trainer
    // and XC Trainer MXP.
    for (uint32_t p = 0; p < kProtocolTypeCount; ++p) {
        s.protocolType = p;
        ASSERT_EQ(reconfigure_serial_port(s, 57600), 0);
        ASSERT_EQ(tcgetattr(s.port.fd(), &t), 0);
        EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B57600));
        EXPECT_EQ((t.c_iflag & IXON) != 0, p == 4 || p == 11 || p == 7 || p == 10) << p;
    }
    debug_log().clear();
    const uint8_t bin[] = {0x10, 0xFE, 0x03};
    EXPECT_EQ(serial_write(s, bin, sizeof bin), 0);
    EXPECT_EQ(serial_write_text(s, "hi\r\n"), 0);
    EXPECT_EQ(debug_log().contents(), " 10 FE 03\r\nhi\r\n");
    EXPECT_EQ(read_some(s.port, 10), "OK \x10\xFE\x03hi\r\n");
    EXPECT_TRUE(host.errors().empty());

    s.port.close();
    EXPECT_EQ(reconfigure_serial_port(s, 57600), -1);
    EXPECT_EQ(serial_write_text(s, "x"), -1);
    ASSERT_EQ(host.errors().size(), 1u);
    EXPECT_EQ(host.errors()[0].text, "Error getting serial port state");
    EXPECT_EQ(host.errors()[0].caption, "Initialising serial port");
}

TEST(SerialPorts, ExtraPortsAreListedOnceAndNumbersNameListedPorts) {
    const std::vector<std::string> ports = list_serial_ports({"/dev/pts/77", "/dev/pts/77", ""});
    ASSERT_FALSE(ports.empty());
    EXPECT_EQ(ports.back(), "/dev/pts/77");
    EXPECT_EQ(std::count(ports.begin(), ports.end(), "/dev/pts/77"), 1);
    for (const auto& p : ports) EXPECT_EQ(p.rfind("/dev/", 0), 0u) << p;

    const std::vector<std::string> two = {"/dev/ttyUSB0", "/dev/ttyACM0"};
    struct Case { const char* text; std::string port; };
    const Case cases[] = {
        {"1", "/dev/ttyUSB0"}, {" 2 ", "/dev/ttyACM0"}, {"0", ""}, {"3", ""}, {"x1", ""},
        {"", ""}, {"99999999999999", ""}, {"/dev/serial/by-id/usb-x", "/dev/serial/by-id/usb-x"},
    };
    for (const Case& c : cases) EXPECT_EQ(port_from_user_text(c.text, two), c.port) << c.text;
}

TEST(SerialPorts, OpenFailureAdviceNamesThePortAndWhatToDo) {
    // The group comes from the device itself; a device of root's group
    // (/dev/null) is never "join root": the system's serial group instead.
    struct Case { const char* port; int err; const char* advice; };
    const Case cases[] = {
        {"/dev/ttyUSB3", ENOENT,
         "/dev/ttyUSB3 does not exist: is the instrument plugged in and switched on? Choose the instrument's port "
         "in Misc > Instrument port."},
        {"/dev/null", EACCES,
         "You may not use /dev/null. Add yourself to its group dialout (sudo adduser $USER dialout), then log "
         "out and in again."},
        {"/dev/ttyACM0", EACCES,
         "You may not use /dev/ttyACM0. Add yourself to its group dialout (sudo adduser $USER dialout), then log "
         "out and in again."},
        {"/dev/ttyUSB0", EBUSY, "/dev/ttyUSB0 is used by another program. Close that program and try again."},
        {"/dev/ttyS0", EIO, "/dev/ttyS0: Input/output error. Choose the instrument's port in Misc > Instrument port."},
    };
    for (const Case& c : cases) {
        std::error_code ec;
        if (std::string(c.port) == "/dev/ttyACM0" && std::filesystem::exists(c.port, ec)) continue;
        EXPECT_EQ(port_open_advice(c.port, c.err), c.advice) << c.port;
    }
    EXPECT_NE(serial_port_group("/dev/null"), "root");
    EXPECT_EQ(user_in_group("no-such-group-here"), false);
}

}  // namespace
}  // namespace kestrum
