// SPDX-License-Identifier: GPL-3.0-or-later
// The FTP password and the desktop's keyring, against a real Secret Service:
// each test starts a private session bus of its own (a dbus-daemon with no
// service files, so nothing is started behind its back) and, where it needs
// one, a gnome-keyring-daemon on it with an unlocked keyring in a temporary
// home. The user's own session and keyring are never touched.
#include <gtest/gtest.h>

#include <QCoreApplication>


#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "app/frame/controller.h"
#include "app/frame/scripted_frontend.h"
#include "app/remote/cmd_internet.h"
#include "internet/secret_store.h"
#include "tests/support/paths.h"
#include "tests/support/process.h"

// GLib's D-Bus worker keeps a few small blocks of a connection whose bus
// went away (the test stops its private bus); they are GLib's, not ours.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libglib-2.0.so\nleak:libgio-2.0.so\n";
}

namespace kestrum {
namespace {

namespace fs = std::filesystem;
using test::ChildProcess;

constexpr const char* kBusConfig = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

QCoreApplication& qt_app() {
    static int argc = 1;
    static char name[] = "test_keyring";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

enum class Bus {
    None,     // no session bus at all (an address where nothing listens)
    Bare,     // a bus nobody serves the Secret Service on
    Keyring,  // gnome-keyring-daemon serving it
};

// This process's session bus. GLib keeps the first session-bus connection
// of a process for its whole life, so each process gets one: ctest starts
// every test alone; run the test program as a whole and the later tests
// skip, saying why.
class PrivateSession {
public:
    explicit PrivateSession(Bus kind) {
        static int sessions = 0;
        if (++sessions > 1) {
            missing_ = "one session bus per process (GLib keeps the first): run this test alone, as ctest does";
            return;
        }
        if (kind == Bus::None) {
            ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir_ / "no-bus").string()).c_str(), 1);
            return;
        }
        const bool keyring = kind == Bus::Keyring;
        if (!fs::exists("/usr/bin/dbus-daemon") || (keyring && !fs::exists("/usr/bin/gnome-keyring-daemon"))) {
            missing_ = "dbus-daemon or gnome-keyring-daemon is not installed (scripts/deps.sh)";
            return;
        }
        std::ofstream(dir_ / "bus.conf") << kBusConfig;
        bus_ = std::make_unique<ChildProcess>(std::vector<std::string>{
            "/usr/bin/dbus-daemon", "--config-file=" + (dir_ / "bus.conf").string(), "--nofork", "--print-address=1"});
        if (!bus_->read_line(address_, 60000) || address_.empty()) {
            missing_ = "the private dbus-daemon gave no address";
            return;
        }
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
        if (!keyring) return;
        fs::create_directories(dir_ / "run");
        fs::permissions(dir_ / "run", fs::perms::owner_all);
        // --unlock reads the new login keyring's password from standard input.
        keyring_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{"/bin/sh", "-c",
                                     "printf kestrum-test | exec /usr/bin/gnome-keyring-daemon --foreground "
                                     "--unlock --components=secrets"},
            std::vector<std::string>{"DBUS_SESSION_BUS_ADDRESS=" + address_, "HOME=" + dir_.path().string(),
                                     "XDG_DATA_HOME=" + (dir_ / "data").string(),
                                     "XDG_RUNTIME_DIR=" + (dir_ / "run").string(), "DISPLAY=", "WAYLAND_DISPLAY="});
        // Ready when a lookup reaches the service (it finds nothing yet).
        std::string ignored;
        for (int i = 0; i < 1200; ++i) {
            if (secret_lookup_ftp_password("probe", "probe", ignored) != SecretStatus::Unavailable) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        missing_ = "gnome-keyring-daemon did not serve the Secret Service on the private bus";
    }
    ~PrivateSession() {
        // The next test of this process gets a connection to its own bus.
        secret_service_forget();
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    const std::string& missing() const { return missing_; }
    const fs::path& home() const { return dir_.path(); }

private:
    test::TempDir dir_;
    std::unique_ptr<ChildProcess> bus_, keyring_;
    std::string address_, missing_;
};

// The window's side of it: the settings file of an older version, the
// FTP dialog as a user fills it, the save at the end of the run.
struct FtpRun {
    ScriptedFrontEnd front;
    SettingsStore store;
    Controller c{front};
    explicit FtpRun(const fs::path& ini) : store({ini, std::nullopt}, ini.parent_path().string()) {
        qt_app();
        front.onUnexpected = [](const std::string& what) {
            if (what.find(" box \"") == std::string::npos) ADD_FAILURE() << "unexpected " << what;
        };
        register_internet_commands(c);
        c.initialise(&store);
    }
    ~FtpRun() { wait_internet_transfers(); }
    // Opens the dialog: returns what it showed as password and note, types
    // `typed` (unless null) and sends a file to a port where nothing
    // listens, so the upload fails at once.
    std::pair<std::string, std::string> send(const char* typed, const fs::path& file) {
        std::pair<std::string, std::string> shown;
        front.expect_form("Send track with FTP", [&](Form& f) {
            shown = {f.text("password"), f.text("keyring")};
            if (typed) f.set_text("password", typed);
            f.set_text("local", file.string());
            return true;
        });
        const size_t boxes = front.boxes.size();
        c.execute(kCmdSendFtp);
        for (int i = 0; i < 6000 && front.boxes.size() == boxes; ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_GT(front.boxes.size(), boxes) << "the upload never ended";
        return shown;
    }
};

// kestrum.ini of an older version: the password in it, readable by all.
fs::path old_settings(const fs::path& home) {
    const fs::path ini = home / "config/kestrum.ini";
    fs::create_directories(ini.parent_path());
    std::ofstream(ini) << "[Kestrum]\nFtpAddress=127.0.0.1:1\nFtpUserId=pilot\nFtpPassword=old secret\n";
    fs::permissions(ini, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                             fs::perms::others_read);
    std::ofstream(home / "flight.igc") << "AXXXABC\r\n";
    return ini;
}

TEST(Keyring, KeepsFtpPasswordsPerServerAndUser) {
    PrivateSession session(Bus::Keyring);
    if (!session.missing().empty()) GTEST_SKIP() << session.missing();
    std::string pw;
    EXPECT_EQ(secret_lookup_ftp_password("files.example.org", "jo", pw), SecretStatus::NotFound);
    ASSERT_EQ(secret_store_ftp_password("files.example.org", "jo", "pw of jo"), SecretStatus::Ok);
    ASSERT_EQ(secret_store_ftp_password("files.example.org", "ana", "pw of ana"), SecretStatus::Ok);
    ASSERT_EQ(secret_store_ftp_password("files.example.org", "jo", "new pw of jo"), SecretStatus::Ok);  // replaced
    EXPECT_EQ(secret_lookup_ftp_password("files.example.org", "jo", pw), SecretStatus::Ok);
    EXPECT_EQ(pw, "new pw of jo");
    EXPECT_EQ(secret_lookup_ftp_password("files.example.org", "ana", pw), SecretStatus::Ok);
    EXPECT_EQ(pw, "pw of ana");
    EXPECT_EQ(secret_lookup_ftp_password("other.example.org", "jo", pw), SecretStatus::NotFound);
    EXPECT_EQ(secret_clear_ftp_password("files.example.org", "jo"), SecretStatus::Ok);
    EXPECT_EQ(secret_lookup_ftp_password("files.example.org", "jo", pw), SecretStatus::NotFound);
}

// With a keyring: the old line moves into it and leaves the file at the
// next save, which makes the file owner-only; the dialog offers the kept
// password and keeps a changed one there, never in the file.
TEST(Keyring, FtpPasswordMovesFromTheSettingsFileIntoTheKeyring) {
    PrivateSession session(Bus::Keyring);
    if (!session.missing().empty()) GTEST_SKIP() << session.missing();
    const fs::path ini = old_settings(session.home());
    {
        FtpRun run(ini);
        std::string pw;
        ASSERT_EQ(secret_lookup_ftp_password("127.0.0.1:1", "pilot", pw), SecretStatus::Ok);
        EXPECT_EQ(pw, "old secret");
        const auto [shown, note] = run.send("new secret", session.home() / "flight.igc");
        EXPECT_EQ(shown, "old secret");
        EXPECT_NE(note.find("kept in the desktop's keyring"), std::string::npos) << note;
        ASSERT_GT(run.store.save(run.c.settings), 0);
    }
    const std::string text = test::read_file(ini);
    EXPECT_EQ(text.find("FtpPassword"), std::string::npos) << text;
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
    EXPECT_EQ(fs::status(ini).permissions() & fs::perms::mask, fs::perms::owner_read | fs::perms::owner_write);
    FtpRun next(ini);  // the next run finds the changed password in the keyring
    EXPECT_EQ(next.send(nullptr, session.home() / "flight.igc").first, "new secret");
}

// Without a Secret Service: the old password is offered for this run only, a
// typed one is kept nowhere, and the file loses the line all the same.
void run_without_secret_service(Bus kind) {
    PrivateSession session(kind);
    if (!session.missing().empty()) GTEST_SKIP() << session.missing();
    std::string pw, why;
    EXPECT_EQ(secret_lookup_ftp_password("127.0.0.1:1", "pilot", pw, &why), SecretStatus::Unavailable);
    EXPECT_FALSE(why.empty());
    const fs::path ini = old_settings(session.home());
    {
        FtpRun run(ini);
        const auto [shown, note] = run.send("typed secret", session.home() / "flight.igc");
        EXPECT_EQ(shown, "old secret");  // this run still has it
        EXPECT_NE(note.find("asked for each time"), std::string::npos) << note;
        ASSERT_GT(run.store.save(run.c.settings), 0);
    }
    const std::string text = test::read_file(ini);
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
    EXPECT_EQ(fs::status(ini).permissions() & fs::perms::mask, fs::perms::owner_read | fs::perms::owner_write);
    FtpRun next(ini);
    EXPECT_EQ(next.send(nullptr, session.home() / "flight.igc").first, "");  // asked again
}

TEST(Keyring, BusWithoutSecretServiceAsksForThePasswordEachTime) { run_without_secret_service(Bus::Bare); }
TEST(Keyring, NoSessionBusAsksForThePasswordEachTime) { run_without_secret_service(Bus::None); }

}  // namespace
}  // namespace kestrum
