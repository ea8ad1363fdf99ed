// The session store over a real messages.db: flags announced by the server for a whole mailbox.
#include "support/StoreFixture.h"

#include "sessions/DatabaseSessionStore.h"

using namespace tbv;
using namespace tbv::sessions;

TEST_F(StoreTest, ServerFlagsMergeIntoTheRowsOfTheirMailbox)
{
    const qint64 box = newMailbox()->uid(), other = newMailbox()->uid();
    DatabaseSessionStore store;
    ASSERT_TRUE(store.open());
    const auto add = [&](qint64 mailbox, quint32 remote, qint64 flags) {
        return store.addMessage(mailbox, {.sender = "a@flags.example", .subject = "s", .remoteID = remote}, flags, 0, {});
    };
    const qint64 seen = 0x1, answered = 0x2, local = 0x1000, mask = seen | answered;
    const qint64 changed = add(box, 5, seen | local), same = add(box, 6, seen), elsewhere = add(other, 5, 0);
    const qint64 twinLow = add(box, 7, 0), twinHigh = add(box, 7, 0);
    ASSERT_TRUE(changed && same && elsewhere && twinLow && twinHigh);

    store.begin();
    store.mergeServerFlags(box, {{5, answered}, {6, seen}, {7, seen}, {99, seen}}, mask);
    ASSERT_TRUE(store.commit());

    const struct {
        qint64 row, flags;
        const char *why;
    } expected[] = {
        {changed, answered | local, "server bits replaced, the local bit kept"},
        {same, seen, "already as announced"},
        {elsewhere, 0, "the same number in another mailbox"},
        {twinLow, seen, "of two rows with one number, the first"},
        {twinHigh, 0, "of two rows with one number, not the second"},
    };
    for (const auto &e : expected) {
        EXPECT_EQ(scalar("select flags from messages where ROWID = ?", {e.row}), e.flags) << e.why;
        EXPECT_EQ(store.message(e.row, nullptr)->flags, e.flags) << e.why << " (the loaded record)";
    }
    // Nothing to merge, or a mailbox without rows: no change, no failure.
    store.mergeServerFlags(box, {}, mask);
    store.mergeServerFlags(newMailbox()->uid(), {{5, 0}}, mask);
    EXPECT_EQ(scalar("select flags from messages where ROWID = ?", {changed}), answered | local);
}
