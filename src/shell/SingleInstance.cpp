/*
 * Passes a launch's arguments over a local socket to the instance already running, or makes this
 * process that instance. The client calls block: they connect, write a 32-bit length and the
 * encoded message, then wait for the reply. The listening side runs from socket signals: bytes
 * gather per connection in m_buffers until a whole message parses, and the request handler answers
 * it or it is acknowledged and emitted as argumentsReceived. Call sendToRunning before listen,
 * because listen removes a socket file that is in its way.
 */
#include "shell/SingleInstance.h"

#include "core/ApplicationServices.h"
#include "core/Log.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QFileInfo>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTimer>

#include <sys/stat.h>
#include <unistd.h>

namespace tbv::shell {

namespace {
constexpr char kMagic[] = "TBV1";
constexpr char kAck = 'k';
constexpr char kAnswer = 'r';
} // namespace

SingleInstance::SingleInstance(QString folder, QObject *parent)
    : QObject(parent), m_folder(folder.isEmpty() ? defaultFolder() : std::move(folder))
{
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, [this] {
        // One newConnection signal may stand for several waiting peers, hence the loop.
        while (QLocalSocket *socket = m_server.nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readClient(socket); });
            // A peer that never finishes its message is dropped.
            QTimer::singleShot(5000, socket, [socket] { socket->abort(); });
        }
    });
}

SingleInstance::~SingleInstance()
{
    m_server.close();
}

namespace {
QString runtimeFolder()
{
    QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty())
        runtime = QDir::tempPath() + QStringLiteral("/tamblevor-mail-%1").arg(getuid());
    return runtime;
}
} // namespace

QString SingleInstance::defaultFolder()
{
    return runtimeFolder() + QStringLiteral("/tamblevor-mail");
}

QString SingleInstance::folderForData(const QString &dataFolder)
{
    if (dataFolder.isEmpty())
        return defaultFolder();
    // A folder not made yet has no canonical path; its cleaned absolute one stands for it.
    const auto pathOf = [](const QString &folder) {
        const QFileInfo info(folder);
        // Resolves symbolic links, so a link to a folder and the folder itself give one instance.
        const QString canonical = info.canonicalFilePath();
        return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
    };
    const QString path = pathOf(dataFolder);
    // The default data folder named with --data is the store the default instance holds.
    if (path == pathOf(DefaultApplicationServices::applicationSupportFolderPath()))
        return defaultFolder();
    // A short name: a socket's whole path must fit in about 107 bytes, and a deep runtime folder
    // with a long name left no socket at all (the launch then ran beside its twin unreachable).
    const QByteArray digest = QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha256).toHex().left(12);
    // Under /run/user/1000 (14 characters), the 17 added here and the 9 of "/instance" make a
    // 40-character socket path, however long the data folder's own path is.
    return runtimeFolder() + QStringLiteral("/tbv-") + QString::fromLatin1(digest);
}

QString SingleInstance::socketPath() const
{
    return m_folder + QStringLiteral("/instance");
}

// One argument "a" becomes 13 bytes: 4 of magic, 4 of count, 4 of length and the letter. An empty
// list is 8 bytes, the least that decode takes.
QByteArray SingleInstance::encode(const QStringList &arguments)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.writeRawData(kMagic, 4);
    out << quint32(arguments.size());
    for (const QString &a : arguments) {
        const QByteArray utf8 = a.toUtf8();
        out << quint32(utf8.size());
        out.writeRawData(utf8.constData(), utf8.size());
    }
    return bytes;
}

std::optional<QStringList> SingleInstance::decode(const QByteArray &bytes)
{
    if (bytes.size() < 8 || bytes.size() > kMaxMessageBytes || !bytes.startsWith(kMagic))
        return std::nullopt;
    QDataStream in(bytes.mid(4));
    quint32 count = 0;
    in >> count;
    if (count > quint32(kMaxArguments))
        return std::nullopt;
    QStringList arguments;
    for (quint32 i = 0; i < count; ++i) {
        quint32 length = 0;
        in >> length;
        // Checked before the buffer is allocated, which bounds its size. A length within the limit
        // but beyond the remaining bytes fails in readRawData.
        if (in.status() != QDataStream::Ok || length > quint32(kMaxMessageBytes))
            return std::nullopt;
        QByteArray utf8(int(length), Qt::Uninitialized);
        if (in.readRawData(utf8.data(), int(length)) != int(length))
            return std::nullopt;
        arguments << QString::fromUtf8(utf8);
    }
    if (!in.atEnd())
        return std::nullopt;
    return arguments;
}

