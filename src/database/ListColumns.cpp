/*
 * Builds the table of the message list's columns and answers look-ups by identifier from it. The
 * table is made once, on first use, and does not change afterwards, so pointers and references
 * into it stay good for the rest of the run.
 */
#include "database/ListColumns.h"

#include "core/MailFlags.h"
#include "platform/Localized.h"

namespace tbv {

namespace {

// The value is 0 or the flag's own bit, which is enough to group rows. For "unseen" the flag is
// the seen bit, so ascending order puts unread messages (0) first.
QString flagSort(quint64 flag)
{
    return QStringLiteral("(m.flags & %1)").arg(flag);
}

QList<ListColumn> makeColumns()
{
    using namespace Qt::Literals::StringLiterals;
    // Marks a column the list cannot sort by.
    const QString none;
    // The sort expressions use the list query's aliases. That query joins the subjects only when
    // the expression starts with "s." and the addresses only when it contains "a.", so a new
    // expression must keep to these forms.
    return {
        {"junk"_L1, "junkColumnTitle", "Junk", 140, ListCell::Junk, true, u"", false, false, flagSort(kMessageJunk)},
        {"unseen"_L1, "unreadColumnTitle", "Unread", 140, ListCell::Unseen, true, u"\u25CF", false, false,
         flagSort(kMessageSeen)},
        {"defermentCount"_L1, "deferredColumnTitle", "Deferred", 140, ListCell::Deferments, true, u"\u25F7", false,
         false, u"m.deferment_count"_s},
        {"isAnswered"_L1, "answeredColumnTitle", "Answered", 140, ListCell::Answered, true, u"\u21A9", false, false,
         flagSort(kMessageAnswered)},
        {"hasAttachment"_L1, "attachmentColumnTitle", "Attachment", 140, ListCell::Attachment, true, u"\u2710", false,
         false, none},
        {"size"_L1, "sizeColumnTitle", "Size", 70, ListCell::Size, false, nullptr, false, true, u"m.size"_s},
        {"accountName"_L1, "accountColumnTitle", "Account", 140, ListCell::Account, false, nullptr, true, false,
         u"m.mailbox_id"_s},
        {"sender"_L1, "senderColumnTitle", "From", 170, ListCell::Sender, false, nullptr, true, false,
         u"coalesce(nullif(a.comment, ''), a.address) COLLATE NOCASE"_s},
        {"subject"_L1, "subjectColumnTitle", "Subject", 320, ListCell::Subject, false, nullptr, false, false,
         u"s.subject COLLATE NOCASE"_s},
        {"dateSent"_L1, "dateSentColumnTitle", "Date Sent", 130, ListCell::DateSent, false, nullptr, false, false,
         u"m.date_sent"_s},
        {"dateReceived"_L1, "dateReceivedColumnTitle", "Date Received", 130, ListCell::DateReceived, false, nullptr,
         false, false, u"m.date_received"_s},
        {"sqlMessageID"_L1, "numberColumnTitle", "#", 60, ListCell::Number, false, nullptr, false, true, u"m.ROWID"_s},
        {"mailbox"_L1, "mailboxColumnTitle", "Mailbox", 140, ListCell::Mailbox, false, nullptr, true, false,
         u"m.mailbox_id"_s},
        {"to"_L1, "toColumnTitle", "To", 170, ListCell::Recipients, false, nullptr, true, false, none},
    };
}

} // namespace

QString ListColumn::title() const
{
    return L(titleKey, titleText);
}

const QList<ListColumn> &listColumns()
{
    static const QList<ListColumn> columns = makeColumns();
    return columns;
}

const ListColumn *listColumn(QStringView id)
{
    // The identifier must match exactly, including case: "Size" does not find "size".
    for (const ListColumn &c : listColumns())
        if (c.id == id)
            return &c;
    return nullptr;
}

QStringList listColumnIdentifiers()
{
    QStringList ids;
    for (const ListColumn &c : listColumns())
        ids << QString(c.id);
    return ids;
}

} // namespace tbv
