#pragma once
// A roster UI for tests and benchmarks without windows: every question is
// answered no.

#include "roster/RosterUi.h"

namespace ombrix::test {

struct QuietRosterUi : IRosterUi {
    bool AskYesNo(const std::string&) override { return false; }
    std::optional<std::string> AskStatus(const std::string&) override { return std::nullopt; }
};

} // namespace ombrix::test
