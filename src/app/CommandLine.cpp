#include "app/CommandLine.h"

#include "core/AsciiCase.h"

namespace ombrix {

namespace {
// A file name with that extension, not the bare extension.
bool HasExtension(const std::string& name, std::string_view extension)
{
    return name.size() > extension.size() && EndsWithNoCase(name, extension);
}
} // namespace

StartDecision DecideStart(const std::vector<std::string>& args)
{
    if (args.size() == 1 && args[0] == "/setup")
        return {StartKind::SetupWizard, {}};
    if (args.size() >= 2 && args[0] == "/install")
        return {StartKind::Installer, args[1]};
    if (args.size() >= 2 && EqualsNoCase(args[0], "/DO"))
        return {StartKind::HandOver, args[1]};
    // The launcher passes a package or action file opened from the desktop on its own.
    if (args.size() == 1 && HasExtension(args[0], ".obx"))
        return {StartKind::Installer, args[0]};
    if (args.size() == 1 && HasExtension(args[0], ".obm"))
        return {StartKind::HandOver, args[0]};
    return {StartKind::MainWindow, {}};
}

} // namespace ombrix
