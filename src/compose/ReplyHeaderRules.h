#pragma once
// How a reply, forward or re-edited message is addressed once its original's header dictionary is
// known: the recipients, the subject, the draft it replaces and the From identity to select; and
// the threading headers the sent message carries.
//
// The header dictionary is the "headers" of a "fetchmessage" response: upper-case header names;
// "FROM", "SENDER", "TO", "CC", "BCC" and "REPLY-TO" hold one {"ADDRESS", "COMMENT"} entry or a
// list of them, "SUBJECT", "MESSAGE-ID" and "REFERENCES" strings. Address lists hold each address
// once (ignoring case), as full address strings ("Name <box@host>" or "box@host").
//
// Threads: plain functions on values; any thread. Errors: none; a missing header gives nothing.
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace tbv::compose {

// What the window knows of the original besides its headers.
struct OriginalMessageFacts {
    QString storedSubject;     // the stored subject, without the reply or forward prefix kept apart
    QStringList ownAddresses;  // the address(es) of the account holding the original
    qint64 uid = 0;            // the original's uid
    QString senderIdentity;    // "Name <box@host>" the original was written as (drafts)
};

// What to set; nullopt leaves the field (or state) as it is.
struct ReplyFields {
    std::optional<QStringList> to, cc, bcc, replyTo;
    std::optional<QString> subject;
    std::optional<qint64> draftUid;   // the stored draft this window replaces; 0: none
    std::optional<QString> fromTitle; // the From item to select
};

// The fields for a compose type (1-4 replies, 5-6 forwards, 7 edit as new, 8 draft); other types
// set nothing.
ReplyFields replyFieldsForOriginal(int composeType, const QVariantMap &headers, const OriginalMessageFacts &original);

// The unique addresses of "FROM" (of "SENDER" without a "FROM"), and of "REPLY-TO".
QStringList fromList(const QVariantMap &headers);
QStringList replyToList(const QVariantMap &headers);

// Subjects: S is the header subject, or the stored one when the header has none. A reply keeps S
// when it begins with "Re:" (any case), else "Re: " and the stored subject; a forward keeps S when it
// begins with "Fwd:", "Fw:" or "[Fwd:", else "Fwd: " and the stored subject.
QString replySubject(const std::optional<QString> &headerSubject, const QString &storedSubject);
QString forwardSubject(const std::optional<QString> &headerSubject, const QString &storedSubject);

// The threading headers of the message sent from a window of this compose type: References (the
// original's References, then its Message-ID; in a thread too long for one header line the first
// and the latest that fit) for replies and forwards, In-Reply-To (its Message-ID) for plain replies
// and replies to all; empty otherwise or without a Message-ID.
struct ThreadingHeaders {
    QString references;
    QString inReplyTo;
};
ThreadingHeaders threadingHeaders(int composeType, const QVariantMap &headers);

// The template a reply-with-template URL names (its "replyAsTemplate" query value), 0 for none.
int replyAsTemplateID(const QString &composeURL);

} // namespace tbv::compose
