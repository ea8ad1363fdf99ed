#pragma once
// A private data folder with messages.db and tokens.db made by InitMailDBs, fakes of the services
// the store asks of higher layers, and helpers to make mailboxes and messages.
#include "app/CompositionRoot.h"
#include "database/InitMailDBs.h"
#include "support/ServiceFakes.h"
#include "database/SQLDatabase.h"
#include "database/SQLMessage.h"

#include "core/ApplicationServices.h"
#include "core/ContactsStore.h"
#include "platform/RefCounted.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

using namespace tbv;

// Points the application-support folder at a test's own folder.
class FolderServices : public tbv::ApplicationServices {
public:
    QString folder;
    QString applicationSupportFolder() override { return folder; }
};

// The mail library configured once for the process (its callbacks come with it).
void storeTestMailLibrarySetUp();

inline void useDataFolder(const QString &folder)
{
    static FolderServices services;
    services.folder = folder;
    tbv::ApplicationServices::setInstance(&services);
    storeTestMailLibrarySetUp();
}

// While it lives, messages.db refuses a message row for a mailbox that has one already, as a disk
// that fills up in the middle of a batch would: that insert fails, which dooms its transaction, so the
// commit of the batch fails and rolls back.
class RefuseSecondMessageOfAMailbox {
public:
    explicit RefuseSecondMessageOfAMailbox(SQLDatabase *db) : m_db(db)
    {
        EXPECT_TRUE(m_db->DirectStatement(
            "create trigger test_refuse_second_message before insert on messages "
            "when (select count(*) from messages where mailbox_id = new.mailbox_id) > 0 "
            "begin select raise(abort, 'disk full'); end"));
    }
    ~RefuseSecondMessageOfAMailbox() { m_db->DirectStatement("drop trigger if exists test_refuse_second_message"); }
    RefuseSecondMessageOfAMailbox(const RefuseSecondMessageOfAMailbox &) = delete;
    RefuseSecondMessageOfAMailbox &operator=(const RefuseSecondMessageOfAMailbox &) = delete;

private:
    SQLDatabase *m_db;
};

class StoreTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;
    // A test's own services on top of the fixture's fakes (the suite's data folder stays).
    virtual void customizeRoot(tbv::app::RootOptions &options) { Q_UNUSED(options); }
    // Starts the root again with the fixture's services and, when given, more of a test's own.
    void restartRoot(const std::function<void(tbv::app::RootOptions &)> &more = {});

    // A new mailbox with a URL no other test uses.
    tbv::Ref<SQLMailbox> newMailbox(qint64 account = 1, quint32 flags = 0);
    tbv::Ref<SQLMessage> newMessage(qint64 mailbox, const QString &from, const QString &subject,
                                    quint32 flags = 0, const QString &to = QString(),
                                    const QString &inReplyTo = QString(), const QString &messageID = QString());
    // A single number from a query.
    qint64 scalar(const char *sql, std::initializer_list<qint64> params = {});

    SQLDatabase *db = nullptr;
    std::shared_ptr<RecordingMailQueue> queue;
    std::shared_ptr<FixedAccountDirectory> accounts;
    std::unique_ptr<tbv::app::CompositionRoot> root;
    static QTemporaryDir *s_home;
};
