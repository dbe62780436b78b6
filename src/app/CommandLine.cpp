#include "app/CommandLine.h"

#include "core/AsciiCase.h"

namespace ombrix {

StartDecision DecideStart(const std::vector<std::string>& args)
{
    if (args.size() == 1 && args[0] == "/setup")
        return {StartKind::SetupWizard, {}};
    if (args.size() >= 2 && args[0] == "/install")
        return {StartKind::Installer, args[1]};
    if (args.size() >= 2 && EqualsNoCase(args[0], "/DO"))
        return {StartKind::HandOver, args[1]};
    return {StartKind::MainWindow, {}};
}

bool RunsWizardFirst(const StartDecision& start, bool settingsStored)
{
    return start.Kind == StartKind::MainWindow && !settingsStored;
}

} // namespace ombrix
