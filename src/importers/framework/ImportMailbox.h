#pragma once
// Where imported messages go, and how they are written and registered: one destination mailbox of an
// account (its URL, cache folder and mailbox row), message files "message-XXXXXXXX.f.eml" created
// exclusively in the cache folder, and their records saved in batches of 500.
#include "database/SQLMessage.h"
#include "database/SQLObject.h"
#include "importers/framework/ImportReport.h"
#include "models/MailAccount.h"

#include <QDateTime>
#include <QFile>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

namespace tbv::importers {

// The save batch of one run: records are flushed every 500 and at the end.
class ImportBatch {
public:
    static constexpr int kFlushEvery = 500;
    ImportBatch();
    ~ImportBatch(); // flushes what is left
    void add(const tbv::Ref<SQLMessage> &row);
    void flush();

    // Tests see each flush with the number of records added so far.
    static void setFlushObserver(std::function<void(int added)> observer);

private:
    std::unique_ptr<SQLObjectAutosavePool> m_pool;
    int m_sinceFlush = 0;
    int m_added = 0;
};

class ImportMailbox {
public:
    // The destination path (unescaped names) below the account: makes the cache folder and the mailbox
    // row when missing, and removes message files an interrupted run left unregistered. Null with
    // error set when the folder or the row cannot be had.
    static std::unique_ptr<ImportMailbox> open(const MailAccount &account, const QStringList &path,
                                               QString *error = nullptr);

    const QString &url() const { return m_url; }
    const QString &folder() const { return m_folder; }
    qint64 mailboxID() const { return m_mailboxID; }
    // The name shown for the mailbox (its last path name, or the account's name).
    const QString &displayName() const { return m_displayName; }

    // Creates a new message file exclusively and opens it for writing; false when it cannot.
    bool createMessageFile(QFile &file);
    // Registers a finished file: parsed into a record, given the seen bit when asked, and added to the
    // batch. The file is removed (nothing registered) when it cannot be parsed or its message is in the
    // mailbox already; null then.
    tbv::Ref<SQLMessage> registerFile(const QString &fileName, const QString &selfAddress,
                                      const QDateTime &alternateDate, bool seen, ImportBatch &batch);
    // Writes the bytes whole into a new message file and registers it. A short write (disk full)
    // leaves no file.
    tbv::Ref<SQLMessage> addMessage(const QByteArray &bytes, const QString &selfAddress,
                                    const QDateTime &alternateDate, bool seen, ImportBatch &batch);
    // Finishes a file written through createMessageFile: false (and the file removed) when writing it
    // failed.
    static bool finishFile(QFile &file);

    int imported() const { return m_imported; }

private:
    ImportMailbox() = default;
    QString m_url, m_folder, m_displayName;
    qint64 m_mailboxID = 0;
    QSet<quint64> m_checksums;
    int m_imported = 0;
};

} // namespace tbv::importers
