// SPDX-License-Identifier: GPL-3.0-or-later
// The KML jobs as a calling script runs them: KML_LOG against the Flytec
// simulator, IGC2KML on a real flight, CHKKML on good, edited and missing
// files, with their exit codes, notify texts and outputs.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <thread>

#include "tests/support/paths.h"
#include "tests/support/process.h"

namespace fs = std::filesystem;
using kestrum::test::built_program;
using kestrum::test::ChildProcess;
using kestrum::test::TempDir;

namespace {

struct JobRun {
    int code = -1;
    std::string out, err;
};

JobRun kestrum_run(const TempDir& home, std::vector<std::string> args) {
    args.insert(args.begin(), built_program("kestrum"));
    ChildProcess p(args, {"XDG_CONFIG_HOME=" + (home / "config").string(), "DISPLAY=", "WAYLAND_DISPLAY=",
                          "QT_QPA_PLATFORM="});
    JobRun r;
    r.code = p.wait(180000);
    r.out = p.out();
    r.err = p.err();
    return r;
}

std::vector<fs::path> kml_files(const fs::path& dir) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".kml") out.push_back(e.path());
    return out;
}

bool xmllint_ok(const fs::path& f) {
    if (!fs::exists("/usr/bin/xmllint")) return true;
    ChildProcess p({"/usr/bin/xmllint", "--noout", f.string()});
    return p.wait(60000) == 0;
}

// The notify channel's other end, read while the job runs: a download
// sends a progress text per block, more than a socket queue holds.
struct Listener {
    int fd = -1;
    std::string path;
    std::mutex lock;
    std::vector<std::string> got;
    std::jthread reader;
    explicit Listener(const fs::path& p) : path(p.string()) {
        fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        timeval tv{0, 100000};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        reader = std::jthread([this](std::stop_token stop) {
            char buf[65536];
            while (!stop.stop_requested()) {
                const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n < 0) continue;
                std::lock_guard g(lock);
                got.emplace_back(buf, size_t(n));
            }
        });
    }
    ~Listener() {
        reader.request_stop();
        reader.join();
        ::close(fd);
    }
    std::vector<std::string> received() {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::lock_guard g(lock);
        std::vector<std::string> out;
        out.swap(got);
        return out;
    }
};

}  // namespace

TEST(KmlJobs, KmlLogDownloadsSavesAndChecks) {
    TempDir tmp;
    Listener listener(tmp / "station.sock");
    const std::string pattern = (tmp / "$date-$time.kml").string();
    const std::vector<std::string> job = {"/KML_LOG=" + pattern, "/GPS=IQCOMPEO", "/COM=sim:flytec", "/TRACK=0",
                                          "/NOTIFY=" + listener.path, "/EXIT", "/WIN=0"};
    JobRun r = kestrum_run(tmp, job);
    ASSERT_EQ(r.code, 0) << r.err;
    const auto files = kml_files(tmp.path());
    ASSERT_EQ(files.size(), 1u) << r.err;
    EXPECT_TRUE(std::regex_match(files[0].filename().string(), std::regex(R"(\d{8}-\d{6}\.kml)")))
        << files[0].filename();
    EXPECT_NE(r.out.find(files[0].string()), std::string::npos) << r.out;
    EXPECT_TRUE(xmllint_ok(files[0]));
    const auto messages = listener.received();
    ASSERT_GE(messages.size(), 2u);
    EXPECT_NE(messages.front().find("Transfer started"), std::string::npos);
    EXPECT_NE(messages.back().find("Transfer completed"), std::string::npos);
    EXPECT_EQ(messages.back().find("(error)"), std::string::npos);

    // A download of this run is signed: CHKKML ends with exit code 1.
    JobRun check = kestrum_run(tmp, {"/CHKKML=" + files[0].string()});
    EXPECT_EQ(check.code, 1) << check.err;
    EXPECT_NE(check.out.find("positions read (Signature ok)"), std::string::npos) << check.out;

    // The same name again: refused without /OVERWRITE, the file untouched.
    const std::string before = kestrum::test::read_file(files[0]);
    const fs::path fixed = files[0];
    JobRun again = kestrum_run(tmp, {"/KML_LOG=" + fixed.string(), "/GPS=IQCOMPEO", "/COM=sim:flytec", "/TRACK=0",
                                  "/NOTIFY=" + listener.path, "/EXIT", "/WIN=0"});
    EXPECT_EQ(again.code, 1);
    EXPECT_NE(again.err.find("/OVERWRITE"), std::string::npos) << again.err;
    EXPECT_EQ(kestrum::test::read_file(fixed), before);
    EXPECT_NE(listener.received().back().find("Transfer completed (error)"), std::string::npos);
    JobRun over = kestrum_run(tmp, {"/KML_LOG=" + fixed.string(), "/GPS=IQCOMPEO", "/COM=sim:flytec", "/TRACK=0",
                                 "/OVERWRITE", "/EXIT", "/WIN=0"});
    EXPECT_EQ(over.code, 0) << over.err;

    // One edited digit in anything a reader may take as the track (the
    // hashed track, or its gx:Track copy that viewers and converters show):
    // readable, not signed, exit code 0. Without the copy (the layout of
    // files written before it existed) the hash verifies as it always did.
    const std::string saved = kestrum::test::read_file(fixed);
    const auto flip_digit_after = [&](const std::string& mark) {
        std::string t = saved;
        size_t at = t.find(mark, t.find("type=\"track\""));
        if (at == std::string::npos) return std::string();
        at += mark.size();
        while (!(t[at] >= '1' && t[at] <= '8')) ++at;
        t[at] = static_cast<char>(t[at] + 1);
        return t;
    };
    std::string withoutCopy = saved;
    const size_t copyAt = withoutCopy.find("\r\n    <Placemark>\r\n      <name>Tracklog times</name>");
    ASSERT_NE(copyAt, std::string::npos);
    withoutCopy.erase(copyAt, withoutCopy.find("</Placemark>\r\n", copyAt) + 14 - copyAt);
    ASSERT_EQ(withoutCopy.find("gx:Track"), std::string::npos);
    struct Case {
        const char* what;
        std::string text;
        bool signedFile;
    };
    const Case cases[] = {
        {"a coordinate of the hashed track", flip_digit_after("<coordinates>\r\n"), false},
        {"a coordinate of the gx:Track copy", flip_digit_after("<gx:coord>"), false},
        {"a time of the gx:Track copy", flip_digit_after("<when>2"), false},
        {"the copy left out", withoutCopy, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.text.empty());
        const fs::path tampered = tmp / "tampered.kml";
        std::ofstream(tampered, std::ios::binary | std::ios::trunc) << c.text;
        JobRun check = kestrum_run(tmp, {"/CHKKML=" + tampered.string()});
        EXPECT_EQ(check.code, c.signedFile ? 1 : 0);
        EXPECT_NE(check.out.find("positions read"), std::string::npos) << check.out;
        EXPECT_EQ(check.out.find("Signature ok") != std::string::npos, c.signedFile) << check.out;
    }
}

