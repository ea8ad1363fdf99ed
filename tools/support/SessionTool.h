#pragma once
// What the headless local and POP commands share: the whole stack over a data folder and the account
// password.
#include "app/CompositionRoot.h"
#include "tools/tbvtool.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace tbvtool {

// Makes the data folder and starts the composition root over it (databases, message cache, the CA
// file when one is named; account records in `defaults` when given, else the application's own);
// null with error set on failure.
std::unique_ptr<tbv::app::CompositionRoot> startRootOver(const DataPlace &place, const QString &caFile, QString *error,
                                                         tbv::UserDefaults *defaults = nullptr);
// TBV_PASSWORD, else the keychain's entry for host and user; an error text when there is none.
QString accountPassword(const QString &host, const QString &user, QString &password);

// tbvtool sync --pop (the POP form of the sync command) and its usage text.
int syncPop(const QStringList &args);
const char *syncPopUsage();

} // namespace tbvtool
