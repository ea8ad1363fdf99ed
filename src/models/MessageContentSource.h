#pragma once
// What the message model asks of the message cache: a message's summary text and its attachment
// list, made only from what the cache already holds (nothing is fetched here). The content layer
// implements it and registers it at start-up; tests register fakes.
#include <QString>
#include <QVariantList>

#include <memory>
#include <optional>

namespace tbv {

class MessageContentSource
{
public:
    enum class Status { Ready, NotCached, NoCache, Failed };
    struct Summary {
        Status status = Status::NoCache;
        QString text; // with Ready: the emitted summary text
    };

    virtual ~MessageContentSource() = default;
    // The summary (the cache's summary text) when the cache holds the message's text parts.
    virtual Summary summary(qint64 uid, const QString &mailboxURL, const QString &fileName) = 0;
    // The attachment descriptions when the cache holds text and images; part URLs begin with
    // messageURL. Empty otherwise.
    virtual QVariantList attachments(qint64 uid, const QString &mailboxURL, const QString &fileName,
                                     const QString &messageURL) = 0;
    // The text a content search looks in (every alternative part's) when the cache holds its text
    // parts; none otherwise. Any thread (the list's search reads it on its worker).
    virtual std::optional<QString> text(qint64 uid, const QString &mailboxURL, const QString &fileName)
    {
        Q_UNUSED(uid);
        Q_UNUSED(mailboxURL);
        Q_UNUSED(fileName);
        return std::nullopt;
    }

    static std::shared_ptr<MessageContentSource> shared();
    static void setShared(std::shared_ptr<MessageContentSource> source);
};

} // namespace tbv
