// Runs the built tbvtool (tbv::test::tbvtoolPath()) as a person would and keeps what it printed. The
// test target depends on the tbvtool target.
#pragma once

#include <QElapsedTimer>
#include <QMap>
#include <QProcess>
#include <QStringList>
#include "support/SmallDisk.h"
#include "support/TestPaths.h"

#include <unistd.h>

struct ToolRun {
    int status = -1; // -1: it did not end within the wait
    QString out, err;
    qint64 ms = 0;
};

// With `password` not null, TBV_PASSWORD is set to it; otherwise it is removed. `extraEnv` adds or
// replaces further variables (XDG_CONFIG_HOME for a private settings folder, say).
inline ToolRun runProgram(const QString &program, const QStringList &args, const QString &password = QString(),
                          int waitMs = 180000, const QMap<QString, QString> &extraEnv = {})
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
    p.start(program, args);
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

inline ToolRun runTbvtool(const QStringList &args, const QString &password = QString(), int waitMs = 180000,
                          const QMap<QString, QString> &extraEnv = {})
{
    return runProgram(tbv::test::tbvtoolPath(), args, password, waitMs, extraEnv);
}

// The tools over a full disk: `script` runs under sh in a private mount namespace of its own, where
// it mounts the small tmpfs it needs, with `folder` as $0 and `args` as $1 ...; it exits with
// tbvtest::kNoSmallDisk when it cannot mount, and so does this without root (the caller skips):
//   const ToolRun r = runShellOnSmallDisk("mount -t tmpfs -o size=8m tmpfs \"$0\" || exit 99; ...", dir, {...});
//   if (r.status == tbvtest::kNoSmallDisk)
//       GTEST_SKIP() << "no tmpfs could be mounted: " << r.err.toStdString();
inline ToolRun runShellOnSmallDisk(const QString &script, const QString &folder, const QStringList &args,
                                   const QString &password = QString(), int waitMs = 300000,
                                   const QMap<QString, QString> &extraEnv = {})
{
    if (::geteuid() != 0)
        return {tbvtest::kNoSmallDisk, QString(), QStringLiteral("a private mount namespace needs root"), 0};
    return runProgram(QStringLiteral("unshare"),
                      QStringList{QStringLiteral("-m"), QStringLiteral("sh"), QStringLiteral("-c"), script, folder} + args,
                      password, waitMs, extraEnv);
}
