// Previous recipients from a real messages.db: the query service's worker, and completion in a
// field that asks it.
#include "compose/ComposeTestSupport.h"

#include "compose/RecipientCompletionList.h"
#include "compose/TBVVerticallyExpandingTokenField.h"
#include "database/RecipientStore.h"
#include "database/PreviousRecipientsQuery.h"
#include "platform/MainThread.h"
#include "support/EventLoop.h"
#include "support/StoreFixture.h"

#include <QTest>

using tbvtest::ContactsFixture;
using tbvtest::ManualTimers;

namespace {

// Checks the lookup of previous recipients over a database seeded with four addresses that differ
// in their flags. The first test asks the query object directly and looks at the thread, the
// timing and the filtering of its answer; the second types into a token field that joins the same
// kind of query with a contacts store. Answers arrive through the event loop, so both tests pump
// it until the result is there and compare afterwards.
class PreviousRecipientsTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        // Sent to; sent to but excluded from completion; only seen as a sender.
        RecipientStore::saveToDB(MessageRecipient(QStringLiteral("annika@prev.org"), QStringLiteral("Annika Prev"), 0, kAddressSentTo), db, 0);
        // Without a name this row can match by its address alone, and the field later lists it as
        // a bare address.
        RecipientStore::saveToDB(MessageRecipient(QStringLiteral("anders@prev.org"), QString(), 0, kAddressSentTo), db, 0);
        RecipientStore::saveToDB(MessageRecipient(QStringLiteral("annhidden@prev.org"), QStringLiteral("Ann Hidden"), 0,
                         kAddressSentTo | kAddressNoCompletion), db, 0);
        RecipientStore::saveToDB(MessageRecipient(QStringLiteral("annsender@prev.org"), QStringLiteral("Ann Sender"), 0, kAddressSender), db, 0);
    }
};

TEST_F(PreviousRecipientsTest, TheWorkerAnswersOnTheMainThreadLaterAndLeavesExcludedAddressesOut)
{
    std::shared_ptr<PreviousRecipientsQuery> query = makeDatabasePreviousRecipientsQuery();
    QObject context;
    QList<PreviousRecipient> rows;
    bool answered = false;
    bool onMainThread = false;
    query->find(QStringLiteral("an"), &context, [&](const QList<PreviousRecipient> &found) {
        rows = found;
        answered = true;
        onMainThread = isMainThread();
    });
    EXPECT_FALSE(answered) << "never inside the call";
    ASSERT_TRUE(tbv::test::pumpUntil([&] { return answered; }));
    EXPECT_TRUE(onMainThread);
    // The order is not that of saving: anders comes first although annika was stored before it.
    EXPECT_EQ(rows, (QList<PreviousRecipient>{{QStringLiteral("anders@prev.org"), QString()},
                                              {QStringLiteral("annika@prev.org"), QStringLiteral("Annika Prev")}}));

    // A caller that is gone gets no answer.
    auto *gone = new QObject;
    bool late = false;
    query->find(QStringLiteral("an"), gone, [&](const QList<PreviousRecipient> &) { late = true; });
    // Deleted before the event loop runs again, while the answer is still outstanding.
    delete gone;
    const QList<QList<PreviousRecipient>> waited =
        query->findWaiting({QStringLiteral("annika prev"), QStringLiteral("zzz")}, std::chrono::seconds(5));
    // Gives a late answer the chance to arrive; without this turn of the loop the next check could
    // pass merely because no event was handled.
    QCoreApplication::processEvents();
    EXPECT_FALSE(late);
    ASSERT_EQ(waited.size(), 2);
    // Results stand at the index of their question, and the first question matches the stored name
    // in another case.
    EXPECT_EQ(waited[0].size(), 1);
    EXPECT_TRUE(waited[1].isEmpty());
}

TEST_F(PreviousRecipientsTest, AFieldCompletesFromTheDatabaseAndTheContacts)
{
    ContactsFixture contacts;
    contacts.person(QStringLiteral("Anna"), QStringLiteral("Book"), {QStringLiteral("anna@book.org")});
    ManualTimers timers;
    compose::TBVVerticallyExpandingTokenField field;
    field.setCompletionSources({contacts.store, makeDatabasePreviousRecipientsQuery()});
    field.setTimerScheduler(&timers);
    field.show();
    QTest::keyClicks(&field, QStringLiteral("an"));
    // Manual timers do not run out by themselves, so the completion delay is ended here.
    ASSERT_TRUE(timers.fire(compose::TBVVerticallyExpandingTokenField::kCompletionDelay));
    ASSERT_TRUE(tbv::test::pumpUntil([&] { return field.completionList()->entries().size() == 3; }));
    EXPECT_EQ(field.completionList()->entries(),
              (QStringList{QStringLiteral("Anna Book <anna@book.org>"), QStringLiteral("anders@prev.org"),
                           QStringLiteral("Annika Prev <annika@prev.org>")}));
}

} // namespace
