#pragma once

#include <string>
#include <vector>

namespace ombrix {

enum class StartKind { MainWindow, SetupWizard, Installer, HandOver };

struct StartDecision {
    StartKind Kind = StartKind::MainWindow;
    std::string Path; // the package or module action file
};

// Decides from the arguments (without the program name) which window starts.
StartDecision DecideStart(const std::vector<std::string>& args);

} // namespace ombrix
