#pragma once
// The importer of the client "Thunderbird": profiles from profiles.ini (in Library/Thunderbird and in
// .thunderbird of the home folder), accounts from each profile's prefs.js, and the mail of POP and
// local-folders accounts from the profile's mailbox files.
#include "importers/framework/MailImporter.h"
#include "importers/thunderbird/ThunderbirdPrefs.h"

namespace tbv::importers {

class ThunderbirdAccountImporter : public MailImporter {
public:
    static constexpr const char *kClientName = "Thunderbird";
    static constexpr const char *kLocalFolder = "Thunderbird Imports";

    explicit ThunderbirdAccountImporter(ImportEnvironment environment);

    std::optional<ImportClientInfo> getAllUserAccounts() override;
    int importClient(ImportClientInfo &client, ImportReport *report) override;
    QString statusFormat() const override { return staticStatusFormat(); }
    static QString staticStatusFormat();
    QString bundleIdentifier() const override { return QStringLiteral("org.mozilla.thunderbird"); }
    QString appIconImage() const override { return QStringLiteral("thunderbirdAppIcon.tiff"); }

    const QList<ThunderbirdProfile> &profiles() const { return m_profiles; }
    QList<ImportAccountInfo> getAccountsForProfile(const ThunderbirdProfile &profile);

private:
    std::optional<ImportAccountInfo> getAccountForInfo(const PrefNode &mail, const QString &accountName,
                                                       const QString &profilePath);
    int importUserAccount(ImportAccountInfo &entry, ImportReport *report);
    void importMessagesFromSourcePath(const QString &source, const QStringList &destination,
                                      const MailAccount &account, ImportReport *report, class FolderWalk &walk);

    QList<ThunderbirdProfile> m_profiles;
};

} // namespace tbv::importers
