/*
 * Turns a list of conditions into one SQL WHERE text and a list of bound values, then lists or
 * counts messages with that pair through the shared MessageDirectory. The text and the values are
 * built by separate walks over the same conditions, so both walks must keep the same order and
 * drop the same conditions. Counting runs on the calling thread, or, while MailboxMirror is
 * active, on the mailbox counter, which hands its result back to the main thread. Two flags, stale
 * and counting, decide when a new background count may start.
 */
#include "models/SmartFolder.h"

#include "core/NotificationNames.h"
#include "core/StringAdditions.h"
#include "database/MailboxCounter.h"
#include "models/MailboxMirror.h"
#include "models/ModelManager.h"
#include "platform/MainThread.h"
#include "platform/NotificationCenter.h"

namespace tbv {

namespace {

// %1 takes the column name and each ? one bound value. Operators from 768 up have two
// placeholders, the mask and then the value compared with; isValid() and attributes() rely on that
// boundary, so a new operator must be numbered to match its placeholders.
const char *fragmentFor(int op)
{
    switch (op) {
    case SmartEquals: return "(%1 = ?)";
    case SmartNotEquals: return "(%1 != ?)";
    // A literal substring: the value is bound as a LIKE pattern with its wildcards escaped.
    case SmartContains: return "(%1 LIKE ? ESCAPE '\\')";
    case SmartGreater: return "(%1 > ?)";
    case SmartMaskEquals: return "(%1 & ? = ?)";
    case SmartMaskNotEquals: return "(%1 & ? != ?)";
    case SmartOrEquals: return "(%1 | ? = ?)";
    case SmartOrNotEquals: return "(%1 | ? != ?)";
    default: return nullptr;
    }
}

// The column is pasted into the text, so it must be a plain "table.column" name.
bool isColumnName(const QString &name)
{
    if (name.isEmpty())
        return false;
    // isLetterOrNumber() also accepts letters outside ASCII, hence the extra limit of 128.
    for (QChar c : name)
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != QLatin1Char('_') && c != QLatin1Char('.'))
            return false;
    return true;
}

QVariant bindable(const QVariant &v)
{
    if (v.metaType().id() == QMetaType::QDateTime) {
        // Whole seconds since 1970, truncated toward zero to 32 bits.
        qint64 ms = v.toDateTime().toMSecsSinceEpoch();
        // For example, 1999 ms binds as 1 and -1500 ms as -1.
        return QVariant(qint64(qint32(ms / 1000)));
    }
    return v;
}

} // namespace

TBVSmartFolderCondition::TBVSmartFolderCondition(const QString &argument1, const QVariant &argument2,
                                                 const QVariant &argument3, int conditionOperator)
    : m_argument1(argument1), m_argument2(argument2), m_argument3(argument3), m_operator(conditionOperator)
{
}

TBVSmartFolderCondition TBVSmartFolderCondition::computed(const QString &argument1, ValueFn argument2,
                                                          int conditionOperator)
{
    TBVSmartFolderCondition c(argument1, QVariant(), QVariant(), conditionOperator);
    c.m_argument2Fn = std::move(argument2);
    return c;
}

bool TBVSmartFolderCondition::isValid() const
{
    // A computed value counts as present without being called, so checking validity never runs the
    // function.
    const bool hasArgument2 = m_argument2Fn || m_argument2.isValid();
    if (hasArgument2 && m_argument1.isEmpty() && m_operator != 0)
        return false;
    // With two placeholders in the fragment, a missing third argument would leave one of them
    // without a value.
    if (m_operator >= 768 && !m_argument3.isValid())
        return false;
    return isColumnName(m_argument1);
}

QString TBVSmartFolderCondition::sqlCondition() const
{
    const char *fragment = fragmentFor(m_operator);
    if (!fragment || !isValid())
        return QString();
    return QString::fromLatin1(fragment).arg(m_argument1);
}

QVariantList TBVSmartFolderCondition::attributes() const
{
    // Tied to the fragment on purpose: a condition that adds no text must add no values, or every
    // later value would shift to the wrong placeholder.
    if (sqlCondition().isNull())
        return {};
    // The pattern is made from the value's text, so this operator bypasses bindable() and its date
    // conversion.
    if (m_operator == SmartContains)
        return {likeContainsPattern(argument2().toString())};
    QVariantList values{bindable(argument2())};
    if (m_operator >= 768)
        values.append(bindable(m_argument3));
    return values;
}

TBVSmartFolder::TBVSmartFolder(const QString &name, TBVObject *parent, int displayPosition,
                               const QString &smallImageName, const QString &largeImageName)
    : TBVContainer(name, nullptr, parent, displayPosition, false, false, smallImageName, largeImageName)
{
}

