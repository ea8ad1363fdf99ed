// Fuzz target: an outgoing message built from what comes from outside: the compose HTML and subject
// (the bytes before the first NUL: the subject up to the first line break, the HTML after it) and an
// attached file or forwarded message (the bytes after the NUL). The first byte picks how the file
// stands in the HTML and whether the plain text is the HTML's own. Whatever they hold, the message
// is written without harm, no file the composer did not register is read, the blind copy's
// address stays out of what is sent, and nothing from outside starts a header line of its own.
#include "sessions/CClientSMTPSession.h"
#include "sessions/OutgoingMimeBuilder.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace tbv::sessions;

namespace {

const QByteArray kUnregistered = "UNREGISTERED-FILE-BYTES";
const QByteArray kBlindCopy = "blind-copy-only@example.net";

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

// The fields the library writes; any other header line came from outside.
bool knownHeaderLine(const QByteArray &line)
{
    static const char *const kFields[] = {"Date:", "From:", "Sender:", "Reply-To:", "Subject:", "To:", "cc:", "Cc:",
                                          "bcc:", "Bcc:", "In-Reply-To:", "Message-ID:", "References:",
                                          "Return-Path:", "MIME-Version:", "Content-Type:",
                                          "Content-Transfer-Encoding:", "Content-ID:", "Content-Description:",
                                          "Content-Disposition:", "Content-Language:", "Content-Location:",
                                          "Content-MD5:", "User-Agent:", "X-Mail-Template:", "Auto-Submitted:"};
    if (line.startsWith(' ') || line.startsWith('\t'))
        return true;
    for (const char *field : kFields)
        if (line.startsWith(field))
            return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QTemporaryDir *root = [] {
        auto *dir = new QTemporaryDir;
        writeFile(dir->filePath(QStringLiteral("unregistered.txt")), kUnregistered);
        return dir;
    }();
    if (size < 1)
        return 0;
    const int choice = data[0];
    const QByteArray rest(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    const qsizetype nul = rest.indexOf('\0');
    const QByteArray composed = nul < 0 ? rest : rest.left(nul);
    const QByteArray fileBytes = nul < 0 ? QByteArray() : rest.mid(nul + 1);
    const qsizetype line = composed.indexOf('\n');
    const QString subject = QString::fromUtf8(line < 0 ? composed : composed.left(line));
    // "UNREGISTERED" in the HTML names the file nobody registered, so that the fuzzer can try it.
    const QString unregistered = root->filePath(QStringLiteral("unregistered.txt"));
    QString html = QString::fromUtf8(line < 0 ? QByteArray() : composed.mid(line + 1))
                       .replace(QLatin1String("UNREGISTERED"), unregistered);

    static const char *const kNames[] = {"notes.txt", "pic.png", "data.bin", "fwd.eml"};
    const QString attached = root->filePath(QString::fromLatin1(kNames[choice & 3]));
    writeFile(attached, fileBytes);
    const QString messageURL = QStringLiteral("x-tbv-message://imap%3A%2F%2Fa%40h%2FINBOX?message=7&remote=3&name=fwd.eml");
    OutgoingMimeBuilder::setMessageURLReader([&](const QString &) -> std::optional<QByteArray> { return fileBytes; });

    const QString object = QStringLiteral("<OBJECT height=\"10\" width=\"20\" name=\"%3\" src=\"%1\" type=\"%2\"></OBJECT>");
    QStringList registered{attached};
    switch ((choice >> 2) & 3) {
    case 0:
        html += object.arg(attached, QStringLiteral("application/x-tbv-msg-attachment"), QString::fromLatin1(kNames[choice & 3]));
        break;
    case 1:
        html += object.arg(attached, QStringLiteral("application/x-tbv-msg-image"), QString::fromLatin1(kNames[choice & 3]));
        break;
    case 2:
        html += QStringLiteral("<IMG src=\"%1\">").arg(QUrl::fromLocalFile(attached).toString());
        break;
    default:
        html += object.arg(messageURL, QStringLiteral("application/x-tbv-fwd-as-attachment"), QStringLiteral("fwd.eml"));
        registered = QStringList{messageURL};
        break;
    }
    const QVariantMap parameters{
        {QStringLiteral("senderDisplayName"), QStringLiteral("Ann Example")},
        {QStringLiteral("senderUserName"), QStringLiteral("ann")},
        {QStringLiteral("senderDomain"), QStringLiteral("example.com")},
        {QStringLiteral("toAddrs"), QStringLiteral("bob@example.org")},
        {QStringLiteral("bccAddrs"), QString::fromLatin1(kBlindCopy)},
        {QStringLiteral("subjectString"), subject},
        {QStringLiteral("bodyHTMLString"), html},
        {QStringLiteral("bodyTextString"), (choice & 16) ? html : subject},
        {QStringLiteral("attachments"), registered},
    };
    for (const bool sending : {true, false}) {
        QByteArray text;
        if (!CClientSMTPSession::renderMessage(parameters, sending, text))
            continue;
        if (text.contains(kUnregistered) && !rest.contains(kUnregistered)) {
            std::fprintf(stderr, "a file that was not registered was read into the message\n");
            std::abort();
        }
        if (sending && text.contains(kBlindCopy) && !rest.contains(kBlindCopy)) {
            std::fprintf(stderr, "the blind copy's address is in what is sent\n");
            std::abort();
        }
        const qsizetype end = text.indexOf("\r\n\r\n");
        // A bare CR ends a line for some readers as well.
        for (const QByteArray &headerLine : text.left(end < 0 ? text.size() : end).replace('\r', '\n').split('\n')) {
            if (!headerLine.isEmpty() && !knownHeaderLine(headerLine)) {
                std::fprintf(stderr, "a header line from outside: %s\n", headerLine.constData());
                std::abort();
            }
        }
    }
    OutgoingMimeBuilder::setMessageURLReader({});
    return 0;
}
