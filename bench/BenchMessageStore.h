/*
 * Builds a mailbox of any size quickly by writing rows straight through SQLite instead of through
 * the mail classes. The schema comes first and its root is gone before the raw connection opens.
 * One transaction then covers the mailbox, subject, address and message rows, in that order
 * because messages refer to the others by row id. A single flag carries the first failure past all
 * later work to the clean-up.
 */
#pragma once
// A messages.db of generated messages for the benches that need a large mailbox: the store's own
// schema (made by a root that stops at the storage layer), then one IMAP Inbox filled by bare
// inserts. 2,000 subjects "Subject number N about things" and 2,000 senders "person N@example.org"
// ("Person N") spread over the rows; a third of the rows unread.
#include "app/CompositionRoot.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <sqlite3.h>

namespace tbv::bench {

inline constexpr int kGeneratedSubjects = 2000;

// Expects a folder whose tables are still empty, since the ids below count from 1. Use *mailbox
// only when this returns true: it is also written when the insert failed.
inline bool fillMessageStore(const QString &folder, int messages, qint64 *mailbox)
{
    {
        tbv::app::RootOptions options;
        options.dataFolder = folder;
        options.lastLayer = tbv::app::Layer::Storage;
        tbv::app::CompositionRoot root(options);
        if (!root.start())
            return false;
    }
    sqlite3 *db = nullptr;
    if (sqlite3_open(QFile::encodeName(QDir(folder).filePath("messages.db")).constData(), &db) != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails, and it must still be closed.
        sqlite3_close(db);
        return false;
    }
    auto exec = [db](const char *sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; };
    bool ok = exec("begin") && exec("insert into mailboxes (url, flags) values ('imap://bench@127.0.0.1/INBOX', 2147483648)");
    *mailbox = sqlite3_last_insert_rowid(db);
    sqlite3_stmt *subject = nullptr, *address = nullptr, *message = nullptr;
    ok = ok && sqlite3_prepare_v2(db, "insert into subjects (subject) values (?)", -1, &subject, nullptr) == SQLITE_OK
         && sqlite3_prepare_v2(db, "insert into addresses (address, comment, flags) values (?, ?, 0)", -1, &address, nullptr) == SQLITE_OK
         && sqlite3_prepare_v2(db, "insert into messages (remote_id, mailbox_id, flags, date_received, date_sent, subject_id, "
                                   "sender_id, size) values (?, ?, ?, ?, ?, ?, ?, ?)", -1, &message, nullptr) == SQLITE_OK;
    for (int i = 0; ok && i < kGeneratedSubjects; ++i) {
        // 7919 shares no factor with 2000, so each number comes up once, in scattered order: 0,
        // 1919, 1838 and so on.
        const QByteArray s = QStringLiteral("Subject number %1 about things").arg((i * 7919) % kGeneratedSubjects).toUtf8();
        sqlite3_bind_text(subject, 1, s.constData(), s.size(), SQLITE_TRANSIENT);
        ok = sqlite3_step(subject) == SQLITE_DONE;
        sqlite3_reset(subject);
        const QByteArray a = QStringLiteral("person%1@example.org").arg(i).toUtf8();
        const QByteArray c = QStringLiteral("Person %1").arg(i).toUtf8();
        sqlite3_bind_text(address, 1, a.constData(), a.size(), SQLITE_TRANSIENT);
        sqlite3_bind_text(address, 2, c.constData(), c.size(), SQLITE_TRANSIENT);
        ok = ok && sqlite3_step(address) == SQLITE_DONE;
        sqlite3_reset(address);
    }
    for (int i = 0; ok && i < messages; ++i) {
        sqlite3_bind_int(message, 1, i + 1);
        sqlite3_bind_int64(message, 2, *mailbox);
        sqlite3_bind_int(message, 3, i % 3 == 0 ? 0 : 1);
        sqlite3_bind_int64(message, 4, 1700000000 + i);
        sqlite3_bind_int64(message, 5, 1700000000 + i);
        // Subject and sender ids both repeat every 2000 rows; i = 100 gives subject 101 and sender
        // 1101 (3100 % 2000 + 1).
        sqlite3_bind_int(message, 6, 1 + (i % kGeneratedSubjects));
        sqlite3_bind_int(message, 7, 1 + (i * 31 % kGeneratedSubjects));
        sqlite3_bind_int(message, 8, 2000 + i);
        ok = sqlite3_step(message) == SQLITE_DONE;
        sqlite3_reset(message);
    }
    // Statements must be finalized before the close, or it is refused; null ones are ignored.
    sqlite3_finalize(subject);
    sqlite3_finalize(address);
    sqlite3_finalize(message);
    // After a failure nothing is committed, and closing rolls the rows back.
    ok = ok && exec("commit");
    sqlite3_close(db);
    return ok;
}

} // namespace tbv::bench
