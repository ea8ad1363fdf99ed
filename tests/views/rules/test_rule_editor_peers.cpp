// The invoice rule as a person makes it: Window > Rules, +, a name, "Subject contains invoice",
// "Move Message to Invoices", Save; the next invoice delivered to the test dovecot is filed into
// "Invoices" on the server by a synchronisation that runs the rules. A rule on a tag, made the same
// way, matches the stored message that carries the tag and no other. A rule left without a value
// (a new one, or an old one whose value was taken away after choosing Delete) is never saved: the
// rule file stays as it was and the next message stays in INBOX.
#include "support/Peers.h"
#include "support/ToolRun.h"

#include "app/CompositionRoot.h"
#include "core/AccountTypes.h"
#include "models/Controllers.h"
#include "models/MailAccount.h"

#include "RuleEditorTestSupport.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest/QTest>
#include <sqlite3.h>

namespace peers = tbv::peers;
using namespace tbv::views;

namespace {

// Each run gets the test's own config folder as XDG_CONFIG_HOME, so the tool's defaults stay out
// of the user's. The tests that sync later open defaults.plist under that same folder for the
// editor, which is how the editor and the tool come to share one set of defaults.
ToolRun tbvtool(const QStringList &arguments, const QString &config)
{
    return runTbvtool(arguments, QString::fromLatin1(peers::kPassword2), 200000,
                      {{QStringLiteral("XDG_CONFIG_HOME"), config}});
}

// The user's IMAP account in the data folder's account records, as the application keeps it.
void storeAccount(const QString &data, const QString &user)
{
    // Declared before the root because the root's options hold a pointer to it: locals are
    // destroyed in reverse order, so the records outlive the root that uses them.
    tbv::UserDefaults records(data + QStringLiteral("/defaults.plist"));
    tbv::app::RootOptions options;
    options.defaults = &records;
    // Only the account record is wanted here, so the root is told to leave the databases closed
    // and to go no further than the platform layer.
    options.openDatabases = false;
    options.lastLayer = tbv::app::Layer::Platform;
    tbv::app::CompositionRoot root(options);
    // A failed ASSERT leaves only this helper, not the test that called it. Callers therefore
    // check HasFatalFailure() right after the call and return.
    ASSERT_TRUE(root.start()) << root.error().toStdString();
    // The objectID of 42 has to agree with the "--account 42" the tests pass to sync; change one
    // and the other must follow. Host, port and user are those of the test server, so the tool can
    // log in with the password tbvtool() hands it.
    auto account = tbv::MailAccount::mailAccountWithDictionary(
        {{"name", "Stored"}, {"accountType", tbv::kAccountTypeIMAP}, {"serverAddress", peers::kHost},
         {"username", user}, {"serverPort", peers::ports().imaps}, {"secureConnectionType", tbv::kSecuritySSL},
         {"objectID", 42}, {"emailAddress", user + QStringLiteral("@localhost")}});
    ASSERT_TRUE(account);
    ASSERT_TRUE(tbv::MailAccountsController::sharedController()->addObject(account, true));
}

// The URL the store gives the mailbox whose URL ends with the name.
QString mailboxURL(const QString &db, const QString &name)
{
    // Stays empty when the database can't be opened, the query can't be prepared or no row
    // matches, so callers assert that the result isn't empty before they use it as a destination.
    QString url;
    sqlite3 *handle = nullptr;
    // Opened read-only, so a missing messages.db is reported as an error and not created as an
    // empty file.
    if (sqlite3_open_v2(db.toUtf8().constData(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *stmt = nullptr;
        if (sqlite3_prepare_v2(handle, "select url from mailboxes", -1, &stmt, nullptr) == SQLITE_OK)
            while (sqlite3_step(stmt) == SQLITE_ROW) {
                const QString u = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)));
                // The slash is part of the comparison so that only a whole last path component
                // matches: for "Invoices", a URL ending in "/Invoices" is taken and one ending in
                // "/OldInvoices" is not. If several rows match, the last one read wins.
                if (u.endsWith(u'/' + name))
                    url = u;
            }
        sqlite3_finalize(stmt);
    }
    // Reached after a failed open too, since SQLite can hand out a handle even then and it has to
    // be released. Closing a null handle does nothing.
    sqlite3_close(handle);
    return url;
}