TEST(KmlJobs, Igc2KmlConvertsARealFlight) {
    TempDir tmp;
    const fs::path shared = kestrum::test::shared_dir() / "flights" / "marcourt.igc";
    if (!fs::exists(shared)) GTEST_SKIP() << "../shared/flights is absent";
    const fs::path igc = tmp / "marcourt.igc";
    fs::copy_file(shared, igc);
    // With or without the extension, the KML goes beside the IGC file.
    JobRun r = kestrum_run(tmp, {"/IGC2KML=" + (tmp / "marcourt").string()});
    ASSERT_EQ(r.code, 0) << r.err;
    const fs::path kml = tmp / "marcourt.kml";
    ASSERT_TRUE(fs::exists(kml));
    EXPECT_TRUE(xmllint_ok(kml));
    const std::string first = kestrum::test::read_file(kml);
    EXPECT_NE(first.find("<Metadata src=\"Kestrum\""), std::string::npos);
    // Exists: refused, untouched; /OVERWRITE replaces.
    JobRun again = kestrum_run(tmp, {"/IGC2KML=" + igc.string()});
    EXPECT_EQ(again.code, 1);
    EXPECT_NE(again.err.find("File already exists"), std::string::npos) << again.err;
    EXPECT_EQ(kestrum::test::read_file(kml), first);
    EXPECT_EQ(kestrum_run(tmp, {"/IGC2KML=" + igc.string(), "/OVERWRITE"}).code, 0);
    // Not the program's own signed download: no signature, CHKKML exit code 0.
    JobRun check = kestrum_run(tmp, {"/CHKKML=" + kml.string()});
    EXPECT_EQ(check.code, 0);
    EXPECT_NE(check.out.find("positions read"), std::string::npos) << check.out;
    EXPECT_EQ(check.out.find("Signature ok"), std::string::npos);

    JobRun missing = kestrum_run(tmp, {"/IGC2KML=" + (tmp / "nothing").string()});
    EXPECT_EQ(missing.code, 1);
    EXPECT_NE(missing.err.find("nothing.igc"), std::string::npos) << missing.err;
}

TEST(KmlJobs, ChkKmlOnFilesWithoutATrack) {
    TempDir tmp;
    const fs::path hostile = tmp / "laughs.kml";
    std::ofstream(hostile, std::ios::binary)
        << "<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY a \"aaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]><d>&b;</d>";
    for (const fs::path& f : {hostile, tmp / "missing.kml"}) {
        JobRun r = kestrum_run(tmp, {"/CHKKML=" + f.string()});
        EXPECT_EQ(r.code, 0) << f;
        EXPECT_NE(r.out.find("No positions found"), std::string::npos) << r.out;
    }
    JobRun help = kestrum_run(tmp, {"--help"});
    EXPECT_NE(help.out.find("CHKKML"), std::string::npos);
    EXPECT_NE(help.out.find("exit code 1 when the hash"), std::string::npos) << help.out;
}
