#pragma once
// The logo the directory windows show ("FORMLOGO1"), and the country names
// of the resource "COUNTRY" for the pick lists.

#include <QPixmap>
#include <QStringList>

namespace ombrix::platform {

// Drawn, 48 by 48 pixels.
QPixmap FormLogo();
// The 266 names in their order; empty when the resource cannot be read.
QStringList CountryNames();

} // namespace ombrix::platform
