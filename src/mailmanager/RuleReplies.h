#pragma once
// Answers that rules send by themselves: a reply to the sender or to all (with a text or a stored
// template), a forward with a text, a redirect of the message unchanged. Each goes out on a session
// of the shared outgoing pool and is recorded on the message before it is pushed, so that a restart
// never sends it twice.
//
// Automatic answers must not start mail loops or reach lists (RFC 3834): no reply to a message that
// is itself automatic (Auto-Submitted other than "no"), sent to a list (Precedence bulk, list or junk,
// List-Id) or a bounce (an empty or MAILER-DAEMON return path); replies carry "Auto-Submitted:
// auto-replied" and go at most once a day to one sender for one rule. Nothing at all goes out for a
// message from, or resent by, the account's own addresses, for one without recipients, or from an
// address without "@"; forwards carry "Auto-Submitted: auto-generated".
#include "core/Task.h"
#include "mailmanager/ActionServices.h"
#include "mailmanager/SmtpSessionPool.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>

namespace tbv {

class SQLDatabase;
class SQLMailbox;
class SQLMessage;

class RuleReplies {
public:
    struct Context {
        ActionServices *services = nullptr;
        std::shared_ptr<ActionServices> sharedServices; // kept by the send's completion
        std::shared_ptr<SmtpSessionPool> sharedPool;
        SQLDatabase *db = nullptr;
        // Seconds since 1970 (tests inject a clock).
        std::function<qint64()> clock;
    };

    // Carries out "reply", "replyAll", "replyWithTemplate", "replyAllWithTemplate", "forward" or
    // "redirect"; the send command pushed, or null when nothing was sent.
    static sessions::TaskCommandRef perform(const QVariantMap &action, SQLMessage *message, SQLMailbox *mailbox, Context &context);

    // The header block of a message: names upper case, continuation lines joined, the first
    // occurrence of a name kept.
    static QMap<QString, QString> parseHeaders(const QByteArray &raw);
    // Why no automatic reply may go to a message with these headers; empty when one may.
    static QString automaticReplyRefusal(const QMap<QString, QString> &headers);
    // The bare addresses of a header value, lower case.
    static QStringList addresses(const QString &value);
    static QString replySubject(const QString &subject);
    static QString forwardSubject(const QString &subject);
    // To and Cc of a reply (to all); the own addresses are left out and Cc repeats no To address.
    static void replyRecipients(const QMap<QString, QString> &headers, const QStringList &ownAddresses, bool all,
                                QStringList *to, QStringList *cc);
    // The completion texts of a send, as the status line shows them ("" for success).
    static QString statusText(int error, const QString &errorMessage, bool sendSuccessful, const QString &server);
};

} // namespace tbv
