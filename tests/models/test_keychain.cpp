// The desktop keychain behind the password store, on a private session bus with its own unlocked
// keyring (see run-with-keyring).
#include "models/PasswordStore.h"

#include <gtest/gtest.h>
#include <thread>

using namespace tbv;

TEST(Keychain, PasswordRoundTrip)
{
    KeychainPasswordStore store(10000);
    const QString service = QStringLiteral("imap.example.org");
    const QString user = QStringLiteral("me@example.org");
    EXPECT_EQ(store.readPassword(service, user).status, PasswordStore::Status::NotFound);

    ASSERT_EQ(store.writePassword(service, user, QStringLiteral("pä55 wörd")), QString());
    auto r = store.readPassword(service, user);
    ASSERT_EQ(r.status, PasswordStore::Status::Ok) << qPrintable(r.error);
    EXPECT_EQ(r.password, QStringLiteral("pä55 wörd"));

    // Replacing keeps one item; another user at the same server is another item.
    ASSERT_EQ(store.writePassword(service, user, QStringLiteral("second")), QString());
    EXPECT_EQ(store.readPassword(service, user).password, QStringLiteral("second"));
    EXPECT_EQ(store.readPassword(service, QStringLiteral("other")).status, PasswordStore::Status::NotFound);

    // Any thread may ask.
    QString fromWorker;
    std::thread t([&] { fromWorker = store.readPassword(service, user).password; });
    t.join();
    EXPECT_EQ(fromWorker, QStringLiteral("second"));

    ASSERT_EQ(store.deletePassword(service, user), QString());
    EXPECT_EQ(store.readPassword(service, user).status, PasswordStore::Status::NotFound);
}
