#pragma once
// A web server on loopback that logs every request it gets: tests show remote pictures against it
// and read from its log whether the engine asked for them. It serves the files of its own folder
// ("remote.png" is there, empty).
#include "support/EventLoop.h"

#include <QByteArray>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

namespace tbv::test {

class LoggingHttpServer {
public:
    LoggingHttpServer()
    {
        using namespace std::chrono_literals;
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        m_port = probe.serverPort();
        probe.close();
        QFile(m_dir.filePath(QStringLiteral("remote.png"))).open(QIODevice::WriteOnly);
        m_process.setWorkingDirectory(m_dir.path());
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-u"), QStringLiteral("-m"), QStringLiteral("http.server"),
                                                            QString::number(m_port), QStringLiteral("--bind"), QStringLiteral("127.0.0.1")});
        m_process.waitForStarted();
        pumpUntil([this] { return m_process.bytesAvailable() > 0 || reachable(); }, 5s);
        m_log = m_process.readAll();
    }
    ~LoggingHttpServer()
    {
        m_process.terminate();
        m_process.waitForFinished(3000);
    }
    quint16 port() const { return m_port; }
    QString url(const char *path) const { return QStringLiteral("http://127.0.0.1:%1/%2").arg(m_port).arg(QLatin1String(path)); }
    // The request lines logged so far, one a line.
    QByteArray requests()
    {
        m_log += m_process.readAll();
        QByteArray lines;
        for (const QByteArray &line : m_log.split('\n'))
            if (line.contains("\"GET") || line.contains("\"POST") || line.contains("\"HEAD"))
                lines += line + '\n';
        return lines;
    }

private:
    bool reachable() const
    {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, m_port);
        return socket.waitForConnected(100);
    }
    QTemporaryDir m_dir;
    QProcess m_process;
    QByteArray m_log;
    quint16 m_port = 0;
};

} // namespace tbv::test
