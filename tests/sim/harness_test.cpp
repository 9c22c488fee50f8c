// SPDX-License-Identifier: GPL-3.0-or-later
// The simulator harness seen from the program's side of a real pty.
#include "sim/harness.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "link/serial.h"
#include "sim/registry.h"

namespace kestrum::sim {
namespace {

// Collects what arrives until `want` bytes or `slices` quiet 50 ms reads.
std::string collect(SerialPort& p, size_t want, int slices = 20, int* reads = nullptr) {
    std::string got;
    uint8_t buf[512];
    while (got.size() < want && slices > 0) {
        const int n = p.read(buf, sizeof buf, kReadSliceMs);
        if (n < 0) break;
        if (n == 0) --slices;
        if (n > 0 && reads) ++*reads;
        got.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
    }
    return got;
}

struct Link {
    Harness h;
    SerialPort port;
    Link() {
        EXPECT_TRUE(h.ok());
        EXPECT_EQ(port.open(h.port_path()), 0);
        EXPECT_EQ(port.configure(57600, false), 0);
    }
    void say(std::string_view s) {
        EXPECT_EQ(port.write({reinterpret_cast<const uint8_t*>(s.data()), s.size()}, 1000), 0);
    }
};

TEST(Harness, RulesReplyInOrderAndEverythingIsRecorded) {
    Link l;
    l.h.on("$PBRSNP", [](Harness& h, std::string_view) { h.send_nmea("PBRSNP,Flytec,6030"); });
    l.h.on("$PBR", [](Harness& h, std::string_view) { h.send("generic\r\n"); });
    std::vector<std::string> unmatched;
    l.h.on_unmatched([&](Harness&, std::string_view r) { unmatched.emplace_back(r); });
    l.h.start();
    l.say("$PBRSNP,*21\r\n$PBRWPS,*5D\r\nhello\r\n");
    const std::string want = "$PBRSNP,Flytec,6030*" + [] {
        char b[3];
        std::snprintf(b, sizeof b, "%02X", Harness::nmea_checksum("PBRSNP,Flytec,6030"));
        return std::string(b);
    }() + "\r\ngeneric\r\n";
    EXPECT_EQ(collect(l.port, want.size()), want);
    ASSERT_TRUE(l.h.wait_for_requests(3, 2000));
    EXPECT_EQ(l.h.requests(), (std::vector<std::string>{"$PBRSNP,*21\r\n", "$PBRWPS,*5D\r\n", "hello\r\n"}));
    EXPECT_EQ(l.h.received(), "$PBRSNP,*21\r\n$PBRWPS,*5D\r\nhello\r\n");
    l.h.stop();
    EXPECT_EQ(unmatched, std::vector<std::string>{"hello\r\n"});
}

TEST(Harness, APacketFramerCutsRequestsAcrossWrites) {
    Link l;
    // Packets of a length byte and that many bytes.
    l.h.set_framer([](std::string_view p) -> size_t {
        const size_t need = 1 + static_cast<uint8_t>(p[0]);
        return p.size() >= need ? need : 0;
    });
    l.h.on("", [](Harness& h, std::string_view r) { h.send(std::string(1, static_cast<char>(r.size()))); });
    l.h.start();
    l.say(std::string("\x02" "ab" "\x03" "c", 5));  // one and a half packets
    l.say("de");
    ASSERT_TRUE(l.h.wait_for_requests(2, 2000));
    EXPECT_EQ(l.h.requests(), (std::vector<std::string>{std::string("\x02" "ab"), std::string("\x03" "cde")}));
    EXPECT_EQ(collect(l.port, 2), "\x03\x04");
}

TEST(Harness, FaultKnobsDamageTheOutputAsAsked) {
    struct Case { const char* what; Faults f; std::string expect; };
    const std::string clean = "$A*41\r\n0123456789";
    const Case cases[] = {
        {"none", {}, clean},
        {"drop", {.dropByteAt = 8}, "$A*41\r\n023456789"},
        {"corrupt", {.corruptByteAt = 7}, "$A*41\r\n" + std::string(1, static_cast<char>(~'0')) + "123456789"},
        {"checksum", {.badChecksums = 1}, "$A*1B\r\n0123456789"},
        {"silent", {.silent = true}, ""},
    };
    for (const Case& c : cases) {
        Link l;
        l.h.set_faults(c.f);
        l.h.start();
        l.h.send_nmea("A");
        l.h.send("0123456789");
        EXPECT_EQ(collect(l.port, clean.size(), 4), c.expect) << c.what;
        // One-shot knobs are spent: the next output is clean.
        if (!c.f.silent) {
            l.h.send_nmea("A");
            EXPECT_EQ(collect(l.port, 7), "$A*41\r\n") << c.what;
        }
    }
}

TEST(Harness, SplitAndThrottledWritesArriveInPieces) {
    const std::string payload(200, 'x');
    struct Case { const char* what; Faults f; };
    const Case cases[] = {
        {"split", {.splitEvery = 7, .splitPauseMs = 20}},
        {"throttle", {.throttleBaud = 4800}},  // 200 bytes take about 0.4 s
    };
    for (const Case& c : cases) {
        Link l;
        l.h.set_faults(c.f);
        l.h.start();
        std::thread t([&] { l.h.send(payload); });
        int reads = 0;
        EXPECT_EQ(collect(l.port, payload.size(), 40, &reads), payload) << c.what;
        EXPECT_GE(reads, 5) << c.what;  // a whole write would arrive in one or two reads
        t.join();
        EXPECT_EQ(l.h.bytes_sent(), 200);
    }
}

TEST(Harness, StreamsSendUnsolicitedUntilEmptyOrStopped) {
    Link l;
    int n = 0;
    l.h.stream([&n]() -> std::string { return ++n <= 3 ? "$GPGGA," + std::to_string(n) + "\r\n" : ""; }, 10);
    l.h.start();
    EXPECT_EQ(collect(l.port, 30), "$GPGGA,1\r\n$GPGGA,2\r\n$GPGGA,3\r\n");
    l.h.stream([] { return std::string("tick\r\n"); }, 10);  // endless, ended by stop()
    EXPECT_EQ(collect(l.port, 6), "tick\r\n");
    l.h.stop();
}

TEST(KestrumSim, PrintsThePtyPathFirstAndServesUntilStopped) {
    const std::filesystem::path exe = std::filesystem::path(KESTRUM_BINARY_DIR) / "kestrum-sim";
    if (!std::filesystem::exists(exe)) GTEST_SKIP() << "build the kestrum-sim target first";
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(out[1], 1);
        ::close(out[0]);
        execl(exe.c_str(), "kestrum-sim", "echo", static_cast<char*>(nullptr));
        _exit(127);
    }
    ::close(out[1]);
    FILE* f = fdopen(out[0], "r");
    char line[256] = {};
    ASSERT_NE(fgets(line, sizeof line, f), nullptr);
    std::string path(line);
    path.erase(path.find_last_not_of("\r\n") + 1);
    {
        SerialPort p;
        ASSERT_EQ(p.open(path), 0) << path;
        ASSERT_EQ(p.configure(9600, false), 0);
        const std::string hi = "hi\r\n";
        ASSERT_EQ(p.write({reinterpret_cast<const uint8_t*>(hi.data()), hi.size()}, 1000), 0);
        EXPECT_EQ(collect(p, 7), "OK hi\r\n");
    }
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    fclose(f);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(find_simulator("echo"), nullptr);
    EXPECT_EQ(find_simulator("no-such-instrument"), nullptr);
}

}  // namespace
}  // namespace kestrum::sim
