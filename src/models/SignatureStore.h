#pragma once
// The signature store as the account records use it. The store itself belongs to compose, which
// registers it at start-up; tests register a fake.
#include <QByteArray>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <memory>
#include <optional>

#include "core/ModelNotifications.h"

namespace tbv {

class SignatureStore
{
public:
    virtual ~SignatureStore() = default;
    // The signature records in display order; each has at least "id" (number) and "name".
    virtual QVariantList signatures() = 0;
    // Appends {"id", "name", "matchFont", "signature"} with a new unique id, saves and posts
    // "TBVSignatureManagerDidAddNewSignature"; returns the new id.
    virtual int addNewSignature(const QByteArray &richText, const QString &name, bool matchMessageFont) = 0;
    // The same from plain text (match-message-font off).
    virtual int addNewSignatureWithString(const QString &text, const QString &name) = 0;
    // A copy of the record with that id, taken whole (threads other than the main one read this).
    virtual std::optional<QVariantMap> signatureDictionaryForID(int id);
    // The signature as HTML for a message (its match-font rule applied); empty when there is none.
    virtual QString signatureHTMLForID(int id);

    // signatureManager: the registered store, or none (then no signature is made or migrated).
    static std::shared_ptr<SignatureStore> signatureManager();
    static void setSignatureManager(std::shared_ptr<SignatureStore> store);
};

} // namespace tbv