std::shared_ptr<TBVSmartFolder> TBVSmartFolder::smartFolderWithQueryData(const QList<TBVSmartFolderCondition> &query,
                                                                         bool allIsTrue)
{
    auto f = std::make_shared<TBVSmartFolder>(QString(), nullptr, 0, QString(), QString());
    f->setQueryData(query);
    f->setAll(allIsTrue);
    return f;
}

// Gives one mask condition bound to kMailboxSync and 0, which holds when that bit is clear in the
// mailbox flags.
QList<TBVSmartFolderCondition> TBVSmartFolder::defaultQueryData()
{
    // Messages of the hidden sync mailbox never show in a smart folder.
    return {TBVSmartFolderCondition(fullColumnName(QStringLiteral("mailboxes"), QStringLiteral("flags")),
                                    QVariant(qint64(kMailboxSync)), QVariant(qint64(0)), SmartMaskEquals)};
}

// With two or-joined conditions A and B and the default D, the text is "(A or B) and ( D )".
// Without the inner group it would mean A or (B and D), and A alone would let hidden messages
// through.
QString TBVSmartFolder::query() const
{
    QStringList fragments;
    for (const TBVSmartFolderCondition &c : m_queryData) {
        QString f = c.sqlCondition();
        if (!f.isNull())
            fragments.append(f);
    }
    QString text = fragments.join(m_all ? QStringLiteral(" and ") : QStringLiteral(" or "));
    // Or-joined conditions are grouped: "and" binds tighter, and the default condition must hold
    // for every one of them.
    if (!m_all && fragments.size() > 1)
        text = QLatin1Char('(') + text + QLatin1Char(')');
    QStringList defaults;
    for (const TBVSmartFolderCondition &c : defaultQueryData())
        defaults.append(c.sqlCondition());
    return text + QStringLiteral(" and ( ") + defaults.join(QStringLiteral(" and ")) + QStringLiteral(" )");
}

// Follows the order of query(): the folder's own values first, then those of the default
// condition. Computed values are evaluated anew on each call.
QVariantList TBVSmartFolder::queryAttributes() const
{
    QVariantList values;
    for (const TBVSmartFolderCondition &c : m_queryData)
        values += c.attributes();
    for (const TBVSmartFolderCondition &c : defaultQueryData())
        values += c.attributes();
    return values;
}

ItemList TBVSmartFolder::childItems()
{
    auto dir = MessageDirectory::shared();
    if (!dir || !dir->isAvailable())
        return {};
    auto rows = dir->messagesMatching(query(), queryAttributes());
    // A failed query and one without matches both end as an empty list.
    if (!rows)
        return {};
    return ModelManager::defaultManager().tbvMessagesForSQLMessages(*rows);
}

int TBVSmartFolder::childItemsCount()
{
    if (MailboxMirror::isActive()) {
        // While a count runs no second one starts. A change made meanwhile sets the stale flag
        // again, so the first ask after the running count has ended starts another.
        if (m_countStale && !m_counting)
            startCount();
        return m_count;
    }
    auto dir = MessageDirectory::shared();
    if (!dir || !dir->isAvailable())
        return 0;
    return dir->countMatching(query(), queryAttributes()).value_or(0);
}

void TBVSmartFolder::startCount()
{
    auto dir = MessageDirectory::shared();
    if (!dir)
        return;
    // The counter's thread gets copies of the text and values and never touches the folder, which
    // may be gone before the count ends. The folder must be owned by a shared_ptr, or the lock
    // below fails and the count is never stored.
    const std::weak_ptr<TBVObject> self = weak_from_this();
    const QString where = query();
    const QVariantList values = queryAttributes();   // "now" is when the count was asked for
    const bool queued = MailboxCounter::run([dir, where, values, self](SQLDatabase *) {
        const int count = dir->countMatching(where, values).value_or(0);
        runOnMainThread(
            [self, count] {
                auto folder = std::static_pointer_cast<TBVSmartFolder>(self.lock());
                if (!folder)
                    return;
                folder->m_counting = false;
                // An unchanged count is not announced, which spares listeners a needless refresh.
                if (count == folder->m_count)
                    return;
                folder->m_count = count;
                NotificationCenter::defaultCenter().post(QString::fromLatin1(kMailboxCountsChangedNotification), nullptr,
                                                         {});
            },
            false);
    });
    // If the counter did not take the job, the folder stays stale and the next ask tries again.
    m_counting = queued;
    m_countStale = !queued;
}

} // namespace tbv
