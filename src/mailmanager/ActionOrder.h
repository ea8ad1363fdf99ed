#pragma once
// The fixed order in which a message's rule actions run, and which of them a later one replaces:
// actions of one priority are alternatives (seen or unseen, junk or not, white or black list, the
// three moves), so of those in a row only the last one stays; nothing after "deleteImmediately" runs;
// names outside the table are dropped.
#include <QString>
#include <QVariantList>

namespace tbv {

class ActionOrder {
public:
    // The row of an action name: its priority (-1 when the name is not in the table) and flags.
    enum Flag : int { ReplacesPrevious = 0x1, EndsList = 0x2 };
    struct Row {
        int priority = -1;
        int flags = 0;
    };
    static Row rowForAction(const QString &name);

    // A new list of the ActionDictionaries in order, the superseded and unknown ones removed. Actions
    // of equal priority keep the order they came in (rule order).
    static QVariantList sortAndRemoveDuplicateActions(const QVariantList &actions);
};

} // namespace tbv
