#pragma once
// What the headless session commands share: the data folder as the application-support folder
// (databases and message cache inside it), waiting for a session command, the account password and
// the option checks of the command line.
#include "core/ApplicationServices.h"
#include "sessions/CommandQueue.h"

#include <QString>
#include <QStringList>

namespace tbvtool {

class DataFolder : public tbv::ApplicationServices {
public:
    explicit DataFolder(QString folder) : m_folder(std::move(folder)) {}
    QString applicationSupportFolder() override { return m_folder; }

private:
    QString m_folder;
};

// Makes DIR, points the application-support folder, the certificate pins and the message cache at
// it, opens the databases. An error text, empty on success.
QString openDataFolder(const QString &dir, std::unique_ptr<DataFolder> &holder);
// Waits for the command while completions reach this thread; true when it succeeded.
bool waitFor(const tbv::sessions::TaskCommandRef &command);
// TBV_PASSWORD, else the keychain's entry for host and user; an error text when there is none.
QString accountPassword(const QString &host, const QString &user, QString &password);
// The value after an option, or a null string.
QString optionValue(const QStringList &args, const QString &name);
// Options not in `known` (those taking a value in `withValue`); positional words are allowed
// only when `positional` is true. An error text, empty when all are known.
QString unknownOption(const QStringList &args, const QStringList &withValue, const QStringList &flags,
                      bool positional);

// tbvtool sync --pop (the POP form of the sync command) and its usage text.
int syncPop(const QStringList &args);
const char *syncPopUsage();

} // namespace tbvtool
