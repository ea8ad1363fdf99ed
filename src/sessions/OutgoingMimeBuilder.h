#pragma once
// Turns a SendMessageParameters record into an outgoing message: the envelope texts and the MIME
// tree (plain text, alternative HTML, related pictures, mixed attachments and forwarded messages).
// Pictures, attachments and forwarded messages stand in the compose HTML as IMG and OBJECT
// elements; only the files and message URLs the composer registered under "attachments" are read,
// any other reference is dropped from the HTML unread, so no local file can leave by the markup.
//
// Runs on the calling SMTP session's thread; every analysis is private to its call.
#include "sessions/OutgoingMessage.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace tbv::sessions {

// What -analyzeData:withMimeType: finds in a part's bytes.
struct ContentAnalysis {
    quint32 m_unprintableCount = 0;
    bool m_uncodableMimeType = false;
    quint32 m_percentHighBitChars = 0;
    quint32 m_percentUnprintableChars = 0;
    quint32 m_nullCount = 0;
    quint32 m_maxColumnCount = 0;
    bool m_lastLineIncomplete = false;
    bool m_isText = false;
    bool m_isBinary = false;
    quint32 m_highBitCount = 0;
    int m_haveCRLF = 0;
    int m_haveLF = 0;
    int m_haveCR = 0;
    quint32 m_dataLength = 0;
};

class OutgoingMimeBuilder {
public:
    // Reads the bytes behind a message URL (with "&repType=4": the whole message or part). The
    // content layer sets it; without one, message URLs give no data.
    using MessageURLReader = std::function<std::optional<QByteArray>(const QString &url)>;
    static void setMessageURLReader(MessageURLReader reader);

    // allow8bit: the session's 8-bit MIME wish, turned off when a part must go in a 7-bit form.
    explicit OutgoingMimeBuilder(bool &allow8bit) : m_allow8bit(allow8bit) {}

    // The body tree, with the envelope filled; nullopt without "bodyHTMLString". Paths of
    // temporary archives (attached folders) are appended to folderZipFilePathArray.
    std::optional<OutgoingPart> deriveMainBody(const QVariantMap &parameters, OutgoingEnvelope &envelope,
                                               bool &hasAttachment, bool &hasForwardAsAttachment,
                                               QStringList &folderZipFilePathArray);

    // --- the steps, public for their tests ---
    static QString nextInlineImageStringForMessageHTMLBody(const QString &html, qsizetype fromIndex);
    static QString nextPluginObjectStringForMessageHTMLBody(const QString &html, qsizetype fromIndex);
    static QString quoteContainedValueForString(const QString &prefix, const QString &text);
    static QString convertHTMLEntitieFromString(const QString &text);
    static QString uniqueContentIDForPartNumber(int number, const QString &senderDomain);
    static QString imageStringForImagePluginObjectString(const QString &object, const QString &cid);
    static bool isHtmlBody(const QString &html);
    static int mainMimeType(const QString &major);
    // "<%X.%X@%s>": seconds and a random value from the system's cryptographic source.
    static QString messageID(const QString &senderDomain);

    int pickEncodingForBody(const QString &text, const QString &mimeType);
    int pickEncodingForAttachment(const QString &path, const QString &mimeType);
    int pickEncodingForData(const QByteArray *data, const QString &mimeType);
    int pickEncoding(const ContentAnalysis &analysis);
    static ContentAnalysis analyzeData(const QByteArray *data, const QString &mimeType);
    static QString pickCharSetForBody(const QString &text, int encoding);
    static QByteArray encodeTextBody(const QString &text, int encoding, const QString &charset);
    static QByteArray forceCRLFForPart(const QByteArray &part);
    static QString insertLinebreaksForPlainTextBody(const QString &text, bool flowedFormat, bool spaceStuffing);
    // markers: character -> true to break after it, false to break before it.
    static QString insertLinebreaksForText(const QString &text, const QHash<QChar, bool> &markers,
                                           bool flowedFormat, bool spaceStuffing);
    // A zip archive of the folder in the temporary folder (links are not followed), or empty.
    static QString zipFolderForPath(const QString &path);

private:
    // One picture or OBJECT element of the HTML.
    struct PartRecord {
        QString cid, pluginString, pluginType, url, path, fileName, contentType, htmlString;
    };
    bool isRegistered(const QString &pathOrURL) const;
    void registerReferences(const QVariant &attachments);
    void rewritePictures(QString &html, const QString &domain, bool &related);
    void rewriteObjects(QString &html, const QString &domain, bool &related, bool &attachment, bool &forwarded);
    OutgoingPart textPart(const QString &text, const QString &subtype);
    OutgoingPart inlinePart(const PartRecord &record);
    OutgoingPart attachmentPart(PartRecord record, QStringList &temporaryFiles);

    bool &m_allow8bit;
    QSet<QString> m_registeredPaths;
    QSet<QString> m_registeredURLs;
    std::vector<PartRecord> m_records; // in the order the elements were found
};

} // namespace tbv::sessions
