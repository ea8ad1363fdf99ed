#pragma once
// The tree of importable items: clients (one per importer), their users, and the users' accounts or
// address books. Importers build it when listing; the caller ticks entries (importFlag) and hands the
// same tree back to import and to install.
#include "models/MailAccount.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace tbv::importers {

// Result codes of every import operation.
enum ImportResult {
    kImportDone = 0,             // something was imported
    kImportNothing = 1,          // nothing flagged, nothing found, a precondition not met
    kImportAlreadyInstalled = 2, // a flagged account is already installed
    kImportCancelled = 3,        // the user cancelled
};

// 0 wins over everything; otherwise the first code other than 1 stays; 1 only when all gave 1.
inline int mergeImportResult(int soFar, int code)
{
    return (code == kImportDone || soFar == kImportNothing) ? code : soFar;
}

struct ImportAccountInfo {
    QString accountName;
    MailAccountPtr mailAccount;       // not yet installed; null for address books and the generic entry
    SMTPServerPtr smtpServer;         // null when the source names no outgoing server
    QString messageDirPath;           // folder the messages are read from; may be empty
    bool accountInstalled = false;
    bool importFlag = false;
    std::optional<qint64> addressbookID;
    QString contactsPath;             // address-book entries
    bool contactsImported = false;
    std::optional<QStringList> accountFolders;
};

struct ImportUserInfo {
    QString userName;
    QList<ImportAccountInfo> userAccounts;
    bool importFlag = false;
};

struct ImportClientInfo {
    QString clientName;
    QList<ImportUserInfo> clientUsers;
    // What the listing left out, each "ITEM: reason" (a user whose preference file is damaged, with
    // that file): shown beside the entries so that nothing is missing without a word.
    QStringList leftOut;
    QString clientIcon;   // image resource name
    bool importFlag = false;
};

// Sets one entry's flag and keeps the user's and the client's flags consistent with it, as the
// account wizard does. Installed entries can never be flagged.
inline void setEntryFlag(ImportClientInfo &client, ImportUserInfo &user, ImportAccountInfo &entry, bool flag)
{
    entry.importFlag = flag && !entry.accountInstalled;
    user.importFlag = false;
    for (const ImportAccountInfo &a : user.userAccounts)
        user.importFlag = user.importFlag || a.importFlag;
    client.importFlag = false;
    for (const ImportUserInfo &u : client.clientUsers)
        client.importFlag = client.importFlag || u.importFlag;
}

} // namespace tbv::importers
