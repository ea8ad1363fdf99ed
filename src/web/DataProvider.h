#pragma once
// What the message URL scheme answers: a message as display HTML, one part's bytes, the view-source
// page, or the body of a reply, forward or message edited as new. Runs on a worker thread with that
// thread's own database connection: a message whose whole source is cached is emitted at once;
// otherwise a fetch goes to the account's session, ahead of waiting work of its priority, and the
// answer waits for its completion (or is dropped when the request was cancelled).
#include <QByteArray>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace tbv::web {

struct ProviderAnswer {
    int error = 0;       // 0, a fetch error (-999, -1000) or the session's error
    QByteArray data;
    QString mimeType;    // empty: none given
    QString encoding;    // "utf-8" for text answers
    bool cacheable = true;
};

// What the provider learns of a request, for tests and the log.
struct ProviderTrace {
    bool servedFromCache = false;
    bool fetched = false;
};

class DataProvider {
public:
    // The answer to one request URL; nullopt when `cancelled` turned true while waiting for a fetch.
    static std::optional<ProviderAnswer> generateData(const QString &requestURL,
                                                      const std::function<bool()> &cancelled = {},
                                                      ProviderTrace *trace = nullptr);

    // The work of a worker that reads what requestURL answers as text: empty when it fails or when
    // `cancelled` turned true meanwhile.
    static std::function<QString()> textOf(const QString &requestURL, std::shared_ptr<std::atomic<bool>> cancelled);

    // A message's display HTML emitted for a reason (from the cache, else fetched); nullopt when it
    // cannot be had.
    static std::optional<QString> getMessageAsBody(const QString &messageURL, qint64 uid, int emittingReason,
                                                   const std::function<bool()> &cancelled = {});

    // The attachment list of a message whose source is cached (empty otherwise).
    static QVariantList attachmentsOfMessage(qint64 uid);

    // The view-source page of a message source.
    static QString viewSourceFormatMessage(const QString &source);
    // Bodies for compose windows from the header dictionary of the message replied to or forwarded.
    static QString replyBody(const QVariantMap &headers, const QString &leadText, const QString &quoted);
    static QString forwardBody(const QVariantMap &headers, const QString &quoted);
    static QString attributionLine(const QVariantMap &headers);
    // The page shown for a message that is no longer on the server.
    static QString unavailablePage();
    // "&", "<", ">", double quote escaped.
    static QString escapeHtml(const QString &text);
};

} // namespace tbv::web
