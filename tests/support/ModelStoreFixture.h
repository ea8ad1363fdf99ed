#pragma once
// The model layer over the suite's real messages.db: a settings file of the test's own, a fake
// keychain, fake sessions that record what they are asked, and accounts added as the preferences
// add them. The database is shared by the suite, so each test gives its accounts ids no other uses.
#include "support/ModelFakes.h"
#include "support/StoreFixture.h"

#include "models/Controllers.h"
#include "models/MailAccount.h"
#include "models/ModelManager.h"
#include "platform/UserDefaults.h"

#include <QTemporaryDir>

#include <memory>

class ModelStoreTest : public StoreTest
{
protected:
    QTemporaryDir dir;
    std::unique_ptr<UserDefaults> defaults;
    std::shared_ptr<tbv::test::FakeSessionProvider> sessions = std::make_shared<tbv::test::FakeSessionProvider>();

    void SetUp() override
    {
        defaults = std::make_unique<UserDefaults>(dir.filePath("defaults.plist"));
        StoreTest::SetUp();
    }
    void TearDown() override
    {
        ModelManager::releaseDefaultManager();
        StoreTest::TearDown();
    }
    void customizeRoot(app::RootOptions &options) override
    {
        options.lastLayer = app::Layer::Models;
        options.defaults = defaults.get();
        options.overrides.accounts = nullptr;
        options.overrides.passwords = std::make_shared<tbv::test::FakePasswordStore>();
        options.overrides.sessionProvider = sessions;
    }
    static MailAccountPtr addAccount(const QString &name, const QString &server, int type, int id, const QString &username)
    {
        MailAccount::Settings s;
        s.name = name;
        s.serverAddress = server;
        s.accountType = type;
        s.objectID = id;
        s.username = username;
        return MailAccountsController::sharedController()->addNewAccount(MailAccount::accountWithSettings(s, false));
    }
};
