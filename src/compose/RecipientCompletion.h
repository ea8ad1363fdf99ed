#pragma once
// Completion of typed recipient text: people and groups of the contacts whose names, addresses or
// group names begin with the typed word (or whose first and last names begin with two typed words),
// then the addresses the user has sent mail to, each completion offered once, in that order. The
// list is never cut.
//
// Threads: main thread (the contacts store is read under its own lock; the previous recipients come
// from the database's query service, which answers on the main thread).
// Ownership: holds shared references to its two sources; either may be missing (no contacts
// store, no query service): that source then adds nothing.
// Errors: none reported; a source that fails adds nothing.
#include "core/ContactsStore.h"
#include "database/PreviousRecipientsQuery.h"

#include <QString>
#include <QStringList>
#include <QVariantList>

#include <chrono>
#include <memory>
#include <optional>

namespace tbv::compose {

// The entries of one completion request, in the order they were added, and what was collected to
// keep each completion once.
class CompletionEntries {
public:
    // Appends a record unless its completion string was offered already, or it is a bare address
    // (e-mail equal to the completion) whose address was.
    bool addCompletion(const QString &editing, const QString &completion, const QString &display,
                       const QString &email, bool fromContacts, bool isGroup);
    const QVariantList &records() const { return m_records; }
    QStringList editingStrings() const;
    QStringList emails() const;

private:
    QVariantList m_records;
    QStringList m_completions;
    QStringList m_emails;
};

// The typed words of a request: one or two words (split at spaces, empty pieces dropped), and
// the query text, the words joined by one space.
struct CompletionQuery {
    QStringList words;
    QString text;
};
// nullopt for no word or more than two: nothing is offered then.
std::optional<CompletionQuery> completionQueryFor(const QString &substring);

class RecipientCompletion {
public:
    struct Sources {
        std::shared_ptr<ContactsStore> contacts;
        std::shared_ptr<PreviousRecipientsQuery> previous;
    };
    // The process-wide contacts store and query service.
    static Sources sharedSources();

    // How long a caller that must have the previous recipients waits for them at most.
    static constexpr std::chrono::milliseconds kWaitLimit{2000};

    explicit RecipientCompletion(Sources sources) : m_sources(std::move(sources)) {}
    const Sources &sources() const { return m_sources; }

    // The contacts' entries of a query (people and groups for one word, people for two).
    void addCompletionsFromAddressBook(const CompletionQuery &query, CompletionEntries &entries) const;
    // The entries of the previous recipients' rows of the query (the rows as the query service ranked them).
    static void addCompletionsFromPreviousRecipients(const QList<PreviousRecipient> &rows, const CompletionQuery &query,
                                                     CompletionEntries &entries);

    // Both sources at once, waiting for the previous recipients (at most kWaitLimit).
    CompletionEntries completionsNow(const QString &substring) const;
    // The e-mail addresses completing a token's text, each once, in order: the addresses a token
    // menu offers. The several-texts form waits once for all of them.
    QStringList alternateAddressesForToken(const QString &token) const;
    QList<QStringList> alternateAddressesForTokens(const QStringList &tokens) const;

private:
    Sources m_sources;
};

} // namespace tbv::compose
