#pragma once
// One running instance per user: the first one listens on a local socket in the user's runtime
// folder (mode 0700); a later launch hands its arguments over and exits. Messages are bounded; what
// does not parse is dropped. A socket left by a killed instance is replaced.
#include <QLocalServer>
#include <QObject>
#include <QStringList>

#include <map>
#include <optional>

namespace tbv::shell {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kMaxMessageBytes = 256 * 1024;
    static constexpr int kMaxArguments = 64;

    // folder: where the socket lives; empty: the runtime folder's "tamblevor-mail".
    explicit SingleInstance(QString folder = QString(), QObject *parent = nullptr);
    ~SingleInstance() override;

    static QString defaultFolder();
    QString socketPath() const;

    // Hands the arguments to a running instance; true when one took them.
    bool sendToRunning(const QStringList &arguments, int timeoutMs = 2000);
    // Becomes the running instance; false (with error()) when the socket cannot be made.
    bool listen();
    QString error() const { return m_error; }

    // Encoding of one message: "TBV1", a count, and per argument a length and UTF-8 bytes (32-bit
    // big-endian numbers). Nothing for bytes that are not one whole message.
    static QByteArray encode(const QStringList &arguments);
    static std::optional<QStringList> decode(const QByteArray &bytes);

signals:
    // Another launch's arguments (possibly none: it wants a window).
    void argumentsReceived(const QStringList &arguments);

private:
    void readClient(class QLocalSocket *socket);

    QString m_folder;
    QLocalServer m_server;
    QString m_error;
    std::map<const QObject *, QByteArray> m_buffers;
};

} // namespace tbv::shell
