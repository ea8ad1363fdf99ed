/*
 * Lets predicates be evaluated against one message by turning key path strings into values. A path
 * is split at its first dot, its head is looked up in a hash from names to enum values, and a
 * switch computes the answer from the message row, the mailbox or a lookup. Costlier answers are
 * kept in optionals on first request, so later requests see the same result. Lookups go through
 * the environment's callbacks where set, otherwise through the shared account, contact and tag
 * stores. The const getters fill those optionals without a lock, so one accessor must not be used
 * by two threads at once.
 */
#include "mailmanager/MessageAccessor.h"

#include "core/ContactsStore.h"
#include "core/DateAdditions.h"
#include "core/StringAdditions.h"
#include "core/MessageRecipient.h"
#include "models/Controllers.h"
#include "models/TagsManager.h"

namespace tbv {

namespace {

// A new key needs three changes: an enumerator here, its string in keyTable(), and a case in
// value(). With the case missing, the key would be reported as known yet answer an invalid
// QVariant.
enum class Key {
    AccountName, Sender, To, Cc, Recipients, RecipientsArray, AllAddressesArray, IsAddressedToMyName, Subject,
    DateSent, DateReceived, DateSentTruncated, DateReceivedTruncated, AgeInDays, DayOfMonth, DateText,
    CurrentDateText, CurrentTime, IsSeen, IsJunk, Content, Account, SqlMailbox, TagsArray, SenderIsInAddressBook,
    SenderIsPreviousRecipient, SenderIsInWhitelist, SenderIsTrusted, SenderGroups, SenderGroupsNot,
};

// The one list of accepted key strings; value() looks keys up here and keyPaths() publishes them.
// Matching is exact and case-sensitive. The table is built on first use and never changed
// afterwards.
const QHash<QString, Key> &keyTable()
{
    static const QHash<QString, Key> table = {
        {QStringLiteral("accountName"), Key::AccountName},
        {QStringLiteral("sender"), Key::Sender},
        {QStringLiteral("to"), Key::To},
        {QStringLiteral("cc"), Key::Cc},
        {QStringLiteral("recipients"), Key::Recipients},
        {QStringLiteral("recipientsArray"), Key::RecipientsArray},
        {QStringLiteral("allAddressesArray"), Key::AllAddressesArray},
        {QStringLiteral("isAddressedToMyName"), Key::IsAddressedToMyName},
        {QStringLiteral("subject"), Key::Subject},
        {QStringLiteral("dateSent"), Key::DateSent},
        {QStringLiteral("dateReceived"), Key::DateReceived},
        {QStringLiteral("dateSentTruncated"), Key::DateSentTruncated},
        {QStringLiteral("dateReceivedTruncated"), Key::DateReceivedTruncated},
        {QStringLiteral("ageInDays"), Key::AgeInDays},
        {QStringLiteral("dayOfMonth"), Key::DayOfMonth},
        {QStringLiteral("dateText"), Key::DateText},
        {QStringLiteral("currentDateText"), Key::CurrentDateText},
        {QStringLiteral("currentTime"), Key::CurrentTime},
        {QStringLiteral("isSeen"), Key::IsSeen},
        {QStringLiteral("isJunk"), Key::IsJunk},
        {QStringLiteral("content"), Key::Content},
        {QStringLiteral("account"), Key::Account},
        {QStringLiteral("sqlMailbox"), Key::SqlMailbox},
        {QStringLiteral("tagsArray"), Key::TagsArray},
        {QStringLiteral("senderIsInAddressBook"), Key::SenderIsInAddressBook},
        {QStringLiteral("senderIsPreviousRecipient"), Key::SenderIsPreviousRecipient},
        {QStringLiteral("senderIsInWhitelist"), Key::SenderIsInWhitelist},
        {QStringLiteral("senderIsTrusted"), Key::SenderIsTrusted},
        {QStringLiteral("senderGroups"), Key::SenderGroups},
        {QStringLiteral("senderGroupsNot"), Key::SenderGroupsNot},
    };
    return table;
}

// An empty map means that no controller or no matching account was found. The accountName key then
// answers an empty string, while the path "account.name" is reported as unknown, because the map
// lacks that entry.
QVariantMap defaultAccount(const QString &mailboxURL)
{
    const auto controller = MailAccountsController::sharedController();
    const MailAccountPtr account = controller ? controller->accountMatchingURL(mailboxURL) : nullptr;
    if (!account)
        return {};
    return {{QStringLiteral("name"), account->name()}, {QStringLiteral("fullName"), account->fullName()}};
}

// Collects group names in two ways: groups that carry the address themselves, then groups of each
// person who has it. Nothing removes duplicates, so a group found both ways is named twice.
QStringList defaultGroupsOfAddress(const QString &address)
{
    QStringList names;
    const auto store = ContactsStore::shared();
    if (!store)
        return names;
    for (const ContactRecord &group : store->groups())
        for (const auto &email : group.emails)
            if (email.address.compare(address, Qt::CaseInsensitive) == 0) {
                // One match is enough: leaving the inner loop here keeps a group that lists the
                // address in several entries from being added more than once by this pass.
                names << group.formattedName;
                break;
            }
    for (const ContactRecord &person : store->peopleWithEmail(address))
        for (const ContactRecord &group : store->groupsOfPerson(person.uid))
            names << group.formattedName;
    return names;
}

QStringList defaultTagsOfMessage(qint64 messageUid)
{
    QStringList names;
    if (messageUid <= 0)
        return names; // a message read from a file, not stored: it carries no tags
    for (const TagPtr &tag : TagsManager::defaultManager().getAllTagsAssignedToMessage(messageUid))
        names << tag->name();
    return names;
}

QVariant fromBool(const std::optional<bool> &b)
{
    return QVariant(b.value_or(false));
}

} // namespace

// Either reference may be null. Without a message, known keys answer an invalid value; without a
// mailbox, the account is looked up with an empty URL and sqlMailbox is an empty map.
MessageAccessor::MessageAccessor(tbv::Ref<SQLMessage> message, tbv::Ref<SQLMailbox> mailbox, Environment environment)
    : m_message(std::move(message)), m_mailbox(std::move(mailbox)), m_environment(std::move(environment))
{
}

// The order is that of a hash, so it is unspecified and callers must not rely on it.
const QStringList &MessageAccessor::keyPaths()
{
    static const QStringList keys = keyTable().keys();
    return keys;
}

// True only when the action is exactly one of the four mark names; for any other string nothing is
// changed and false tells the caller so.
bool MessageAccessor::applyTemporaryMark(const QString &action)
{
    if (action == QLatin1String("markAsJunk"))
        temporaryMarkAsJunk();
    else if (action == QLatin1String("markAsNotJunk"))
        temporaryMarkAsNotJunk();
    else if (action == QLatin1String("markAsSeen"))
        temporaryMarkAsSeen();
    else if (action == QLatin1String("markAsUnseen"))
        temporaryMarkAsUnseen();
    else
        return false;
    return true;
}

QVariantMap MessageAccessor::account() const
{
    // An empty result is kept as well, so an account that was not found is not searched for again
    // by this accessor.
    if (!m_account) {
        const QString url = m_mailbox ? m_mailbox->url().toString() : QString();
        m_account = m_environment.account ? m_environment.account(url) : defaultAccount(url);
    }
    return *m_account;
}

// For "account.name" the head "account" is fetched through value() and "name" is then looked up in
// the returned map. The known pointer may be null. When given, it ends up false if the head or any
// later part cannot be resolved.
QVariant MessageAccessor::valueForKeyPath(const QString &keyPath, bool *known) const
{
    const qsizetype dot = keyPath.indexOf(u'.');
    if (dot < 0)
        return value(keyPath, known);
    // Paths through a value: only the dictionaries the accessor answers (account, sqlMailbox).
    QVariant current = value(keyPath.left(dot), known);
    if (known && !*known)
        return {};
    // Empty parts are kept by the split, so a trailing dot as in "account." looks for an entry
    // with an empty name and fails as unknown.
    for (const QString &part : keyPath.mid(dot + 1).split(u'.')) {
        const QVariantMap map = current.toMap();
        // The type is tested as well as the entry, so a path into a string, number or list, such
        // as "subject.x", is unknown.
        if (current.typeId() != QMetaType::QVariantMap || !map.contains(part)) {
            if (known)
                *known = false;
            return {};
        }
        current = map.value(part);
    }
    return current;
}

// Resolves a single key without dots. The known flag reports only whether the key exists: it is
// set before the message is checked, so a valid key on a null message gives true with an invalid
// value.
QVariant MessageAccessor::value(const QString &keyPath, bool *known) const
{
    const auto found = keyTable().constFind(keyPath);
    if (known)
        *known = found != keyTable().constEnd();
    if (found == keyTable().constEnd() || !m_message)
        return {};
    SQLMessage &m = *m_message;
    switch (*found) {
    case Key::AccountName:
        return account().value(QStringLiteral("name"), QString());
    case Key::Sender:
        return m.recipientOfType(kSenderFullAddress);
    case Key::To:
        return m.recipientOfType(kRecipientTo);
    case Key::Cc:
        return m.recipientOfType(kRecipientCc);
    case Key::Recipients:
        return m.recipientOfType(kAllRecipients);
    case Key::RecipientsArray:
        return m.recipientsOfType(kAllRecipients);
    case Key::AllAddressesArray:
        // The sender always takes the first place, even when its address is blank; the recipients
        // follow.
        return QStringList{m.recipientOfType(kSenderFullAddress)} + m.recipientsOfType(kAllRecipients);
    case Key::IsAddressedToMyName:
        if (!m_isAddressedToMyName) {
            // The name goes in as a literal with its wildcards escaped; an empty name would make
            // the pattern "**" and match every message, so it matches none.
            const QString name = account().value(QStringLiteral("fullName")).toString().trimmed();
            bool matched = false;
            if (!name.isEmpty()) {
                // Evaluating against this same accessor makes the predicate ask it for
                // recipientsArray, and Any lets one matching recipient suffice. That key must
                // therefore never depend on isAddressedToMyName, or the two would recurse without
                // end.
                const Predicate p = Predicate::compare(
                    QStringLiteral("recipientsArray"), Predicate::Operator::Like,
                    u'*' + Predicate::escapedForLike(name) + u'*',
                    Predicate::CaseInsensitive | Predicate::DiacriticInsensitive, Predicate::Modifier::Any);
                matched = p.evaluate(*this).value;
            }
            m_isAddressedToMyName = matched;
        }
        return fromBool(m_isAddressedToMyName);
    case Key::Subject:
        return m.fullSubject();
    case Key::DateSent:
        return m.dateSent();
    case Key::DateReceived:
        return m.dateReceived();
    case Key::DateSentTruncated:
        return truncatedDate(m.dateSent());
    case Key::DateReceivedTruncated:
        return truncatedDate(m.dateReceived());
    case Key::AgeInDays:
        // The floating-point division keeps fractions: truncated dates 172800 seconds apart give
        // 2.0, but 169200 seconds give about 1.96. A message received on a later date than the
        // current one has a negative age.
        return double(truncatedDate(m.dateReceived()).secsTo(truncatedDate(currentDate()))) / 86400.0;
    case Key::DayOfMonth:
        return qint64(calendarDate(m.dateReceived()).date().day());
    case Key::DateText:
        return dateAsTextForSearching(m.dateReceived());
    case Key::CurrentDateText:
        return dateAsTextForSearching(currentDate());
    case Key::CurrentTime: {
        const QTime t = calendarDate(currentDate()).time();
        // Hour and minute form one comparable number: 14:30 gives 1430, 09:05 gives 905 and 00:07
        // gives 7. Differences between two such numbers are not minutes.
        return qint64(t.hour() * 100 + t.minute());
    }
    case Key::IsSeen:
        // The flag bit is read only while no value is held, so a value already set takes
        // precedence over the row's flags.
        if (!m_isSeen)
            m_isSeen = (m.flags() & 0x1) != 0;
        return *m_isSeen;
    case Key::IsJunk:
        if (!m_isJunk)
            m_isJunk = (m.flags() & 0x80) != 0;
        return *m_isJunk;
    case Key::Content:
        if (!m_content && m_environment.content) {
            // Not kept when it could not be had: the next request tries again.
            m_content = m_environment.content();
        }
        // Missing text gives an invalid QVariant while the key still counts as known, which keeps
        // it distinct from an empty text.
        return m_content ? QVariant(*m_content) : QVariant();
    case Key::Account:
        return account();
    case Key::SqlMailbox:
        return m_mailbox ? QVariantMap{{QStringLiteral("url"), m_mailbox->url().toString()},
                                       {QStringLiteral("path"), m_mailbox->path()}}
                         : QVariantMap();
    case Key::TagsArray:
        // The names of the message's tags: a rule can ask whether an incoming message carries one
        // (a reply takes the tags of the message it answers when it is stored).
        if (!m_tags)
            m_tags = m_environment.tagsOfMessage ? m_environment.tagsOfMessage(m.uid()) : defaultTagsOfMessage(m.uid());
        return *m_tags;
    case Key::SenderIsInAddressBook:
        if (!m_senderIsInAddressBook)
            m_senderIsInAddressBook = m.isSenderEmailInAddressBook();
        return fromBool(m_senderIsInAddressBook);
    case Key::SenderIsPreviousRecipient:
        if (!m_senderIsPreviousRecipient)
            m_senderIsPreviousRecipient = m.isSenderSentTo();
        return fromBool(m_senderIsPreviousRecipient);
    case Key::SenderIsInWhitelist:
        if (!m_senderIsInWhitelist)
            m_senderIsInWhitelist = m.isSenderWhitelisted();
        return fromBool(m_senderIsInWhitelist);
    case Key::SenderIsTrusted:
        // Asks the message directly instead of using the three separately kept answers, and stops
        // at the first test that succeeds.
        if (!m_senderIsTrusted)
            m_senderIsTrusted = m.isSenderEmailInAddressBook() || m.isSenderSentTo() || m.isSenderWhitelisted();
        return fromBool(m_senderIsTrusted);
    case Key::SenderGroups:
    // Both keys answer the same list; no negation is applied here.
    case Key::SenderGroupsNot:
        if (!m_senderGroups) {
            // Set to an empty list first, so a sender without a usable address is also remembered
            // and not parsed again.
            m_senderGroups = QStringList();
            const auto addresses = extractEmailAddresses(m.recipientOfType(kSenderFullAddress));
            if (addresses && !addresses->isEmpty() && !addresses->first().isEmpty())
                m_senderGroups = m_environment.groupsOfAddress ? m_environment.groupsOfAddress(addresses->first())
                                                               : defaultGroupsOfAddress(addresses->first());
        }
        return *m_senderGroups;
    }
    return {};
}

} // namespace tbv
