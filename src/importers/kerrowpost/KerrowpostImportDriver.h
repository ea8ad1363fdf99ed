#pragma once
// Lists the earlier product's users under a home folder (a copied Mac home, mounted read-only) with
// their address books, personal folders and mail accounts, converts a chosen message store into a
// target and imports a chosen address book into the contacts store. Damaged data of one user or item
// leaves that user or item out; nothing under the home folder is created or changed.
#include "importers/kerrowpost/KRPExport.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace tbv {

class ContactsStore;

struct KrImportEntry {
    enum Kind { AddressBook, PersonalFolders, MainAccount, SubAccount };
    Kind kind = MainAccount;
    QString accountName; // "Address Book: ...", "Personal Folders", "Main Account" or the account's name

    // Address books.
    qint32 addressbookID = 0;
    QString contactsPath; // host path of the user's contacts folder

    // Mail entries. Accounts carry no password: the stored ones stay scrambled and unused.
    int accountType = 102; // 102 POP, 103 local folders
    QString mailAccountName, userName, serverAddress, fullName, emailAddress;
    QString smtpUserName, smtpServerAddress;
    int smtpPort = 0;
    bool smtpAuthentication = false;
    QString messageDirPath; // host path of the store; empty when the folder does not exist
};

struct KrImportUser {
    QString userName;
    QList<KrImportEntry> entries;
};

class KerrowpostImportDriver {
public:
    static constexpr const char *kClientName = "Kerrowpost";
    static constexpr const char *kTopFolder = "Kerrowpost Imports";

    // Mounts `home` read-only as the earlier product's volume.
    explicit KerrowpostImportDriver(const QString &home);
    ~KerrowpostImportDriver();
    bool isValid() const { return m_valid; }

    QList<KrImportUser> listUsers();
    // Where a mail entry's mailboxes go: "Kerrowpost Imports/<account name>" for local folders, the
    // top of the account for a POP account.
    static QString destinationFor(const KrImportEntry &entry);
    // Converts the entry's message store; returns the number of messages converted.
    int importMessages(const KrImportEntry &entry, KRPExportTarget &target, const QString &statusFolder,
                       std::function<void(const QString &)> status = {});
    // Imports the entry's address book into the store; returns the number of contacts handled.
    int importContacts(const QString &userName, const KrImportEntry &entry, ContactsStore &store,
                       std::function<void(const QString &)> status = {});

    // Users, entries, messages and contacts left out, with the reason.
    const QStringList &problems() const { return m_problems; }

private:
    QString m_home;
    bool m_valid = false;
    QStringList m_problems;
};

} // namespace tbv
