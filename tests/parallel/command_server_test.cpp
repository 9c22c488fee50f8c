// SPDX-License-Identifier: GPL-3.0-or-later
// The network command server with real clients: Python socket clients
// (tests/servers/net_client.py, standard library only) against the server
// in this process, downloading from the built-in Flytec simulator.
#include "app/remote/command_server.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "app/frame/controller.h"
#include "app/frame/scripted_frontend.h"
#include "app/instruments/sessions.h"
#include "protocols/flytec.h"
#include "tests/app/qt_app.h"
#include "tests/support/paths.h"
#include "tests/support/sim_instruments.h"

namespace kestrum {
namespace {

namespace fs = std::filesystem;

struct ServerShell {
    ScriptedFrontEnd front;
    Controller c{front};
    SessionManager* sessions;
    CommandServer* server;
    test::TempDir dir;

    explicit ServerShell(int idleMs = 60000) {
        test::qt_app();
        FlytecTimings t;
        // Short, but long enough for a machine under load: a silence this long ends a flight.
        t.afterProductMs = 10, t.listEndMs = 800, t.beforeTrackMs = 10, t.trackEndMs = 1500;
        set_flytec_timings(t);
        front.onUnexpected = [](const std::string& what) { ADD_FAILURE() << "unexpected " << what; };
        sessions = new SessionManager(c);
        server = new CommandServer(c, sessions, &c);
        ServerOptions o;
        o.port = 0;
        o.saveDir = dir.path().string();
        o.idleMs = idleMs;
        std::string error, status;
        EXPECT_EQ(server->start(o, error, status), 0) << error;
        EXPECT_EQ(status, "Listening on port " + std::to_string(server->port()));
    }
    ~ServerShell() {
        c.hooks.waitSessionEnd(c, 3000);
        set_flytec_timings(FlytecTimings{});
    }
    // Runs the client to its end while this thread serves; its output lines.
    QStringList client(const QStringList& args, int timeoutMs = 60000) { return clients({args}, timeoutMs)[0]; }
    // Runs several clients at once; the output lines of each.
    std::vector<QStringList> clients(const std::vector<QStringList>& argLists, int timeoutMs = 120000,
                                     const std::function<void()>& whileWaiting = {}) {
        std::vector<std::unique_ptr<QProcess>> ps;
        for (const QStringList& args : argLists) {
            auto p = std::make_unique<QProcess>();
            p->setProgram(fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3");
            QStringList all{QString(KESTRUM_SOURCE_DIR) + "/tests/servers/net_client.py"};
            all << args;
            p->setArguments(all);
            p->start();
            ps.push_back(std::move(p));
        }
        const auto running = [&] {
            for (const auto& p : ps)
                if (p->state() != QProcess::NotRunning) return true;
            return false;
        };
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (running() && std::chrono::steady_clock::now() < end) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            if (whileWaiting) whileWaiting();
            ps.front()->waitForFinished(5);
        }
        std::vector<QStringList> out;
        for (const auto& p : ps) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(1000);
                ADD_FAILURE() << "client did not finish: " << p->readAllStandardError().toStdString();
            }
            const QString err = QString::fromLocal8Bit(p->readAllStandardError());
            if (!err.isEmpty()) ADD_FAILURE() << err.toStdString();
            out.push_back(QString::fromLocal8Bit(p->readAllStandardOutput()).split('\n', Qt::SkipEmptyParts));
        }
        return out;
    }
    QString port() const { return QString::number(server->port()); }
};

TEST(CommandServer, DownloadsAFlightForAClientThatChoosesFromTheList) {
    ServerShell s;
    const QStringList out =
        s.client({"download", "127.0.0.1", s.port(), "/gps=iqcompeo /com=sim:flytec", QString::fromStdString(s.dir.path().string())});
    const QString all = out.join("\n");
    EXPECT_TRUE(out.contains("$Kestrum Product 6030 SAM PILOT 01001 2.00") || all.contains("$Kestrum Product"))
        << all.toStdString();
    EXPECT_TRUE(all.contains("$Kestrum TrackList ")) << all.toStdString();
    ASSERT_TRUE(all.contains("FILE ")) << all.toStdString();
    EXPECT_EQ(out.last(), "CLOSED");
    // The file the client got is the one the station keeps, signed as the
    // instrument sent it.
    const QString name = out.filter("FILE ").first().mid(5);
    const std::string kept = test::read_file(s.dir / name.toStdString());
    EXPECT_NE(kept.find("\nG"), std::string::npos);
    int received = 0;
    for (const auto& e : fs::directory_iterator(s.dir.path()))
        if (e.path().filename() == name.toStdString()) ++received;
    EXPECT_EQ(received, 1);
}

