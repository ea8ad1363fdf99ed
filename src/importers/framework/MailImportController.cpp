/*
 * Passes import requests on to the importers of the source programs, which it creates once in its
 * constructor and owns. Listing asks each importer for its client; importing and installing go the
 * other way, from a client's name back to its importer. The caller's client list is passed by
 * reference, so what an importer changes in an entry is visible to the caller and to a later
 * install.
 */
#include "importers/framework/MailImportController.h"

namespace tbv::importers {

// Defined beside the importer list and declared here by hand, so the two signatures must be
// changed together.
std::vector<std::unique_ptr<MailImporter>> makeRegisteredImporters(const ImportEnvironment &environment);

MailImportController::MailImportController(const ImportEnvironment &environment)
    : m_accountImporters(makeRegisteredImporters(environment))
{
}

MailImportController::~MailImportController() = default;

bool MailImportController::accountsToImport() const
{
    for (const auto &importer : m_accountImporters)
        if (importer->foundProgramData())
            return true;
    return false;
}

std::optional<QList<ImportClientInfo>> MailImportController::getAllClientUserAccounts()
{
    QList<ImportClientInfo> clients;
    for (const auto &importer : m_accountImporters)
        if (std::optional<ImportClientInfo> info = importer->getAllUserAccounts())
            clients << *info;
    if (clients.isEmpty())
        return std::nullopt;
    // The clients stand in the order of the importers; those that gave no info leave no gap or
    // empty entry.
    return clients;
}

MailImporter *MailImportController::importerForClient(const QString &clientName) const
{
    // An empty name matches nothing, even if an importer has an empty client name.
    if (clientName.isEmpty())
        return nullptr;
    for (const auto &importer : m_accountImporters)
        if (importer->clientName().compare(clientName, Qt::CaseInsensitive) == 0)
            return importer.get();
    return nullptr;
}

int MailImportController::import(QList<ImportClientInfo> &clients, ImportReport *report)
{
    // Starting from "nothing" lets the first other code replace it: codes 1, 2, 0 merge to 0,
    // while 1, 2, 3 stay at 2. A client without an importer does not change the result.
    int result = kImportNothing;
    for (ImportClientInfo &client : clients)
        if (MailImporter *importer = importerForClient(client.clientName))
            result = mergeImportResult(result, importer->importClient(client, report));
    // A run stopped part-way says so, whatever it finished before.
    return report && report->isCancelled() ? int(kImportCancelled) : result;
}

void MailImportController::addAllMailAccountsAndSmtpServersForClients(QList<ImportClientInfo> &clients,
                                                                    ImportReport *report)
{
    for (ImportClientInfo &client : clients)
        if (MailImporter *importer = importerForClient(client.clientName))
            importer->addAllMailAccountsAndSmtpServersForClient(client, report);
}

} // namespace tbv::importers
