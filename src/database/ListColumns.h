#pragma once
// The columns of the message list, each described once: its identifier (kept in the window's saved
// state), title, layout width, what its cells show and how the list's query orders by it. The
// list's model, header and layout and the read-only query all read this table; a new column is one
// row here (and its case in the model's cell values when it shows something new).
//
// Threads: any (a constant table).
#include <QLatin1StringView>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

namespace tbv {

// What a column's cells show of a row's values (MessageRowValues).
enum class ListCell {
    Junk,         // the junk mark (a picture)
    Unseen,       // a dot while unread
    Deferments,   // a clock, with the count past one
    Answered,     // an arrow when replied to
    Attachment,   // a paper clip when the message has attachments
    Size,         // its size as text or as a graph
    Account,      // the name of its mailbox's account
    Sender,       // the sender's display name
    Subject,      // the subject, tag marks beside it
    DateSent,
    DateReceived,
    Number,       // the row id
    Mailbox,      // the name of its mailbox
    Recipients,   // painted by the list from the message's To line
};

struct ListColumn {
    QLatin1StringView id;
    const char *titleKey; // the localised title's key, and its English text
    const char *titleText;
    int width;           // in the list's layout: enough for what it shows
    ListCell cell;
    bool picture;        // a narrow column of marks: its header shows `mark` instead of the title
    const char16_t *mark;
    bool name;           // a column of names, which gives up width first when the list is narrow
    bool rightAligned;
    // The sort value as the list's query orders by it; empty: the column does not sort (the list
    // then orders by the date received).
    QString sortExpression;

    QString title() const;
};

// Every column, in the order of the columns menu.
const QList<ListColumn> &listColumns();
// The column of that identifier; null for none.
const ListColumn *listColumn(QStringView id);
QStringList listColumnIdentifiers();

} // namespace tbv
