#pragma once
// Writes one collected Eudora message as an RFC 822 message with a MIME structure of its own: single
// text parts, multipart/alternative for text with HTML, multipart/related for HTML with pictures, and
// multipart/mixed around everything when there are attachments. Text bodies are written decoded
// (8bit where they need it); files become base64 parts.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace tbv::importers {

struct EudoraFilePart {
    QString path; // empty: the part's file was never named
    QString id;   // content id, without angle brackets
};

struct EudoraMessage {
    QString header;        // header lines, each ending in LF
    QString contentType;   // the message's own content type (before ";"), may be empty
    QString charsetName;
    QString xCharsetName;
    QString flowed, plain, html, rich;
    QList<EudoraFilePart> related;
    QList<EudoraFilePart> attachments;
};

class EudoraMessageWriter {
public:
    // "TBVImportFromEudora-" and eight lower-case hexadecimal digits.
    static QString generateBoundary();
    static QByteArray assemble(const EudoraMessage &message);
    // One base64 part: type 0 inline, else attachment.
    static QByteArray filePart(const EudoraFilePart &part, int type);
    // The encoding name a charset label stands for (UTF-8 when none, Mac OS Roman when unknown).
    static QString pickEncodingForCharset(const QString &charset);
};

} // namespace tbv::importers
