// SPDX-License-Identifier: GPL-3.0-or-later
// The online validation and FTP commands as a user runs them, against the
// real servers on 127.0.0.1; and the plot commands' refusals and intervals.
#include "app/remote/cmd_internet.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/frame/controller.h"
#include "app/frame/scripted_frontend.h"
#include "app/tracks/cmd_views.h"
#include "tests/app/qt_app.h"
#include "tests/support/paths.h"
#include "tests/support/test_servers.h"

namespace kestrum {
namespace {

namespace fs = std::filesystem;

// Three B fixes one second apart, after an A record and a date header. A passing or failing
// validation replaces the test's seven-point track log with exactly these three positions.
const char* kIgc =
    "AXXXABC test\r\nHFDTE150624\r\n"
    "B1200004630000N00800000EA0100001000\r\nB1200014630010N00800000EA0100101001\r\n"
    "B1200024630020N00800000EA0100201002\r\n";

// Members are initialised in declaration order, and this struct relies on that. store is built
// from dir, c from front and igc from dir, so each must stay below what it uses.
struct NetShell {
    ScriptedFrontEnd front;
    test::TempDir dir;
    SettingsStore store{{dir / "cfg/kestrum.ini", std::nullopt}, dir.path().string()};
    Controller c{front};
    std::string igc = (dir / "flight.igc").string();

