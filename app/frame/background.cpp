// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/frame/background.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>

#include "app/frame/controller.h"
#include "app/frame/notify.h"

namespace kestrum {

void Computation::set_phase(std::string text) {
    const std::lock_guard<std::mutex> g(lock_);
    phase_ = std::move(text);
}

void Computation::set_detail(std::string text) {
    const std::lock_guard<std::mutex> g(lock_);
    detail_ = std::move(text);
}

std::string Computation::status_text() const {
    std::string phase, detail;
    {
        const std::lock_guard<std::mutex> g(lock_);
        phase = phase_.empty() ? caption_ : phase_;
        detail = detail_;
    }
    int64_t percent = -1;
    if (percent_) {
        percent = std::clamp(percent_->load(), 0, 99);
    } else if (const int64_t total = total_.load(std::memory_order_relaxed); total > 0) {
        const int64_t done = std::clamp<int64_t>(work.done.load(std::memory_order_relaxed), 0, total);
        // 99 at most until the work has ended: "100 %" would say it is done.
        percent = std::min<int64_t>(done * 100 / total, 99);
    }
    if (percent < 0) return phase + detail;
    return phase + "   Done: " + std::to_string(percent) + " %" + detail;
}

bool run_computation(Controller& c, const std::string& caption, const std::function<void(Computation&)>& work) {
    if (c.quitting || c.computing()) return false;
    Computation job(caption);
    job.work.stop = job.stop_.get_token();
    if (!QCoreApplication::instance()) {
        work(job);  // no event loop to keep turning (a bare library caller)
        return true;
    }
    std::atomic<bool> done{false};
    QEventLoop loop;
    std::thread worker([&] {
        work(job);
        done = true;
        // Wakes the loop at once instead of at the next tick.
        QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
    });
    c.begin_computation(job, [&] {
        // Shut-down: halt, join, and only then may the collections go.
        job.halt();
        if (worker.joinable()) worker.join();
    });
    // A run shorter than a blink shows nothing: the status field keeps its
    // text (a progress bar flashing up would only distract).
    QElapsedTimer clock;
    clock.start();
    bool shown = false;
    // A command line's listener (/NOTIFY) follows a long job too: each new
    // phase or percentage once, as the status field shows it.
    std::string notified;
    QTimer timer;
    timer.setInterval(100);
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        if (c.quitting) job.halt();
        const std::string text = job.status_text();
        if (shown || clock.elapsed() >= 150) {
            c.set_status(text);
            shown = true;
        }
        if (text != notified && !done) {
            command_line_notify(c, text);
            notified = text;
        }
        if (done) loop.quit();
    });
    timer.start();
    // Only this run quits the loop, once the work is done; anything else
    // that ends it is the application ending (its event loops all exit and
    // no new one runs): stop the work and wait for it below.
    loop.exec();
    if (!done) job.halt();
    timer.stop();
    if (worker.joinable()) worker.join();
    if (shown) c.set_status("");  // the caller says what came of the run
    c.end_computation();
    return !job.halted();
}

bool copy_track_rows(Controller& c, const std::string& caption, const std::vector<int>& rows,
                     std::vector<TrackPoint>& out, int32_t varioLimit, int32_t* varioRemoved) {
    const std::vector<TrackPoint>& all = c.trackLog.points;
    out.clear();
    return run_computation(c, caption, [&](Computation& job) {
        job.set_phase("Copying the selected positions");
        job.set_total(static_cast<int64_t>(rows.size()));
        out.reserve(rows.size());
        for (size_t k = 0; k < rows.size(); ++k) {
            if (work_tick(&job.work, k)) return;
            const int row = rows[k];
            if (row >= 0 && static_cast<size_t>(row) < all.size()) out.push_back(all[static_cast<size_t>(row)]);
        }
        if (varioLimit != 0) {
            job.set_phase("Height analysis");
            const int32_t removed = vario_filter(out, varioLimit);
            if (varioRemoved) *varioRemoved = removed;
        }
    });
}

}  // namespace kestrum
