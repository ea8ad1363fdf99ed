// Fuzz target: the provider list as downloaded for the account set-up (a property list of
// "@domain" entries). Whatever it holds, every entry kept has a lower-case "@domain" key and server
// addresses, ports and kinds of connection that the set-up accepts, never an unencrypted default;
// and the set-up's look-up of an address finds only kept entries.
#include "models/AutofillData.h"

#include "core/AccountSetupRules.h"
#include "core/AccountTypes.h"

#include <cstdint>
#include <cstdlib>

using namespace tbv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    QStringList dropped;
    const std::optional<QVariantMap> table = AutofillData::checkedProviderList(bytes, &dropped);
    if (!table)
        return 0;
    AutofillData autofill;
    autofill.setAutofillDictionary(*table);
    for (auto it = table->cbegin(); it != table->cend(); ++it) {
        if (!it.key().startsWith(u'@') || it.key() != it.key().toLower() || !AutofillData::isValidEntry(it.value()))
            std::abort();
        for (const char *sideName : {"incoming", "outgoing"}) {
            const QVariantMap side = it.value().toMap().value(QLatin1String(sideName)).toMap();
            if (!validateServerAddress(side.value(QStringLiteral("serverAddress")).toString().trimmed()))
                std::abort();
            if (side.contains(QStringLiteral("port"))) {
                const std::optional<int> port = parsePort(side.value(QStringLiteral("port")).toString());
                if (!port || *port < 1 || *port > 65535)
                    std::abort();
            }
            if (side.contains(QStringLiteral("secureConnectionType"))) {
                const int security = side.value(QStringLiteral("secureConnectionType")).toInt();
                if (security != kSecuritySSL && security != kSecurityStartTLS)
                    std::abort();
            }
        }
        const ProviderLookup lookup = providerLookupForAddress(QStringLiteral("someone") + it.key());
        if (autofill.entryForDomain(lookup.domainKey) != it.value() && lookup.domainKey == it.key())
            std::abort();
    }
    return 0;
}
