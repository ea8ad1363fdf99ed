#pragma once
// How a list is sorted: a key path, a direction and the name of the comparison ("compare:",
// "caseInsensitiveCompare:", ...).
#include <QString>

namespace tbv {

struct SortDescriptor {
    QString key;
    bool ascending = true;
    QString selector = QStringLiteral("compare:");

    friend bool operator==(const SortDescriptor &a, const SortDescriptor &b)
    {
        return a.key == b.key && a.ascending == b.ascending && a.selector == b.selector;
    }
};

} // namespace tbv
