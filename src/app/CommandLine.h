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

// A plain start without any stored settings (a new user, an empty folder)
// runs the first-run wizard before the contact list comes up.
bool RunsWizardFirst(const StartDecision& start, bool settingsStored);

} // namespace ombrix
