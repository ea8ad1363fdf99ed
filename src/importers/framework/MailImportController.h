#pragma once
// Holds one importer per source program, made from the importer list in its order, and dispatches
// each request to the importer whose client name matches (ignoring case).
#include "importers/framework/MailImporter.h"

#include <memory>
#include <vector>

namespace tbv::importers {

class MailImportController {
public:
    explicit MailImportController(const ImportEnvironment &environment);
    ~MailImportController();

    // Some importer found its program's data in the home folder (the import is worth offering).
    bool accountsToImport() const;
    // Every importer's client info; nullopt when none gave one.
    std::optional<QList<ImportClientInfo>> getAllClientUserAccounts();
    // Imports the flagged entries; codes merged over the clients.
    int import(QList<ImportClientInfo> &clients, ImportReport *report);
    void addAllMailAccountsAndSmtpServersForClients(QList<ImportClientInfo> &clients, ImportReport *report);

    const std::vector<std::unique_ptr<MailImporter>> &importers() const { return m_accountImporters; }
    MailImporter *importerForClient(const QString &clientName) const;

private:
    std::vector<std::unique_ptr<MailImporter>> m_accountImporters;
};

} // namespace tbv::importers
