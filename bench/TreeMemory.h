#pragma once
// Memory of a process and every process below it: the web engine's helpers are its children, and
// its renderers are children of its zygote, so a walk over direct children misses most of the pages.
// Proportional set size shares each page among the processes that map it (the renderers share what
// the zygote loaded), so the sum is the tree's own memory; resident size is kept for comparison. KiB.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QMultiHash>

namespace tbv::bench {

struct TreeMemory {
    qint64 pss = 0;
    qint64 rss = 0;
    int processes = 0;
};

inline qint64 kibField(const QByteArray &text, const QByteArray &name)
{
    for (const QByteArray &line : text.split('\n'))
        if (line.startsWith(name))
            return line.mid(name.size()).trimmed().split(' ').first().toLongLong();
    return 0;
}

inline TreeMemory treeMemory(qint64 root)
{
    QMultiHash<qint64, qint64> children;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!ok || !stat.open(QIODevice::ReadOnly))
            continue;
        // The command name may hold spaces: the fields after it start past its closing parenthesis.
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1)
            children.insert(fields[1].toLongLong(), pid);
    }
    TreeMemory total;
    QList<qint64> pending{root};
    while (!pending.isEmpty()) {
        const qint64 pid = pending.takeLast();
        pending << children.values(pid);
        QFile rollup(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
        QFile status(QStringLiteral("/proc/%1/status").arg(pid));
        if (!rollup.open(QIODevice::ReadOnly) || !status.open(QIODevice::ReadOnly))
            continue;
        total.pss += kibField(rollup.readAll(), "Pss:");
        total.rss += kibField(status.readAll(), "VmRSS:");
        ++total.processes;
    }
    return total;
}

} // namespace tbv::bench