TEST(CommandServer, RefusalsAndAbort) {
    ServerShell s;
    struct Case {
        const char* command;
        const char* answer;
    };
    const Case cases[] = {
        {"/gps=garmin", "Missing/bad COM port"},
        {"/com=1", "Missing GPS protocol"},
        {"/com=1 /gps=mtk", "GPS protocol not supported"},
        {"/com=99 /gps=iqcompeo", "Missing/bad COM port"},
        {"/com=/dev/ttyS0 /gps=iqcompeo", "Bad COM port value"},
        {"/gps=iqcompeo /com=sim:nosuch", "Missing/bad COM port: No simulator named nosuch"},
        {"/track=2", "Missing GPS protocol"},
    };
    for (const Case& k : cases) {
        const QStringList out = s.client({"ask", "127.0.0.1", s.port(), k.command});
        ASSERT_EQ(out.size(), 1) << k.command;
        EXPECT_EQ(out[0].toStdString(), std::string("$Kestrum Error Decode network command\\n") + k.answer)
            << k.command;
    }
    // A download aborted with /track=0 at the TrackList ends without a file.
    const QStringList out = s.client({"download", "127.0.0.1", s.port(), "/gps=iqcompeo /com=sim:flytec",
                                      QString::fromStdString(s.dir.path().string()), "0"});
    const QString all = out.join("\n");
    EXPECT_TRUE(all.contains("$Kestrum TrackList ")) << all.toStdString();
    EXPECT_FALSE(all.contains("FILE ")) << all.toStdString();
    EXPECT_TRUE(all.contains("$Kestrum Status Transfer aborted")) << all.toStdString();
}

TEST(CommandServer, FloodGarbageAndSilenceHarmNobody) {
    ServerShell s(800);
    QStringList out = s.client({"flood", "127.0.0.1", s.port(), "200"});
    ASSERT_EQ(out.size(), 1);
    // Ten slots: the others are told so at once (slots freed by the idle
    // time-out meanwhile serve later ones).
    int refused = 0, accepted = 0;
    ASSERT_EQ(std::sscanf(out[0].toStdString().c_str(), "refused=%d accepted=%d", &refused, &accepted), 2);
    EXPECT_EQ(refused + accepted, 200);
    EXPECT_GE(accepted, 10);
    EXPECT_GE(refused, 100) << out[0].toStdString();
    out = s.client({"garbage", "127.0.0.1", s.port()});
    ASSERT_EQ(out.size(), 1);
    EXPECT_TRUE(out[0].startsWith("closed after")) << out[0].toStdString();
    out = s.client({"silent", "127.0.0.1", s.port()});
    ASSERT_EQ(out.size(), 1);
    EXPECT_TRUE(out[0].startsWith("closed after")) << out[0].toStdString();
    // 10 MB with a line feed every 100 bytes is garbage as well.
    out = s.client({"garbage", "127.0.0.1", s.port(), "100"});
    ASSERT_EQ(out.size(), 1);
    EXPECT_TRUE(out[0].startsWith("closed after")) << out[0].toStdString();
    // A client that sends and never reads its replies is dropped once a
    // bounded queue of them waits (the queue would grow without end).
    out = s.client({"spam", "127.0.0.1", s.port(), "400000"});
    EXPECT_EQ(out, QStringList{"closed"});
    // The server still serves.
    out = s.client({"download", "127.0.0.1", s.port(), "/gps=iqcompeo /com=sim:flytec",
                    QString::fromStdString(s.dir.path().string())});
    EXPECT_TRUE(out.join("\n").contains("FILE ")) << out.join("\n").toStdString();
}

