/*
 * Builds a QFont from a settings font description: family name, point size, bold, italic and
 * underline.
 */
#include "platform/gui/Fonts.h"

#include "core/Settings.h"

#include <QString>

namespace ombrix::platform {

QFont ToQFont(const TFontSpec& face)
{
    QFont font(QString::fromStdString(face.Name));
    font.setPointSize(face.Size > 0 ? face.Size : 8);
    font.setBold(face.Bold);
    font.setItalic(face.Italic);
    font.setUnderline(face.Underline);
    return font;
}

} // namespace ombrix::platform
