#pragma once
// The list's search: the search text and the scope mask give one substring test per searched field.
// The text is only ever a literal value: it is quoted as a string literal in the canonical predicate
// text (which keys the remembered list states) and handed to the store's read queries as a value.
// Account and folder names live outside messages.db, so those scopes are turned into mailbox ids
// by the caller.
#include "database/MessageReadQueries.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>

namespace tbv::views {

// SearchRestrictorMask bits.
enum SearchScope : int {
    ScopeAccount = 0x1,
    ScopeFolder = 0x2,
    ScopeDateSent = 0x4,
    ScopeDateReceived = 0x8,
    ScopeSender = 0x10,
    ScopeTo = 0x20,
    ScopeSubject = 0x40,
    ScopeContent = 0x80,
    ScopeCaseSensitive = 0x100,
};

struct SearchComparison {
    QString key; // message property: "account.name", "parent.name", "sender", ...
    SearchField field = SearchField::Content; // the same, as the store compares it
    bool caseSensitive = false;
};

class SearchFilter
{
public:
    SearchFilter() = default;
    SearchFilter(const QString &text, int mask);

    bool isActive() const { return !m_text.isEmpty(); }
    QString text() const { return m_text; }
    int mask() const { return m_mask; }
    const QList<SearchComparison> &comparisons() const { return m_comparisons; }

    // "(self.sender CONTAINS[c] \"O'Brien\") OR ..." with the text as an escaped literal; empty
    // without comparisons.
    QString predicateText() const;
    // The text as a predicate string literal: double quotes, backslash and quote escaped.
    static QString quotedLiteral(const QString &text);

    // The search as the store's read queries take it. accountMailboxes and folderMailboxes are the
    // mailbox ids whose account or folder name contains the text.
    ListSearch listSearch(const QList<qint64> &accountMailboxes = {}, const QList<qint64> &folderMailboxes = {}) const;
    // Substring test as the filter compares (for names matched outside SQL).
    bool matches(const QString &value) const;

private:
    QString m_text;
    int m_mask = 0;
    QList<SearchComparison> m_comparisons;
};

} // namespace tbv::views
