/*
 * Brings files and folders picked in a panel into mailboxes below the local folders.
 * importClient() asks for the paths and importPaths() runs them through importForPath(), which
 * descends into folders and turns their names into a mailbox path, while importFileAtPath()
 * chooses the conversion by file suffix. One FolderWalk, one Targets and one running count are
 * passed by reference through the whole run, so chosen paths share visited folders and mailboxes.
 * A file or folder that can't be used goes into the report as left out and the run continues; only
 * the final count decides between done and nothing.
 */
#include "importers/generic/GenericImporter.h"

#include "content/MessageCacheManager.h"
#include "core/ApplicationServices.h"
#include "importers/eudora/EudoraAccountImporter.h"
#include "importers/eudora/EudoraMailbox.h"
#include "importers/framework/ImportMailbox.h"
#include "importers/framework/ImportPaths.h"
#include "importers/krclient/KrImportTarget.h"
#include "importers/thunderbird/MboxConverter.h"
#include "importers/thunderbird/ThunderbirdAccountImporter.h"
#include "models/Controllers.h"
#include "platform/Localized.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace tbv::importers {

// The environment is moved into the base, so the body reads m_environment and not the parameter.
GenericImporter::GenericImporter(ImportEnvironment environment) : MailImporter(std::move(environment))
{
    m_clientName = QString::fromLatin1(kClientName);
    // Set without a search, because the user supplies the source; foundProgramData() is overridden
    // to answer false all the same.
    m_hasAccountsToImport = true;
    m_statusFormat = staticStatusFormat();
    // The listed local-folders account is preferred. Without one a new, unlisted record takes its
    // place, because the import methods dereference m_mailAccount without testing it.
    m_mailAccount = MailAccountsController::sharedController()->localFoldersAccount();
    if (!m_mailAccount)
        m_mailAccount = newLocalFoldersAccount();
    // A chosen Eudora mailbox may lie anywhere, but the conversion is always given the parts and
    // attachments folders below the home's own Eudora folder.
    const QString eudora = EudoraAccountImporter::eudoraFolder(m_environment.home);
    m_eudoraRelatedPartsFolderPath = eudora + QStringLiteral("/Parts Folder");
    m_eudoraAttachmentsFolderPath = eudora + QStringLiteral("/Attachments Folder");
    m_lastFolder = m_environment.home;
}

QString GenericImporter::staticStatusFormat()
{
    return L("importGenericMessagesFormat", "Importing generic mail message %d of %d for mailbox \"%@\"");
}

// Shown for messages of the earlier product, which have no extension; .eml files use
// staticStatusFormat().
QString GenericImporter::generalStatusFormat()
{
    return L("importGeneralMessagesFormat", "Importing mail message %d of %d for mailbox \"%@\"");
}

// The import tree needs a client, a user and an account, so one fixed entry of each stands for the
// panel. There is nothing to look up, hence never nullopt.
std::optional<ImportClientInfo> GenericImporter::getAllUserAccounts()
{
    ImportAccountInfo entry;
    entry.accountName = QStringLiteral("Import Browser");
    ImportUserInfo user;
    user.userName = QStringLiteral("Default");
    user.userAccounts << entry;
    ImportClientInfo client;
    client.clientName = m_clientName;
    client.clientIcon = appIcon();
    client.clientUsers << user;
    return client;
}

int GenericImporter::importClient(ImportClientInfo &client, ImportReport *report)
{
    if (client.clientName.compare(m_clientName, Qt::CaseInsensitive) != 0 || !client.importFlag)
        return kImportNothing;
    // Without a panel nobody can choose, which counts as a cancel. An empty choice is different:
    // importPaths() turns it into kImportNothing.
    if (!m_environment.panel)
        return kImportCancelled;
    const std::optional<QStringList> chosen = m_environment.panel->choosePaths(m_lastFolder);
    if (!chosen)
        return kImportCancelled;
    // absolutePath() is the folder that holds the first choice, so after /home/a/Mail/In the next
    // panel opens at /home/a/Mail. A chosen folder likewise gives its parent.
    if (!chosen->isEmpty())
        m_lastFolder = QFileInfo(chosen->first()).absolutePath();
    return importPaths(*chosen, report);
}

int GenericImporter::importPaths(const QStringList &paths, ImportReport *report)
{
    if (paths.isEmpty())
        return kImportNothing;
    int imported = 0;
    {
        // The inner block ends the life of targets, and of the batch in it, before the result code
        // is returned.
        AppleMailAccountImporter::Targets targets;
        FolderWalk walk(ApplicationServices::instance().applicationSupportFolder());
        // Paths are made absolute and cleaned first: with a trailing slash left on, fileName()
        // would be empty and the folder's mailbox would have no name.
        for (const QString &path : paths)
            importForPath(QDir::cleanPath(QDir(path).absolutePath()), {QString::fromLatin1(kLocalFolder)}, true,
                          report, walk, targets, imported);
    }
    return imported > 0 ? kImportDone : kImportNothing;
}

