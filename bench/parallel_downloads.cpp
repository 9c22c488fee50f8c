// SPDX-License-Identifier: GPL-3.0-or-later
// Many instruments at once: 1, 2, 4 and 8 simulated instruments (Flytec and
// Flymaster alternating, each on its own pty at 57600 baud, each with a real
// flight) downloaded at the same time, through the network command server
// (one in-process TCP client per instrument on 127.0.0.1) and through the
// competition station. For each N the time for all N at once is divided by
// the slowest of the same N instruments downloaded alone, and the process's
// processor time per download at once by the one alone:
//
//   server N=8 ratio=1.04 cpu=0.98 (... processor time per download ...)
//   ...
//   N=8 ratio=1.05 cpu=0.99
//
// cpu is the processor time per download at once divided by the one alone
// (the simulators run in this process and count on both sides). The last
// lines take the worse of the two paths. A ratio near 1 means the
// downloads do not wait for each other (the line, not the program, sets the
// pace).
//
// Usage: bench_parallel_downloads [FLIGHT.igc ...]
//   Without files: the shared flights folder's flights in name order, each
//   cut to its first 600 fixes (so that a run takes minutes, not hours).
#include <QCoreApplication>
#include <QTcpSocket>
#include <QTimer>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/competition/station.h"
#include "app/frame/controller.h"
#include "app/frame/headless_frontend.h"
#include "app/instruments/sessions.h"
#include "app/remote/command_server.h"
#include "competition/cmdline.h"
#include "sim/harness.h"
#include "sim/registry.h"

namespace fs = std::filesystem;
using namespace kestrum;

namespace {

constexpr size_t kMaxInstruments = 8;
constexpr size_t kDefaultFixes = 600;
constexpr uint32_t kBaud = 57600;

struct Family {
    const char* sim;     // simulator name
    const char* net;     // the server's /gps= name
    const char* gps;     // the /GPS= name
};
constexpr Family kFamilies[] = {{"flytec", "iqcompeo", "IQCOMPEO"}, {"flymaster", "flymaster", "FLYMASTER"}};

std::string read_all(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// The flight's header and first `fixes` B records. The security record
// stays (it no longer matches the cut file, but an instrument always ends
// a flight with one, and a download without it is refused as cut off).
std::string cut_flight(const std::string& text, size_t fixes) {
    std::istringstream in(text);
    std::string line, out;
    size_t b = 0;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == 'B' && ++b > fixes) continue;
        out += line + "\n";
    }
    return out;
}