    NetShell() {
        test::qt_app();
        // Boxes are checked from front.boxes; any other prompt must be scripted.
        front.onUnexpected = [](const std::string& what) {
            // The search for ` box "` separates tolerated boxes from everything else. A prompt
            // whose description lacks it, such as an unqueued chooser, records a non-fatal failure
            // and the test goes on.
            if (what.find(" box \"") == std::string::npos) ADD_FAILURE() << "unexpected " << what;
        };
        // The controller is initialised with store before any command is registered, and the IGC
        // file is written last, before any test chooses it.
        c.initialise(&store);
        register_internet_commands(c);
        register_view_commands(c);
        // Binary mode keeps the CRLF line ends of kIgc byte for byte, and the FTP test compares
        // the uploaded copy against kIgc.
        std::ofstream(igc, std::ios::binary) << kIgc;
    }
    ~NetShell() {
        // The destructor body runs before any member is destroyed. Outstanding transfers are
        // therefore waited for while the controller and the temporary folder still exist, and then
        // every queued prompt must have been consumed.
        wait_internet_transfers();
        EXPECT_TRUE(front.done()) << front.pending() << " scripted prompts unused";
    }
    void choose(const std::string& path) {
        // Queues one answer for the next file chooser, with path as its single choice. The
        // destructor's done check fails if no chooser consumes it.
        front.expect_file([path](FileRequest& r) {
            r.chosen = {path};
            return true;
        });
    }
    // Runs the event loop until the transfer's result is shown (a box).
    void wait_for_box(size_t boxes) {
        QElapsedTimer t;
        t.start();
        // Box counts are cumulative, so boxes is a total: after a refusal box, waiting for the
        // result means wait_for_box(2). Each pass processes events for at most 50 ms, until 20000
        // ms have elapsed.
        while (front.boxes.size() < boxes && t.elapsed() < 20000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
        // A fatal assertion inside this void helper ends only the helper, not the calling test.
        ASSERT_GE(front.boxes.size(), boxes) << "no result within 20 s";
    }
};

TEST(OnlineValidation, PassedFailedAndServerFaults) {
    test::LocalServer server("validation");
    // A port of 0 means the local server could not be started, so the test is skipped with the
    // reason instead of failing.
    if (server.port() == 0) GTEST_SKIP() << server.why_not();
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
    struct Case {
        const char* path;
        BoxKind kind;
        const char* says;
        uint32_t sourceFlag;  // of the track log afterwards; 99 = unchanged
    };
    // Judging by the expected boxes, each path selects one answer from the local server: pass,
    // fail, status 500, an unparsable body, or a reply too slow for the timeout.
    const Case cases[] = {
        {"/passed/api/vali/json", BoxKind::Information, "Validation OK", kSourceFlagValidated},
        {"/failed/api/vali/json", BoxKind::Error, "Validation ERROR", kSourceFlagNone},
        {"/error500/api/vali/json", BoxKind::Warning, "HTTP status 500", 99},
        {"/garbage/api/vali/json", BoxKind::Error, "not a validation answer", 99},
        {"/slow/api/vali/json", BoxKind::Warning, "Validation timed out", 99},
        // Nobody listens: the whole address and a real setting to check.
        {"/closed", BoxKind::Warning, "IgcValidationServer= in the settings file", 99},
    };
    for (const Case& k : cases) {
        NetShell s;
        // The closed case replaces the whole address with port 1 instead of appending its path to
        // base.
        s.c.set_extra(kValidationServerKey, std::string(k.path) == "/closed" ? "http://127.0.0.1:1/" : base + k.path);
        // The short timeout lets the slow case end with a timeout box well within the 20 s limit
        // of wait_for_box.
        s.c.set_extra(kValidationTimeoutKey, "2");
        // A track log that must survive every failure.
        s.c.trackLog.points.resize(7);
        // Seven points marked as saved. Failed cases must leave the count at 7, and successful
        // ones replace it with the three fixes of kIgc.
        s.c.trackLog.saved = 1;
        s.choose(s.igc);
        s.c.execute(kCmdOnlineValidation);
        // The status is already set when execute returns, before the request has completed.
        EXPECT_EQ(s.front.status, "Connecting to validation server");
        // A second validation while one runs is refused.
        s.c.execute(kCmdOnlineValidation);
        // Exactly one box here, the refusal, because the first request has not yet shown its
        // result.
        ASSERT_EQ(s.front.boxes.size(), 1u);
        EXPECT_EQ(s.front.boxes[0].text, "Busy with previous internet access");
        // Two boxes in total: the refusal above and the validation result.
        s.wait_for_box(2);
        const auto& box = s.front.boxes.back();
        EXPECT_EQ(box.kind, k.kind) << k.path;
        EXPECT_NE(box.text.find(k.says), std::string::npos) << k.path << ": " << box.text;
        // Sentinel 99 means the track log kept its seven points. Otherwise the downloaded file was
        // read and its source flag is compared.
        if (k.sourceFlag == 99) {
            EXPECT_EQ(s.c.trackLog.count(), 7) << k.path;
        } else {
            EXPECT_EQ(s.c.trackLog.count(), 3) << k.path;
            EXPECT_EQ(s.c.trackLog.sourceFlag, k.sourceFlag);
            // The read's count, then the flight's score in the chosen league.
            const size_t score = s.front.status.find("   XContest: ");
            EXPECT_NE(score, std::string::npos) << s.front.status;
            EXPECT_EQ(s.front.status.substr(0, score),
                      k.sourceFlag == kSourceFlagValidated ? "3 positions read (G-record ok)" : "3 positions read");
            EXPECT_EQ(s.front.product, "flight.igc");
        }
    }
}

// No server is started. The file is decoded before any request, and the only box is the decode
// error naming the file.
TEST(OnlineValidation, UnreadableFileIsRefusedBeforeAnyRequest) {
    NetShell s;
    const std::string bad = (s.dir / "picture.igc").string();
    // Bytes that are not IGC text, stored under an .igc name.
    std::ofstream(bad, std::ios::binary) << "\x89PNG\r\n\x1a\nrest";
    s.choose(bad);
    s.c.execute(kCmdOnlineValidation);
    ASSERT_EQ(s.front.boxes.size(), 1u);
    EXPECT_EQ(s.front.boxes[0].caption, "Decode track log");
    EXPECT_NE(s.front.boxes[0].text.find("picture.igc"), std::string::npos);
}

TEST(FtpCommand, SendsTheChosenFileAndKeepsThePasswordHidden) {
    test::LocalServer server("ftp");
    if (server.port() == 0) GTEST_SKIP() << server.why_not();
    // No session bus: the user's own keyring stays out of the test (the
    // keyring tests have a private one).
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kestrum-test-bus", 1);
    NetShell s;
    // The form must offer a secret password field and a send button. The callback fills in the
    // address, user, password and both check boxes.
    s.front.expect_form("Send track with FTP", [&](Form& f) {
        const FormField* pw = f.find("password");
        EXPECT_TRUE(pw && pw->secret);
        EXPECT_EQ(f.okText, "&Send file");
        f.set_text("address", "ftp://127.0.0.1:" + std::to_string(server.port()) + "/flights");
        f.set_text("user", "pilot");
        f.set_text("password", "s3cret word");
        f.set_number("passive", 1);
        f.set_number("browse", 1);  // "&Get file name"
        // Local and remote are already filled when the callback runs: the chosen path, and just
        // its file name.
        EXPECT_EQ(f.text("local"), s.igc);
        EXPECT_EQ(f.text("remote"), "flight.igc");
        return true;
    });
    // The chooser answer is queued as well, and the destructor's check fails if it goes unused.
    s.choose(s.igc);
    s.c.execute(kCmdSendFtp);
    s.wait_for_box(1);
    EXPECT_EQ(s.front.boxes[0].text, "File sent") << s.front.boxes[0].text;
    // The uploaded copy under the flights folder of the server root must equal kIgc byte for byte.
    EXPECT_EQ(test::read_file(server.root() / "flights" / "flight.igc"), kIgc);
    // The user name reaches the controller's settings.
    EXPECT_EQ(s.c.settings.FtpUserId, "pilot");
    EXPECT_EQ(s.c.extra(kFtpPasswordKey), "");  // never in the settings file

    // A server that does not answer (nothing listens on port 1): a sentence
    // and what to check, in the pilot's words.
    s.front.expect_form("Send track with FTP", [&](Form& f) {
        // No scheme, and port 1, where nothing listens. No chooser is queued, so this run must
        // take the local file from the form.
        f.set_text("address", "127.0.0.1:1");
        f.set_text("password", "s3cret word");
        // The form is accepted only if setting the local field succeeded.
        return f.set_text("local", s.igc);
    });
    s.c.execute(kCmdSendFtp);
    s.wait_for_box(2);
    // The second box is the failure, captioned with the command's title.
    EXPECT_EQ(s.front.boxes[1].kind, BoxKind::Error);
    EXPECT_EQ(s.front.boxes[1].caption, "Send track with FTP");
    EXPECT_EQ(s.front.boxes[1].text,
              "Could not connect: nothing answers on the server's FTP port.\nCheck the server address (and its "
              "port, if it has one) and the network connection.");
    // The status line also reports the failed send.
    EXPECT_EQ(s.front.status, "File not sent");
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

TEST(FtpCommand, MissingValuesKeepTheDialogOpen) {
    // The form is tested on its own, built from default settings with an empty local name. accept
    // returns false together with an error and a caption, which keeps the dialog open.
    FtpForm form(Settings{}, "");
    std::string error, caption;
    EXPECT_FALSE(form.accept(error, caption));
    EXPECT_EQ(error, "Missing local file name");
    EXPECT_EQ(caption, "Send file");
    // With a local name set, an address of only spaces counts as missing, so the local name is
    // checked before the address.
    form.set_text("local", "/etc/hostname");
    form.set_text("address", "  ");
    EXPECT_FALSE(form.accept(error, caption));
    EXPECT_EQ(error, "Missing server name");
}

TEST(PlotCommands, RefusalsAndIntervals) {
    NetShell s;
    // In the track log view with no points, the vario command is refused with a box, and
    // unavailable_reason gives the same opening words.
    s.c.viewMode = kViewTrackLog;
    s.c.execute(kCmdShowVario);
    ASSERT_EQ(s.front.boxes.size(), 1u);
    EXPECT_EQ(s.front.boxes[0].text, "No flight loaded: download one or open a track file first.");
    EXPECT_EQ(s.c.unavailable_reason(kCmdShowVario).substr(0, 17), "No flight loaded:");
    // Adds 21 points one second apart, with times 1000 to 1020, and selects every one of them.
    for (int i = 0; i < 21; ++i) {
        TrackPoint p;
        p.time.seconds = 1000u + static_cast<uint32_t>(i);
        p.latitude = 555000000 + i * 1000;
        s.c.trackLog.points.push_back(p);
        s.front.selection.push_back(i);
    }
    s.c.execute(kCmdShowVario);
    // Still refused: the 21 points span 20 s, and the message names a 20 s climb rate interval.
    EXPECT_EQ(s.front.boxes.back().text, "Flight time less than the climb rate interval (20 s)");
    s.front.expect_form("Set view intervals", [](Form& f) {
        // A non-numeric interval is rejected with a Decode input box.
        f.set_text("vario", "ten");
        return true;
    });
    s.c.execute(kCmdSetIntervals);
    EXPECT_EQ(s.front.boxes.back().caption, "Decode input");
    EXPECT_EQ(s.front.boxes.back().text, "Bad input");
    s.front.expect_form("Set view intervals", [](Form& f) {
        f.set_text("vario", "10");
        return true;
    });
    s.c.execute(kCmdSetIntervals);
    // A valid entry replaces the vario interval.
    EXPECT_EQ(view_intervals(s.c).vario, 10);
    const size_t shown = s.front.boxes.size();
    s.c.execute(kCmdShowVario);  // now accepted: the scripted front end draws nothing
    // No new box appears: the 20 s span is now enough for a 10 s interval.
    EXPECT_EQ(s.front.boxes.size(), shown);
}

}  // namespace
}  // namespace kestrum
