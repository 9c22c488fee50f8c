// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The network command server: other programs start track downloads over
// TCP and follow them (messages in competition/net_command.h). Ten
// connection slots; every connection's download is a session of its own,
// running beside the window's and the other clients' (link/session.h): a
// client is refused only the port (or the USB bus) another session holds,
// and one client's failure, abort or closed connection ends its own
// session only. Each session writes a debug log of its own. The
// server's side of a download: status, product and error texts go to the
// client, a multi-flight instrument's list goes out as a TrackList and the
// client's /track= chooses; the flight is saved as an IGC file in the
// server's folder and sent to the client as
//   "$Kestrum File <name>\n<the IGC file>"
// before the connection is shut down.
//
// Safe by default: it listens on 127.0.0.1. Bound to another address it
// serves a remote client only after "/token=<ServerToken>" (the setting is
// empty until an administrator sets it, so remote clients are refused).
// Garbage, a message that never ends, a client that never reads its replies
// and a silent client (also one that leaves a TrackList unanswered) cost one
// slot for a bounded time and nothing else.
#include <QObject>
#include <QTcpServer>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "app/frame/form.h"
#include "app/instruments/posted_host.h"
#include "competition/net_command.h"
#include "link/session.h"

class QTcpSocket;

namespace kestrum {

class Controller;
class SessionManager;

constexpr uint16_t kDefaultServerPort = 61234;
// Settings-file keys.
constexpr const char* kServerAddressKey = "ServerAddress";  // default 127.0.0.1
constexpr const char* kServerTokenKey = "ServerToken";      // default empty
constexpr const char* kServerDirKey = "ServerDir";          // default the IGC folder

struct ServerOptions {
    std::string address = "127.0.0.1";
    uint16_t port = kDefaultServerPort;  // 0: the system chooses
    std::string token;
    std::string saveDir;          // where downloaded flights are saved
    int idleMs = 60000;           // a connection with nothing to do (or an unanswered TrackList) ends after this
    size_t garbageLimit = 4096;   // bytes without a complete message that close a connection
    size_t replyBacklog = 1 << 20;  // unread reply bytes that close a connection
};

class CommandServer : public QObject, private PostedSessionHost {
    Q_OBJECT
public:
    static constexpr int kSlots = 10;

    CommandServer(Controller& c, SessionManager* sessions, QObject* parent = nullptr);
    ~CommandServer() override;

    // "Listening on port %d", or -1 with `error` ("Server already started",
    // "bind() returned ...").
    int start(const ServerOptions& options, std::string& error, std::string& statusText);
    // Closes the listener and every idle connection; running downloads are
    // aborted and their connections close when they end.
    void stop();
    bool listening() const { return server_.isListening(); }
    uint16_t port() const { return server_.serverPort(); }

    struct SlotView {
        std::string peer, port, status;
    };
    std::vector<SlotView> slot_views() const;

private:
    struct Conn;
    void on_new_connection();
    void on_ready_read(int slot);
    void close_slot(int slot, const std::string& why, bool flush = false);
    void execute(int slot, const std::string& message);
    void start_download(int slot, const NetCommand& cmd);
    void send(int slot, const std::string& message);
    int slot_of_session(uint64_t id) const;

    // The session host: everything reaches this thread.
    void posted_status(uint64_t id, const std::string& text) override;
    void posted_product(uint64_t id, const std::string& text) override;
    void posted_error(uint64_t id, const std::string& text, const std::string& caption) override;
    void posted_ended(std::unique_ptr<SessionResult> result) override;
    void start_refused(const std::string& text, const std::string& caption) override;
    void session_question(uint64_t id, const TrackQuestion& q, std::shared_ptr<Answer> answer) override;

    Controller& c_;
    SessionManager* sessions_;
    QTcpServer server_;
    ServerOptions options_;
    std::array<std::unique_ptr<Conn>, kSlots> conns_;
    int starting_ = -1;  // the slot whose download start_gps_access is starting
};

void register_server_command(Controller& c);

}  // namespace kestrum
