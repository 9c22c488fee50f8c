// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/frame/notify.h"

#include "app/frame/controller.h"

namespace kestrum {

NotifyTarget command_line_notify_target(const CommandRecord& r) {
    NotifyTarget n;
    // Without a notify class the default target is returned, whose empty socket path means no
    // channel.
    if (r.notifyClass.empty()) return n;
    n.socketPath = notify_socket_path(r.notifyClass);
    n.tag = notify_tag(r);
    // A zero or negative interval is stored as 0.
    n.positionIntervalS = r.sendLogSeconds > 0 ? r.sendLogSeconds : 0;
    return n;
}

void command_line_notify(const Controller& c, const std::string& text, int waitMs) {
    // Nothing is sent when the controller holds no command record.
    if (c.commandRecord) notify_send(command_line_notify_target(*c.commandRecord), text, waitMs);
}

}  // namespace kestrum
