#pragma once
// The provider settings table: "@domain" -> {"incoming": {...}, "outgoing": {...}}, from which the
// account wizard fills its server pages. It starts with a small built-in table; the first request
// of the shared instance starts one download (per process) of the provider list from the URL in
// the user default "ProviderListURL" (empty by default: no download), which replaces the table whole
// once it arrived and was checked. Readers may ask from any thread and never wait for the download,
// and never get an empty table because a replacement is under way.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace tbv {

class AutofillData {
public:
    static constexpr const char *kProviderListURLKey = "ProviderListURL";
    static constexpr qsizetype kMaximumListSize = 1024 * 1024;

    // Fetches an https URL (certificate validated, bounded in time and size) and returns its body,
    // or nullopt with the reason. The composition root gives the network's; unset: no download.
    using Fetcher = std::function<std::optional<QByteArray>(const QString &url, QString *error)>;
    static void setFetcher(Fetcher fetcher);

    // The shared instance; the first call starts the download.
    static std::shared_ptr<AutofillData> autofillData();
    // Tests: forget the shared instance, so that the next request downloads again.
    static void resetSharedForTesting();

    AutofillData();
    ~AutofillData();
    AutofillData(const AutofillData &) = delete;
    AutofillData &operator=(const AutofillData &) = delete;

    // The current table (a copy; cheap, the maps share their data).
    QVariantMap autofillDictionary() const;
    void setAutofillDictionary(const QVariantMap &table);
    // The entry for a lookup key such as "@example.org"; empty when there is none.
    QVariantMap entryForDomain(const QString &domainKey) const;
    bool downloaded() const { return m_downloaded; }
    // Tests: waits until the download thread has ended (or ms passed); true when it has.
    bool waitForDownload(int ms) const;

    static QVariantMap builtInTable();
    // A downloaded list, checked: nullopt when it is not a property-list dictionary (or too large);
    // otherwise the entries that pass checkedEntry, under lower-case "@domain" keys. Each dropped
    // entry's key is appended to `dropped`.
    static std::optional<QVariantMap> checkedProviderList(const QByteArray &bytes, QStringList *dropped = nullptr);
    // An entry with valid hosts, ports from 1 to 65535, account type 101 or 102 and, where given,
    // secure connection type 101 or 102 (a list cannot make an unencrypted connection the default).
    static bool isValidEntry(const QVariant &entry);

private:
    void startDownload(const std::shared_ptr<AutofillData> &self);

    mutable std::mutex m_lock;
    QVariantMap m_table;
    std::atomic<bool> m_downloaded{false};
    std::atomic<bool> m_downloadRunning{false};
};

} // namespace tbv
