#pragma once
// The importer of the client "Kerrowpost", the maker's earlier mail product: its users (found under
// the home folder), each user's address books, personal folders, main account and sub-accounts. Mail
// entries are converted into local-folders or POP mailboxes and installed by the framework; address
// books go into the contacts store below "Kerrowpost Imports". The source is only read.
#include "importers/framework/MailImporter.h"
#include "importers/kerrowpost/KerrowpostImportDriver.h"

#include <memory>

namespace tbv::importers {

class KRCAccountImporter : public MailImporter {
public:
    static constexpr const char *kClientName = "Kerrowpost";
    static constexpr const char *kTopFolder = "Kerrowpost Imports";

    explicit KRCAccountImporter(ImportEnvironment environment);
    ~KRCAccountImporter() override;

    std::optional<ImportClientInfo> getAllUserAccounts() override;
    int importClient(ImportClientInfo &client, ImportReport *report) override;
    QString statusFormat() const override;
    QString bundleIdentifier() const override { return QStringLiteral("com.quennick.kerrowpost"); }
    QString appIconImage() const override { return QStringLiteral("kerrowpostAppIcon.tiff"); }

    // The contacts group an address book of a user is imported into.
    static QString addressBookGroupName(const QString &userName, const QString &accountName);
    // The folder below the local-folders account a personal-folders entry is imported into.
    static QString localSubFolder(const MailAccount &account);

private:
    ImportAccountInfo getAccountForInfo(const QString &userName, const KrImportEntry &entry) const;
    int importClientUser(ImportUserInfo &user, ImportReport *report);
    int importUserAccount(ImportAccountInfo &entry, const KrImportEntry &source, const ImportUserInfo &user,
                          ImportReport *report);
    void importContactsForAccount(ImportAccountInfo &entry, const KrImportEntry &source,
                                  const ImportUserInfo &user, ImportReport *report);
    // Hands the driver's new problems to the report as items left out.
    void reportProblems(ImportReport *report);

    std::unique_ptr<KerrowpostImportDriver> m_driver;
    QList<KrImportUser> m_users;
    qsizetype m_problemsReported = 0;
    QStringList m_listingProblems; // what reading the users left out
};

} // namespace tbv::importers
