// The main window's message actions on the test dovecot, wired as the window wires them: a message
// selected in the list is marked read and junk; the server shows each.
#include "MainWindowPeerSupport.h"

#include "models/Controllers.h"
#include "models/MailAccount.h"
#include "models/ModelManager.h"
#include "models/PasswordStore.h"
#include "views/list/SummaryTableView.h"
#include "views/list/ThreadPaneManager.h"
#include "views/main/FolderPane.h"
#include "views/main/FolderResolver.h"
#include "views/main/MainWindowContent.h"
#include "views/main/OutlineFolderPane.h"
#include "views/main/ThreePaneManager.h"


namespace {
using namespace peerwindow;

class PeerPassword : public PasswordStore {
public:
    ReadResult readPassword(const QString &, const QString &) override
    {
        return {Status::Ok, QString::fromLatin1(peers::kPassword), {}};
    }
    QString writePassword(const QString &, const QString &, const QString &) override { return {}; }
    QString deletePassword(const QString &, const QString &) override { return {}; }
};

// The search key of one message by its subject, quoted for doveadm.
QStringList bySubject(const QString &mailbox, const QString &subject)
{
    return {QStringLiteral("mailbox"), mailbox, QStringLiteral("subject"), subject};
}

QByteArray serverFlags(const QString &mailbox, const QString &subject)
{
    return peers::doveadm(QStringList{QStringLiteral("fetch"), QStringLiteral("-u"), QString::fromLatin1(peers::kUser),
                                      QStringLiteral("flags")}
                          + bySubject(mailbox, subject))
        .output;
}

// The account as the application keeps it (records, model tree, pipeline), the password from a fake
// keychain.
class MainWindowActionsPeersTest : public MainWindowPeersTest {
protected:
    void customizeRoot(app::RootOptions &options) override
    {
        MainWindowPeersTest::customizeRoot(options);
        options.lastLayer = app::Layer::Pipeline;
        options.overrides.mailQueue = nullptr;
        options.overrides.accounts = nullptr;
        options.overrides.sessionAccounts = nullptr;
        options.overrides.passwords = std::make_shared<PeerPassword>();
    }
    void TearDown() override
    {
        m_record.reset();
        MainWindowPeersTest::TearDown();
        // The model's observers go before the process's statics.
        ModelManager::releaseDefaultManager();
    }
    MailAccountPtr addRecord()
    {
        MailAccount::Settings s;
        s.name = s.username = QString::fromLatin1(peers::kUser);
        s.serverAddress = QString::fromLatin1(peers::kHost);
        s.accountType = kAccountTypeIMAP;
        s.serverPort = peers::ports().imaps;
        s.secureConnectionType = kSecuritySSL;
        s.objectID = 44;
        m_record = MailAccount::accountWithSettings(s, false);
        MailAccountsController::sharedController()->addObject(m_record, false);
        return m_record;
    }
    MailAccountPtr m_record;
};

TEST_F(MainWindowActionsPeersTest, ReadAndJunkMarksReachTheServer)
{
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(peers::deliver(peers::kUser, message(QStringLiteral("INBOX"), i)).ok);
    for (const char *box : {"Work", "Trash"})
        ASSERT_TRUE(peers::doveadm({"mailbox", "create", "-u", peers::kUser, box}).ok);
    const QString base = addRecord()->urlString();
    m_session = AccountSession::sessionForURL(base + QStringLiteral("INBOX"));
    ASSERT_TRUE(m_session);
    ASSERT_TRUE(waitForCommand(m_session->updateMailboxes().get(), 30s));
    for (const char *box : {"INBOX", "Work", "Trash"})
        sync(QString::fromLatin1(box));

    setFolderPaneFactory(&makeOutlineFolderPane);
    ThreePaneManager::setDefaultFolderResolver(&shownFoldersForURLs);
    ThreePaneManager manager;
    wireThreePaneToModel(&manager);
    manager.threePaneView()->resize(1000, 700);
    manager.threePaneView()->show();
    MessageListModel *model = manager.threadPaneManager()->model();
    manager.folderPaneManager()->selectMailboxURLs({base + QStringLiteral("INBOX")});
    ASSERT_TRUE(test::pumpUntil([&] { return !model->orderPending() && model->rowCount() == 4; }, 30s))
        << model->rowCount();

    // Selects the message with this subject as a click would (its values may still be on their way).
    const auto select = [&](const QString &subject) {
        for (int row = 0; row < model->rowCount(); ++row)
            if (model->valuesForUid(model->uidAt(row)).subject == subject) {
                manager.threadPaneView()->selectRow(row);
                return manager.threadPaneManager()->selectedUids() == QList<qint64>{model->uidAt(row)};
            }
        return false;
    };

    const QString read = QStringLiteral("INBOX message 0");
    ASSERT_TRUE(test::pumpUntil([&] { return select(read); }, 10s));
    manager.perform(QStringLiteral("markMessagesAsReadUnread:"), nullptr);
    EXPECT_TRUE(test::pumpUntil([&] { return serverFlags("INBOX", read).contains("\\Seen"); }, 30s))
        << serverFlags("INBOX", read).toStdString();

    const QString junk = QStringLiteral("INBOX message 1");
    ASSERT_TRUE(test::pumpUntil([&] { return select(junk); }, 10s));
    manager.perform(QStringLiteral("markMessagesAsJunkNotJunk:"), nullptr);
    EXPECT_TRUE(test::pumpUntil([&] { return serverFlags("INBOX", junk).contains("$Junk"); }, 30s))
        << serverFlags("INBOX", junk).toStdString();
}

} // namespace