// Connecting, writing and waiting for the reply each get timeoutMs, so the call can block for up
// to three times that. Without a socket file it returns at once.
bool SingleInstance::sendToRunning(const QStringList &arguments, int timeoutMs)
{
    if (!QFile::exists(socketPath()))
        return false;
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(timeoutMs))
        return false;
    const QByteArray message = encode(arguments);
    QByteArray framed;
    QDataStream(&framed, QIODevice::WriteOnly) << quint32(message.size());
    socket.write(framed + message);
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    // The running instance answers once it took the message.
    return socket.waitForReadyRead(timeoutMs) && socket.read(1) == QByteArray(1, kAck);
}

// A handler that declines the request leads to a bare 'k': the reply stays short of 5 bytes, the
// connection closes and the result is nothing, though the running instance still emits the
// arguments.
std::optional<QByteArray> SingleInstance::request(const QStringList &arguments, int timeoutMs)
{
    if (!QFile::exists(socketPath()))
        return std::nullopt;
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(2000))
        return std::nullopt;
    const QByteArray message = encode(arguments);
    QByteArray framed;
    QDataStream(&framed, QIODevice::WriteOnly) << quint32(message.size());
    socket.write(framed + message);
    if (!socket.waitForBytesWritten(timeoutMs))
        return std::nullopt;
    // The answer: 'r', a 32-bit length and the bytes.
    QByteArray reply;
    // The reply may come in pieces, and each wait gets the full timeoutMs again. A 3-byte answer
    // is complete at 8 bytes.
    while (socket.waitForReadyRead(timeoutMs)) {
        reply += socket.readAll();
        if (reply.size() >= 5) {
            quint32 length = 0;
            QDataStream(reply.mid(1, 4)) >> length;
            if (reply[0] != kAnswer || length > quint32(kMaxMessageBytes))
                return std::nullopt;
            if (quint32(reply.size()) >= 5 + length)
                return reply.mid(5, int(length));
        }
    }
    return std::nullopt;
}

bool SingleInstance::listen()
{
    if (!QDir().mkpath(m_folder) || ::chmod(QFile::encodeName(m_folder).constData(), 0700) != 0) {
        m_error = QStringLiteral("cannot create the folder %1").arg(m_folder);
        return false;
    }
    if (m_server.listen(socketPath()))
        return true;
    // Nobody answered on it (sendToRunning failed), so it is a killed instance's socket.
    QLocalServer::removeServer(socketPath());
    if (m_server.listen(socketPath()))
        return true;
    m_error = m_server.errorString();
    return false;
}

void SingleInstance::readClient(QLocalSocket *socket)
{
    // Connected once per socket, before operator[] adds the entry. Without the erase, a later
    // socket allocated at the same address would start with the old one's bytes.
    if (!m_buffers.count(socket))
        connect(socket, &QObject::destroyed, this, [this, socket] { m_buffers.erase(socket); });
    QByteArray &buffer = m_buffers[socket];
    buffer += socket->readAll();
    if (buffer.size() < 4)
        return;
    quint32 length = 0;
    QDataStream(buffer.left(4)) >> length;
    // The bound also keeps 4 + length below from wrapping around in 32 bits.
    if (length > quint32(kMaxMessageBytes)) {
        TBVLog("Dropped an oversized message on the instance socket");
        socket->abort();
        return;
    }
    if (quint32(buffer.size()) < 4 + length)
        return;
    const auto arguments = decode(buffer.mid(4, int(length)));
    // A connection carries one message: extra bytes behind it reject it as well.
    if (!arguments || quint32(buffer.size()) != 4 + length) {
        TBVLog("Dropped a message on the instance socket that does not parse");
        socket->abort();
        return;
    }
    if (m_requestHandler) {
        // An empty answer is still a value and goes out as 'r' with length 0; only nullopt falls
        // through to the acknowledgement.
        if (const auto answer = m_requestHandler(*arguments)) {
            QByteArray framed(1, kAnswer);
            // Append puts the length after the 'r' instead of over it.
            QDataStream(&framed, QIODevice::Append) << quint32(answer->size());
            socket->write(framed + *answer);
            socket->flush();
            socket->disconnectFromServer();
            return;
        }
    }
    // Acknowledged before the signal, so the waiting launch need not sit through whatever the
    // receivers do with the arguments.
    socket->write(QByteArray(1, kAck));
    socket->flush();
    socket->disconnectFromServer();
    emit argumentsReceived(*arguments);
}

} // namespace tbv::shell
