#pragma once
// What the application prints or saves for a message being written: the header texts and the
// editor's HTML as one dictionary for the off-screen renderer, marked as a draft (unsent).
//
// Threads: any (pure). Errors: none; empty fields are left out.
#include <QDateTime>
#include <QString>
#include <QVariantMap>

namespace tbv::compose {

struct PrintFields {
    QString fullName; // the From account's full name
    QString from;     // the title of the chosen From item
    // The recipient fields' address lists, bare names completed with the account's domain.
    QString to, cc, bcc, replyTo;
    QString subject;
    QString source; // the editor document's outer HTML, markers included
    QDateTime date; // now, unless a test says otherwise
};

// "FULLNAME", "FROM", "TO", "CC", "BCC", "REPLY-TO", "SUBJECT", "SOURCE" when not empty; "DATE"
// (long date and time of the user's locale) and "DRAFT" (a null value) always.
QVariantMap contentForPrinting(const PrintFields &fields);

// The part of an address after its first "@"; empty without one.
QString accountDomain(const QString &emailAddress);

} // namespace tbv::compose
