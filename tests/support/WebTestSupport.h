#pragma once
// What the web-content tests share: the engine's schemes registered before the application object
// exists (at static initialisation), and a message's whole source put in its cache folder.
#include "web/WebSchemes.h"

#include "content/MessageCacheManager.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

namespace tbv::test {

inline bool registerWebSchemesForTests()
{
    if (!qEnvironmentVariableIsSet("QTWEBENGINE_CHROMIUM_FLAGS"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
    tbv::web::registerWebSchemes();
    return true;
}
inline const bool kWebSchemesRegistered = registerWebSchemesForTests();

// Writes source as the cached whole message uid of the mailbox; false when it cannot be written.
inline bool writeCachedSource(const QString &mailboxURL, qint64 uid, const QByteArray &source)
{
    const QString folder = tbv::MessageCacheManager::defaultMessageCache()->cacheFolderPathForMailbox(mailboxURL);
    QDir().mkpath(folder);
    QFile file(folder + QStringLiteral("/%1.f.eml").arg(uid));
    return file.open(QIODevice::WriteOnly) && file.write(source) == source.size();
}

} // namespace tbv::test
