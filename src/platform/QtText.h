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

// Received text as it is drawn: the C0 control characters other than tab and
// line breaks (NUL, bell, escape, ...) have no picture and are left out; the
// text itself is kept as received.
inline QString ShownText(std::string_view s)
{
    QString out = Qs(s);
    out.removeIf([](QChar c) { return c.unicode() < 0x20 && c != u'\t' && c != u'\n' && c != u'\r'; });
    return out;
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
