// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The session host of an owner without a window (the download station, the
// command server): a session's worker reports from its own thread, and the
// owner wants every report on its own thread, by session id. Status,
// product, errors and the end are posted to the owner's thread, in the
// order the worker made them. A refusal of start_gps_access (session id 0,
// made on the owner's thread while it starts a session) is handed over at
// once instead, so that the starter knows why before start_gps_access
// returns. Track questions stay the owner's to answer, on the worker's
// thread (SessionHost's default stops at once).
#include <QObject>

#include <cstdint>
#include <memory>
#include <string>

#include "link/session.h"

namespace kestrum {

class PostedSessionHost : public SessionHost {
protected:
    // `owner` is the object the host is part of: a report still queued
    // when it goes away is dropped with it.
    explicit PostedSessionHost(QObject* owner) : owner_(*owner) {}

    // On the owner's thread.
    virtual void posted_status(uint64_t id, const std::string& text) = 0;
    virtual void posted_product(uint64_t id, const std::string& text) = 0;
    virtual void posted_error(uint64_t id, const std::string& text, const std::string& caption) = 0;
    virtual void posted_ended(std::unique_ptr<SessionResult> result) = 0;
    // Inside start_gps_access, on the owner's thread.
    virtual void start_refused(const std::string& text, const std::string& caption) = 0;

private:
    void session_status(uint64_t id, const std::string& text) final;
    void session_product(uint64_t id, const std::string& text) final;
    void session_error(uint64_t id, const std::string& text, const std::string& caption) final;
    void session_ended(std::unique_ptr<SessionResult> result) final;

    QObject& owner_;
};

}  // namespace kestrum