// Returns the whole output of the fetch as one text for all messages in the mailbox, so callers
// look for a subject with contains() and don't compare the result as a whole.
QString subjectsIn(const QString &user, const QString &mailbox)
{
    const auto r = peers::doveadm({QStringLiteral("fetch"), QStringLiteral("-u"), user, QStringLiteral("hdr.subject"),
                                   QStringLiteral("mailbox"), mailbox, QStringLiteral("all")});
    return QString::fromUtf8(r.output);
}

QByteArray invoice(const QString &user, int n)
{
    return "From: Billing <billing@shop.example>\r\nTo: " + user.toUtf8() + "@localhost\r\nSubject: Your Invoice " +
           QByteArray::number(n) + "\r\nMessage-ID: <inv" + QByteArray::number(n) +
           "@shop.example>\r\n\r\nThe amount due for your order.\r\n";
}

} // namespace

using RuleEditorPeers = tbvtest::RuleEditorTest;

// Syncs twice. The first run, before there is a rule, fills the store so that the URL of Invoices
// can be read from it; the second runs the rule that was saved through the editor in between.
TEST_F(RuleEditorPeers, AnInvoiceRuleBuiltByClicksAndKeysFilesTheNextInvoice)
{
    ASSERT_NE(peers::ports().imaps, 0);
    const QString user = QString::fromLatin1(peers::kUser2);
    // Starts from reset mailboxes, because the checks at the end search by subject and mail left
    // by another test for the same user could satisfy or break them.
    ASSERT_TRUE(peers::resetMailboxes(user).ok);
    // The mailbox has to be on the server before the first sync, as its URL is looked up in the
    // store which that sync fills.
    ASSERT_TRUE(peers::doveadm({QStringLiteral("mailbox"), QStringLiteral("create"), QStringLiteral("-u"), user,
                                QStringLiteral("Invoices")}).ok);
    const QString data = dir.filePath(QStringLiteral("data"));
    const QString config = dir.filePath(QStringLiteral("config"));
    storeAccount(data, user);
    if (HasFatalFailure())
        return;
    const QStringList sync{QStringLiteral("sync"), QStringLiteral("--data"), data, QStringLiteral("--ca"),
                           peers::caFile(), QStringLiteral("--account"), QStringLiteral("42")};
    ASSERT_TRUE(peers::deliver(user, invoice(user, 1)).ok);
    ToolRun r = tbvtool(sync, config);
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    const QString invoices = mailboxURL(data + QStringLiteral("/messages.db"), QStringLiteral("Invoices"));
    ASSERT_FALSE(invoices.isEmpty());

    // The editor over that data folder and the tool's defaults, offering the account's mailboxes.
    services = std::make_unique<tbv::FolderApplicationServices>(data);
    tbv::ApplicationServices::setInstance(services.get());
    defaults = std::make_unique<tbv::UserDefaults>(config + QStringLiteral("/tamblevor-mail/defaults.plist"));
    // The URL is captured by value, so the callback doesn't depend on the local variable whenever
    // the editor asks for its destinations.
    sources.accountMailboxes = [invoices] {
        QList<DestinationEntry> e;
        DestinationEntry heading;
        heading.title = QStringLiteral("Stored");
        // The account's title is a disabled heading, there to be shown and not chosen. The key
        // presses further down have to get past it to reach the mailbox.
        heading.enabled = false;
        heading.heading = true;
        DestinationEntry box;
        box.title = QStringLiteral("Invoices");
        box.value = invoices;
        box.indentation = 2;
        return e << heading << box;
    };
    RuleEditor *editor = open();
    ASSERT_TRUE(editor);
    // The row count before the click is also the index of the row the click adds at the end: with
    // 2 rows before, the new rule is row 2.
    const int before = editor->rulesTableView()->rowCount();
    QTest::mouseClick(editor->addButton(), Qt::LeftButton);
    ASSERT_EQ(editor->rulesTableView()->rowCount(), before + 1);
    // The name is typed into a line edit that the table places in its viewport. Selecting
    // everything first makes the typing replace the name already there, and Return commits it. If
    // no such editor is found, the check of the cell's text below fails.
    if (auto *name = editor->rulesTableView()->viewport()->findChild<QLineEdit *>()) {
        name->selectAll();
        QTest::keyClicks(name, QStringLiteral("Invoices"));
        QTest::keyClick(name, Qt::Key_Return);
        QApplication::processEvents();
    }
    EXPECT_EQ(editor->rulesTableView()->item(before, 1)->text(), QStringLiteral("Invoices"));

    auto *condition = static_cast<RuleFilterSliceView *>(editor->ruleEditorView()->filterView()->sliceAtIndex(0));
    // Typing into a closed popup selects the entry that begins with the typed letters; the
    // assertion after it confirms which one was reached.
    QTest::keyClicks(condition->filterPopup(), QStringLiteral("Subj"));
    ASSERT_EQ(condition->filterPopup()->currentText(), QStringLiteral("Subject"));
    // Fetched only after the filter is chosen, because the kind of control depends on it: a line
    // edit for Subject, a combo box for Tag.
    auto *text = qobject_cast<QLineEdit *>(condition->valueControl());
    ASSERT_TRUE(text);
    QTest::mouseClick(text, Qt::LeftButton);
    QTest::keyClicks(text, QStringLiteral("invoice"));

    auto *action = static_cast<RuleActionSliceView *>(editor->ruleEditorView()->actionView()->sliceAtIndex(0));
    ASSERT_EQ(action->actionPopup()->currentText(), QStringLiteral("Move Message"));
    auto *destination = qobject_cast<QComboBox *>(action->controls().value(1));
    ASSERT_TRUE(destination);
    // Walks down one entry at a time as a user would. Titles are trimmed because nested entries
    // are indented, and the index check ends the loop on the last entry if the mailbox isn't
    // offered.
    while (destination->currentText().trimmed() != QLatin1String("Invoices") &&
           destination->currentIndex() < destination->count() - 1)
        QTest::keyClick(destination, Qt::Key_Down);
    ASSERT_EQ(destination->currentText().trimmed(), QStringLiteral("Invoices"));
    QTest::mouseClick(editor->saveButton(), Qt::LeftButton);
    // An accepted Save closes the window and clears the instance, so the editor pointer must not
    // be used from here on. If Save was refused, the text of the last alert is printed.
    ASSERT_EQ(RuleEditor::instance(), nullptr) << (alerts.isEmpty() ? "" : alerts.last().informativeText.toStdString());

    ASSERT_TRUE(peers::deliver(user, invoice(user, 2)).ok);
    // A message the rule must not match, delivered along with the invoice: finding it still in
    // INBOX shows that the rule picks messages and doesn't move everything.
    ASSERT_TRUE(peers::deliver(user, "From: Carl <carl@people.example>\r\nSubject: Lunch\r\nMessage-ID: <l1@people.example>"
                                     "\r\n\r\nSee you at noon.\r\n").ok);
    r = tbvtool(sync, config);
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(subjectsIn(user, QStringLiteral("Invoices")).contains(QStringLiteral("Your Invoice 2")))
        << subjectsIn(user, QStringLiteral("Invoices")).toStdString();
    const QString inbox = subjectsIn(user, QStringLiteral("INBOX"));
    EXPECT_FALSE(inbox.contains(QStringLiteral("Invoice 2"))) << inbox.toStdString();
    EXPECT_TRUE(inbox.contains(QStringLiteral("Lunch"))) << inbox.toStdString();
}

