#include "views/list/SearchFilter.h"

#include "core/StringAdditions.h"

namespace tbv::views {

namespace {
struct ScopeKeys {
    int bit;
    const char *keys[2];
};
// In the order the comparisons are joined.
constexpr ScopeKeys kScopes[] = {
    {ScopeAccount, {"account.name", nullptr}},
    {ScopeFolder, {"parent.name", nullptr}},
    {ScopeDateSent, {"dateSentForSearching", nullptr}},
    {ScopeDateReceived, {"dateReceivedForSearching", nullptr}},
    {ScopeSender, {"sender", "senderEmail"}},
    {ScopeTo, {"to", nullptr}},
    {ScopeSubject, {"subject", nullptr}},
    {ScopeContent, {"content", nullptr}},
};

QString idList(const QList<qint64> &ids, QVariantList &values)
{
    QStringList marks;
    for (qint64 id : ids) {
        marks << QStringLiteral("?");
        values << id;
    }
    return marks.join(QLatin1Char(','));
}
} // namespace

SearchFilter::SearchFilter(const QString &text, int mask) : m_text(text), m_mask(mask)
{
    if (m_text.isEmpty())
        return;
    const bool caseSensitive = mask & ScopeCaseSensitive;
    for (const ScopeKeys &scope : kScopes) {
        if (!(mask & scope.bit))
            continue;
        for (const char *key : scope.keys)
            if (key)
                m_comparisons.append({QLatin1String(key), caseSensitive});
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

QString SearchFilter::likePattern(const QString &text)
{
    return likeContainsPattern(text);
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

SqlCondition SearchFilter::sqlCondition(const QList<qint64> &accountMailboxes, const QList<qint64> &folderMailboxes) const
{
    SqlCondition out;
    if (m_comparisons.isEmpty())
        return out;
    const bool caseSensitive = m_mask & ScopeCaseSensitive;
    // Case-sensitive: instr() takes the text as it is; otherwise LIKE with the wildcards escaped.
    auto test = [&](const QString &column) {
        if (caseSensitive) {
            out.values << m_text;
            return QStringLiteral("instr(%1, ?) > 0").arg(column);
        }
        out.values << likePattern(m_text);
        return QStringLiteral("%1 LIKE ? ESCAPE '\\'").arg(column);
    };
    QStringList parts;
    for (const SearchComparison &c : m_comparisons) {
        if (c.key == QLatin1String("account.name")) {
            parts << QStringLiteral("m.mailbox_id IN (%1)").arg(idList(accountMailboxes, out.values));
        } else if (c.key == QLatin1String("parent.name")) {
            parts << QStringLiteral("m.mailbox_id IN (%1)").arg(idList(folderMailboxes, out.values));
        } else if (c.key == QLatin1String("dateSentForSearching")) {
            parts << test(QStringLiteral("strftime('%Y-%m-%d %H:%M', m.date_sent, 'unixepoch', 'localtime')"));
        } else if (c.key == QLatin1String("dateReceivedForSearching")) {
            parts << test(QStringLiteral("strftime('%Y-%m-%d %H:%M', m.date_received, 'unixepoch', 'localtime')"));
        } else if (c.key == QLatin1String("sender")) {
            parts << test(QStringLiteral("a.comment"));
        } else if (c.key == QLatin1String("senderEmail")) {
            parts << test(QStringLiteral("a.address"));
        } else if (c.key == QLatin1String("to")) {
            const QString inner = test(QStringLiteral("(ta.comment || ' ' || ta.address)"));
            parts << QStringLiteral("EXISTS (SELECT 1 FROM recipients r JOIN addresses ta ON ta.ROWID = r.address_id "
                                    "WHERE r.message_id = m.ROWID AND r.type = 0 AND %1)")
                         .arg(inner);
        } else if (c.key == QLatin1String("subject")) {
            parts << test(QString::fromLatin1(kDisplayedSubjectSql));
        }
    }
    // An empty IN () is valid SQLite and matches nothing.
    if (!parts.isEmpty())
        out.sql = QLatin1Char('(') + parts.join(QStringLiteral(" OR ")) + QLatin1Char(')');
    return out;
}

} // namespace tbv::views
