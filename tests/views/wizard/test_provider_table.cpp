// The provider table: built-in entries that state their security, one download per process over
// https only, checked entries, a whole replacement, and readers that never find it empty.
#include "app/CompositionRoot.h"
#include "models/AutofillData.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <condition_variable>
#include <thread>

using namespace tbv;

namespace {

// Builds one half of a provider entry. An argument left invalid leaves its key out altogether,
// which lets a test tell a missing value from a wrong one: side(host, 101) has a type but neither
// security nor port.
QVariantMap side(const QString &host, QVariant type = {}, QVariant security = {}, QVariant port = {})
{
    QVariantMap m{{"userName", "emailAddress"}, {"serverAddress", host}};
    if (type.isValid())
        m.insert("accountType", type);
    if (security.isValid())
        m.insert("secureConnectionType", security);
    if (port.isValid())
        m.insert("port", port);
    return m;
}

QVariantMap entry(QVariantMap in, QVariantMap out)
{
    return {{"incoming", in}, {"outgoing", out}};
}

// Starts just the platform layer of the application, without databases, over a defaults file in a
// temporary directory. The shared table is dropped before and after each test, because it would
// otherwise carry its content and its finished download into the next one.
class ProviderTable : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Only the defaults: the table reads its download address from them.
        app::RootOptions options;
        // The root gets a pointer to the fixture's own defaults. They are declared before root,
        // and TearDown() resets root while they still exist.
        options.defaults = &defaults;
        options.openDatabases = false;
        options.lastLayer = app::Layer::Platform;
        root = std::make_unique<app::CompositionRoot>(options);
        ASSERT_TRUE(root->start()) << root->error().toStdString();
        AutofillData::resetSharedForTesting();
    }
    void TearDown() override
    {
        // The fetcher goes first: the tests' lambdas capture local variables by reference, and
        // those are gone by now. The shared table follows while the root is still up.
        AutofillData::setFetcher({});
        AutofillData::resetSharedForTesting();
        root.reset();
    }
    QTemporaryDir dir;
    // Needs dir declared above it, since members are initialized in the order of their declaration
    // and the path comes from dir.
    UserDefaults defaults{dir.filePath("defaults.plist")};
    std::unique_ptr<app::CompositionRoot> root;
};

} // namespace

TEST_F(ProviderTable, BuiltInEntriesStateTheirSecurity)
{
    const QVariantMap table = AutofillData::builtInTable();
    ASSERT_EQ(table.size(), 7);
    int imap = 0, pop = 0;
    for (const QVariant &value : table) {
        EXPECT_TRUE(AutofillData::isValidEntry(value));
        for (const char *key : {"incoming", "outgoing"}) {
            // A missing key turns into 0 through toInt(), so an entry that says nothing about its
            // security fails here as well.
            const int security = value.toMap().value(key).toMap().value("secureConnectionType").toInt();
            EXPECT_TRUE(security == 101 || security == 102) << key;
        }
        const int type = value.toMap().value("incoming").toMap().value("accountType").toInt();
        // Each comparison adds 0 or 1. The expected 4 and 3 add up to the 7 entries, so no entry
        // can have a third type.
        imap += type == 101;
        pop += type == 102;
    }
    EXPECT_EQ(imap, 4);
    EXPECT_EQ(pop, 3);
}

TEST_F(ProviderTable, DownloadedListsAreCheckedEntryByEntry)
{
    // Two of the eight entries pass. The first shows that a key is lowered to "@good.example" and
    // that a port may come as the text "587"; the second that security may be left out. The other
    // six each break one rule: security 100, port 70000 above 65535, a space in the host, type
    // 103, no outgoing half, and a key without "@".
    QVariantMap list{
        {"@Good.example", entry(side("imap.good.example", 101, 102, 993), side("smtp.good.example", {}, 101, "587"))},
        {"@nosecurity.example", entry(side("imap.nosecurity.example", 101), side("smtp.nosecurity.example"))},
        {"@plain.example", entry(side("imap.plain.example", 101, 100), side("smtp.plain.example"))},
        {"@badport.example", entry(side("imap.badport.example", 101, 102, 70000), side("smtp.badport.example"))},
        {"@badhost.example", entry(side("imap.bad host", 101), side("smtp.badhost.example"))},
        {"@badtype.example", entry(side("imap.badtype.example", 103), side("smtp.badtype.example"))},
        {"@nooutgoing.example", QVariantMap{{"incoming", side("imap.nooutgoing.example", 101)}}},
        {"nodomain", entry(side("imap.x.example", 101), side("smtp.x.example"))},
    };
    QStringList dropped;
    const auto table = AutofillData::checkedProviderList(plist::toXml(list), &dropped);
    ASSERT_TRUE(table);
    EXPECT_EQ(table->keys(), (QStringList{"@good.example", "@nosecurity.example"}));
    EXPECT_EQ(dropped.size(), 6) << dropped.join(' ').toStdString();
    // Here the list as a whole is refused, not entry by entry: a property list whose root is an
    // array, text that is no property list, and data one byte over the size limit.
    EXPECT_FALSE(AutofillData::checkedProviderList(plist::toXml(QVariantList{1, 2})));
    EXPECT_FALSE(AutofillData::checkedProviderList("not a property list"));
    EXPECT_FALSE(AutofillData::checkedProviderList(QByteArray(AutofillData::kMaximumListSize + 1, ' ')));
}

