#pragma once
// The user's signatures, kept in the user defaults: "signatures" (the records in display order,
// each {"id", "name", "matchFont", "signature": HTML as UTF-8 data}) and "lastUniqueSignatureID".
// Every change is written back at once. Registered by the composition root as the models layer's
// signature store; compose windows and the accounts observe the additions and removals
// ("TBVSignatureManagerDidAddNewSignature", "TBVSignatureManagerDidRemoveSignature", object = the
// store, user info "signatureDictionary"), posted on the calling thread.
//
// Threads: any; the list is guarded by the store's mutex and handed out as copies (the rules
// thread reads a signature while the preferences edit). Errors: a failed write of the defaults is
// logged and stays pending in them.
#include "models/SignatureStore.h"

#include <QString>
#include <QVariantList>

#include <functional>
#include <mutex>

namespace tbv {
class UserDefaults;
}

namespace tbv::compose {

class TBVSignatureManager : public SignatureStore {
public:
    // defaults: not owned; null: the standard defaults.
    explicit TBVSignatureManager(UserDefaults *defaults = nullptr);
    ~TBVSignatureManager() override;

    QVariantList signatures() override;
    void setSignatures(const QVariantList &list);
    int count();

    std::optional<QVariantMap> signatureDictionaryForID(int id) override;
    QString signatureHTMLForID(int id) override;
    void setSignatureDictionary(QVariantMap record, int id);
    QByteArray signatureForID(int id);
    void setSignature(const QByteArray &data, int id);
    QString signatureNameForID(int id);
    void setSignatureName(const QString &name, int id);
    bool signatureMatchFontForID(int id);
    void setSignatureMatchFont(bool matchFont, int id);

    QByteArray signatureAtIndex(int index);
    void setSignatureAtIndex(const QByteArray &data, int index);
    QString signatureNameAtIndex(int index);
    void setSignatureNameAtIndex(const QString &name, int index);
    bool signatureMatchFontAtIndex(int index);
    void setSignatureMatchFontAtIndex(bool matchFont, int index);
    void removeSignatureAtIndex(int index);

    int addNewSignature(const QByteArray &html, const QString &name, bool matchMessageFont) override;
    int addNewSignatureWithString(const QString &text, const QString &name) override;
    int addNewEmptySignature();

    void saveToDefaults();
    // "lastUniqueSignatureID" + 1, else the time in seconds; above every id in the list.
    int nextUniqueID();

    // Tests: the clock ids are taken from (seconds since 1970).
    static void useClockForTesting(std::function<qint64()> clock);

private:
    UserDefaults &defaults() const;
    void changeAt(int index, const QString &key, const QVariant &value);
    bool changeForID(int id, const QString &key, const QVariant &value);

    UserDefaults *m_defaults;
    std::recursive_mutex m_lock;
    QVariantList m_signatures;
};

} // namespace tbv::compose
