#pragma once
// The message cache as the message model sees it: summaries and attachment lists made only from
// what a message's cache already holds. Registered by the composition root.
#include "models/MessageContentSource.h"

namespace tbv {

class MessageContentAdapter : public MessageContentSource
{
public:
    Summary summary(qint64 uid, const QString &mailboxURL, const QString &fileName) override;
    QVariantList attachments(qint64 uid, const QString &mailboxURL, const QString &fileName,
                             const QString &messageURL) override;
    std::optional<QString> text(qint64 uid, const QString &mailboxURL, const QString &fileName) override;
};

} // namespace tbv
