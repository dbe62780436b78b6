#pragma once
// The one conversion between the logic's UTF-8 std::string and Qt's QString,
// used only at the widget and Qt boundary.

#include "core/LangText.h"

#include <QString>

#include <string>
#include <string_view>

namespace ombrix {

inline QString Qs(std::string_view s)
{
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

inline std::string StdString(const QString& s)
{
    return s.toStdString();
}

// A language text (by number) for a widget.
inline QString LangQs(int number)
{
    return Qs(LangText(number));
}

} // namespace ombrix
