#pragma once
// The settings' font descriptions as Qt fonts.

#include <QFont>

namespace ombrix {
struct TFontSpec;
}

namespace ombrix::platform {

// A size of 0 or less falls back to 8 points; the colour is the caller's.
QFont ToQFont(const TFontSpec& face);

} // namespace ombrix::platform
