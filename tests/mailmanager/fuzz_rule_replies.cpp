// Fuzz target: any bytes as the header block a rule's automatic answer reads: parsed, checked for
// loops and lists, and turned into the answer's recipients and subject.
#include "mailmanager/RuleReplies.h"

#include <cstdint>

using tbv::RuleReplies;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray raw(reinterpret_cast<const char *>(data), qsizetype(size));
    const QMap<QString, QString> headers = RuleReplies::parseHeaders(raw);
    (void)RuleReplies::automaticReplyRefusal(headers);
    QStringList to, cc;
    for (bool all : {false, true})
        RuleReplies::replyRecipients(headers, {QStringLiteral("me@example.org")}, all, &to, &cc);
    const QString subject = headers.value(QStringLiteral("SUBJECT"));
    (void)RuleReplies::replySubject(subject);
    (void)RuleReplies::forwardSubject(subject);
    return 0;
}
