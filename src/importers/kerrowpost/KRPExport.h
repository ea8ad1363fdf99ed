#pragma once
// Converts the earlier product's message store (a folder per mailbox holding a "Message Index" and
// one binary message file per message) into RFC 5322 / MIME messages. The store is only read; the
// converted messages go to a target that decides where they are kept. Names travel as Unicode: a
// mailbox's display name becomes one path segment ("/" written "%2F").
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>

namespace tbv {

struct KrpMessageInfo {
    uint8_t messageFlags = 0;
    uint32_t dateReceived = 0; // as stored: seconds since 1904, local time
    uint32_t dateSent = 0;
    // The sent date as time, from the same conversion that wrote the header's Date (nullopt for 0).
    std::optional<time_t> sentTime;
};

struct KrpConverted {
    QByteArray message;
    KrpMessageInfo info;
};

// Where converted messages go.
class KRPExportTarget {
public:
    virtual ~KRPExportTarget() = default;
    // Prepares a mailbox ("/"-separated segments, each one display name); false skips it.
    virtual bool openMailbox(const QString &path) = 0;
    // Keeps one converted message of that mailbox; false when it could not be kept, with the reason
    // in why where there is one.
    virtual bool addMessage(const QString &path, const KrpConverted &message, QString *why) = 0;
};

// Writes each mailbox as a folder below a root and each message as "message-XXXXXXXX.f.eml" in it,
// through a temporary file and rename.
class KRPFolderTarget : public KRPExportTarget {
public:
    explicit KRPFolderTarget(const QString &root) : m_root(root) {}
    bool openMailbox(const QString &path) override;
    bool addMessage(const QString &path, const KrpConverted &message, QString *why) override;
    QString root() const { return m_root; }

private:
    QString m_root;
};

class KRPExport {
public:
    KRPExport();
    ~KRPExport();
    KRPExport(const KRPExport &) = delete;
    KRPExport &operator=(const KRPExport &) = delete;

    void setTarget(KRPExportTarget *target) { m_target = target; }
    // The progress line ("Importing Kerrowpost message %1 of %2 for mailbox "%3"").
    void setStatusHandler(std::function<void(const QString &)> handler) { m_status = std::move(handler); }
    // "kr_import_status.txt" lives in this folder (the application's data folder); empty for none.
    void setStatusFolder(const QString &folder);

    // Walks a store folder (host path) into mailboxes below `destination` ("" for the top).
    void run(const QString &folder, const QString &destination);
    void convertFromPath(const QString &folder, const QString &destination);
    // A folder's display name: the name kept in its "Message Index", else its own name.
    static QString GetFolderName(const QString &folder);
    // The name kept at offset 40 of a "Message Index" (a length byte and Mac OS Roman text).
    static QString IndexDisplayName(const QByteArray &head);
    // One display name as a single path segment.
    static QString segment(const QString &displayName);

    // Converts one message file's bytes; nullopt when the file is rejected.
    static std::optional<KrpConverted> parseMsg(const QByteArray &file, uint32_t boundarySeed = 0);
    static QString mime_type(const QString &fileName);

    // Items left out, with the reason, for the caller's report.
    const QStringList &problems() const { return m_problems; }
    int converted() const { return m_converted; }

private:
    void writeStatus(const QString &text);
    static bool isMailbox(const QString &folder);
    static QString destinationFor(const QString &destination, const QString &displayName);

    KRPExportTarget *m_target = nullptr;
    std::function<void(const QString &)> m_status;
    QString m_statusFolder;
    int m_statusFd = -1; // the status file, kept open: it is rewritten twice a message
    QStringList m_problems;
    int m_converted = 0;
};

} // namespace tbv
