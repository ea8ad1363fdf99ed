#pragma once
// The header fields a session hands the store for one new message: what a messages row is made
// from. Texts as the mail library decoded them (address lists as header text); a date that the
// message lacks is invalid. Plain values: made on the thread that reads the server, stored on the
// worker's.
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace tbv {

// An address as the store keeps it: the address and its display name ("" when it has none).
struct MessageAddress {
    QString address;
    QString comment;
};

// What the store makes of the address headers.
struct MessageAddressLists {
    std::optional<MessageAddress> sender; // From's first address, when it names one
    QList<MessageAddress> to, cc, replyTo;
};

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
    // The server's description of its parts was nested too deeply to be read and stands as one part.
    bool structureCut = false;
    // The address texts parsed ahead, on the thread that reads the server: the thread that stores
    // the row then need not parse them while its transaction is open. Absent, the store parses.
    std::optional<MessageAddressLists> addresses{};
};

} // namespace tbv
