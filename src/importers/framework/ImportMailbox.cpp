#include "importers/framework/ImportMailbox.h"

#include "content/MessageCacheManager.h"
#include "core/Log.h"
#include "database/SQLDatabase.h"
#include "database/SQLMailbox.h"
#include "importers/framework/ImportPaths.h"
#include "sessions/LocalFolderSession.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include <fcntl.h>
#include <unistd.h>

namespace tbv::importers {

namespace {

std::mutex s_observerMutex;
std::function<void(int)> s_flushObserver;

} // namespace

ImportBatch::ImportBatch()
{
    m_pool = std::make_unique<SQLObjectAutosavePool>(MessagesDB);
}

ImportBatch::~ImportBatch()
{
    flush();
}

void ImportBatch::add(const tbv::Ref<SQLMessage> &row)
{
    if (!row)
        return;
    m_pool->addObject(tbv::Ref<SQLObject>(row));
    ++m_added;
    if (++m_sinceFlush >= kFlushEvery)
        flush();
}

void ImportBatch::flush()
{
    if (m_pool->count() == 0)
        return;
    m_pool->flush();
    m_sinceFlush = 0;
    std::function<void(int)> observer;
    {
        std::lock_guard lock(s_observerMutex);
        observer = s_flushObserver;
    }
    if (observer)
        observer(m_added);
}

void ImportBatch::setFlushObserver(std::function<void(int)> observer)
{
    std::lock_guard lock(s_observerMutex);
    s_flushObserver = std::move(observer);
}

std::unique_ptr<ImportMailbox> ImportMailbox::open(const MailAccount &account, const QStringList &path, QString *error)
{
    auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return nullptr;
    };
    const QString accountURL = account.urlString();
    if (accountURL.isEmpty())
        return fail(QStringLiteral("the account has no URL"));
    std::unique_ptr<ImportMailbox> box(new ImportMailbox);
    box->m_url = mailboxURLFor(accountURL, path);
    box->m_displayName = path.isEmpty() ? account.name() : path.last();
    box->m_folder = MessageCacheManager::defaultMessageCache()->cacheFolderPathForMailbox(box->m_url);
    if (box->m_folder.isEmpty())
        return fail(QStringLiteral("no cache folder for %1").arg(box->m_url));
    if (!QDir().mkpath(box->m_folder)) {
        TBVLog("Couldn't create the folder %s for writing!!", qPrintable(box->m_folder));
        return fail(QStringLiteral("cannot create the folder %1").arg(box->m_folder));
    }
    SQLDatabase *db = openDB(MessagesDB);
    if (!db)
        return fail(QStringLiteral("cannot open messages.db"));
    tbv::Ref<SQLMailbox> row = SQLMailbox::getMailboxForURL(tbv::UrlString(box->m_url), db);
    if (!row) {
        const qint64 accountID = account.accountType() == kAccountTypeLocal ? -1 : account.accountID();
        row = SQLMailbox::createMailbox(tbv::UrlString(box->m_url), accountID, 0, db);
    }
    if (!row) {
        closeDB(db, false);
        return fail(QStringLiteral("cannot create the mailbox row for %1").arg(box->m_url));
    }
    box->m_mailboxID = row->uid();
    // What the mailbox holds already, so nothing is registered twice and the files of an interrupted
    // run that never reached the database can go.
    QSet<QString> registered;
    for (const tbv::Ref<SQLMessage> &m : SQLMessage::getMessagesForMailbox(box->m_mailboxID, db)) {
        box->m_checksums.insert(m->validityChecksum());
        registered.insert(m->fileName());
    }
    closeDB(db, false);
    const QStringList leftovers =
        QDir(box->m_folder).entryList({QStringLiteral("message-*.f.eml")}, QDir::Files | QDir::Hidden);
    for (const QString &name : leftovers)
        if (!registered.contains(name))
            QFile::remove(box->m_folder + u'/' + name);
    return box;
}

bool ImportMailbox::createMessageFile(QFile &file)
{
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        QString x;
        for (int i = 0; i < 8; ++i)
            x += QLatin1Char(kChars[QRandomGenerator::global()->bounded(62)]);
        const QString path = m_folder + QStringLiteral("/message-") + x + QStringLiteral(".f.eml");
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return false;
        }
        ::close(fd);
        // The name is ours now; opening it by name keeps the file's name in the QFile.
        file.setFileName(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::ExistingOnly)) {
            QFile::remove(path);
            return false;
        }
        return true;
    }
    return false;
}

bool ImportMailbox::finishFile(QFile &file)
{
    const bool ok = file.flush() && file.error() == QFileDevice::NoError;
    file.close();
    if (!ok || file.error() != QFileDevice::NoError) {
        QFile::remove(file.fileName());
        return false;
    }
    return true;
}

tbv::Ref<SQLMessage> ImportMailbox::registerFile(const QString &fileName, const QString &selfAddress,
                                                 const QDateTime &alternateDate, bool seen, ImportBatch &batch)
{
    tbv::Ref<SQLMessage> row = sessions::LocalFolderSession::messageForFile(fileName, m_folder, m_mailboxID,
                                                                            selfAddress, alternateDate);
    if (!row || m_checksums.contains(row->validityChecksum())) {
        QFile::remove(m_folder + u'/' + fileName);
        return nullptr;
    }
    m_checksums.insert(row->validityChecksum());
    if (seen)
        row->setFlags(row->flags() | 0x1);
    batch.add(row);
    ++m_imported;
    return row;
}

tbv::Ref<SQLMessage> ImportMailbox::addMessage(const QByteArray &bytes, const QString &selfAddress,
                                               const QDateTime &alternateDate, bool seen, ImportBatch &batch)
{
    QFile file;
    if (!createMessageFile(file))
        return nullptr;
    if (file.write(bytes) != bytes.size()) {
        file.close();
        QFile::remove(file.fileName());
        return nullptr;
    }
    if (!finishFile(file))
        return nullptr;
    return registerFile(QFileInfo(file.fileName()).fileName(), selfAddress, alternateDate, seen, batch);
}

} // namespace tbv::importers
