#pragma once
// The base of every importer: its client name, whether its source is present, account installation,
// the "already installed" test, and the address-book helpers of the contact imports. Importers are
// made through the importer list (registerImporter) in a fixed order, which is also the order of the
// clients in the import tree.
#include "core/ContactsStore.h"
#include "importers/framework/ImportReport.h"
#include "importers/framework/ImportTree.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace tbv::importers {

// Chooses the files and folders the generic importer reads; the window layer implements it.
class ImportPanel {
public:
    virtual ~ImportPanel() = default;
    // The chosen paths, or nullopt when the user cancelled. startFolder: where the panel opens.
    virtual std::optional<QStringList> choosePaths(const QString &startFolder) = 0;
};

// What every importer is made with.
struct ImportEnvironment {
    QString home;                          // the user's home folder, where the sources are found
    std::shared_ptr<ImportPanel> panel;    // the generic importer's file panel (may be null)
    std::shared_ptr<ContactsStore> contacts; // null: the shared store
};

class MailImporter {
public:
    explicit MailImporter(ImportEnvironment environment);
    virtual ~MailImporter();
    MailImporter(const MailImporter &) = delete;
    MailImporter &operator=(const MailImporter &) = delete;

    const QString &clientName() const { return m_clientName; }
    bool accountsToImport() const { return m_hasAccountsToImport; }
    // The source program's data was found in the home folder. An importer that reads what the user
    // chooses has accounts to import without having found anything.
    virtual bool foundProgramData() const { return m_hasAccountsToImport; }

    // The client's part of the import tree; nullopt when the importer offers nothing.
    virtual std::optional<ImportClientInfo> getAllUserAccounts() = 0;
    // Imports the flagged entries of one client and returns a result code.
    virtual int importClient(ImportClientInfo &client, ImportReport *report) = 0;
    virtual QString statusFormat() const { return QString(); }
    virtual QString bundleIdentifier() const { return QString(); }
    virtual QString appIconImage() const { return QStringLiteral("NSDefaultApplicationIcon"); }
    QString appIcon() const { return appIconImage(); }

    // Installs the flagged accounts of a client with their outgoing servers (on the main thread).
    void addAllMailAccountsAndSmtpServersForClient(ImportClientInfo &client, ImportReport *report);
    void addMailAccountAndSmtpServerForAccount(ImportAccountInfo &entry, ImportReport *report);
    // Local folders: the import's target folder exists and an import into it has finished. Other
    // types: an account with the same URL is listed.
    bool accountAlreadyInstalled(const MailAccount &account, const QString &localFoldersSubFolderName) const;
    // Marks the import into a local-folders target folder as finished.
    void markLocalImportComplete(const MailAccount &account, const QString &localFoldersSubFolderName) const;

    // Address-book helpers over the contacts store.
    std::shared_ptr<ContactsStore> addressBook() const { return m_appleAddressBook; }
    std::optional<ContactRecord> getGroupWithName(const QString &name) const;
    bool isItemAlreadyInGroup(const ContactRecord &item, const ContactRecord &group) const;
    std::optional<ContactRecord> findPersonInAddressbook(const ContactRecord &person) const;
    static bool isPersonSameAsPerson(const ContactRecord &a, const ContactRecord &b);

    // The name of the local-folders account, and a new local-folders account record (not listed).
    static QString rootLocalFolderName();
    static MailAccountPtr newLocalFoldersAccount();
    // A new account record of the importers' fixed settings (not listed; no password).
    static MailAccountPtr newAccount(const QString &name, const QString &user, const QString &server,
                                     const QString &fullName, const QString &email, int type,
                                     std::optional<int> smtpServerID);
    static SMTPServerPtr newSmtpServer(const QString &user, const QString &server);

protected:
    // Runs importAccount on every flagged account of every flagged user of this importer's client
    // and merges the results; nothing when the client is another importer's or has no users.
    int importEachAccount(ImportClientInfo &client, ImportReport *report,
                          const std::function<int(ImportAccountInfo &, ImportReport *)> &importAccount);

    QString m_clientName;
    bool m_hasAccountsToImport = false;
    ImportEnvironment m_environment;
    std::shared_ptr<ContactsStore> m_appleAddressBook;
    QString m_statusFormat;
};

using ImporterFactory = std::function<std::unique_ptr<MailImporter>(const ImportEnvironment &)>;

// The one list of importers. order decides their place in the controller and the tree.
void registerImporter(int order, const QString &clientName, ImporterFactory factory);
// Client names of the registered importers, in order.
QStringList registeredImporters();

// The name of the file that marks a finished import into a local-folders target folder.
inline constexpr const char *kImportCompleteMark = ".tbv-import-complete";

} // namespace tbv::importers
