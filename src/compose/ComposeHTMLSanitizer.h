#pragma once
// Every HTML that enters the compose editor (bodies, drafts, autosaved bodies, templates, signatures,
// pastes, drops) is rebuilt from a list of allowed elements and attributes before the engine sees
// it. Text is copied with "<" and ">" escaped and every attribute value is written again in double
// quotes, so the engine reads exactly the elements written here, whatever tricks the input holds.
//
// Removed with their content: script, style, iframe, frame(set), noscript, noembed, noframes, embed,
// applet, object (unless allowed below), form controls, head, title, template, svg, math, xmp,
// plaintext. Removed, content kept: form and every element not listed. Removed: comments,
// processing instructions, doctypes, link, meta, base, event attributes ("on..."), URLs that are
// not http, https, mailto, ftp, "#fragment" or our "x-tbv-" links (href), and declarations of
// style attributes that load anything (url(), image-set(), @import, expressions, escapes).
// Pictures (IMG) stay only for data: PNG, GIF, JPEG, WebP and BMP, for allowed references, and for
// http(s) when remote pictures are allowed; any other picture is removed.
// OBJECT elements stay only when their type is the attachment or picture plug-in's or a message
// forwarded whole, and their "src" (and a picture's "tbvOriginalPath") is an allowed reference;
// their PARAMs only for "name", "type" and "size". The plug-in presentation boxes of a copied
// editor selection (class "tbv-attachment") give back only the OBJECT elements inside them.
//
// Threads: any (pure). Errors: none; malformed input gives the elements that could be read, with
// every element closed.
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

namespace tbv::compose {

struct SanitizePolicy {
    // A percent-decoded OBJECT src, picture original path or IMG src that names a local file or a
    // message part: true when the document holds it.
    std::function<bool(const QString &reference)> isAllowedReference;
    bool remotePictures = false;
};

struct SanitizeResult {
    QString html;
    // The allowed references the output names, decoded, in order, each once.
    QStringList references;
    // How many elements were removed (with or without their content) and attributes dropped.
    int removedElements = 0;
    int removedAttributes = 0;
};

SanitizeResult sanitizeComposeHTML(const QString &html, const SanitizePolicy &policy);

// Every element the output may hold, lower case: those kept with their content, the void ones, and
// an allowed plug-in's OBJECT with its PARAMs.
const QSet<QString> &composeAllowedElements();

// True when url (after HTML entities were decoded) is a part URL of that message: its account and
// row id, with a "part" key.
bool isPartOfMessage(const QString &url, qint64 accountID, qint64 uid);

} // namespace tbv::compose