// Needs no mail server: two messages are imported from files, the first one is tagged, and the
// tool's "rules test" command is asked about each in turn.
TEST_F(RuleEditorPeers, ATagRuleMadeInTheWindowMatchesTheTaggedMessageOnly)
{
    const QString data = dir.filePath(QStringLiteral("data"));
    const QString config = dir.filePath(QStringLiteral("config"));
    QStringList files;
    for (const char *subject : {"Your order", "Lunch"}) {
        files << dir.filePath(QString::fromLatin1(subject) + QStringLiteral(".eml"));
        ASSERT_TRUE(writeFileBytes(files.last(), QByteArray("From: Shop <shop@shop.example>\r\nSubject: ") + subject +
                                                     "\r\n\r\nText.\r\n"));
    }
    ToolRun r = tbvtool(QStringList{QStringLiteral("local"), QStringLiteral("import"), QStringLiteral("--data"), data,
                                    QStringLiteral("--folder"), QStringLiteral("Inbox")} + files, config);
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    QStringList ids;
    // Import prints a line for each message with its id as the last tab-separated field. The ids
    // are taken in the order of the files, so index 0 is "Your order" and index 1 is "Lunch".
    for (const QString &line : r.out.split(u'\n', Qt::SkipEmptyParts))
        ids << line.section(u'\t', -1);
    ASSERT_EQ(ids.size(), 2) << r.out.toStdString();
    // The tag is created before it is assigned, and both happen before the editor opens.
    r = tbvtool({QStringLiteral("tags"), QStringLiteral("add"), QStringLiteral("Billing"), QStringLiteral("--data"), data}, config);
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    r = tbvtool({QStringLiteral("tags"), QStringLiteral("assign"), QStringLiteral("Billing"), ids.at(0), QStringLiteral("--data"), data}, config);
    ASSERT_EQ(r.status, 0) << r.err.toStdString();

    services = std::make_unique<tbv::FolderApplicationServices>(data);
    tbv::ApplicationServices::setInstance(services.get());
    sources.tagNames = [] { return QStringList{QStringLiteral("Billing")}; };
    RuleEditor *editor = open();
    ASSERT_TRUE(editor);
    QTest::mouseClick(editor->addButton(), Qt::LeftButton);
    QApplication::processEvents();
    auto *condition = static_cast<RuleFilterSliceView *>(editor->ruleEditorView()->filterView()->sliceAtIndex(0));
    QTest::keyClicks(condition->filterPopup(), QStringLiteral("Tag"));
    ASSERT_EQ(condition->filterPopup()->currentText(), QStringLiteral("Tag"));
    auto *tag = qobject_cast<QComboBox *>(condition->valueControl());
    ASSERT_TRUE(tag);
    // Billing is the only name offered, so it is expected to be selected already and the test
    // doesn't pick it.
    EXPECT_EQ(tag->currentText(), QStringLiteral("Billing"));
    auto *action = static_cast<RuleActionSliceView *>(editor->ruleEditorView()->actionView()->sliceAtIndex(0));
    auto *destination = qobject_cast<QComboBox *>(action->controls().value(1));
    ASSERT_TRUE(destination);
    while (destination->currentText().trimmed() != QLatin1String("Invoices") &&
           destination->currentIndex() < destination->count() - 1)
        QTest::keyClick(destination, Qt::Key_Down);
    QTest::mouseClick(editor->saveButton(), Qt::LeftButton);
    ASSERT_EQ(RuleEditor::instance(), nullptr) << (alerts.isEmpty() ? "" : alerts.last().informativeText.toStdString());

    // The command is expected to exit with 0 whether or not a rule matches, so the printed text
    // decides. The rule wasn't renamed in this test, hence the name "New Filter".
    r = tbvtool({QStringLiteral("rules"), QStringLiteral("test"), QStringLiteral("--uid"), ids.at(0), QStringLiteral("--data"), data}, config);
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("rule New Filter"))) << r.out.toStdString();
    r = tbvtool({QStringLiteral("rules"), QStringLiteral("test"), QStringLiteral("--uid"), ids.at(1), QStringLiteral("--data"), data}, config);
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("no rule matches"))) << r.out.toStdString();
}