void GenericImporter::importForPath(const QString &path, const QStringList &destination, bool top,
                                    ImportReport *report, FolderWalk &walk,
                                    AppleMailAccountImporter::Targets &targets, int &imported)
{
    const QString cacheRoot = MessageCacheManager::defaultMessageCache()->cacheRootPath();
    const QFileInfo info(path);
    if (!info.exists()) {
        if (report)
            report->leftOut(path, QStringLiteral("does not exist"));
        return;
    }
    // The store is never imported into itself.
    if (QFileInfo(cacheRoot).canonicalFilePath() == info.canonicalFilePath() || isInsideFolder(path, cacheRoot)) {
        if (report)
            report->leftOut(path, QStringLiteral("the message store itself"));
        return;
    }
    if (!info.isDir()) {
        importFileAtPath(path, destination, report, targets, imported);
        return;
    }
    // enter() refuses folders it has seen, so a folder chosen twice, or reached again through a
    // link, is not walked again.
    if (!walk.enter(path)) {
        if (report)
            report->leftOut(path, QStringLiteral("a folder visited already, the data folder, or unreadable"));
        return;
    }
    QString name = info.fileName();
    // Thunderbird keeps the children of mailbox "Work" in a folder "Work.sbd". Cutting the four
    // characters puts a file "Clients" in it at Generic Imports/Work/Clients, below the mailbox
    // made from "Work".
    if (info.suffix().compare(QStringLiteral("sbd"), Qt::CaseInsensitive) == 0)
        name.chop(4);
    const QStringList sub = destination + QStringList{name};
    (void)top;
    for (const QString &entry : FolderWalk::entries(path))
        importForPath(path + u'/' + entry, sub, false, report, walk, targets, imported);
}

void GenericImporter::importFileAtPath(const QString &path, const QStringList &destination, ImportReport *report,
                                       AppleMailAccountImporter::Targets &targets, int &imported)
{
    const QFileInfo info(path);
    // Hidden files and anything that is not a regular file are passed over without a line in the
    // report.
    if (info.fileName().startsWith(u'.') || !info.isFile())
        return;
    const QString suffix = info.suffix().toLower();
    if (suffix == u"eml") {
        ImportMailbox *box = targets.mailbox(*m_mailAccount, destination, report);
        if (!box)
            return;
        // The copy keeps its own name; a name already there is the same message imported before.
        const QString target = box->folder() + u'/' + info.fileName();
        // QFile::copy() does not overwrite, so an existing target makes it fail and the message is
        // not taken twice.
        if (!QFile::copy(path, target)) {
            if (report)
                report->leftOut(path, QStringLiteral("a file of that name is in the mailbox already"));
            return;
        }
        // Registration follows the copy because it names a file in the mailbox folder; only a
        // registered message is counted.
        if (box->registerFile(info.fileName(), QString(), QDateTime(), false, targets.batch)) {
            ++imported;
            // The total is unknown while folders are still being walked, so the running count
            // fills both numbers: the third message reads "3 of 3".
            if (report)
                report->setStatus(fillStatusFormat(m_statusFormat, imported, imported, destination.last()));
        } else if (report) {
            report->leftOut(path, QStringLiteral("not a message, or already in the mailbox"));
        }
    } else if (suffix == u"emlx") {
        // The index is the one in the home folder, even when the .emlx file was chosen elsewhere.
        AppleMailIndex index(m_environment.home + QStringLiteral("/Library/Mail/Envelope Index"));
        if (AppleMailAccountImporter::importAppleMailMessageAtPath(path, destination, *m_mailAccount, &index, targets,
                                                                   report)) {
            ++imported;
            if (report)
                report->setStatus(fillStatusFormat(AppleMailAccountImporter::staticStatusFormat(), imported, imported,
                                                   destination.last()));
        }
    } else if (info.suffix().isEmpty() && !info.fileName().endsWith(u'.')) {
        // A mailbox file becomes a mailbox of its own name: "In" below Generic Imports/Old goes to
        // Generic Imports/Old/In. Single message files go into destination itself.
        const QStringList mailbox = destination + QStringList{info.fileName()};
        // The converters below are not given targets, so what its batch still holds is written out
        // before they start.
        targets.batch.flush();
        EudoraConversion eudora{mailbox, m_mailAccount.get(), report, EudoraAccountImporter::staticStatusFormat(),
                                m_eudoraRelatedPartsFolderPath, m_eudoraAttachmentsFolderPath};
        // The first pass only counts; a positive count means the file was recognized, and the
        // second pass imports with that count as the total. Eudora is tried before Thunderbird, so
        // a file that gives a count here never reaches the Thunderbird reader.
        if (const int count = createEudoraMessagesFromMbox(path, eudora, true, 0); count > 0) {
            createEudoraMessagesFromMbox(path, eudora, false, count);
            imported += count;
            return;
        }
        MboxConversion thunderbird{mailbox, m_mailAccount.get(), report,
                                   ThunderbirdAccountImporter::staticStatusFormat()};
        if (const int count = createMessagesFromMbox(path, thunderbird, true, 0); count > 0) {
            imported += createMessagesFromMbox(path, thunderbird, false, count);
            return;
        }
        // No mailbox: it may be one message file of the earlier product.
        if (importKrcMessage(path, destination, report, targets)) {
            ++imported;
            if (report)
                report->setStatus(fillStatusFormat(generalStatusFormat(), imported, imported, destination.last()));
            return;
        }
        if (report)
            report->leftOut(path, QStringLiteral("neither a message file nor a mailbox file"));
    } else if (report) {
        report->leftOut(path, QStringLiteral("not a message or mailbox file"));
    }
}

// False covers a file that can't be opened or converted, a missing mailbox and a message that
// addMessage() refuses; the caller then reports the file as left out.
bool GenericImporter::importKrcMessage(const QString &path, const QStringList &destination, ImportReport *report,
                                       AppleMailAccountImporter::Targets &targets)
{
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    std::optional<KrpConverted> converted;
    try {
        converted = KRPExport::parseMsg(in.readAll());
    } catch (...) {
        // Whatever the earlier product's readers throw ends this file only.
    }
    if (!converted)
        return false;
    // The mailbox is requested only after the conversion succeeded, so a file that is no message
    // asks for none.
    ImportMailbox *box = targets.mailbox(*m_mailAccount, destination, report);
    return box
           && box->addMessage(converted->message, m_mailAccount->emailAddress(),
                              KrImportTarget::alternateDate(converted->info), true, targets.batch);
}

} // namespace tbv::importers
