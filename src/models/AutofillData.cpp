/*
 * Builds a table of mail server settings by domain in code and, for the shared instance, tries to
 * replace it with a downloaded list. autofillData() creates that instance and calls startDownload,
 * whose detached thread runs the fetcher, passes the bytes through checkedProviderList and swaps
 * the table only when at least one entry survived. s_sharedMutex covers the instance and the
 * fetcher, m_lock the table of one instance. The fetcher has to be set before the first
 * autofillData() call, because later calls return the same instance without trying again.
 */
#include "models/AutofillData.h"

#include "core/AccountSetupRules.h"
#include "core/AccountTypes.h"
#include "core/Log.h"
#include "models/Controllers.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"

#include <QUrl>

#include <chrono>
#include <thread>

namespace tbv {

namespace {

std::mutex s_sharedMutex;
std::shared_ptr<AutofillData> s_shared;
AutofillData::Fetcher s_fetcher;

QVariantMap side(const char *userName, const char *server, std::optional<int> accountType, int security,
                 std::optional<int> port = std::nullopt)
{
    QVariantMap map{{QStringLiteral("userName"), QString::fromLatin1(userName)},
                    {QStringLiteral("serverAddress"), QString::fromLatin1(server)},
                    {QStringLiteral("secureConnectionType"), security}};
    // Absent values get no key at all, so validSide's contains() checks and readers can tell "not
    // stated" from a stated 0.
    if (accountType)
        map.insert(QStringLiteral("accountType"), *accountType);
    if (port)
        map.insert(QStringLiteral("port"), *port);
    return map;
}

QVariantMap entry(QVariantMap incoming, QVariantMap outgoing)
{
    return {{QStringLiteral("incoming"), incoming}, {QStringLiteral("outgoing"), outgoing}};
}

bool validPortValue(const QVariant &value)
{
    // Read by its text, as the wizard reads it.
    const std::optional<int> port = parsePort(value.toString());
    return port && *port > 0;
}

// toInt() gives 0 for text that is no number, which is neither of the two types, so such a value
// is refused too.
bool validSecurity(const QVariant &value)
{
    const int type = value.toInt();
    return type == kSecurityStartTLS || type == kSecuritySSL;
}

bool validSide(const QVariant &value, bool incoming)
{
    if (value.typeId() != QMetaType::QVariantMap)
        return false;
    const QVariantMap map = value.toMap();
    if (!validateServerAddress(map.value(QStringLiteral("serverAddress")).toString().trimmed()))
        return false;
    // A missing userName yields an invalid QVariant, whose type is not QString, so the key is
    // required, though its text is not checked.
    if (map.value(QStringLiteral("userName")).typeId() != QMetaType::QString)
        return false;
    if (map.contains(QStringLiteral("port")) && !validPortValue(map.value(QStringLiteral("port"))))
        return false;
    if (map.contains(QStringLiteral("secureConnectionType")) && !validSecurity(map.value(QStringLiteral("secureConnectionType"))))
        return false;
    // Only the incoming side must state an account type: a missing one reads as 0 and is refused.
    // An outgoing side passes without it.
    if (incoming) {
        const int type = map.value(QStringLiteral("accountType")).toInt();
        if (type != kAccountTypeIMAP && type != kAccountTypePOP)
            return false;
    }
    return true;
}

} // namespace

void AutofillData::setFetcher(Fetcher fetcher)
{
    std::lock_guard lock(s_sharedMutex);
    s_fetcher = std::move(fetcher);
}

std::shared_ptr<AutofillData> AutofillData::autofillData()
{
    std::lock_guard lock(s_sharedMutex);
    if (!s_shared) {
        s_shared = std::make_shared<AutofillData>();
        s_shared->startDownload(s_shared);
    }
    return s_shared;
}

// A download still running for the old instance holds only a weak pointer to it, so its result is
// dropped once the last user lets go.
void AutofillData::resetSharedForTesting()
{
    std::lock_guard lock(s_sharedMutex);
    s_shared.reset();
}

AutofillData::AutofillData() : m_table(builtInTable()) {}

AutofillData::~AutofillData() = default;

QVariantMap AutofillData::autofillDictionary() const
{
    std::lock_guard lock(m_lock);
    return m_table;
}

void AutofillData::setAutofillDictionary(const QVariantMap &table)
{
    std::lock_guard lock(m_lock);
    m_table = table;
}

// The lookup is exact, and the table's keys are lower case: "@gmail.com" finds an entry,
// "@Gmail.com" gives an empty map.
QVariantMap AutofillData::entryForDomain(const QString &domainKey) const
{
    std::lock_guard lock(m_lock);
    return m_table.value(domainKey).toMap();
}

// Polls every 10 ms, so it can return slightly after the deadline. When no download was started
// the flag is false and it returns true at once, whether or not a list was ever fetched.
bool AutofillData::waitForDownload(int ms) const
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (m_downloadRunning) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Called under s_sharedMutex, once per shared instance.
void AutofillData::startDownload(const std::shared_ptr<AutofillData> &self)
{
    const QString url = modelDefaults().string(QLatin1String(kProviderListURLKey)).trimmed();
    if (url.isEmpty() || !s_fetcher)
        return;
    // The list decides which servers receive passwords: it comes over verified https only.
    if (QUrl(url).scheme() != QLatin1String("https")) {
        TBVLog("Provider list: %s is not an https URL; the built-in table stays", qPrintable(url));
        return;
    }
    // Set before the thread exists; set inside it, a waitForDownload() called right after could
    // see false and return too early.
    m_downloadRunning = true;
    std::thread([weak = std::weak_ptr<AutofillData>(self), fetcher = s_fetcher, url] {
        QString error;
        const std::optional<QByteArray> bytes = fetcher(url, &error);
        // The instance is taken only after the fetch, so a slow download does not keep it alive.
        const std::shared_ptr<AutofillData> data = weak.lock();
        if (!data)
            return;
        if (!bytes) {
            TBVLog("Provider list: %s", qPrintable(error));
        } else if (const std::optional<QVariantMap> table = checkedProviderList(*bytes); table && !table->isEmpty()) {
            // The table goes in before the flag, so whoever sees downloaded() true already reads
            // the new table.
            data->setAutofillDictionary(*table);
            data->m_downloaded = true;
        } else if (table) {
            TBVLog("Provider list: no usable entry in it; the built-in table stays");
        } else {
            TBVLog("Provider list: the answer is not a dictionary; the built-in table stays");
        }
        // Cleared last: when waitForDownload() returns true, the table and m_downloaded have their
        // final values from this download.
        data->m_downloadRunning = false;
    }).detach();
}

std::optional<QVariantMap> AutofillData::checkedProviderList(const QByteArray &bytes, QStringList *dropped)
{
    // Checked before parsing, so an oversized answer costs no parsing; exactly 1024 * 1024 bytes
    // still pass.
    if (bytes.size() > kMaximumListSize)
        return std::nullopt;
    const std::optional<QVariant> parsed = plist::parse(bytes);
    if (!parsed || parsed->typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    QVariantMap table;
    const QVariantMap given = parsed->toMap();
    for (auto it = given.cbegin(); it != given.cend(); ++it) {
        // " @Example.ORG " becomes "@example.org", while "@" alone is too short. Two keys that end
        // up equal share one slot, and the later one in the given map's order wins. The dropped
        // list gets the key as it was written.
        const QString key = it.key().trimmed().toLower();
        if (key.size() > 1 && key.startsWith(QLatin1Char('@')) && isValidEntry(it.value()))
            table.insert(key, it.value());
        else if (dropped)
            *dropped << it.key();
    }
    return table;
}

bool AutofillData::isValidEntry(const QVariant &value)
{
    if (value.typeId() != QMetaType::QVariantMap)
        return false;
    const QVariantMap map = value.toMap();
    return validSide(map.value(QStringLiteral("incoming")), true) && validSide(map.value(QStringLiteral("outgoing")), false);
}

// Seven providers: four IMAP, three POP; both sides state their security.
QVariantMap AutofillData::builtInTable()
{
    // These words are themselves the stored userName values, not login names to be filled in here.
    const char *local = "userName";
    const char *whole = "emailAddress";
    // The outgoing sides with STARTTLS state port 587; the SSL sides leave the port out. This
    // table does not pass through isValidEntry, so a new row has to keep its rules by hand.
    return {
        {QStringLiteral("@gmail.com"), entry(side(whole, "imap.gmail.com", kAccountTypeIMAP, kSecuritySSL),
                                             side(whole, "smtp.gmail.com", std::nullopt, kSecuritySSL))},
        {QStringLiteral("@outlook.com"), entry(side(whole, "outlook.office365.com", kAccountTypeIMAP, kSecuritySSL),
                                               side(whole, "smtp.office365.com", std::nullopt, kSecurityStartTLS, 587))},
        {QStringLiteral("@icloud.com"), entry(side(local, "imap.mail.me.com", kAccountTypeIMAP, kSecuritySSL),
                                              side(local, "smtp.mail.me.com", std::nullopt, kSecurityStartTLS, 587))},
        {QStringLiteral("@disroot.org"), entry(side(local, "disroot.org", kAccountTypeIMAP, kSecuritySSL),
                                               side(local, "disroot.org", std::nullopt, kSecuritySSL))},
        {QStringLiteral("@posteo.de"), entry(side(whole, "posteo.de", kAccountTypePOP, kSecuritySSL),
                                             side(whole, "posteo.de", std::nullopt, kSecurityStartTLS, 587))},
        {QStringLiteral("@runbox.com"), entry(side(local, "mail.runbox.com", kAccountTypePOP, kSecuritySSL),
                                              side(local, "mail.runbox.com", std::nullopt, kSecuritySSL))},
        {QStringLiteral("@gmx.net"), entry(side(whole, "pop.gmx.net", kAccountTypePOP, kSecuritySSL),
                                           side(whole, "mail.gmx.net", std::nullopt, kSecuritySSL))},
    };
}

} // namespace tbv
