#include "models/SignatureStore.h"

#include "platform/SharedSlot.h"

namespace tbv {

namespace {
SharedSlot<SignatureStore> s_store;
} // namespace

std::shared_ptr<SignatureStore> SignatureStore::signatureManager() { return s_store.get(); }
void SignatureStore::setSignatureManager(std::shared_ptr<SignatureStore> store) { s_store.set(std::move(store)); }

} // namespace tbv