double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double now_s() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Sleeps in the event loop until `done` (checked after every event and at
// least every 50 ms). processEvents without waiting would spin this thread
// and take a core from the sessions it measures.
bool pump_until(const std::function<bool()>& done, double limitS = 3600) {
    const double end = now_s() + limitS;
    QTimer tick;
    tick.start(50);
    while (!done()) {
        if (now_s() > end) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// One client of the server: asks for the download, takes the latest flight
// of a TrackList, and is done when the file came (or the server closed).
struct Client {
    QTcpSocket sock;
    QByteArray buf;
    bool done = false;
    bool gotFile = false;
    std::string last;
    std::string said;  // every message but the file, for a failure's report

    void start(uint16_t port, const std::string& command) {
        QObject::connect(&sock, &QTcpSocket::readyRead, [this] { read(); });
        QObject::connect(&sock, &QTcpSocket::disconnected, [this] { done = true; });
        QObject::connect(&sock, &QTcpSocket::errorOccurred, [this](QAbstractSocket::SocketError) { done = true; });
        sock.connectToHost("127.0.0.1", port);
        const std::string m = "$Kestrum " + command;
        sock.write(m.c_str(), static_cast<qint64>(m.size() + 1));
    }
    void read() {
        buf += sock.readAll();
        for (qsizetype nul; (nul = buf.indexOf('\0')) >= 0;) {
            const std::string m = buf.left(nul).toStdString();
            buf.remove(0, nul + 1);
            if (m.rfind("$Kestrum File ", 0) == 0) gotFile = true;
            else last = m, said += m + "\n";
            if (m.rfind("$Kestrum TrackList ", 0) == 0) {
                // Entries "start,duration" one a line: the latest start.
                std::istringstream in(m.substr(19));
                std::string e;
                long best = -1, bestStart = -1, n = 0;
                while (std::getline(in, e)) {
                    ++n;
                    const long start = std::atol(e.c_str());
                    if (start > bestStart) bestStart = start, best = n;
                }
                const std::string a = "$Kestrum /track=" + std::to_string(best);
                sock.write(a.c_str(), static_cast<qint64>(a.size() + 1));
            }
        }
    }
};

struct Bench {
    HeadlessFrontEnd front;
    Controller c{front};
    SessionManager* sessions = nullptr;
    CommandServer* server = nullptr;
    Station* station = nullptr;
    std::vector<std::unique_ptr<sim::Harness>> instruments;
    std::vector<size_t> family;  // index into kFamilies per instrument
    fs::path dir = fs::temp_directory_path() / ("kestrum-bench-" + std::to_string(::getpid()));

    int setup(const std::vector<fs::path>& flights, bool cut) {
        fs::create_directories(dir);
        sessions = new SessionManager(c);
        server = new CommandServer(c, sessions, &c);
        station = new Station(c, sessions, &c);
        ServerOptions o;
        o.port = 0;
        o.saveDir = (dir / "server").string();
        fs::create_directories(o.saveDir);
        c.settings.CompDir = (dir / "station").string();
        fs::create_directories(c.settings.CompDir);
        std::string error, status;
        if (server->start(o, error, status) < 0) {
            std::fprintf(stderr, "server: %s\n", error.c_str());
            return -1;
        }
        for (size_t i = 0; i < kMaxInstruments; ++i) {
            const fs::path src = flights[i % flights.size()];
            const fs::path flight = dir / ("flight" + std::to_string(i) + ".igc");
            std::ofstream(flight, std::ios::binary) << (cut ? cut_flight(read_all(src), kDefaultFixes) : read_all(src));
            auto h = std::make_unique<sim::Harness>();
            const Family& f = kFamilies[i % std::size(kFamilies)];
            if (!h->ok() || sim::find_simulator(f.sim)->setup(*h, {flight.string()}, error) != 0) {
                std::fprintf(stderr, "simulator %s: %s\n", f.sim, error.c_str());
                return -1;
            }
            sim::Faults faults;
            faults.throttleBaud = kBaud;
            h->set_faults(faults);
            h->start();
            sessions->extraPorts.push_back(h->port_path());
            family.push_back(i % std::size(kFamilies));
            instruments.push_back(std::move(h));
        }
        return 0;
    }

    std::string com(size_t i) const {
        const std::vector<std::string> ports = sessions->ports();
        const auto it = std::find(ports.begin(), ports.end(), instruments[i]->port_path());
        return std::to_string(it - ports.begin() + 1);
    }

    // Downloads instruments `which` at once through the server; seconds, or -1.
    double server_run(const std::vector<size_t>& which) {
        std::vector<std::unique_ptr<Client>> clients;
        const double t0 = now_s();
        for (size_t i : which) {
            auto cl = std::make_unique<Client>();
            cl->start(server->port(), std::string("/gps=") + kFamilies[family[i]].net + " /com=" + com(i));
            clients.push_back(std::move(cl));
        }
        pump_until([&] {
            for (const auto& cl : clients)
                if (!cl->done) return false;
            return true;
        });
        const double t = now_s() - t0;
        for (const auto& cl : clients)
            if (!cl->gotFile) {
                std::fprintf(stderr, "server download failed:\n%s", cl->said.c_str());
                return -1;
            }
        return t;
    }

    double station_run(const std::vector<size_t>& which) {
        std::vector<StationPort> ports;
        for (size_t i : which) {
            std::vector<StationPort> one;
            std::string error;
            parse_station_ports(instruments[i]->port_path() + "=" + kFamilies[family[i]].gps, sessions->ports(), 0,
                                one, error);
            ports.insert(ports.end(), one.begin(), one.end());
        }
        bool idle = false;
        station->onIdle = [&](Station&) { idle = true; };
        const double t0 = now_s();
        if (station->start(ports) != static_cast<int>(ports.size())) return -1;
        pump_until([&] { return idle; });
        const double t = now_s() - t0;
        for (const StationRow& r : station->rows())
            // Nobody gave these instruments pilot IDs: a flight downloaded
            // whole ends "Not saved: ... no pilot IDs".
            if (r.outcome.find("no pilot IDs") == std::string::npos) {
                std::fprintf(stderr, "station download failed: %s\n", station_row_text(r).c_str());
                return -1;
            }
        return t;
    }
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::vector<fs::path> flights;
    for (int i = 1; i < argc; ++i) flights.emplace_back(argv[i]);
    const bool cut = flights.empty();
    if (cut) {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(fs::path(KESTRUM_SHARED_DIR) / "flights", ec))
            if (e.path().extension() == ".igc") flights.push_back(e.path());
        std::sort(flights.begin(), flights.end());
    }
    if (flights.empty()) {
        std::fprintf(stderr, "no flight: name IGC files or provide the shared flights folder\n");
        return 1;
    }
    Bench b;
    if (b.setup(flights, cut) < 0) return 1;

    const size_t counts[] = {1, 2, 4, 8};
    std::map<size_t, double> worst, worstCpu;
    for (const char* path : {"server", "station"}) {
        const bool server = std::string(path) == "server";
        const auto run = [&](const std::vector<size_t>& which) {
            return server ? b.server_run(which) : b.station_run(which);
        };
        // Each instrument alone: its time and its processor time.
        std::vector<double> alone(kMaxInstruments), aloneCpu(kMaxInstruments);
        for (size_t i = 0; i < kMaxInstruments; ++i) {
            const double c0 = cpu_seconds();
            alone[i] = run({i});
            aloneCpu[i] = cpu_seconds() - c0;
            if (alone[i] < 0) return 1;
        }
        for (size_t n : counts) {
            std::vector<size_t> which;
            for (size_t i = 0; i < n; ++i) which.push_back(i);
            const double c0 = cpu_seconds();
            const double t = run(which);
            const double cpu = cpu_seconds() - c0;
            if (t < 0) return 1;
            double slowest = 0, cpuAlone = 0;
            for (size_t i : which) slowest = std::max(slowest, alone[i]), cpuAlone += aloneCpu[i];
            const double ratio = t / slowest;
            const double cpuRatio = cpuAlone > 0 ? cpu / cpuAlone : 0.0;
            std::printf("%s N=%zu ratio=%.2f cpu=%.2f (%.1f s at once, slowest alone %.1f s; processor time per "
                        "download %.0f ms at once, %.0f ms alone)\n",
                        path, n, ratio, cpuRatio, t, slowest, 1000 * cpu / static_cast<double>(n),
                        1000 * cpuAlone / static_cast<double>(n));
            std::fflush(stdout);
            worst[n] = std::max(worst[n], ratio);
            worstCpu[n] = std::max(worstCpu[n], cpuRatio);
        }
    }
    for (size_t n : counts) std::printf("N=%zu ratio=%.2f cpu=%.2f\n", n, worst[n], worstCpu[n]);
    std::error_code ec;
    fs::remove_all(b.dir, ec);
    return 0;
}