TEST(CommandServer, EveryRefusalIsAnsweredAndSpoilsNothingAfterIt) {
    ServerShell s;
    // A command cut at 99 characters gets its answer; the next one is read
    // as it came.
    const QString tooLong = "/" + QString(120, 'a');
    QStringList out = s.client({"ask", "127.0.0.1", s.port(), tooLong, "/com=1"});
    EXPECT_EQ(out, (QStringList{"$Kestrum Error Decode network command\\nMessage too long (at most 99 characters "
                                "before the NUL)",
                                "$Kestrum Error Decode network command\\nMissing GPS protocol"}));
    // A wrong token is told so before the connection closes.
    out = s.client({"ask", "127.0.0.1", s.port(), "/token=wrong", "/com=1"});
    EXPECT_EQ(out, (QStringList{"$Kestrum Error New connection\\nWrong server token", "CLOSED"}));
}

TEST(CommandServer, AnUnansweredTrackListEndsItsDownloadAndFreesThePort) {
    ServerShell s(800);
    QStringList out = s.client({"unanswered", "127.0.0.1", s.port(), "/gps=iqcompeo /com=sim:flytec"});
    const QString all = out.join("\n");
    EXPECT_TRUE(all.contains("$Kestrum TrackList ")) << all.toStdString();
    EXPECT_TRUE(out.contains("$Kestrum Status No track chosen in time")) << all.toStdString();
    EXPECT_TRUE(out.contains("$Kestrum Status Transfer aborted")) << all.toStdString();
    EXPECT_EQ(out.last(), "CLOSED");
    out = s.client({"download", "127.0.0.1", s.port(), "/gps=iqcompeo /com=sim:flytec",
                    QString::fromStdString(s.dir.path().string())});
    EXPECT_TRUE(out.join("\n").contains("FILE ")) << out.join("\n").toStdString();
}

// Four instruments on four ports: their downloads run at once beside a
// flood of 200 connections; one client that closes mid-download ends its
// own session only.
TEST(CommandServer, SessionsOnFourPortsRunAtOnceBesideAFlood) {
    ServerShell s;
    test::SimulatedInstruments instruments;
    ASSERT_TRUE(instruments.start("flytec", 4));
    for (const std::string& p : instruments.paths()) s.sessions->extraPorts.push_back(p);
    const std::vector<std::string> ports = s.sessions->ports();
    const auto com = [&](int i) {
        const auto it = std::find(ports.begin(), ports.end(), instruments.path(static_cast<size_t>(i)));
        return QString("/gps=iqcompeo /com=%1").arg(it - ports.begin() + 1);
    };
    const QString dir = QString::fromStdString(s.dir.path().string());
    test::TempDir barrier;
    const QString meet = QString::fromStdString(barrier.path().string()) + ":4";
    std::vector<QStringList> runs;
    for (int i = 0; i < 3; ++i) runs.push_back({"download", "127.0.0.1", s.port(), com(i), dir, "1", "barrier=" + meet});
    runs.push_back({"download", "127.0.0.1", s.port(), com(3), dir, "1", "barrier=" + meet, "close-after=1"});
    runs.push_back({"flood", "127.0.0.1", s.port(), "200", "after=" + meet});
    size_t most = 0;
    const std::vector<QStringList> out = s.clients(runs, 180000, [&] { most = std::max(most, gps_access_count()); });
    // All four held a TrackList at the same time.
    EXPECT_EQ(most, 4u);
    for (int i = 0; i < 3; ++i) {
        const QString all = out[static_cast<size_t>(i)].join("\n");
        EXPECT_TRUE(all.contains("FILE ")) << i << ": " << all.toStdString();
        EXPECT_FALSE(all.contains("used by another session")) << all.toStdString();
    }
    EXPECT_TRUE(out[3].contains("CLOSING")) << out[3].join("\n").toStdString();
    EXPECT_FALSE(out[3].join("\n").contains("FILE ")) << out[3].join("\n").toStdString();
    int refused = 0, accepted = 0;
    ASSERT_EQ(out[4].size(), 1);
    ASSERT_EQ(std::sscanf(out[4][0].toStdString().c_str(), "refused=%d accepted=%d", &refused, &accepted), 2);
    EXPECT_EQ(refused + accepted, 200);
    EXPECT_GE(refused, 100) << out[4][0].toStdString();
    // The closed client's session ended and let its port go.
    ASSERT_TRUE(test::pump_until([&] { return gps_access_count() == 0; }));
    const QStringList again = s.client({"download", "127.0.0.1", s.port(), com(3), dir});
    EXPECT_TRUE(again.join("\n").contains("FILE ")) << again.join("\n").toStdString();
    EXPECT_TRUE(test::pump_until([&] { return s.server->slot_views().empty(); }));
}

}  // namespace
}  // namespace kestrum
