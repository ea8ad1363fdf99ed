/*
 * Turns typed text into completion records from two sources. The text is first cut into a query of
 * one or two words; contacts and then previous recipients add their matches to one
 * CompletionEntries, which refuses repeats. Because the first offer of a completion wins, the
 * order of those two calls decides which source a shared completion comes from. An entry carries
 * an editing string, which is shown for what was typed, apart from the completion that stands for
 * the recipient.
 */
#include "compose/RecipientCompletion.h"

#include "compose/RecipientTokenRecord.h"

namespace tbv::compose {

namespace {

// The test for empty text matters for an empty prefix, which QString would find at the start of an
// empty name too.
bool beginsWith(const QString &text, const QString &prefix)
{
    return !text.isEmpty() && text.startsWith(prefix, Qt::CaseInsensitive);
}

QString joined(const QString &a, const QString &b)
{
    // Both values go in with one arg() call, so a name that itself holds "%2" is not taken for a
    // placeholder.
    return QStringLiteral("%1 %2").arg(a, b);
}

// "Name <address>" as the completion list shows it (the header form quotes where needed).
QString shown(const QString &name, const QString &address)
{
    return QStringLiteral("%1 <%2>").arg(name, address);
}

// Adds one entry for each address of a person when a name matches, but only the matching addresses
// when the name does not. The editing string is arranged to begin with the typed word: for Ann
// Lee, "an" gives "Ann Lee <address>" and "le" gives "Lee Ann <address>", while the completion
// keeps the usual name order in both cases.
void addPersonBySingleWord(const ContactRecord &person, const QString &q, CompletionEntries &entries)
{
    const QString &first = person.firstName;
    const QString &last = person.lastName;
    const bool both = !first.isEmpty() && !last.isEmpty();
    // With one name missing the other stands alone, without a stray space; with both missing this
    // is empty and only the address can match.
    const QString fullName = both ? joined(first, last) : first.isEmpty() ? last : first;
    for (const ContactRecord::Email &email : person.emails) {
        const QString &a = email.address;
        if (a.isEmpty())
            continue;
        const QString completion = nameWithAddress(fullName, a);
        if (beginsWith(first, q))
            entries.addCompletion(shown(fullName, a), completion, fullName, a, true, false);
        else if (beginsWith(last, q))
            entries.addCompletion(shown(both ? joined(last, first) : last, a), completion, fullName, a, true, false);
        else if (beginsWith(a, q) && !fullName.isEmpty())
            entries.addCompletion(QStringLiteral("%1 (%2)").arg(a, shown(fullName, a)), completion, fullName, a, true,
                                  false);
        else if (beginsWith(a, q))
            entries.addCompletion(a, a, a, a, true, false);
    }
}

// Takes the words in either order, so "ann le" and "le ann" both find Ann Lee. The query must hold
// two words, which the caller checks. Both names must be present, since an empty one matches
// nothing, and addresses are not compared here.
void addPersonByTwoWords(const ContactRecord &person, const CompletionQuery &query, CompletionEntries &entries)
{
    const QString &first = person.firstName;
    const QString &last = person.lastName;
    const QString &w1 = query.words[0];
    const QString &w2 = query.words[1];
    const bool inOrder = beginsWith(first, w1) && beginsWith(last, w2);
    if (!inOrder && !(beginsWith(first, w2) && beginsWith(last, w1)))
        return;
    const QString fullName = joined(first, last);
    for (const ContactRecord::Email &email : person.emails) {
        const QString &a = email.address;
        if (a.isEmpty())
            continue;
        // The typed text is put in front so that the editing string begins with it whatever the
        // order: "le an" gives "le an (Lee Ann <address>)".
        const QString editing = QStringLiteral("%1 (%2)").arg(query.text, shown(inOrder ? fullName : joined(last, first), a));
        entries.addCompletion(editing, nameWithAddress(fullName, a), fullName, a, true, false);
    }
}

} // namespace

bool CompletionEntries::addCompletion(const QString &editing, const QString &completion, const QString &display,
                                      const QString &email, bool fromContacts, bool isGroup)
{
    if (email == completion && m_emails.contains(email.toLower()))
        return false;
    if (m_completions.contains(completion))
        return false;
    // The three lists grow together, and only for an accepted entry, so a refused one leaves no
    // trace that could block a later one.
    m_records << completionRecord(editing, completion, display, email, fromContacts, isGroup);
    m_completions << completion;
    m_emails << email;
    return true;
}

QStringList CompletionEntries::editingStrings() const
{
    QStringList out;
    // Index i here belongs to record i, so a row chosen from these strings can be looked up in
    // records().
    for (const QVariant &record : m_records)
        out << record.toMap().value(kRecordEdit).toString();
    return out;
}

QStringList CompletionEntries::emails() const
{
    QStringList out;
    for (const QVariant &record : m_records)
        out << record.toMap().value(kRecordEmail).toString();
    return out;
}

// For example, " ann  lee " becomes the words "ann" and "lee" with the text "ann lee", while "a b
// c" yields no query. The text of a query is therefore never empty.
std::optional<CompletionQuery> completionQueryFor(const QString &substring)
{
    const QStringList words = substring.split(u' ', Qt::SkipEmptyParts);
    if (words.isEmpty() || words.size() > 2)
        return std::nullopt;
    return CompletionQuery{words, words.join(u' ')};
}

RecipientCompletion::Sources RecipientCompletion::sharedSources()
{
    return Sources{ContactsStore::shared(), PreviousRecipientsQuery::shared()};
}

void RecipientCompletion::addCompletionsFromAddressBook(const CompletionQuery &query, CompletionEntries &entries) const
{
    if (!m_sources.contacts)
        return;
    const QList<ContactRecord> people = m_sources.contacts->people();
    if (query.words.size() == 2) {
        for (const ContactRecord &person : people)
            addPersonByTwoWords(person, query, entries);
        return;
    }
    for (const ContactRecord &person : people)
        addPersonBySingleWord(person, query.text, entries);
    // A group has no address of its own, so its name fills every text field; the last flag marks
    // it as a group, which recipientHeader() uses to expand it.
    for (const ContactRecord &group : m_sources.contacts->groups())
        if (beginsWith(group.formattedName, query.text))
            entries.addCompletion(group.formattedName, group.formattedName, group.formattedName, group.formattedName,
                                  true, true);
}

// Does not filter the rows by the query: a row is skipped only for an empty address or a repeated
// completion. The query merely shapes the editing string.
void RecipientCompletion::addCompletionsFromPreviousRecipients(const QList<PreviousRecipient> &rows,
                                                               const CompletionQuery &query, CompletionEntries &entries)
{
    const QString &q = query.text;
    for (const PreviousRecipient &row : rows) {
        const QString &a = row.address;
        const QString &c = row.name;
        if (a.isEmpty())
            continue;
        const QString display = c.isEmpty() ? a : c;
        const QString completion = nameWithAddress(c, a);
        // Looks for the typed text at the start of a later word of the name. For "Ann Marie Lee"
        // and "le", p is 9, the space before "Lee", and the editing string becomes "Lee Ann Marie
        // <address>".
        const qsizetype p = c.indexOf(QStringLiteral(" ") + q, 0, Qt::CaseInsensitive);
        QString editing;
        if (beginsWith(c, q))
            editing = shown(c, a);
        else if (p >= 0)
            editing = QStringLiteral("%1 %2 <%3>").arg(c.mid(p + 1), c.left(p), a);
        else if (beginsWith(a, q))
            editing = c.isEmpty() ? a : QStringLiteral("%1 (%2)").arg(a, shown(c, a));
        else
            editing = c.isEmpty() ? QStringLiteral("%1 (%2)").arg(q, a) : QStringLiteral("%1 (%2)").arg(q, shown(c, a));
        entries.addCompletion(editing, completion, display, a, false, false);
    }
}

// Blocks the caller while the previous recipients are looked up, up to kWaitLimit. If no rows come
// back, value(0) is an empty list and the contacts' entries stand alone.
CompletionEntries RecipientCompletion::completionsNow(const QString &substring) const
{
    CompletionEntries entries;
    const std::optional<CompletionQuery> query = completionQueryFor(substring);
    if (!query)
        return entries;
    addCompletionsFromAddressBook(*query, entries);
    if (m_sources.previous)
        addCompletionsFromPreviousRecipients(m_sources.previous->findWaiting({query->text}, kWaitLimit).value(0), *query,
                                             entries);
    return entries;
}

QStringList RecipientCompletion::alternateAddressesForToken(const QString &token) const
{
    return alternateAddressesForTokens({token}).value(0);
}

// Returns one list per token, in the order of the tokens, and an empty one for a token that makes
// no query. Only the usable texts are sent to the query service, in a single request.
QList<QStringList> RecipientCompletion::alternateAddressesForTokens(const QStringList &tokens) const
{
    QList<std::optional<CompletionQuery>> queries;
    QStringList texts;
    for (const QString &token : tokens) {
        queries << completionQueryFor(token);
        if (queries.last())
            texts << queries.last()->text;
    }
    QList<QList<PreviousRecipient>> rows;
    if (m_sources.previous && !texts.isEmpty())
        rows = m_sources.previous->findWaiting(texts, kWaitLimit);
    QList<QStringList> out;
    qsizetype answered = 0;
    for (const std::optional<CompletionQuery> &query : queries) {
        QStringList addresses;
        if (query) {
            CompletionEntries entries;
            addCompletionsFromAddressBook(*query, entries);
            // Rows exist only for tokens with a query, so the counter moves only here. With "ann",
            // "a b c" and "bob", rows 0 and 1 belong to the first and third token; counting by
            // token would give "bob" none. Missing rows read as an empty list.
            addCompletionsFromPreviousRecipients(rows.value(answered++), *query, entries);
            for (const QString &email : entries.emails())
                if (!addresses.contains(email))
                    addresses << email;
        }
        out << addresses;
    }
    return out;
}

} // namespace tbv::compose
