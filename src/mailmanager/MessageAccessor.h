#pragma once
// What a rule's condition is evaluated on: one message, answering the rule vocabulary by key path.
// Costly values (the text, the address-book answers, the account) are computed on first use and
// kept for the accessor's life; the temporary marks let the actions of rules that already matched
// change the seen and junk state for later rules of the same run without touching the store.
#include "database/SQLMailbox.h"
#include "database/SQLMessage.h"
#include "platform/Predicate.h"
#include "platform/RefCounted.h"

#include <QDateTime>
#include <QHash>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <optional>

namespace tbv {

class MessageAccessor : public KeyValueSource {
public:
    // What the accessor asks outside the message row. Missing functions fall back to the
    // process's own services (account list, contacts store, the date clock).
    struct Environment {
        // {"name", "fullName"} of the account serving the mailbox URL; empty when none.
        std::function<QVariantMap(const QString &mailboxURL)> account;
        // The message's plain text, or nothing when it cannot be had.
        std::function<std::optional<QString>()> content;
        // Names of the address-book groups holding this e-mail address (repeats allowed).
        std::function<QStringList(const QString &address)> groupsOfAddress;
        // Names of the tags the message carries.
        std::function<QStringList(qint64 messageUid)> tagsOfMessage;
    };

    MessageAccessor(tbv::Ref<SQLMessage> message, tbv::Ref<SQLMailbox> mailbox, Environment environment = {});

    // The key paths of the rule vocabulary; `known` is false for any other.
    QVariant valueForKeyPath(const QString &keyPath, bool *known) const override;
    static const QStringList &keyPaths();

    void temporaryMarkAsSeen() { m_isSeen = true; }
    void temporaryMarkAsUnseen() { m_isSeen = false; }
    void temporaryMarkAsJunk() { m_isJunk = true; }
    void temporaryMarkAsNotJunk() { m_isJunk = false; }
    // The mark of a rule action of that name ("markAsJunk", ...); false for other actions.
    bool applyTemporaryMark(const QString &action);

    SQLMessage *message() const { return m_message.get(); }
    SQLMailbox *mailbox() const { return m_mailbox.get(); }

private:
    QVariant value(const QString &key, bool *known) const;
    QVariantMap account() const;

    tbv::Ref<SQLMessage> m_message;
    tbv::Ref<SQLMailbox> m_mailbox;
    Environment m_environment;
    // Kept values, filled on first use.
    mutable std::optional<QString> m_content;
    mutable std::optional<bool> m_isJunk, m_isSeen, m_isAddressedToMyName, m_senderIsInAddressBook,
        m_senderIsPreviousRecipient, m_senderIsInWhitelist, m_senderIsTrusted;
    mutable std::optional<QStringList> m_senderGroups, m_tags;
    mutable std::optional<QVariantMap> m_account;
};

} // namespace tbv
