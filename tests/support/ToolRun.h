// Runs the built tbvtool (tbv::test::tbvtoolPath()) as a person would and keeps what it printed. The
// test target depends on the tbvtool target.
#pragma once

#include <QElapsedTimer>
#include <QMap>
#include <QProcess>
#include <QStringList>
#include "support/TestPaths.h"

struct ToolRun {
    int status = -1; // -1: it did not end within the wait
    QString out, err;
    qint64 ms = 0;
};

// With `password` not null, TBV_PASSWORD is set to it; otherwise it is removed. `extraEnv` adds or
// replaces further variables (XDG_CONFIG_HOME for a private settings folder, say).
inline ToolRun runTbvtool(const QStringList &args, const QString &password = QString(), int waitMs = 180000,
                          const QMap<QString, QString> &extraEnv = {})
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!password.isNull())
        env.insert(QStringLiteral("TBV_PASSWORD"), password);
    else
        env.remove(QStringLiteral("TBV_PASSWORD"));
    for (auto it = extraEnv.cbegin(); it != extraEnv.cend(); ++it)
        env.insert(it.key(), it.value());
    p.setProcessEnvironment(env);
    QElapsedTimer timer;
    timer.start();
    p.start(tbv::test::tbvtoolPath(), args);
    ToolRun r;
    if (!p.waitForFinished(waitMs)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.ms = timer.elapsed();
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}
