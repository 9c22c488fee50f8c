// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/fault_port.h"

#include <map>
#include <mutex>

namespace kestrum {

namespace {

constexpr uint8_t bit(PortOp op) { return static_cast<uint8_t>(op); }

uint8_t watched_ops(PortFault f) {
    switch (f) {
        case PortFault::ShortWrite: return bit(PortOp::Write);
        case PortFault::Again:
        case PortFault::Stall: return bit(PortOp::Read) | bit(PortOp::Write);
        case PortFault::Eio:
        case PortFault::HangUp: break;
    }
    return kAllPortOps;
}

struct Registry {
    std::mutex lock;
    std::map<std::string, std::shared_ptr<PortFaultPlan>> plans;
};

Registry& registry() {
    static Registry r;
    return r;
}

}  // namespace

std::string_view port_fault_name(PortFault f) {
    switch (f) {
        case PortFault::Eio: return "EIO";
        case PortFault::HangUp: return "hang-up";
        case PortFault::ShortWrite: return "short";
        case PortFault::Again: return "again";
        case PortFault::Stall: return "stall";
    }
    return "?";
}

PortFaultPlan::PortFaultPlan(PortFault fault, int64_t at) : fault_(fault), at_(at), watched_(watched_ops(fault)) {}

PortVerdict PortFaultPlan::lasting(PortOp op) const {
    if (!struck_.load()) return PortVerdict::Go;
    // A lasting fault holds every later operation, watched or not (a
    // stall leaves configuration alone: that is the driver's own state).
    if (fault_ == PortFault::HangUp) return PortVerdict::Fail;
    if (fault_ == PortFault::Stall && (op == PortOp::Read || op == PortOp::Write)) return PortVerdict::Stall;
    return PortVerdict::Go;
}

PortVerdict PortFaultPlan::before(PortOp op) {
    if (const PortVerdict v = lasting(op); v != PortVerdict::Go) return v;
    if ((watched_ & bit(op)) == 0) return PortVerdict::Go;
    if (seen_.fetch_add(1) != at_ || at_ < 0) return PortVerdict::Go;
    struck_.store(true);
    switch (fault_) {
        case PortFault::Eio:
        case PortFault::HangUp: return PortVerdict::Fail;
        case PortFault::ShortWrite: return PortVerdict::Short;
        case PortFault::Again: return PortVerdict::Again;
        case PortFault::Stall: return PortVerdict::Stall;
    }
    return PortVerdict::Go;
}

void install_port_faults(const std::string& path, std::shared_ptr<PortFaultPlan> plan) {
    Registry& r = registry();
    std::lock_guard g(r.lock);
    if (plan)
        r.plans[path] = std::move(plan);
    else
        r.plans.erase(path);
}

std::shared_ptr<PortFaultPlan> port_faults_for(const std::string& path) {
    Registry& r = registry();
    std::lock_guard g(r.lock);
    const auto it = r.plans.find(path);
    return it == r.plans.end() ? nullptr : it->second;
}

}  // namespace kestrum
