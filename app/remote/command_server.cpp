// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/remote/command_server.h"

#include <QHostAddress>
#include <QMetaObject>
#include <QTcpSocket>
#include <QTimer>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/frame/controller.h"
#include "app/instruments/sessions.h"
#include "app/tracks/cmd_igc.h"
#include "link/debug_log.h"
#include "trackfiles/igc_save.h"

namespace kestrum {

namespace fs = std::filesystem;

struct CommandServer::Conn {
    QTcpSocket* sock = nullptr;
    std::string peer, port, status;
    std::string buf;         // the message being received (at most 99 characters and its NUL)
    size_t pending = 0;      // bytes since the last complete message
    bool tooLong = false;    // the message being received lost characters
    bool overflowed = false; // the client left too many replies unread: closing
    bool authed = false;
    uint64_t session = 0;    // the download running for this connection
    std::shared_ptr<Answer> answer;  // a pending TrackList choice
    TrackQuestion question;
    QTimer idle;
};

namespace {

constexpr size_t kBufferMax = 100;  // characters before the NUL, NUL included

// Compares without leaking how much of the token matched through timing.
bool same_token(const std::string& a, const std::string& b) {
    unsigned diff = a.size() == b.size() ? 0u : 1u;
    for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned>(a[i] ^ (i < b.size() ? b[i] : 0));
    return diff == 0 && !b.empty();
}

std::string track_list_message(const TrackQuestion& q) {
    std::string s = "$Kestrum TrackList ";
    for (size_t i = 0; i < q.entries.size(); ++i) {
        if (i) s += '\n';
        s += std::to_string(q.entries[i].first) + "," + std::to_string(q.entries[i].second);
    }
    return s;
}

}  // namespace

CommandServer::CommandServer(Controller& c, SessionManager* sessions, QObject* parent)
    : QObject(parent), PostedSessionHost(this), c_(c), sessions_(sessions) {
    server_.setMaxPendingConnections(20);
    connect(&server_, &QTcpServer::newConnection, this, &CommandServer::on_new_connection);
}

CommandServer::~CommandServer() {
    bool running = false;
    for (auto& conn : conns_)
        if (conn && conn->session) running = true;
    server_.close();
    // A download of ours still running reports to this object: end it first.
    if (running) shutdown_gps_access(this);
    for (int i = 0; i < kSlots; ++i)
        if (conns_[static_cast<size_t>(i)]) {
            conns_[static_cast<size_t>(i)]->sock->abort();
            conns_[static_cast<size_t>(i)]->sock->deleteLater();
            conns_[static_cast<size_t>(i)].reset();
        }
}

int CommandServer::start(const ServerOptions& options, std::string& error, std::string& statusText) {
    if (server_.isListening()) {
        error = "Server already started";
        return -1;
    }
    QHostAddress address;
    if (!address.setAddress(QString::fromStdString(options.address))) {
        error = "Bad server address: " + options.address;
        return -1;
    }
    options_ = options;
    if (!server_.listen(address, options.port)) {
        error = "bind() returned " + server_.errorString().toStdString();
        return -1;
    }
    char text[64];
    std::snprintf(text, sizeof text, "Listening on port %d", int(server_.serverPort()));
    statusText = text;
    return 0;
}

void CommandServer::stop() {
    server_.close();
    for (int i = 0; i < kSlots; ++i) {
        Conn* conn = conns_[static_cast<size_t>(i)].get();
        if (!conn) continue;
        if (conn->session) {
            abort_gps_access_id(conn->session);
            if (conn->answer) conn->answer->cancel();
            conn->status = "Halting";
        } else {
            close_slot(i, "Closed");
        }
    }
}

std::vector<CommandServer::SlotView> CommandServer::slot_views() const {
    std::vector<SlotView> out;
    for (const auto& conn : conns_)
        if (conn) out.push_back({conn->peer, conn->port, conn->status});
    return out;
}

void CommandServer::send(int slot, const std::string& message) {
    Conn* conn = conns_[static_cast<size_t>(slot)].get();
    if (!conn || conn->overflowed || conn->sock->state() != QAbstractSocket::ConnectedState) return;
    // A client that sends and never reads: its replies would pile up here
    // without end. The queue stops growing and the connection ends (its
    // download, if any, is aborted) once the event loop is back.
    if (static_cast<size_t>(conn->sock->bytesToWrite()) > options_.replyBacklog) {
        conn->overflowed = true;
        QTcpSocket* sock = conn->sock;
        QMetaObject::invokeMethod(this, [this, slot, sock] {
            Conn* c = conns_[static_cast<size_t>(slot)].get();
            if (c && c->sock == sock) close_slot(slot, "Terminated (replies not read)");
        }, Qt::QueuedConnection);
        return;
    }
    conn->sock->write(message.data(), static_cast<qint64>(message.size()));
    conn->sock->write("", 1);  // the NUL that ends every message
}

void CommandServer::on_new_connection() {
    while (QTcpSocket* sock = server_.nextPendingConnection()) {
        int slot = -1;
        for (int i = 0; i < kSlots && slot < 0; ++i)
            if (!conns_[static_cast<size_t>(i)]) slot = i;
        const bool local = sock->peerAddress().isLoopback();
        const auto refuse = [sock](const std::string& text) {
            const std::string m = text + std::string(1, '\0');
            sock->write(m.data(), static_cast<qint64>(m.size()));
            sock->disconnectFromHost();
            QObject::connect(sock, &QTcpSocket::disconnected, sock, &QObject::deleteLater);
            if (sock->state() == QAbstractSocket::UnconnectedState) sock->deleteLater();
        };
        if (slot < 0) {
            refuse("$Kestrum Error New connection\r\nConnection not accepted");
            continue;
        }
        if (!local && options_.token.empty()) {
            refuse(net_error("New connection", "Remote clients are refused until the station sets a server token "
                                               "(ServerToken in the settings file)"));
            continue;
        }
        auto conn = std::make_unique<Conn>();
        conn->sock = sock;
        conn->peer = sock->peerAddress().toString().toStdString();
        conn->port = std::to_string(sock->peerPort());
        conn->status = "Waiting for command";
        conn->authed = local && options_.token.empty();
        conn->idle.setSingleShot(true);
        conn->idle.setInterval(options_.idleMs);
        connect(&conn->idle, &QTimer::timeout, this, [this, slot] {
            Conn* c = conns_[static_cast<size_t>(slot)].get();
            if (!c) return;
            if (!c->session) return close_slot(slot, "Terminated (no command)");
            // A TrackList nobody answers would hold the port for good.
            if (!c->answer) return;
            send(slot, net_status("No track chosen in time"));
            c->status = "Halting";
            abort_gps_access_id(c->session);
            c->answer->cancel();
            c->answer.reset();
        });
        connect(sock, &QTcpSocket::readyRead, this, [this, slot] { on_ready_read(slot); });
        connect(sock, &QTcpSocket::disconnected, this, [this, slot, sock] {
            Conn* c = conns_[static_cast<size_t>(slot)].get();
            if (c && c->sock == sock) close_slot(slot, "Connection gracefully closed");
        });
        conn->idle.start();
        conns_[static_cast<size_t>(slot)] = std::move(conn);
    }
}

void CommandServer::on_ready_read(int slot) {
    Conn* conn = conns_[static_cast<size_t>(slot)].get();
    if (!conn) return;
    const QByteArray data = conn->sock->readAll();
    for (char b : data) {
        // Closed (or closing) by the last message.
        if (!conns_[static_cast<size_t>(slot)] || conn->overflowed) return;
        if (b == '\0') {
            const bool tooLong = conn->tooLong;
            const std::string message = std::move(conn->buf);
            conn->buf.clear();
            conn->tooLong = false;
            conn->pending = 0;
            conn->idle.start();
            // A message cut at its 99th character is answered, never
            // carried on into the next one.
            if (tooLong)
                send(slot, net_error(kNetDecodeCaption, "Message too long (at most " + std::to_string(kNetMessageMax) +
                                                            " characters before the NUL)"));
            else
                execute(slot, message);
            continue;
        }
        // Bytes that never make a message (line feeds included) end the
        // connection; nobody else loses anything.
        if (++conn->pending > options_.garbageLimit) {
            close_slot(slot, "Terminated (message too long)");
            return;
        }
        if (b == '\n') {  // drops what came since the last message
            conn->buf.clear();
            conn->tooLong = false;
            continue;
        }
        if (conn->buf.size() >= kBufferMax - 1) {
            conn->tooLong = true;
            continue;
        }
        conn->buf += b;
    }
}

void CommandServer::close_slot(int slot, const std::string& why, bool flush) {
    auto& conn = conns_[static_cast<size_t>(slot)];
    if (!conn) return;
    if (conn->session) {
        // The download ends first; its end frees the slot.
        conn->status = "Halting";
        abort_gps_access_id(conn->session);
        if (conn->answer) conn->answer->cancel();
        return;
    }
    conn->status = why;
    QTcpSocket* sock = conn->sock;
    sock->disconnect(this);
    if (flush && sock->state() == QAbstractSocket::ConnectedState) {
        // The last reply (a refusal) goes out before the close; a client
        // that does not take it is cut off after the idle time. The slot is
        // free at once.
        connect(sock, &QAbstractSocket::disconnected, sock, &QObject::deleteLater);
        QTimer::singleShot(options_.idleMs, sock, [sock] {
            sock->abort();
            sock->deleteLater();
        });
        sock->disconnectFromHost();
    } else {
        sock->abort();
        sock->deleteLater();
    }
    conn.reset();
}

int CommandServer::slot_of_session(uint64_t id) const {
    for (int i = 0; i < kSlots; ++i)
        if (conns_[static_cast<size_t>(i)] && conns_[static_cast<size_t>(i)]->session == id) return i;
    return -1;
}

void CommandServer::execute(int slot, const std::string& message) {
    Conn* conn = conns_[static_cast<size_t>(slot)].get();
    NetCommand cmd;
    std::string error;
    if (parse_net_command(message, cmd, error) < 0) {
        send(slot, net_error(kNetDecodeCaption, error));
        return;
    }
    if (cmd.token) {
        if (!same_token(*cmd.token, options_.token)) {
            send(slot, net_error("New connection", "Wrong server token"));
            close_slot(slot, "Terminated (wrong token)", true);
            return;
        }
        conn->authed = true;
    }
    if (!conn->authed) {
        send(slot, net_error("New connection", "Send the server token first (/token=...)"));
        close_slot(slot, "Terminated (no token)", true);
        return;
    }
    if (conn->session) {
        if ((cmd.abort && *cmd.abort == 1) || (cmd.track && *cmd.track == 0)) {
            abort_gps_access_id(conn->session);
            if (conn->answer) conn->answer->cancel();
            conn->answer.reset();
            return;
        }
        if (cmd.track) {
            if (!conn->answer) {
                send(slot, net_error(kNetDecodeCaption, "No track list to choose from"));
                return;
            }
            const int entry = static_cast<int>(*cmd.track) - 1;
            for (size_t row = 0; row < conn->question.entryOfRow.size(); ++row)
                if (conn->question.entryOfRow[row] == entry) {
                    conn->answer->give({static_cast<int>(row)});
                    conn->answer.reset();
                    conn->status = "Executing command";
                    return;
                }
            send(slot, net_error(kNetDecodeCaption, "Bad track select"));
        }
        return;
    }
    if (!cmd.gps && !cmd.com && cmd.comSimulator.empty() && !cmd.abort && !cmd.track) {
        send(slot, net_status("Waiting for command"));  // a token alone
        return;
    }
    start_download(slot, cmd);
}

void CommandServer::start_download(int slot, const NetCommand& cmd) {
    Conn* conn = conns_[static_cast<size_t>(slot)].get();
    auto refuse = [&](const std::string& text) { send(slot, net_error(kNetDecodeCaption, text)); };
    if (!cmd.gps) return refuse("Missing GPS protocol");
    const bool usb = cmd.gps->protocolType == static_cast<uint32_t>(ProtocolType::GarminUsb);
    if (!usb && !cmd.com.value_or(0) && cmd.comSimulator.empty()) return refuse("Missing/bad COM port");
    if (!cmd.gps->startable ||
        !session_routine(static_cast<uint32_t>(AccessType::ReadTrackLog), cmd.gps->protocolType))
        return refuse("GPS protocol not supported");
    std::string portName;
    if (!usb) {
        std::string error;
        if (!cmd.comSimulator.empty()) {
            portName = sessions_ ? sessions_->start_simulator(cmd.comSimulator.substr(4), error) : "";
            if (portName.empty()) return refuse("Missing/bad COM port" + (error.empty() ? "" : ": " + error));
        } else {
            const std::vector<std::string> ports = sessions_ ? sessions_->ports() : list_serial_ports();
            if (*cmd.com > ports.size()) return refuse("Missing/bad COM port");
            portName = ports[*cmd.com - 1];
        }
    }
    // Sessions on other ports run beside this one (the window's included);
    // only the same port, or the USB bus, is taken.
    if (gps_port_in_use(portName, cmd.gps->protocolType))
        return refuse(usb ? "USB port is used by another session" : "COM port is used by another session");
    SessionRequest r;
    r.host = this;
    r.accessType = static_cast<uint32_t>(AccessType::ReadTrackLog);
    r.protocolType = cmd.gps->protocolType;
    r.completion = Completion::None;
    r.portName = portName;
    r.serverOwned = true;
    r.debugLog = std::make_shared<DebugLog>();  // the window's log stays the window's
    starting_ = slot;
    const int64_t id = start_gps_access(std::move(r));
    starting_ = -1;
    if (id <= 0) return;  // the refusal was sent
    conn->session = static_cast<uint64_t>(id);
    conn->status = "Executing command";
    conn->idle.stop();
}

// ------------------------------------------------------------ session host

void CommandServer::posted_status(uint64_t id, const std::string& text) {
    const int slot = slot_of_session(id);
    if (slot >= 0) send(slot, net_status(text));
}

void CommandServer::posted_product(uint64_t id, const std::string& text) {
    const int slot = slot_of_session(id);
    if (slot >= 0) send(slot, net_product(text));
}

void CommandServer::posted_error(uint64_t id, const std::string& text, const std::string& caption) {
    const int slot = slot_of_session(id);
    if (slot >= 0) send(slot, net_error(caption, text));
}

void CommandServer::start_refused(const std::string& text, const std::string& caption) {
    if (starting_ >= 0) send(starting_, net_error(caption, text));
}

void CommandServer::session_question(uint64_t id, const TrackQuestion& q, std::shared_ptr<Answer> answer) {
    QMetaObject::invokeMethod(this, [this, id, q, answer] {
        const int slot = slot_of_session(id);
        if (slot < 0) return answer->cancel();
        Conn* conn = conns_[static_cast<size_t>(slot)].get();
        conn->question = q;
        conn->answer = answer;
        conn->status = "Waiting for track select";
        conn->idle.start();  // an unanswered list ends the download
        send(slot, track_list_message(q));
    }, Qt::QueuedConnection);
}

void CommandServer::posted_ended(std::unique_ptr<SessionResult> r) {
    const int slot = slot_of_session(r->id);
    if (slot < 0) return;
    Conn* conn = conns_[static_cast<size_t>(slot)].get();
    conn->session = 0;
    conn->answer.reset();
    if (r->status == 0 && !r->aborted && !r->track.points.empty()) {
        TrackLog log;
        const uint32_t protocol = r->protocolType;
        install_track(log, std::move(r->track), system_time_utc());
        IgcAutoSaveRequest req;
        req.log = &log;
        // A Flytec's own IGC file keeps its own security record.
        req.useRawLog = protocol == static_cast<uint32_t>(ProtocolType::Flytec) && !log.rawIgcLog.text.empty();
        std::string dir = options_.saveDir.empty() ? c_.settings.IgcDir : options_.saveDir;
        if (dir.empty() || dir.back() != '/') dir += '/';
        req.target = dir;
        req.key = igc_security_key(c_);
        req.versionNumber = static_cast<int>(kVersionNumber);
        IgcAutoSaveResult saved;
        if (igc_auto_save(req, saved) == 0) {
            std::ifstream in(saved.path, std::ios::binary);
            std::stringstream content;
            content << in.rdbuf();
            const std::string name = saved.path.filename().string();
            send(slot, net_status("File saved: " + name));
            send(slot, "$Kestrum File " + name + "\n" + content.str());
        } else {
            send(slot, net_error("Save IGC log", saved.message));
        }
    } else if (r->status == 0 && !r->aborted) {
        send(slot, net_status("No positions"));
    } else {
        send(slot, net_status(r->aborted ? "Transfer aborted" : "Transfer failed"));
    }
    conn->status = "Session ended";
    // The end of the download ends the conversation: what was queued goes
    // out, then the connection closes in both directions.
    conn->sock->disconnectFromHost();
    // A client that went away during the download: nothing is left to send
    // and no further signal comes, so the slot is freed here.
    if (conn->sock->state() == QAbstractSocket::UnconnectedState) close_slot(slot, "Closed");
}

// ------------------------------------------------------------ the dialog

namespace {

class ServerForm : public Form {
public:
    ServerForm(CommandServer& server, std::string address, std::function<void(std::string)> startError)
        : Form("Server"), server_(server), startError_(std::move(startError)) {
        okText = "Close";
        add({.key = "address", .label = "&Address", .text = std::move(address), .maxLength = 64});
        add({.key = "port", .label = "&Port", .text = std::to_string(kDefaultServerPort), .maxLength = 5});
        add({.key = "portNote", .kind = FieldKind::Note, .text = "Use 0 to let the system choose"});
        add({.key = "start", .kind = FieldKind::Button, .label = "Start"});
        add({.key = "state", .kind = FieldKind::Note, .text = server.listening() ? "Listening" : "Stopped"});
        FormField list{.key = "slots", .kind = FieldKind::Note};
        add(list);
        refresh_slots();
    }
    bool poll() override { return refresh_slots(); }
    std::string token;
    std::string saveDir;

protected:
    void changed(const FormField& f) override {
        if (f.key != "start") return;
        const std::string portText = text("port");
        if (portText.empty()) return startError_("Missing port input");
        for (char ch : portText)
            if (ch < '0' || ch > '9') return startError_("Bad port input");
        const long port = std::atol(portText.c_str());
        if (port > 65535) return startError_("Port out of range");
        ServerOptions o;
        o.address = text("address");
        o.port = static_cast<uint16_t>(port);
        o.token = token;
        o.saveDir = saveDir;
        std::string error, status;
        if (server_.start(o, error, status) < 0) return startError_(error);
        find("state")->text = status;
    }

private:
    bool refresh_slots() {
        std::string t;
        for (const auto& v : server_.slot_views()) t += v.peer + "  " + v.port + "  " + v.status + "\n";
        if (t.empty()) t = "No connections";
        FormField* f = find("slots");
        if (f->text == t) return false;
        f->text = t;
        return true;
    }
    CommandServer& server_;
    std::function<void(std::string)> startError_;
};

}  // namespace

void register_server_command(Controller& c) {
    c.register_command(kCmdServer, [](Controller& c, int) {
        auto* server = c.findChild<CommandServer*>();
        if (!server) server = new CommandServer(c, c.findChild<SessionManager*>(), &c);
        const std::string address = c.extra(kServerAddressKey);
        ServerForm form(*server, address.empty() ? "127.0.0.1" : address,
                        [&c](std::string error) { c.error_box("Start server", error); });
        form.token = c.extra(kServerTokenKey);
        form.saveDir = c.extra(kServerDirKey);
        for (;;) {
            c.front().run_form(form);
            if (!server->listening() && server->slot_views().empty()) break;
            if (c.message_box(BoxKind::OkCancel, "Close server", "This will close any active connections") == kBoxOk) {
                server->stop();
                break;
            }
        }
    });
}

}  // namespace kestrum
