// SPDX-License-Identifier: GPL-3.0-or-later
// The failing port itself, against the echo instrument: each fault strikes
// the operation it names and does to the line what it says.
#include "link/fault_port.h"

#include <gtest/gtest.h>

#include <string>

#include "link/serial.h"
#include "sim/registry.h"

namespace kestrum {
namespace {

int send(SerialPort& p, const std::string& text, int timeoutMs = 1000) {
    return p.write({reinterpret_cast<const uint8_t*>(text.data()), text.size()}, timeoutMs);
}

// What the echo sends back within a few empty reads; "<failed>" appended
// when a read fails.
std::string answer(SerialPort& p, size_t want) {
    std::string got;
    uint8_t buf[256];
    for (int quiet = 0; got.size() < want && quiet < 20;) {
        const int n = p.read(buf, sizeof buf, kReadSliceMs);
        if (n < 0) return got + "<failed>";
        if (n == 0) ++quiet;
        got.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
    }
    return got;
}

TEST(FaultPort, EachFaultStrikesItsOperation) {
    struct Case {
        PortFault fault;
        int64_t at;
        int configure, write1;  // 0 or the failure expected
        const char* first;      // the answer to the first line
        int write2;
        const char* second;     // ... and to the second
    };
    // Operations: speed 0, flush 1, write 2, read 3 (the echo of the first
    // line, in one read), write 4, read 5; a stall and EAGAIN count only
    // the writes and reads (write 0, read 1, ...), a short write only the
    // writes.
    const Case cases[] = {
        {PortFault::Eio, 0, -1, 0, "OK one\r\n", 0, "OK two\r\n"},
        {PortFault::Eio, 1, -1, 0, "OK one\r\n", 0, "OK two\r\n"},
        {PortFault::Eio, 2, 0, -1, "", 0, "OK two\r\n"},
        {PortFault::Eio, 3, 0, 0, "<failed>", 0, "OK one\r\nOK two\r\n"},
        {PortFault::HangUp, 2, 0, -1, "<failed>", -1, "<failed>"},
        {PortFault::HangUp, 3, 0, 0, "<failed>", -1, "<failed>"},
        // Absorbed by the port: every byte arrives.
        {PortFault::ShortWrite, 0, 0, 0, "OK one\r\n", 0, "OK two\r\n"},
        {PortFault::Again, 0, 0, 0, "OK one\r\n", 0, "OK two\r\n"},
        {PortFault::Again, 1, 0, 0, "OK one\r\n", 0, "OK two\r\n"},
        // Nothing moves once stalled: reads see nothing, writes time out.
        {PortFault::Stall, 1, 0, 0, "", -1, ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(port_fault_name(k.fault)) + " at " + std::to_string(k.at));
        sim::Harness h;
        ASSERT_TRUE(h.ok());
        std::string err;
        ASSERT_EQ(sim::echo_sim_setup(h, {}, err), 0);
        h.start();
        const auto plan = std::make_shared<PortFaultPlan>(k.fault, k.at);
        install_port_faults(h.port_path(), plan);
        SerialPort p;
        ASSERT_EQ(p.open(h.port_path()), 0);
        EXPECT_EQ(p.configure(57600, false) < 0 ? -1 : 0, k.configure);
        // EIO strikes once: the next try sets the line up.
        if (k.configure < 0) {
            EXPECT_EQ(p.configure(57600, false), 0);
        }
        EXPECT_EQ(send(p, "one\r\n"), k.write1);
        EXPECT_EQ(answer(p, 8), k.first);
        EXPECT_EQ(send(p, "two\r\n", 200), k.write2);
        EXPECT_EQ(answer(p, k.fault == PortFault::Eio && k.at == 3 ? 16 : 8), k.second);
        EXPECT_TRUE(plan->struck());
        p.close();
        install_port_faults(h.port_path(), nullptr);
        // The plan went with the port: the line works again.
        ASSERT_EQ(p.open(h.port_path()), 0);
        ASSERT_EQ(p.configure(57600, false), 0);  // also drops what the faults left behind
        EXPECT_EQ(send(p, "three\r\n"), 0);
        EXPECT_EQ(answer(p, 10), "OK three\r\n");
    }
}

}  // namespace
}  // namespace kestrum
