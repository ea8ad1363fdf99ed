#pragma once
// The header fields a session hands the store for one new message: what a messages row is made
// from. Texts as the mail library decoded them (address lists as header text); a date that the
// message lacks is invalid. Plain values: made on the thread that reads the server, stored on the
// worker's.
#include <QDateTime>
#include <QString>

namespace tbv {

struct MessageHeaders {
    QString messageID{};
    QString inReplyTo{};
    QString sender{}; // the From header text
    QString subject{};
    QString to{};
    QString cc{};
    QString replyTo{};
    QDateTime dateSent{};
    QDateTime dateReceived{};
    quint32 remoteID = 0; // the server's number (IMAP UID), 0 when not known
    quint32 size = 0;
    quint64 flags = 0;    // the message flag word as the server reported it
};

} // namespace tbv
