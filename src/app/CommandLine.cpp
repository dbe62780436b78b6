#include "app/CommandLine.h"

#include <algorithm>
#include <cctype>

namespace ombrix {

namespace {
bool equalsIgnoringCase(const std::string& a, const char* b)
{
    const std::string other(b);
    return a.size() == other.size() &&
           std::equal(a.begin(), a.end(), other.begin(),
                      [](char x, char y) { return std::toupper((unsigned char)x) == std::toupper((unsigned char)y); });
}

bool endsWithIgnoringCase(const std::string& text, const char* suffix)
{
    const std::string tail(suffix);
    return text.size() > tail.size() && equalsIgnoringCase(text.substr(text.size() - tail.size()), suffix);
}
} // namespace

StartDecision DecideStart(const std::vector<std::string>& args)
{
    if (args.size() == 1 && args[0] == "/setup")
        return {StartKind::SetupWizard, {}};
    if (args.size() >= 2 && args[0] == "/install")
        return {StartKind::Installer, args[1]};
    if (args.size() >= 2 && equalsIgnoringCase(args[0], "/DO"))
        return {StartKind::HandOver, args[1]};
    // The launcher passes a package or action file opened from the desktop on its own.
    if (args.size() == 1 && endsWithIgnoringCase(args[0], ".obx"))
        return {StartKind::Installer, args[0]};
    if (args.size() == 1 && endsWithIgnoringCase(args[0], ".obm"))
        return {StartKind::HandOver, args[0]};
    return {StartKind::MainWindow, {}};
}

} // namespace ombrix
