#include "views/list/SearchFilter.h"

namespace tbv::views {

namespace {
struct ScopeKey {
    const char *key;
    SearchField field;
};
struct ScopeKeys {
    int bit;
    ScopeKey keys[2];
};
// In the order the comparisons are joined.
constexpr ScopeKeys kScopes[] = {
    {ScopeAccount, {{"account.name", SearchField::AccountName}, {}}},
    {ScopeFolder, {{"parent.name", SearchField::FolderName}, {}}},
    {ScopeDateSent, {{"dateSentForSearching", SearchField::DateSent}, {}}},
    {ScopeDateReceived, {{"dateReceivedForSearching", SearchField::DateReceived}, {}}},
    {ScopeSender, {{"sender", SearchField::SenderName}, {"senderEmail", SearchField::SenderAddress}}},
    {ScopeTo, {{"to", SearchField::To}, {}}},
    {ScopeSubject, {{"subject", SearchField::Subject}, {}}},
    {ScopeContent, {{"content", SearchField::Content}, {}}},
};
} // namespace

SearchFilter::SearchFilter(const QString &text, int mask) : m_text(text), m_mask(mask)
{
    if (m_text.isEmpty())
        return;
    const bool caseSensitive = mask & ScopeCaseSensitive;
    for (const ScopeKeys &scope : kScopes) {
        if (!(mask & scope.bit))
            continue;
        for (const ScopeKey &key : scope.keys)
            if (key.key)
                m_comparisons.append({QLatin1String(key.key), key.field, caseSensitive});
    }
}

QString SearchFilter::quotedLiteral(const QString &text)
{
    QString out;
    out.reserve(text.size() + 2);
    out += QLatin1Char('"');
    for (QChar c : text) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('"'))
            out += QLatin1Char('\\');
        out += c;
    }
    out += QLatin1Char('"');
    return out;
}

QString SearchFilter::predicateText() const
{
    QStringList parts;
    const QString literal = quotedLiteral(m_text);
    for (const SearchComparison &c : m_comparisons)
        parts << QStringLiteral("(self.%1 CONTAINS%2 %3)")
                     .arg(c.key, c.caseSensitive ? QString() : QStringLiteral("[c]"), literal);
    return parts.join(QStringLiteral(" OR "));
}

bool SearchFilter::matches(const QString &value) const
{
    return !m_text.isEmpty()
           && value.contains(m_text, (m_mask & ScopeCaseSensitive) ? Qt::CaseSensitive : Qt::CaseInsensitive);
}

ListSearch SearchFilter::listSearch(const QList<qint64> &accountMailboxes, const QList<qint64> &folderMailboxes) const
{
    ListSearch search;
    search.text = m_text;
    search.caseSensitive = m_mask & ScopeCaseSensitive;
    for (const SearchComparison &c : m_comparisons)
        search.fields << c.field;
    search.accountMailboxes = accountMailboxes;
    search.folderMailboxes = folderMailboxes;
    return search;
}

} // namespace tbv::views
