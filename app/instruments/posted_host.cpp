// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/instruments/posted_host.h"

#include <QMetaObject>
#include <QThread>

namespace kestrum {

void PostedSessionHost::session_status(uint64_t id, const std::string& text) {
    QMetaObject::invokeMethod(&owner_, [this, id, text] { posted_status(id, text); }, Qt::QueuedConnection);
}

void PostedSessionHost::session_product(uint64_t id, const std::string& text) {
    QMetaObject::invokeMethod(&owner_, [this, id, text] { posted_product(id, text); }, Qt::QueuedConnection);
}

void PostedSessionHost::session_error(uint64_t id, const std::string& text, const std::string& caption) {
    if (id == 0 && QThread::currentThread() == owner_.thread()) return start_refused(text, caption);
    QMetaObject::invokeMethod(&owner_, [this, id, text, caption] { posted_error(id, text, caption); },
                              Qt::QueuedConnection);
}

void PostedSessionHost::session_ended(std::unique_ptr<SessionResult> result) {
    // A queued call needs a copyable callable: carry the result in a shared_ptr.
    std::shared_ptr<SessionResult> r(result.release());
    QMetaObject::invokeMethod(&owner_, [this, r] { posted_ended(std::make_unique<SessionResult>(std::move(*r))); },
                              Qt::QueuedConnection);
}

}  // namespace kestrum
