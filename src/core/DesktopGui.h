#pragma once
// What the layers below the windows need from the desktop's GUI library: fonts, colours, images.
// Kept apart from their callers so that a program without windows does not load that library and its dozen dependencies
// at every start: such a program links a stand-in of these functions (tools/support/NoDesktopGui.cpp),
// and the linker then leaves this file's implementation out.
#include <QByteArray>
#include <QString>
#include <QVariant>

namespace tbv::desktop {

// The desktop's proportional and fixed font families when a GUI application runs; left as they
// are otherwise.
void chooseFontFamilies(QString *proportional, QString *monospace);
// The colour of "#AARRGGBB" text as a colour value (text when there are no colour values).
QVariant colorValue(const QString &text);
// A colour value as "#AARRGGBB" text; a null string for any other value.
QString colorText(const QVariant &value);
// The red, green and blue parts (0 to 1) of a colour named by text; false when it names none.
bool colorComponents(const QString &text, double *red, double *green, double *blue);
// Whether data is a picture the GUI library can decode.
bool isImageData(const QByteArray &data);

} // namespace tbv::desktop
