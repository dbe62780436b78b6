#pragma once
// Helpers for comparing what a test captured as sent: request ids are random
// (NewId), so they compare as "ID".

#include <regex>
#include <string>
#include <vector>

namespace ombrix::test {

inline std::string Ids(const std::string& s)
{
    static const std::regex id("id=\"[0-9A-F]{32}\"");
    return std::regex_replace(s, id, "id=\"ID\"");
}

inline std::vector<std::string> Ids(const std::vector<std::string>& v)
{
    std::vector<std::string> out;
    for (const auto& s : v)
        out.push_back(Ids(s));
    return out;
}

// How many of the units contain part.
inline int CountOf(const std::vector<std::string>& v, const std::string& part)
{
    int n = 0;
    for (const auto& s : v)
        n += s.find(part) != std::string::npos;
    return n;
}

} // namespace ombrix::test