// Takes an unfinished rule through three routes: a new one, an old one emptied by editing, and one
// written straight to the rule file. After the two edits and again after the write, an invoice is
// delivered and must stay in INBOX.
TEST_F(RuleEditorPeers, ARuleWithoutAValueIsNotSavedAndTheNextMessageStaysInTheInbox)
{
    ASSERT_NE(peers::ports().imaps, 0);
    const QString user = QString::fromLatin1(peers::kUser2);
    ASSERT_TRUE(peers::resetMailboxes(user).ok);
    ASSERT_TRUE(peers::doveadm({QStringLiteral("mailbox"), QStringLiteral("create"), QStringLiteral("-u"), user,
                                QStringLiteral("Invoices")}).ok);
    const QString data = dir.filePath(QStringLiteral("data"));
    const QString config = dir.filePath(QStringLiteral("config"));
    storeAccount(data, user);
    if (HasFatalFailure())
        return;
    const QStringList sync{QStringLiteral("sync"), QStringLiteral("--data"), data, QStringLiteral("--ca"),
                           peers::caFile(), QStringLiteral("--account"), QStringLiteral("42")};
    ToolRun r = tbvtool(sync, config);
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    const QString invoices = mailboxURL(data + QStringLiteral("/messages.db"), QStringLiteral("Invoices"));
    ASSERT_FALSE(invoices.isEmpty());

    services = std::make_unique<tbv::FolderApplicationServices>(data);
    tbv::ApplicationServices::setInstance(services.get());
    defaults = std::make_unique<tbv::UserDefaults>(config + QStringLiteral("/tamblevor-mail/defaults.plist"));
    sources.accountMailboxes = [invoices] {
        DestinationEntry box;
        box.title = QStringLiteral("Invoices");
        box.value = invoices;
        return QList<DestinationEntry>{box};
    };
    const QString rulePath = data + QStringLiteral("/") + tbv::TBVRuleManager::kFileName;
    // An existing rule that marks invoices read.
    RuleEditor *editor = open();
    ASSERT_TRUE(editor);
    QTest::mouseClick(editor->addButton(), Qt::LeftButton);
    auto *condition = static_cast<RuleFilterSliceView *>(editor->ruleEditorView()->filterView()->sliceAtIndex(0));
    QTest::keyClicks(condition->filterPopup(), QStringLiteral("Subj"));
    auto *text = qobject_cast<QLineEdit *>(condition->valueControl());
    ASSERT_TRUE(text);
    QTest::mouseClick(text, Qt::LeftButton);
    QTest::keyClicks(text, QStringLiteral("invoice"));
    auto *action = static_cast<RuleActionSliceView *>(editor->ruleEditorView()->actionView()->sliceAtIndex(0));
    QTest::keyClicks(action->actionPopup(), QStringLiteral("Mark as R"));
    ASSERT_EQ(action->actionPopup()->currentText(), QStringLiteral("Mark as Read"));
    QTest::mouseClick(editor->saveButton(), Qt::LeftButton);
    ASSERT_EQ(RuleEditor::instance(), nullptr) << (alerts.isEmpty() ? "" : alerts.last().informativeText.toStdString());
    // The bytes of the file with one complete rule saved are the baseline. Each refused save and
    // the final close are compared with them, so even a partial write would show.
    const QByteArray before = readFileBytes(rulePath);
    ASSERT_FALSE(before.isEmpty());

    // A new rule "From contains (nothing)" that moves to Invoices: neither Save nor closing keeps it.
    editor = open();
    QTest::mouseClick(editor->addButton(), Qt::LeftButton);
    action = static_cast<RuleActionSliceView *>(editor->ruleEditorView()->actionView()->sliceAtIndex(0));
    ASSERT_EQ(action->actionPopup()->currentText(), QStringLiteral("Move Message"));
    auto *destination = qobject_cast<QComboBox *>(action->controls().value(1));
    ASSERT_TRUE(destination);
    // The destination is chosen so that the missing "From" text is what keeps this rule from being
    // complete.
    QTest::keyClick(destination, Qt::Key_Down);
    QTest::mouseClick(editor->saveButton(), Qt::LeftButton);
    // The same editor still being the instance is the sign that Save was refused and the window
    // stayed open.
    EXPECT_EQ(RuleEditor::instance(), editor);
    EXPECT_EQ(readFileBytes(rulePath), before);
    // The old rule given Delete and then no text: switching rules, Save and closing keep none of it.
    const int last = editor->rulesTableView()->rowCount() - 1;
    // Drops the unfinished new rule, which sits in the last row, so that the old rule becomes the
    // last one. With 3 rows, last is 2; after the removal 2 rows are left and the old rule is row
    // 1, that is last - 1.
    editor->removeRule();
    ASSERT_EQ(editor->rulesTableView()->rowCount(), last);
    editor->selectRow(last - 1);
    // The slices are fetched again after the selection changes, as the earlier pointers were taken
    // while another rule was shown.
    action = static_cast<RuleActionSliceView *>(editor->ruleEditorView()->actionView()->sliceAtIndex(0));
    QTest::keyClicks(action->actionPopup(), QStringLiteral("Delete M"));
    condition = static_cast<RuleFilterSliceView *>(editor->ruleEditorView()->filterView()->sliceAtIndex(0));
    text = qobject_cast<QLineEdit *>(condition->valueControl());
    ASSERT_TRUE(text);
    text->selectAll();
    QTest::keyClick(text, Qt::Key_Delete);
    editor->selectRow(0);
    // The selection hasn't moved: leaving a rule that lacks its value is refused just as saving it
    // is.
    EXPECT_EQ(editor->selectedRow(), last - 1);
    QTest::mouseClick(editor->saveButton(), Qt::LeftButton);
    EXPECT_EQ(RuleEditor::instance(), editor);
    // Closing is the one way out that is accepted here, and it drops the edits, as the unchanged
    // file below shows.
    editor->close();
    QApplication::processEvents();
    EXPECT_EQ(RuleEditor::instance(), nullptr);
    EXPECT_EQ(readFileBytes(rulePath), before);

    ASSERT_TRUE(peers::deliver(user, invoice(user, 3)).ok);
    r = tbvtool(sync, config);
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    // The rule on file still only marks invoices as read, so the message stays where it was
    // delivered. Had the unfinished move or the Delete been kept, it would be missing from INBOX.
    EXPECT_TRUE(subjectsIn(user, QStringLiteral("INBOX")).contains(QStringLiteral("Your Invoice 3")));
    EXPECT_FALSE(subjectsIn(user, QStringLiteral("Invoices")).contains(QStringLiteral("Your Invoice 3")));

    // Such a rule as an earlier version saved it: kept in the file, run never.
    {
        // Written through the rule manager, since the editor refuses to save such a rule. The
        // destination is the real mailbox, so the move would be visible if the rule ran. The block
        // ends the manager's life before the tool reads the file.
        tbv::TBVRuleManager store(data);
        store.addNewRule({{tbv::RuleKey::trigger, tbv::TBVRuleManager::kIncoming},
                          {tbv::RuleKey::predicate, QStringLiteral("sender CONTAINS[cd] \"\"")},
                          {tbv::RuleKey::actions, QVariantList{QVariantMap{{"action", "moveTo"}, {"destination", invoices}}}}},
                         QStringLiteral("Saved empty"));
        ASSERT_TRUE(store.saveToDisk());
    }
    // A new baseline, because the file now holds the added rule as well.
    const QByteArray stored = readFileBytes(rulePath);
    ASSERT_TRUE(peers::deliver(user, invoice(user, 4)).ok);
    r = tbvtool(sync, config);
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(subjectsIn(user, QStringLiteral("INBOX")).contains(QStringLiteral("Your Invoice 4")));
    EXPECT_FALSE(subjectsIn(user, QStringLiteral("Invoices")).contains(QStringLiteral("Your Invoice 4")));
    // The sync must skip the rule without removing or rewriting it, so the file is compared byte
    // for byte.
    EXPECT_EQ(readFileBytes(rulePath), stored) << "the user's rule stays for them to finish";
}
