/*
 * Keeps one shared signature store behind a lock, null until set; callers hold their own
 * reference, so replacing it does not destroy one in use.
 */
#include "models/signaturestore.h"

#include <QMutex>
#include <QMutexLocker>

namespace tbv {

namespace {
QMutex s_lock;
std::shared_ptr<SignatureStore> s_store;
} // namespace

std::shared_ptr<SignatureStore> SignatureStore::signatureManager()
{
    QMutexLocker l(&s_lock);
    return s_store;
}

void SignatureStore::setSignatureManager(std::shared_ptr<SignatureStore> store)
{
    QMutexLocker l(&s_lock);
    s_store = std::move(store);
}

} // namespace tbv
