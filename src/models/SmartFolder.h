#pragma once
// Smart folders: a node whose items are the messages matching a list of conditions. Each condition
// is one parenthesised SQL fragment with "?" placeholders; every value is bound, never pasted.
#include "database/SQLDatabase.h"
#include "models/TBVObject.h"

#include <QDateTime>
#include <QVariantList>
#include <functional>

namespace tbv {

enum SmartFolderOperator : int {
    SmartEquals = 512,          // (%@ = ?)
    SmartNotEquals = 513,       // (%@ != ?)
    SmartContains = 514,        // (%@ LIKE ? ESCAPE '\'): the value as a literal substring
    SmartGreater = 515,         // (%@ > ?)
    SmartMaskEquals = 768,      // (%@ & ? = ?)
    SmartMaskNotEquals = 769,   // (%@ & ? != ?)
    SmartOrEquals = 770,        // (%@ | ? = ?)
    SmartOrNotEquals = 771,     // (%@ | ? != ?)
};

class TBVSmartFolderCondition
{
public:
    // A value computed when the query runs (the "Recent" cutoff follows the clock).
    using ValueFn = std::function<QVariant()>;

    TBVSmartFolderCondition() = default;
    TBVSmartFolderCondition(const QString &argument1, const QVariant &argument2, const QVariant &argument3,
                            int conditionOperator);
    static TBVSmartFolderCondition condition(const QString &argument1, const QVariant &argument2,
                                             int conditionOperator)
    {
        return TBVSmartFolderCondition(argument1, argument2, QVariant(), conditionOperator);
    }
    static TBVSmartFolderCondition computed(const QString &argument1, ValueFn argument2, int conditionOperator);

    QString argument1() const { return m_argument1; }
    void setArgument1(const QString &v) { m_argument1 = v; }
    QVariant argument2() const { return m_argument2Fn ? m_argument2Fn() : m_argument2; }
    void setArgument2(const QVariant &v) { m_argument2 = v; m_argument2Fn = nullptr; }
    QVariant argument3() const { return m_argument3; }
    void setArgument3(const QVariant &v) { m_argument3 = v; }
    int conditionOperator() const { return m_operator; }
    void setConditionOperator(int op) { m_operator = op; }

    // The fragment, or a null string for an invalid condition or an unknown operator.
    QString sqlCondition() const;
    // The values to bind (dates as whole seconds since 1970), or an empty list with the fragment.
    QVariantList attributes() const;
    bool isValid() const;

private:
    QString m_argument1;
    QVariant m_argument2, m_argument3;
    ValueFn m_argument2Fn;
    int m_operator = 0;
};

class TBVSmartFolder : public TBVContainer
{
public:
    TBVSmartFolder(const QString &name, TBVObject *parent, int displayPosition, const QString &smallImageName,
                   const QString &largeImageName);
    static std::shared_ptr<TBVSmartFolder> smartFolderWithQueryData(const QList<TBVSmartFolderCondition> &query,
                                                                    bool allIsTrue);
    Kind kind() const override { return Kind::SmartFolder; }

    QList<TBVSmartFolderCondition> queryData() const { return m_queryData; }
    void setQueryData(const QList<TBVSmartFolderCondition> &q) { m_queryData = q; m_countStale = true; }
    void addQueryCondition(const TBVSmartFolderCondition &c) { m_queryData.append(c); m_countStale = true; }
    bool all() const { return m_all; }
    void setAll(bool all) { m_all = all; m_countStale = true; }

    static QList<TBVSmartFolderCondition> defaultQueryData();
    // The WHERE text; or-joined conditions are grouped so the default condition applies to all.
    QString query() const;
    // The values in placeholder order, computed now.
    QVariantList queryAttributes() const;

    ItemList childItems() override;
    // While the windows run (models/MailboxMirror.h) the count is made on the mailbox counter's
    // thread: the folder answers its last count until the new one is announced with
    // kMailboxCountsChangedNotification; elsewhere it counts on the calling thread.
    int childItemsCount() override;
    // Messages changed: the next ask counts again.
    void countAgain() { m_countStale = true; }

private:
    void startCount();

    QList<TBVSmartFolderCondition> m_queryData;
    bool m_all = false;
    int m_count = 0;
    bool m_countStale = true;
    bool m_counting = false;
};

} // namespace tbv
