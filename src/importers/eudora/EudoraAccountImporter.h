#pragma once
// The importer of the client "Eudora 6.2": the settings file's personalities become POP or IMAP
// accounts (installed without mail and without passwords: Eudora's keychain is out of reach here),
// the mail folder becomes the local-folders entry whose mailboxes are converted, and each nickname
// file becomes an address book of contacts.
#include "importers/eudora/EudoraMailbox.h"
#include "importers/framework/MailImporter.h"

namespace tbv::importers {

class FolderWalk;

class EudoraAccountImporter : public MailImporter {
public:
    static constexpr const char *kClientName = "Eudora 6.2";
    static constexpr const char *kLocalFolder = "Eudora Imports";

    explicit EudoraAccountImporter(ImportEnvironment environment);

    // "Documents/Eudora Folder" of the home folder when it is a folder, else "/System/Eudora Folder".
    static QString eudoraFolder(const QString &home);

    std::optional<ImportClientInfo> getAllUserAccounts() override;
    int importClient(ImportClientInfo &client, ImportReport *report) override;
    QString statusFormat() const override { return staticStatusFormat(); }
    static QString staticStatusFormat();
    QString bundleIdentifier() const override { return QStringLiteral("com.qualcomm.eudora"); }
    QString appIconImage() const override { return QStringLiteral("eudoraAppIcon.tiff"); }

    // Imports one nickname file into the address book; false when it could not be read.
    bool importAddressbook(ImportAccountInfo &entry, ImportReport *report);

private:
    struct Personality {
        QString id, name;
    };
    std::optional<ImportAccountInfo> getAddressbookInfoForPath(const QString &path) const;
    std::optional<ImportAccountInfo> getAccountInfoForLocalFolders() const;
    std::optional<ImportAccountInfo> getAccountInfoForDominantPersonality() const;
    QList<Personality> getSecondaryPersonalities() const;
    std::optional<ImportAccountInfo> getAccountInfoForPersonality(const Personality &p, const SMTPServerPtr &defaultSmtp) const;
    int importUserAccount(ImportAccountInfo &entry, ImportReport *report);
    void importMessagesFromSourcePath(const QString &source, const QStringList &destination, const MailAccount &account,
                                      ImportReport *report, FolderWalk &walk);

    QString m_foldersPath, m_settingsPath, m_relatedPartsFolderPath, m_attachmentsFolderPath;
    bool m_settingsReadable = false;
};

} // namespace tbv::importers
