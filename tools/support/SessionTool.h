#pragma once
// What the headless local and POP commands share: the whole stack over a data folder, the account
// password and the option checks of the command line.
#include "app/CompositionRoot.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace tbvtool {

// Makes DIR and starts the composition root over it (databases, message cache, the CA file when
// one is named); null with error set on failure.
std::unique_ptr<tbv::app::CompositionRoot> startRootOver(const QString &dir, const QString &caFile, QString *error);
// TBV_PASSWORD, else the keychain's entry for host and user; an error text when there is none.
QString accountPassword(const QString &host, const QString &user, QString &password);
// The value after an option, or a null string.
QString optionValue(const QStringList &args, const QString &name);
// The first option not in `withValue` (options taking a value) or `flags`; positional words are
// allowed only when `positional` is true. An error text, empty when all are known.
QString unknownOption(const QStringList &args, const QStringList &withValue, const QStringList &flags,
                      bool positional);

// tbvtool sync --pop (the POP form of the sync command) and its usage text.
int syncPop(const QStringList &args);
const char *syncPopUsage();

} // namespace tbvtool
