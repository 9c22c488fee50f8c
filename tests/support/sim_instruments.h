// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Several built-in simulators of one family, each serving on a
// pseudo-terminal of its own: the instruments at a station's ports or
// behind a server's clients. Header only: a test folder that includes it
// links kestrum_simlib.
//
//   test::SimulatedInstruments instruments;
//   ASSERT_TRUE(instruments.start("flytec", 4));
//   for (const std::string& p : instruments.paths()) ports += p + ";";
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sim/registry.h"

namespace kestrum::test {

class SimulatedInstruments {
public:
    // `n` more instruments of the simulator `name` (as kestrum-sim names
    // them), each with its default flights, serving from now on.
    ::testing::AssertionResult start(const std::string& name, int n) {
        const sim::SimulatorEntry* e = sim::find_simulator(name);
        if (!e) return ::testing::AssertionFailure() << "no simulator named " << name;
        for (int i = 0; i < n; ++i) {
            auto h = std::make_unique<sim::Harness>();
            if (!h->ok()) return ::testing::AssertionFailure() << "no pseudo-terminal";
            std::string error;
            if (e->setup(*h, {}, error) != 0) return ::testing::AssertionFailure() << name << ": " << error;
            h->start();
            instruments_.push_back(std::move(h));
        }
        return ::testing::AssertionSuccess();
    }
    size_t size() const { return instruments_.size(); }
    sim::Harness& operator[](size_t i) { return *instruments_.at(i); }
    // The device path of instrument i (from 0), in the order started.
    const std::string& path(size_t i) const { return instruments_.at(i)->port_path(); }
    std::vector<std::string> paths() const {
        std::vector<std::string> out;
        for (const auto& h : instruments_) out.push_back(h->port_path());
        return out;
    }

private:
    std::vector<std::unique_ptr<sim::Harness>> instruments_;
};

}  // namespace kestrum::test
