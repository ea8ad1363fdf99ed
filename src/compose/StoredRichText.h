#pragma once
// Signatures and templates keep their rich text as HTML (UTF-8 data). Before that HTML goes into a
// message it passes the compose sanitiser with nothing allowed to load (no local files, no message
// parts, no remote pictures), and takes the message font in one of two ways: "match font" drops the
// text's own fonts so that it takes the font of what it goes into; otherwise the text keeps its
// fonts on the user's message font and size as base.
//
// Threads: any (reads the preferences).
#include <QByteArray>
#include <QString>

namespace tbv::compose {

QString storedRichTextAsHTML(const QByteArray &data, bool matchFont);
// The same with the base font given (no family and no size: match font; no family: the size alone).
QString storedRichTextAsHTML(const QByteArray &data, const QString &baseFamily, double baseSize);
// The sanitised HTML alone.
QString sanitizedStoredHTML(const QString &html);
// The text of stored HTML: line breaks for BR and block ends, entities decoded, tags dropped.
QString plainTextOfStoredHTML(const QString &html);

} // namespace tbv::compose