// Ten threads ask at once: one instance, one download; the list then replaces the built-ins whole.
TEST_F(ProviderTable, OneDownloadForManyFirstRequests)
{
    defaults.setObject(AutofillData::kProviderListURLKey, QStringLiteral("https://lists.example/providers.plist"));
    const QByteArray list = plist::toXml(QVariantMap{
        {"@only.example", entry(side("imap.only.example", 101, 102), side("smtp.only.example", {}, 102))}});
    std::atomic<int> fetches{0};
    // The mutex, the condition variable and release hold the download open until the test has
    // looked at the table in its first state.
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    // Must run on a thread other than the caller's of autofillData(). It blocks until release is
    // set, which happens after the ten threads are joined, so a fetch inside the call would hang
    // the test.
    AutofillData::setFetcher([&](const QString &url, QString *) -> std::optional<QByteArray> {
        EXPECT_EQ(url, QStringLiteral("https://lists.example/providers.plist"));
        ++fetches;
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return release; });
        return list;
    });
    std::vector<std::thread> threads;
    // Sized before the threads start, so each thread writes its own element and the vector never
    // moves; no lock is needed.
    std::vector<std::shared_ptr<AutofillData>> got(10);
    for (int i = 0; i < 10; ++i)
        threads.emplace_back([&got, i] { got[i] = AutofillData::autofillData(); });
    for (std::thread &t : threads)
        t.join();
    for (const auto &g : got)
        EXPECT_EQ(g, got.front());
    // While the download runs, the built-ins answer.
    EXPECT_FALSE(got.front()->entryForDomain("@gmail.com").isEmpty());
    {
        // Set under the mutex so that the fetcher cannot miss the change between testing release
        // and going to sleep.
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    // Also keeps the fetcher's captured locals valid: the download has ended before they go out of
    // scope.
    ASSERT_TRUE(got.front()->waitForDownload(5000));
    EXPECT_EQ(fetches, 1);
    EXPECT_TRUE(got.front()->downloaded());
    EXPECT_FALSE(got.front()->entryForDomain("@only.example").isEmpty());
    EXPECT_TRUE(got.front()->entryForDomain("@gmail.com").isEmpty()) << "replaced whole, not merged";
    // A request after the download gets the same instance and starts no second fetch.
    EXPECT_EQ(AutofillData::autofillData(), got.front());
    EXPECT_EQ(fetches, 1);
}

TEST_F(ProviderTable, NoDownloadOverPlainHttpOrWithoutAURL)
{
    int fetches = 0;
    AutofillData::setFetcher([&](const QString &, QString *) -> std::optional<QByteArray> {
        ++fetches;
        return QByteArray();
    });
    for (const char *url : {"", "http://lists.example/providers.plist", "file:///etc/passwd"}) {
        // The address is looked at once per shared instance, so each address needs a fresh one.
        AutofillData::resetSharedForTesting();
        defaults.setObject(AutofillData::kProviderListURLKey, QString::fromLatin1(url));
        const auto data = AutofillData::autofillData();
        // True here means that nothing is pending, not that a list arrived; downloaded() tells the
        // two apart.
        ASSERT_TRUE(data->waitForDownload(2000));
        EXPECT_FALSE(data->downloaded()) << url;
        EXPECT_EQ(data->autofillDictionary().size(), 7) << url;
    }
    EXPECT_EQ(fetches, 0);
}

TEST_F(ProviderTable, AFailedOrUselessDownloadKeepsTheBuiltIns)
{
    defaults.setObject(AutofillData::kProviderListURLKey, QStringLiteral("https://lists.example/providers.plist"));
    // Four ways to end without a usable list: no data at all, an array instead of a dictionary, a
    // web page, and a dictionary whose single entry is dropped for the host "mail.", which leaves
    // nothing to install.
    for (const std::optional<QByteArray> &answer :
         {std::optional<QByteArray>(), std::optional<QByteArray>(plist::toXml(QVariantList{})),
          std::optional<QByteArray>("<html>not found</html>"),
          std::optional<QByteArray>(plist::toXml(QVariantMap{{"@bad.example", entry(side("mail.", 101), side("smtp.x.example"))}}))}) {
        AutofillData::resetSharedForTesting();
        AutofillData::setFetcher([answer](const QString &, QString *error) {
            *error = QStringLiteral("refused");
            return answer;
        });
        const auto data = AutofillData::autofillData();
        ASSERT_TRUE(data->waitForDownload(5000));
        EXPECT_FALSE(data->downloaded());
        EXPECT_EQ(data->autofillDictionary().size(), 7);
    }
}

// Readers during replacements always get a whole table: the old one or the new one.
TEST_F(ProviderTable, ReadsDuringTheSwapNeverGetNothing)
{
    // An instance of its own, not the shared one, so neither defaults nor a download take part in
    // the swaps.
    AutofillData data;
    // The sizes differ on purpose: the built-ins have 7 entries and this table has 1. Any other
    // size seen by the reader would be a table caught halfway or empty.
    const QVariantMap other{{"@other.example", entry(side("imap.other.example", 101, 102), side("smtp.other.example"))}};
    std::atomic<bool> stop{false};
    std::atomic<int> empty{0}, reads{0};
    std::thread reader([&] {
        while (!stop) {
            const int size = int(data.autofillDictionary().size());
            if (size != 7 && size != 1)
                ++empty;
            ++reads;
        }
    });
    // Swaps go on until the reader has read during them too: on a loaded machine it may start late.
    for (int i = 0; i < 2000 || reads < 200; ++i)
        data.setAutofillDictionary(i % 2 ? AutofillData::builtInTable() : other);
    // The reader ends after its current round. The counters are compared after the join, when
    // nothing changes them any more.
    stop = true;
    reader.join();
    EXPECT_GT(reads, 0);
    EXPECT_EQ(empty, 0);
}
