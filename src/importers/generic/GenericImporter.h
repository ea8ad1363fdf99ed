#pragma once
// The importer of the "Generic Importer" client: files and folders chosen in a panel (.eml, .emlx and
// mailbox files without extension, of Eudora or Thunderbird) go into the local folders under
// "Generic Imports"; folders become mailboxes of the same names.
#include "importers/applemail/AppleMailAccountImporter.h"
#include "importers/framework/MailImporter.h"

namespace tbv::importers {

class FolderWalk;

class GenericImporter : public MailImporter {
public:
    static constexpr const char *kClientName = "Generic Importer";
    static constexpr const char *kLocalFolder = "Generic Imports";

    explicit GenericImporter(ImportEnvironment environment);

    std::optional<ImportClientInfo> getAllUserAccounts() override;
    bool foundProgramData() const override { return false; }
    int importClient(ImportClientInfo &client, ImportReport *report) override;
    QString statusFormat() const override { return staticStatusFormat(); }
    static QString staticStatusFormat();
    static QString generalStatusFormat();

    // Imports chosen paths without a panel; the result code of a run.
    int importPaths(const QStringList &paths, ImportReport *report);

private:
    void importForPath(const QString &path, const QStringList &destination, bool top, ImportReport *report,
                       FolderWalk &walk, AppleMailAccountImporter::Targets &targets, int &imported);
    void importFileAtPath(const QString &path, const QStringList &destination, ImportReport *report,
                          AppleMailAccountImporter::Targets &targets, int &imported);
    // A file that is no mailbox, converted as the earlier product's message file; false when it is none.
    bool importKrcMessage(const QString &path, const QStringList &destination, ImportReport *report,
                          AppleMailAccountImporter::Targets &targets);

    MailAccountPtr m_mailAccount;
    QString m_eudoraRelatedPartsFolderPath, m_eudoraAttachmentsFolderPath;
    QString m_lastFolder;
};

// Registers the importers of this build in their order (the earlier product's comes first, at 0).
void registerStandardImporters();

} // namespace tbv::importers
