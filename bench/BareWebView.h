#pragma once
// The memory baseline of the benches: bench/app's baseline_webview (a bare web view in a window)
// showing the given message files one after another, measured with its engine's processes once the
// last is shown.
#include "bench/TreeMemory.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QThread>

namespace tbv::bench {

// An empty memory (no processes) when the view did not show them all within a minute each.
inline TreeMemory bareWebViewMemory(const QString &program, const QStringList &files, QProcessEnvironment env)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    env.insert("QT_LOGGING_RULES", "qt.webenginecontext.info=false");
    env.insert("QTWEBENGINE_CHROMIUM_FLAGS", "--log-level=3");
    process.setProcessEnvironment(env);
    process.start(program, files);
    QByteArray output;
    const QByteArray last = "shown " + QByteArray::number(files.size());
    while (!output.contains(last) && process.waitForReadyRead(60000))
        output += process.readAllStandardOutput();
    TreeMemory memory;
    if (output.contains(last)) {
        QThread::sleep(3);
        memory = treeMemory(process.processId());
    }
    process.kill();
    process.waitForFinished();
    return memory;
}

} // namespace tbv::bench
