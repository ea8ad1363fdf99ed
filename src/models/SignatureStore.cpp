/*
 * Keeps the registered signature store in one mutex-guarded slot for the whole process and
 * supplies the base class's fallbacks: a linear search by id and an empty HTML answer.
 */
#include "models/SignatureStore.h"

#include "platform/SharedSlot.h"

namespace tbv {

namespace {
SharedSlot<SignatureStore> s_store;
} // namespace

std::shared_ptr<SignatureStore> SignatureStore::signatureManager() { return s_store.get(); }
std::optional<QVariantMap> SignatureStore::signatureDictionaryForID(int id)
{
    for (const QVariant &v : signatures()) {
        const QVariantMap m = v.toMap();
        // A record without "id" is skipped: its missing value would read as 0 and match id 0.
        if (m.contains(QStringLiteral("id")) && m.value(QStringLiteral("id")).toLongLong() == id)
            return m;
    }
    return std::nullopt;
}

QString SignatureStore::signatureHTMLForID(int)
{
    return QString();
}

void SignatureStore::setSignatureManager(std::shared_ptr<SignatureStore> store) { s_store.set(std::move(store)); }

} // namespace tbv
