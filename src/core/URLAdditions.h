#pragma once
// Helpers on URLs kept as text (UrlString).
#include "platform/UrlString.h"

#include <QString>

namespace tbv {

// Compare the whole texts.
int compare(const UrlString &a, const UrlString &b);
int caseInsensitiveCompare(const UrlString &a, const UrlString &b);
// The values of the query items name=value whose name equals key (any case), percent-decoded
// (UTF-8, then the fallback encodings) and joined by ", "; null for an empty key.
QString collectComponentsOfType(const UrlString &url, const QString &key);
// The path still percent-escaped, trailing slashes dropped; null when no "/" follows the host, an
// empty string for a path that is only "/".
QString escapedPath(const UrlString &url);
// A mailbox's path as its account's session names it: the URL's path without its leading and
// trailing slashes ("" for the account's root); null for an invalid URL or one without a path.
QString mailboxPathForURL(const UrlString &url);
// Whether a URL names the account of `accountKey` ("imap://user@host[:port]/", ending in "/") or
// something of it: the same scheme, user, host and port, as written, then the end or a path. A
// longer host, another port or a key that only occurs inside the URL is another account.
bool urlIsUnderAccountKey(const QString &url, const QString &accountKey);

} // namespace tbv
