#include "platform/gui/Fonts.h"

#include "core/Settings.h"

#include <QString>

namespace ombrix::platform {

QFont ToQFont(const TFontSpec& spec)
{
    QFont font(QString::fromStdString(spec.Name));
    font.setPointSize(spec.Size > 0 ? spec.Size : 8);
    font.setBold(spec.Bold);
    font.setItalic(spec.Italic);
    font.setUnderline(spec.Underline);
    return font;
}

} // namespace ombrix::platform
