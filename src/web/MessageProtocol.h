#pragma once
// The grammar of message URLs ("x-tbv-message://ACCOUNT?key=value&..."), the compose URLs on the same
// scheme, mailto parsing, and the hand-over of quoted text to a compose window in the same process.
//
// The browser engine rewrites a numeric host into a dotted address (12 becomes 0.0.0.12, and the
// local-folders account -1 would become about:blank), so URLs given to the engine carry the account
// id as an unsigned 32-bit dotted address under one common domain (0.0.0.12.accounts.tbv) and the
// handler maps it back: with one domain every account's messages are one site, and the engine keeps
// them in the page's process instead of starting a new one at each change of account. Stored URLs
// keep their text.
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <optional>

namespace tbv::web {

inline constexpr const char *kMessageScheme = "x-tbv-message";
inline constexpr const char *kResourceScheme = "rsrc";
// The domain under which engine URLs name their account.
inline constexpr const char *kEngineHostDomain = ".accounts.tbv";

// Errors of the domain "fetch".
enum FetchError : int { kFetchNoHost = -999, kFetchBadRequest = -1000 };

// The pieces of a message URL as written: the host text, the path and the query text.
struct MessageURLParts {
    bool valid = false;   // the scheme is x-tbv-message (any case) followed by "://"
    QString host;
    QString path;
    QString query;
};

// Compose types of the compose window (1..4 replies, 5..6 forwards, 7 edit as new, 8 draft, 9 restored).
enum ComposeType : int { kComposeNew = 0, kComposeRestored = 9 };

struct MailtoFields {
    QStringList to, cc, bcc;
    QString subject;
    QString body;
};

class MessageProtocol {
public:
    static MessageURLParts splitURL(const QString &url);
    // The query as a dictionary: keys exact, a value between the first and second "=" of its pair,
    // percent-decoded (UTF-8, else the Japanese encodings, Latin-1, Mac Roman) except for folder and
    // mailbox; pairs without "=" or with a bad escape are skipped.
    static QVariantMap parseURL(const QString &url);
    static QVariantMap parseQuery(const QString &query);

    // The account id a host names: decimal (signed), the dotted form the engine writes, or either
    // under the engine's domain.
    static std::optional<qint64> accountIDFromHost(const QString &host);
    // The URL to give the engine for a stored message URL (the host as a dotted 32-bit address under
    // the engine's domain, an empty path as "/", as the engine itself writes them).
    static QUrl engineURL(const QString &messageURL);
    static QString dottedHost(qint64 accountID);
    static QString engineHost(qint64 accountID);

    static int emittingReasonFromComposeType(int composeType);
    static int emittingReasonFromDictionary(const QVariantMap &query, const QString &key);

    // The compose URL of a mailto URL (only to, cc, bcc, subject and body are carried, escaped), or
    // an empty string when the text is not a mailto URL.
    static QString composeURLFromMailtoURL(const QString &mailto);
    static std::optional<MailtoFields> parseMailto(const QString &mailto);

    // The display URL of a message: x-tbv-message://ACCOUNT?message=UID&remote=SERVERUID.
    static QString messageURL(qint64 accountID, qint64 uid, quint32 remoteUID);

    // Quoted text handed to a compose window: the opener keeps the identity in the URL
    // (quotedContent=ID); the provider takes the text out once. Unknown identities give nothing.
    static QString handOverQuotedContent(const QString &text);
    static std::optional<QString> takeQuotedContent(const QString &identity);
};

} // namespace tbv::web
