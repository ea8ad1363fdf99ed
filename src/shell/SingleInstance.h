#pragma once
// One running instance per user and data folder: the first one listens on a local socket in the
// user's runtime folder (mode 0700); a later launch hands its arguments over and exits. Messages are bounded; what
// does not parse is dropped. A socket left by a killed instance is replaced.
#include <QLocalServer>
#include <QObject>
#include <QStringList>

#include <functional>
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
    // The folder of the instance that owns a data folder: each --data folder has its own instance,
    // so that a launch on another folder runs on it instead of handing over to one that does not
    // hold it. The same folder spelled otherwise is the same instance; empty, or the default data
    // folder: defaultFolder().
    static QString folderForData(const QString &dataFolder);
    QString socketPath() const;

    // Hands the arguments to a running instance; true when one took them. A dead instance's socket
    // refuses at once; a live one may be busy for seconds just after its window appeared (its web
    // engine starts then), and is waited for rather than taken for dead.
    bool sendToRunning(const QStringList &arguments, int timeoutMs = 10000);
    // A request that wants an answer: the running instance's request handler answers it. Nothing
    // when no instance runs or none answered.
    std::optional<QByteArray> request(const QStringList &arguments, int timeoutMs = 10000);
    // Answers the messages it claims (a value) instead of passing them on as argumentsReceived.
    using RequestHandler = std::function<std::optional<QByteArray>(const QStringList &arguments)>;
    void setRequestHandler(RequestHandler handler) { m_requestHandler = std::move(handler); }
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
    RequestHandler m_requestHandler;
};

} // namespace tbv::shell
