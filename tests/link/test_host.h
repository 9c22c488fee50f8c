// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A plain SessionHost for tests: records everything a session reports and
// answers track questions from a scripted reply.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "link/session.h"

namespace kestrum::test {

class RecordingHost : public SessionHost {
public:
    struct Error { std::string text, caption; };

    void session_status(uint64_t, const std::string& text) override { add(statuses_, text); }
    void session_product(uint64_t, const std::string& text) override { add(products_, text); }
    void session_error(uint64_t, const std::string& text, const std::string& caption) override {
        std::lock_guard g(m_);
        errors_.push_back({text, caption});
        cv_.notify_all();
    }
    void session_info(uint64_t, const std::string& text, const std::string& caption) override {
        std::lock_guard g(m_);
        infos_.push_back({text, caption});
        cv_.notify_all();
    }
    void session_question(uint64_t, const TrackQuestion& q, std::shared_ptr<Answer> a) override {
        std::function<void(const TrackQuestion&, std::shared_ptr<Answer>)> f;
        {
            std::lock_guard g(m_);
            questions_.push_back(q);
            f = onQuestion;
        }
        cv_.notify_all();
        if (f) f(q, a); else a->cancel();
    }
    void session_ended(std::unique_ptr<SessionResult> r) override {
        std::lock_guard g(m_);
        results_.push_back(std::move(r));
        cv_.notify_all();
    }

    // Waits until `pred` holds (it may use the accessors below); false
    // after timeoutMs (generous for sanitizer builds on a loaded machine; a
    // passing wait returns at once).
    bool wait_until(const std::function<bool()>& pred, int timeoutMs = 30000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!pred()) {
            std::unique_lock l(m_);
            if (cv_.wait_until(l, std::min(end, std::chrono::steady_clock::now() + std::chrono::milliseconds(20))) ==
                    std::cv_status::timeout &&
                std::chrono::steady_clock::now() >= end) {
                l.unlock();  // pred() takes the lock through the accessors
                return pred();
            }
        }
        return true;
    }
    bool wait_ended(size_t n = 1) { return wait_until([&] { return ended() >= n; }); }
    bool wait_status(const std::string& text) {
        return wait_until([&] {
            for (const auto& s : statuses()) if (s == text) return true;
            return false;
        });
    }

    std::vector<std::string> statuses() { std::lock_guard g(m_); return statuses_; }
    std::vector<std::string> products() { std::lock_guard g(m_); return products_; }
    std::vector<Error> errors() { std::lock_guard g(m_); return errors_; }
    std::vector<Error> infos() { std::lock_guard g(m_); return infos_; }
    std::vector<TrackQuestion> questions() { std::lock_guard g(m_); return questions_; }
    size_t ended() { std::lock_guard g(m_); return results_.size(); }
    SessionResult& result(size_t i = 0) { std::lock_guard g(m_); return *results_.at(i); }

    // Called on the worker thread for every question; default cancels.
    std::function<void(const TrackQuestion&, std::shared_ptr<Answer>)> onQuestion;

private:
    void add(std::vector<std::string>& v, const std::string& t) {
        std::lock_guard g(m_);
        v.push_back(t);
        cv_.notify_all();
    }
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::string> statuses_, products_;
    std::vector<Error> errors_, infos_;
    std::vector<TrackQuestion> questions_;
    std::vector<std::unique_ptr<SessionResult>> results_;
};

}  // namespace kestrum::test
