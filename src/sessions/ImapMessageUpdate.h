#pragma once
// "umsgs": the message rows of one mailbox made to match the server. The incremental update lists
// the UIDs after the last one stored and adds their rows, and so does a full update that resumes
// one cut off. The full update lists every UID (or, with
// a known mod-sequence, learns that nothing changed), removes the rows of messages gone from the
// server, adopts rows stored here without a UID, adds the rest, and keeps the mod-sequence only when
// every row is as the server says. New rows go to the pipeline after their commit; a commit that
// fails is reported and hands on nothing it held.
#include "sessions/ImapHeaderDownload.h"

#include <optional>
#include <vector>

namespace tbv::sessions {

class ImapMessageUpdate : private ImapCommandUnit {
public:
    struct Request {
        QString mailbox;         // path; the Inbox when the command names none
        bool forceFull = false;  // "fullUpdate", else the user's own request
        bool userAction = false;
        static Request fromParameters(const QVariantMap &parameters);
    };

    ImapMessageUpdate(IMAPSession &session, TaskCommandRef command, Request request);

    // Incremental when the stored row allows it, full otherwise (and after an incremental update
    // that finds messages expunged or rows waiting for their UID).
    void run();
    void runFull();

private:
    struct ServerUIDs {
        quint32 validity = 0;
        std::vector<quint32> uids;
        quint64 messageCount = 0;  // messages in the mailbox
        quint64 newCount = 0;      // messages from the first listed uid on
        quint32 lastUID = 0;       // 0xFFFFFFFF for an empty mailbox
        quint64 highestModSeq = 0; // of a mailbox selected for this listing; 0 unknown
        bool unchanged = false;    // as the stored row says: nothing was listed
        quint64 lastUIDWord() const { return (messageCount << 32) | lastUID; }
    };
    struct StoredMatch {
        QList<StoredMessage> gone;       // rows whose uid the server no longer has
        QList<StoredMessage> candidates; // rows without uid, in row-id order: adopted by checksum
        std::vector<quint32> newUIDs;    // server uids without a row
    };

    bool needsFullUpdate(const StoredMailbox &row) const;
    // True when a full update must follow.
    bool runIncremental(StoredMailbox row);
    // The rows of the new UIDs, committed with the row's new last UID; false when that failed.
    bool addIncrementalRows(StoredMailbox &row, const ServerUIDs &server);
    // With known, a mailbox the server reports unchanged since the row's last complete check is
    // not listed (ServerUIDs::unchanged).
    std::optional<ServerUIDs> listServerUIDs(std::optional<quint32> firstUID,
                                             const std::optional<StoredMailbox> &known = std::nullopt);
    static StoredMatch matchStoredRows(QList<StoredMessage> stored, const std::vector<quint32> &uids,
                                       bool validityChanged);
    bool removeGoneRows(const StoredMailbox &mailbox, const QList<StoredMessage> &gone, int *removed);
    // A full listing cut off (the program killed, the link gone) left its rows committed and the
    // mailbox row unfinished: the next run fetches what follows the highest UID stored instead of
    // listing the whole mailbox again (the rows it stored are that listing's). True when it ran.
    bool resumeCutListing(StoredMailbox row);
    // Saves the listing's UIDVALIDITY on the mailbox row (in the caller's transaction) when it is new.
    [[nodiscard]] bool recordValidity(StoredMailbox &row, const ServerUIDs &server, const StoredMatch &match);
    // Adds, adopts and drops rows after a full listing and saves the mailbox row, in one run of
    // transactions.
    void storeFullListing(StoredMailbox &row, const ServerUIDs &server, StoredMatch &match, int removed);
    void handOff(const StoredMailbox &mailbox, const ImapNewRows &result);

    const Request m_request;
};

} // namespace tbv::sessions
