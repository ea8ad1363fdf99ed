/*
 * Keeps one hash per account URL behind a single mutex; readers get their own copy, empty for an
 * unknown account.
 */
#include "sessions/SpecialUseFolders.h"

#include <mutex>

namespace tbv::sessions {

namespace {

std::mutex g_lock;
QHash<QString, QHash<QString, QString>> &folders()
{
    static QHash<QString, QHash<QString, QString>> byAccount;
    return byAccount;
}

} // namespace

QHash<QString, QString> specialUseFolders(const QString &accountURL)
{
    std::lock_guard lock(g_lock);
    return folders().value(accountURL);
}

void rememberSpecialUseFolders(const QString &accountURL, const QHash<QString, QString> &marked)
{
    std::lock_guard lock(g_lock);
    // Replaces the whole map: a role missing from the new one disappears.
    folders().insert(accountURL, marked);
}

} // namespace tbv::sessions
