#pragma once
// Our own RTF writer over rendered HTML: paragraphs, bold, italic, underline, strike-through, font
// sizes and colours, in the RTF 1.x form other programs read. Text beyond Latin-1 goes as \u escapes.
#include <QString>
#include <QStringList>

namespace tbv::shell {

// The separator between two messages of a merged file.
inline const QString kMergeSeparator = QStringLiteral("\n\n") + QString(80, u'=') + QStringLiteral("\n\n");

QByteArray rtfFromHtml(const QString &html);
// Several messages in one file, the separator between two non-empty ones.
QByteArray mergedRtfFromHtml(const QStringList &htmls);

} // namespace tbv::shell
