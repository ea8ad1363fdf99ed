/*
 * Turns a composer's parameter map into an envelope and a tree of MIME body parts. deriveMainBody
 * drives the work: it registers the files and message URLs the parameters list, rewrites pictures
 * and OBJECT elements in the HTML, which fills m_records, and then builds text, inline and
 * attachment parts from those records. A picture or handled element whose data is not registered
 * is taken out of the HTML, so registration has to come first. Data behind message URLs comes
 * through one reader function shared by all builders; while none is set, parts that need it go
 * without contents.
 */
#include "sessions/OutgoingMimeBuilder.h"

#include "cclient-ext/CClientConversions.h"
#include "core/Attachment.h"
#include "core/DataAdditions.h"
#include "core/Log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <mutex>
#include <zip.h>

namespace tbv::sessions {

namespace {

// Goes into message URLs as "&repType=4". It is joined with "&", so the URL must already have a
// query when it is appended.
constexpr int kRepTypeFullMessage = 4;
constexpr Qt::CaseSensitivity CI = Qt::CaseInsensitive;
const QString kMessageScheme = QStringLiteral("x-tbv-message");

// Guards g_reader, which all builders share and which setMessageURLReader may replace while
// another thread builds a message.
std::mutex g_readerLock;
OutgoingMimeBuilder::MessageURLReader g_reader;

// Gives no value when no reader is set, which callers treat the same as data that could not be
// read.
std::optional<QByteArray> readMessageURL(const QString &url)
{
    OutgoingMimeBuilder::MessageURLReader reader;
    {
        // The reader is copied under the lock and called after the lock is released, so a slow
        // read does not hold up other builders and a reader that calls setMessageURLReader does
        // not deadlock.
        std::lock_guard lock(g_readerLock);
        reader = g_reader;
    }
    if (!reader)
        return std::nullopt;
    return reader(url);
}

// Undoes %XX escapes only: a "+" stays a "+" and is not turned into a space.
QString percentUnescaped(const QString &text)
{
    return QUrl::fromPercentEncoding(text.toUtf8());
}

// Header values from the parameters stay on their one line.
QString oneLine(QString text, QChar replacement = QChar())
{
    // A line break left in a value would begin a new header line, and a NUL would end the text in
    // C code. With the default null replacement the characters are removed; with a space,
    // "a@x,\r\nb@y" becomes "a@x,  b@y", two blanks because CR and LF are replaced one by one.
    for (QChar c : {QChar(u'\r'), QChar(u'\n'), QChar(u'\0')}) {
        if (replacement.isNull())
            text.remove(c);
        else
            text.replace(c, replacement);
    }
    return text;
}

std::string utf8(const QString &text)
{
    return text.toUtf8().toStdString();
}

// The first string of a string or a list of strings.
QString firstString(const QVariant &value)
{
    if (value.typeId() == QMetaType::QStringList || value.typeId() == QMetaType::QVariantList) {
        const QVariantList list = value.toList();
        return list.isEmpty() ? QString() : list.first().toString();
    }
    return value.toString();
}

// A domain as the right-hand side of identifiers: letters, digits and the punctuation of host names.
QString identifierDomain(const QString &domain)
{
    // Other characters are dropped, not replaced: "mail host.org" gives "mailhost.org". If nothing
    // is left, "localhost" keeps the right-hand side of the identifier from being empty.
    QString clean;
    for (QChar c : domain)
        if (c.isLetterOrNumber() || c == u'.' || c == u'-' || c == u'_' || c == u'[' || c == u']' || c == u':')
            clean += c;
    return clean.isEmpty() ? QStringLiteral("localhost") : clean;
}

QString localPathOf(const QString &pathOrFileURL)
{
    if (pathOrFileURL.startsWith(QLatin1String("file:"), CI))
        return QUrl(pathOrFileURL).toLocalFile();
    return pathOrFileURL;
}

// Resolves links and relative steps, so one file reached by two spellings compares equal.
// canonicalFilePath is empty for a file that does not exist; the cleaned absolute path stands in
// then. Registration and lookup both have to go through this function, or their paths would not
// match.
QString canonicalPath(const QString &path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

bool isMessageURL(const QString &text)
{
    return text.startsWith(kMessageScheme + u':', CI);
}

// The OBJECT start tag's own "name" attribute, decoded; empty when it has none.
QString shownName(const QString &object)
{
    // The search is confined to the start tag because the param element inside the object has a
    // name attribute too, and that one must not be taken for the object's own.
    const qsizetype end = object.indexOf(u'>');
    const QString tag = end < 0 ? object : object.left(end);
    const QString name = OutgoingMimeBuilder::quoteContainedValueForString(QStringLiteral(" name=\""), tag);
    return percentUnescaped(OutgoingMimeBuilder::convertHTMLEntitieFromString(name)).trimmed();
}

// An attached file goes as its bytes: Base64 keeps its line ends, NULs and 8-bit bytes as they are.
// Its text is labelled with the charset its bytes are in, where that can be told.
void setAttachmentData(OutgoingPart &part, const QByteArray &data)
{
    part.encoding = kEncodingBase64;
    if (part.type != kBodyText)
        return;
    // Pure ASCII is told apart first, since ASCII bytes would also pass the UTF-8 test below and
    // would get the wider label.
    bool ascii = true;
    for (const char c : data)
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    if (ascii) {
        part.parameters.emplace_back("charset", "US-ASCII");
        return;
    }
    QStringDecoder utf8Decoder(QStringDecoder::Utf8);
    // The decoder works when its result is converted to a QString, so hasError means something
    // only after this line. Bytes that are not valid UTF-8 get no charset parameter at all rather
    // than a guessed one.
    const QString decoded = utf8Decoder.decode(data);
    if (!utf8Decoder.hasError())
        part.parameters.emplace_back("charset", "UTF-8");
}

// Splits "major/minor" into the part's type and upper-case subtype.
void setMimeType(OutgoingPart &part, const QString &mimeType)
{
    QString type = mimeType;
    if (!type.contains(u'/'))
        type = QStringLiteral("application/octet-stream"); // the form major/minor is expected
    // The split is at the first slash: "image/svg+xml" gives the image type and the subtype
    // "SVG+XML".
    const qsizetype slash = type.indexOf(u'/');
    part.type = OutgoingMimeBuilder::mainMimeType(type.left(slash));
    part.subtype = utf8(type.mid(slash + 1).toUpper());
}

// Only Base64 changes the bytes here. 8-bit data stays raw, because the quoted-printable form,
// where it is needed, is made at sending.
QByteArray bytesForTransfer(const QByteArray &data, int encoding)
{
    return encoding == kEncodingBase64 ? encodeBase64(data) : data;
}

QString htmlAttributeEscaped(const QString &text)
{
    return text.toHtmlEscaped();
}

// Removes every occurrence of element from html (case-insensitively); returns how many went.
qsizetype removeAll(QString &html, const QString &element)
{
    const qsizetype count = html.count(element, CI);
    if (count)
        html.remove(element, CI);
    return count;
}

OutgoingPart multipart(const char *subtype)
{
    OutgoingPart part;
    part.type = kBodyMultipart;
    part.subtype = subtype;
    return part;
}

// The position and text of the next usable IMG: its src is a message URL or a file URL.
bool findImage(const QString &html, qsizetype from, qsizetype &start, qsizetype &end, QString &src)
{
    // Pictures with other sources, such as web addresses or "cid:" references already rewritten,
    // are passed over by going on after their ">". The output parameters hold a usable result only
    // when the function returns true; end is then the index of the ">", so the tag is end - start
    // + 1 characters long.
    while (from >= 0 && from < html.size()) {
        start = html.indexOf(QLatin1String("<IMG "), from, CI);
        if (start < 0)
            return false;
        end = html.indexOf(u'>', start);
        if (end < 0)
            return false;
        src = OutgoingMimeBuilder::quoteContainedValueForString(QStringLiteral("src=\""),
                                                               html.mid(start, end - start + 1));
        if (!src.isEmpty() && (src.contains(kMessageScheme, CI) || src.startsWith(QLatin1String("file:"), CI)))
            return true;
        from = end + 1;
    }
    return false;
}

// Recognises one fixed shape: height must be the first attribute, and the element must close with
// "></OBJECT> directly after a quoted value. An OBJECT written otherwise is not found and stays in
// the HTML.
bool findObject(const QString &html, qsizetype from, qsizetype &start, QString &object)
{
    start = html.indexOf(QLatin1String("<OBJECT height=\""), std::max<qsizetype>(0, from), CI);
    if (start < 0)
        return false;
    static const QString close = QStringLiteral("\"></OBJECT>");
    const qsizetype end = html.indexOf(close, start, CI);
    if (end < 0)
        return false;
    // The closing text belongs to the result, so that callers can remove or replace the whole
    // element by searching for this string.
    object = html.mid(start, end + close.size() - start);
    return true;
}

// The type an attachment's data goes as. A container type would need its own structure, and an encapsulated
// message may only travel unencoded: a message that cannot (a NUL, which also ends the
// library's copy of the text, or a line longer than mail allows) goes as plain data, as does any
// other container.
QString mimeTypeToSend(const QString &mimeType, const QByteArray *data)
{
    static const QString octets = QStringLiteral("application/octet-stream");
    if (mimeType.compare(QLatin1String("message/rfc822"), CI) == 0) {
        // The column count is in bytes without the line end, so a line of 998 bytes still passes
        // and one of 999 makes the message go as application/octet-stream. Missing data takes the
        // same way, as the null test below comes first.
        const ContentAnalysis a = OutgoingMimeBuilder::analyzeData(data, mimeType);
        constexpr quint32 kLongestLine = 998;
        return data && a.m_nullCount == 0 && a.m_maxColumnCount <= kLongestLine ? mimeType : octets;
    }
    if (mimeType.startsWith(QLatin1String("message/"), CI) || mimeType.startsWith(QLatin1String("multipart/"), CI))
        return octets;
    return mimeType;
}

// Matches control characters except tab, and noncharacters. It looks at single UTF-16 units, so
// both halves of a surrogate pair match, and with them the characters above U+FFFF.
bool isControlOrNonCharacter(QChar c)
{
    return (c.category() == QChar::Other_Control && c != u'\t') || c.isNonCharacter()
        || (c.isSurrogate());
}

} // namespace

void OutgoingMimeBuilder::setMessageURLReader(MessageURLReader reader)
{
    std::lock_guard lock(g_readerLock);
    g_reader = std::move(reader);
}

// --- references the composer registered --------------------------------------------------------

void OutgoingMimeBuilder::registerReferences(const QVariant &attachments)
{
    // Accepts one string or a list. Message URLs are stored with entities and percent escapes
    // undone and files by canonical path, the same forms isRegistered compares.
    QStringList entries;
    if (attachments.typeId() == QMetaType::QString)
        entries << attachments.toString();
    else
        for (const QVariant &v : attachments.toList())
            entries << v.toString();
    for (const QString &entry : entries) {
        if (entry.isEmpty())
            continue;
        if (isMessageURL(entry))
            m_registeredURLs.insert(percentUnescaped(convertHTMLEntitieFromString(entry)));
        else
            m_registeredPaths.insert(canonicalPath(localPathOf(entry)));
    }
}

// Decides whether the message may take data from this place. Percent escapes are undone here but
// HTML entities are not, so a caller has to pass text whose entities are already converted. An
// empty reference is never registered.
bool OutgoingMimeBuilder::isRegistered(const QString &pathOrURL) const
{
    if (pathOrURL.isEmpty())
        return false;
    if (isMessageURL(pathOrURL))
        return m_registeredURLs.contains(percentUnescaped(pathOrURL));
    if (pathOrURL.contains(QLatin1String("://")) && !pathOrURL.startsWith(QLatin1String("file:"), CI))
        return false;
    return m_registeredPaths.contains(canonicalPath(localPathOf(pathOrURL)));
}

// --- the HTML ----------------------------------------------------------------------------------

QString OutgoingMimeBuilder::nextInlineImageStringForMessageHTMLBody(const QString &html, qsizetype fromIndex)
{
    qsizetype start = 0, end = 0;
    QString src;
    return findImage(html, fromIndex, start, end, src) ? src : QString();
}

QString OutgoingMimeBuilder::nextPluginObjectStringForMessageHTMLBody(const QString &html, qsizetype fromIndex)
{
    qsizetype start = 0;
    QString object;
    return findObject(html, fromIndex, start, object) ? object : QString();
}

// Returns the text between the prefix and the next double quote, so the prefix must include the
// opening quote: the prefix  src=" applied to <img src="a.png"> gives a.png. Callers put a blank
// in front of an attribute name so that it does not match the tail of a longer name. The result is
// an empty string when the prefix or the closing quote is not found.
QString OutgoingMimeBuilder::quoteContainedValueForString(const QString &prefix, const QString &text)
{
    const qsizetype at = text.indexOf(prefix, 0, CI);
    if (prefix.isEmpty() || at < 0)
        return QStringLiteral("");
    const qsizetype from = at + prefix.size();
    const qsizetype quote = text.indexOf(u'"', from);
    if (quote < 0)
        return QStringLiteral("");
    return text.mid(from, quote - from);
}

// Converts these five named entities only; numeric references such as "&#39;" stay as they are.
QString OutgoingMimeBuilder::convertHTMLEntitieFromString(const QString &text)
{
    QString s = text;
    s.replace(QLatin1String("&amp;"), QLatin1String("&"), CI);
    s.replace(QLatin1String("&lt;"), QLatin1String("<"), CI);
    s.replace(QLatin1String("&gt;"), QLatin1String(">"), CI);
    s.replace(QLatin1String("&quot;"), QLatin1String("\""), CI);
    s.replace(QLatin1String("&apos;"), QLatin1String("'"), CI);
    return s;
}

QString OutgoingMimeBuilder::uniqueContentIDForPartNumber(int number, const QString &senderDomain)
{
    // Unguessable identifiers: they name parts that other messages must not be able to point at.
    auto *random = QRandomGenerator::system();
    // Each number has six digits, from 100000 to 999998. Both rewriting methods pass 1 as the part
    // number, so what tells the parts of a message apart is this random part.
    const int a = 100000 + int(random->generate() % 899999);
    const int b = 100000 + int(random->generate() % 899999);
    return QStringLiteral("cid:part%1.%2.%3@%4").arg(number).arg(a).arg(b).arg(identifierDomain(senderDomain));
}

// Joins the current second and 64 random bits, both as upper-case hexadecimal, so messages made
// within the same second still get different identifiers.
QString OutgoingMimeBuilder::messageID(const QString &senderDomain)
{
    const quint64 seconds = quint64(QDateTime::currentSecsSinceEpoch());
    const quint64 random = QRandomGenerator::system()->generate64();
    return QStringLiteral("<%1.%2@%3>")
        .arg(QString::number(seconds, 16).toUpper(), QString::number(random, 16).toUpper(),
             identifierDomain(senderDomain))
        .left(1023);
}

// Values are escaped again for the new tag. The name has its percent escapes undone first, and a
// "%22" in it would otherwise become a quote that ends the alt attribute early.
QString OutgoingMimeBuilder::imageStringForImagePluginObjectString(const QString &object, const QString &cid)
{
    return QStringLiteral("<img alt=\"%1\" src=\"%2\" height=\"%3\" width=\"%4\">")
        .arg(htmlAttributeEscaped(percentUnescaped(quoteContainedValueForString(QStringLiteral(" name=\""), object))),
             cid, htmlAttributeEscaped(quoteContainedValueForString(QStringLiteral(" height=\""), object)),
             htmlAttributeEscaped(quoteContainedValueForString(QStringLiteral(" width=\""), object)));
}

// A body with none of these markers, such as bare text inside <BODY>, goes out as plain text only.
// Markers with ">" match just the tag without attributes; the open ones match with attributes too.
// deriveMainBody asks after the rewriting, when an inline picture has left an <img in the text, so
// it counts as HTML.
bool OutgoingMimeBuilder::isHtmlBody(const QString &html)
{
    static const char *const markers[] = {"<B>", "<BIG>", "<BLOCKQUOTE", "<DIV style", "<EM>", "<FONT", "<I>",
                                          "<IMG", "<OL", "<P style", "<SMALL>", "<SPAN", "<U>", "<UL"};
    for (const char *marker : markers)
        if (html.contains(QLatin1String(marker), CI))
            return true;
    return false;
}

// The index in this table is the returned type, so the order must stay that of OutgoingBodyType.
// The comparison ignores case, and an unlisted name gives kBodyOther.
int OutgoingMimeBuilder::mainMimeType(const QString &major)
{
    static const char *const names[] = {"text", "multipart", "message", "application", "audio", "image", "video", "model"};
    for (int i = 0; i < 8; ++i)
        if (major.compare(QLatin1String(names[i]), CI) == 0)
            return i;
    return kBodyOther;
}

void OutgoingMimeBuilder::rewritePictures(QString &html, const QString &domain, bool &related)
{
    qsizetype index = 0;
    qsizetype start = 0, end = 0;
    QString src;
    while (findImage(html, index, start, end, src)) {
        const bool fileURL = src.startsWith(QLatin1String("file:"), CI);
        const QString reference = convertHTMLEntitieFromString(src);
        // The check uses the entity-decoded text, because a message URL in HTML has "&amp;"
        // between its query items.
        if (!isRegistered(reference)) {
            TBVLog("MIME builder: dropping a picture the message did not register: %s", qPrintable(src.left(200)));
            html.remove(start, end - start + 1);
            // The text after the removed tag has moved up to start, so the search goes on there
            // and does not miss a picture that follows directly.
            index = start;
            continue;
        }
        const QString cid = uniqueContentIDForPartNumber(1, domain);
        const QString before = QStringLiteral(" src=\"%1\"").arg(src);
        // The reference is matched together with its blank, its quotes and the src name, so a URL
        // that merely begins with this one is left alone. If that exact form does not occur, the
        // search steps past the tag; without the step the loop would find it again forever.
        const qsizetype count = html.count(before, CI);
        if (count == 0) {
            index = end + 1;
            continue;
        }
        // Replaces all pictures with this source at once. They then share one content ID, one
        // record and one part, so a picture used three times is sent once.
        html.replace(before, QStringLiteral(" src=\"%1\"").arg(cid), CI);
        index = start + 1;
        PartRecord record;
        record.cid = cid;
        record.pluginString = src;
        // The record keeps the entity-decoded URL. A message URL gets its repType here already,
        // which is why inlinePart tests for it before adding one.
        record.url = convertHTMLEntitieFromString(fileURL ? src : src + QStringLiteral("&repType=%1").arg(kRepTypeFullMessage));
        record.fileName = Attachment::withURL(record.url).fileName();
        record.pluginType = QStringLiteral("inline");
        m_records.push_back(record);
        related = true;
    }
}

// Handles three kinds of elements: an image object becomes an <img> with a content ID, while an
// attachment or a forwarded message vanishes from the HTML and lives on as its record. The flags
// only go from false to true, and deriveMainBody uses them to choose the multipart levels.
void OutgoingMimeBuilder::rewriteObjects(QString &html, const QString &domain, bool &related, bool &attachment,
                                         bool &forwarded)
{
    qsizetype index = 0, start = 0;
    QString object;
    while (findObject(html, index, start, object)) {
        PartRecord record;
        record.cid = uniqueContentIDForPartNumber(1, domain);
        record.pluginString = object;
        const QString src = quoteContainedValueForString(QStringLiteral(" src=\""), object);
        const QString type = quoteContainedValueForString(QStringLiteral(" type=\""), object);
        const QString url = quoteContainedValueForString(QStringLiteral(" url=\""), object);
        const QString nameParameter = quoteContainedValueForString(QStringLiteral("<param name=\"name\" value=\""), object);
        if (src.startsWith(QLatin1String("x-tbv-message://"), CI)) {
            record.url = convertHTMLEntitieFromString(percentUnescaped(src));
            record.fileName = percentUnescaped(nameParameter);
            // The part's URL carries its type and name as the message described them; it is read
            // before its escapes are undone, so a "+" in a type stays one.
            record.contentType = Attachment::withURL(convertHTMLEntitieFromString(src)).mimeType();
        } else if (!src.isEmpty()) {
            // A source that is not a message URL is taken as a file, given either as a plain path
            // or as a file URL.
            record.path = localPathOf(convertHTMLEntitieFromString(percentUnescaped(src)));
            // The name the window shows (a file's leading dots are not shown), else the file's own.
            const QString shown = shownName(object);
            record.fileName = shown.isEmpty() ? QFileInfo(record.path).fileName() : shown;
        }
        if (!url.isEmpty())
            record.url = convertHTMLEntitieFromString(url);

        QString kind;
        if (type.compare(QLatin1String("application/x-tbv-msg-attachment"), CI) == 0)
            kind = QStringLiteral("attachment");
        else if (type.compare(QLatin1String("application/x-tbv-msg-image"), CI) == 0)
            kind = QStringLiteral("inline");
        else if (type.compare(QLatin1String("application/x-tbv-fwd-as-attachment"), CI) == 0)
            kind = QStringLiteral("attachmentForward");
        if (kind.isEmpty()) { // not ours: it stays in the HTML
            index = start + object.size();
            continue;
        }
        // A forwarded message is checked by its URL even if a path is set; the other kinds are
        // checked by path first and by URL when there is none. An element with neither gives an
        // empty reference and is dropped.
        const QString reference = kind == QLatin1String("attachmentForward") || record.path.isEmpty() ? record.url
                                                                                                       : record.path;
        if (!isRegistered(reference)) {
            TBVLog("MIME builder: dropping an element whose data the message did not register: %s",
                   qPrintable(object.left(200)));
            removeAll(html, object);
            index = start;
            continue;
        }
        record.pluginType = kind;
        if (kind == QLatin1String("inline")) {
            record.htmlString = imageStringForImagePluginObjectString(object, record.cid);
            // Identical elements are all replaced together and so point at the same part. The
            // search resumes behind the new tag.
            html.replace(object, record.htmlString, CI);
            index = start + record.htmlString.size();
            related = true;
        } else {
            removeAll(html, object);
            index = start;
            (kind == QLatin1String("attachment") ? attachment : forwarded) = true;
        }
        m_records.push_back(record);
    }
}

// --- content analysis and encodings ------------------------------------------------------------

ContentAnalysis OutgoingMimeBuilder::analyzeData(const QByteArray *data, const QString &mimeType)
{
    // Counts what the encoding choice needs in one pass over the bytes. Missing or empty data
    // returns early with the type flags set and the counts at their defaults, which also keeps the
    // percentages below from dividing by zero.
    ContentAnalysis a;
    a.m_dataLength = data ? quint32(data->size()) : 0;
    const qsizetype slash = mimeType.indexOf(u'/');
    const QString major = slash < 0 ? mimeType : mimeType.left(slash);
    if (major.compare(QLatin1String("message"), CI) == 0 || major.compare(QLatin1String("multipart"), CI) == 0)
        a.m_uncodableMimeType = true;
    else if (major.compare(QLatin1String("audio"), CI) == 0 || major.compare(QLatin1String("image"), CI) == 0
             || major.compare(QLatin1String("video"), CI) == 0
             || mimeType.compare(QLatin1String("application/octet-stream"), CI) == 0)
        a.m_isBinary = true;
    else
        a.m_isText = major.compare(QLatin1String("text"), CI) == 0;
    if (!data || data->isEmpty())
        return a;
    quint32 column = 0;
    unsigned char previous = 0;
    for (const char ch : *data) {
        const auto c = static_cast<unsigned char>(ch);
        // Tab, CR and LF count as printable. A NUL is counted twice, as unprintable and on its
        // own.
        if (c == 0x7F || (c < 0x20 && c != '\t' && c != '\r' && c != '\n')) {
            ++a.m_unprintableCount;
            if (c == 0)
                ++a.m_nullCount;
        } else if (c >= 0x80) {
            ++a.m_highBitCount;
        }
        // A CR is judged by the byte after it: LF makes it a CR LF, anything else a lone CR. So
        // "a\r\nb\nc" sets m_haveCRLF and m_haveLF but not m_haveCR.
        if (c == '\r') {
            if (previous == '\r')
                a.m_haveCR = 1;
            column = 0;
        } else if (c == '\n') {
            if (previous == '\r')
                a.m_haveCRLF = 1;
            else
                a.m_haveLF = 1;
            column = 0;
        } else {
            if (previous == '\r')
                a.m_haveCR = 1;
            // Columns are bytes, not characters: an "é" in UTF-8 counts as two.
            ++column;
            a.m_maxColumnCount = std::max(a.m_maxColumnCount, column);
        }
        previous = c;
    }
    // The 64-bit product matters for large data: above about 42.9 million counted bytes, count *
    // 100 no longer fits in 32 bits.
    a.m_percentHighBitChars = quint32(quint64(a.m_highBitCount) * 100 / a.m_dataLength);
    a.m_percentUnprintableChars = quint32(quint64(a.m_unprintableCount) * 100 / a.m_dataLength);
    a.m_lastLineIncomplete = column != 0;
    return a;
}

// Chooses between 7-bit, 8-bit and Base64 from the counts. It can also clear m_allow8bit, which
// belongs to the builder and not to one part, so calling it is not free of side effects.
int OutgoingMimeBuilder::pickEncoding(const ContentAnalysis &a)
{
    // One unprintable byte is enough for binary. High-bit bytes count only above 10 percent, and
    // text of up to 2048 bytes is excused: 30 percent in 1000 bytes of text stays 8-bit, in 3000
    // bytes it becomes Base64. Message and multipart types never take Base64 here, whatever they
    // contain.
    const bool binary = a.m_unprintableCount > 0 || a.m_nullCount > 0
        || (a.m_percentUnprintableChars + a.m_percentHighBitChars > 10 && (!a.m_isText || a.m_dataLength > 2048));
    if (binary && !a.m_uncodableMimeType)
        return kEncodingBase64;
    // Such long lines are marked 8-bit with 8-bit transfer switched off, which leads to
    // quoted-printable, an encoding that can break long lines without changing the text.
    if (a.m_maxColumnCount > 900) {
        m_allow8bit = false;
        return kEncoding8Bit;
    }
    return a.m_highBitCount > 0 ? kEncoding8Bit : kEncoding7Bit;
}

// The analysis runs on the UTF-8 form, since the charset is not chosen yet; pickCharSetForBody
// needs the encoding picked here.
int OutgoingMimeBuilder::pickEncodingForBody(const QString &text, const QString &mimeType)
{
    const QByteArray bytes = text.toUtf8();
    if (mimeType.endsWith(QLatin1String("/html"), CI)) {
        m_allow8bit = false; // HTML goes quoted-printable on the wire and 8-bit into the copy
        return kEncoding8Bit;
    }
    return pickEncoding(analyzeData(&bytes, mimeType));
}

int OutgoingMimeBuilder::pickEncodingForData(const QByteArray *data, const QString &mimeType)
{
    // Missing data gives Base64, the same answer pickEncodingForAttachment gives for a file that
    // cannot be opened.
    if (!data)
        return kEncodingBase64;
    // The three line-end flags are added up, so a sum above 1 means mixed line ends. Text whose
    // last line has no line end goes as Base64 too, so "abc" without a newline does.
    const ContentAnalysis a = analyzeData(data, mimeType);
    // Mixed line ends are kept by Base64, which a message or multipart type must not use.
    if (!a.m_uncodableMimeType && (a.m_isBinary || a.m_haveCRLF + a.m_haveCR + a.m_haveLF > 1 || a.m_lastLineIncomplete))
        return kEncodingBase64;
    return pickEncoding(a);
}

int OutgoingMimeBuilder::pickEncodingForAttachment(const QString &path, const QString &mimeType)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return kEncodingBase64;
    const QByteArray data = file.readAll();
    return pickEncodingForData(&data, mimeType);
}

// Tries the narrowest charset first: US-ASCII, ISO-8859-1, ISO-8859-2, then UTF-8. "café" gives
// ISO-8859-1, "Łódź" ISO-8859-2, and a text with "€" UTF-8. US-ASCII also requires the 7-bit
// encoding, so plain ASCII marked 8-bit, as HTML is, gets ISO-8859-1.
QString OutgoingMimeBuilder::pickCharSetForBody(const QString &text, int encoding)
{
    auto fitsLatin = [&](char16_t limit) {
        for (QChar c : text)
            if (c.unicode() > limit)
                return false;
        return true;
    };
    if (encoding == kEncoding7Bit && fitsLatin(0x7F))
        return QStringLiteral("US-ASCII");
    if (fitsLatin(0xFF))
        return QStringLiteral("ISO-8859-1");
    // The text fits Latin-2 when it comes back unchanged from it.
    QStringEncoder latin2("ISO-8859-2");
    QStringDecoder back("ISO-8859-2");
    // Either converter may be unavailable in the Qt in use; the text then goes as UTF-8.
    if (latin2.isValid() && back.isValid()) {
        const QByteArray bytes = latin2.encode(text);
        const QString decoded = back.decode(bytes);
        if (!latin2.hasError() && decoded == text)
            return QStringLiteral("ISO-8859-2");
    }
    return QStringLiteral("UTF-8");
}

QByteArray OutgoingMimeBuilder::encodeTextBody(const QString &text, int encoding, const QString &charset)
{
    QByteArray bytes;
    if (charset == QLatin1String("US-ASCII") || charset == QLatin1String("ISO-8859-1")) {
        // toLatin1 puts a substitute for characters beyond U+00FF, so the charset has to be the
        // one pickCharSetForBody chose for this very text.
        bytes = text.toLatin1();
    } else if (charset == QLatin1String("ISO-8859-2")) {
        QStringEncoder latin2("ISO-8859-2");
        bytes = latin2.isValid() ? QByteArray(latin2.encode(text)) : text.toUtf8();
    } else {
        if (charset != QLatin1String("UTF-8"))
            TBVLog("*** encodeTextBody: bad charset = %s ***", qPrintable(charset));
        bytes = text.toUtf8();
    }
    return bytesForTransfer(bytes, encoding);
}

// Makes line ends CR LF without doubling those that already are: "a\nb" and "a\rb" both become
// "a\r\nb", and "a\r\nb" is unchanged. A CR that is the first or last byte is copied as it stands.
QByteArray OutgoingMimeBuilder::forceCRLFForPart(const QByteArray &in)
{
    if (in.isEmpty())
        return in;
    QByteArray out;
    out.reserve(in.size() + 1024);
    const qsizetype n = in.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char c = in[i];
        if (c == '\n' && (i == 0 || in[i - 1] != '\r')) {
            out += "\r\n";
        } else if (c == '\r' && i > 0 && i < n - 1 && in[i + 1] != '\n') {
            out += "\r\n";
        } else {
            out += c;
        }
    }
    return out;
}

// --- wrapping ------------------------------------------------------------------------------------

QString OutgoingMimeBuilder::insertLinebreaksForPlainTextBody(const QString &text, bool flowedFormat,
                                                              bool spaceStuffing)
{
    // The blank is the one break marker, and true puts the break after it. The blank thus stays at
    // the end of the line, which is how a format=flowed reader knows that the line continues.
    return insertLinebreaksForText(text, {{QChar(u' '), true}}, flowedFormat, spaceStuffing);
}

// Breaks lines longer than the width at marker characters. A marker mapped to true stays on the
// line it ends; one mapped to false starts the next line. p is the index of the last character
// already copied, -1 at the start, and must grow in each round or the loop would not end.
QString OutgoingMimeBuilder::insertLinebreaksForText(const QString &input, const QHash<QChar, bool> &givenMarkers,
                                                     bool flowedFormat, bool spaceStuffing)
{
    constexpr qsizetype kWidth = 78;
    QString t = input;
    // In flowed text a blank before a line end means that the paragraph continues. Blanks the
    // writer left there are removed, so that the ones kept at inserted breaks are the ones that
    // join lines.
    if (flowedFormat) {
        static const QRegularExpression trailingBlanks(QStringLiteral(" +(?=[\\r\\n])"));
        t.remove(trailingBlanks);
    }
    QHash<QChar, bool> markers = givenMarkers;
    // Line ends serve as markers too, so the forward search for a break in a very long word stops
    // at the end of its line and does not run into the next.
    markers.insert(u'\r', true);
    markers.insert(u'\n', true);
    const qsizetype n = t.size();
    auto isLineEnd = [&](qsizetype i) { return t[i] == u'\r' || t[i] == u'\n'; };
    QString out;
    out.reserve(n + n / 40 + 8);
    qsizetype p = -1;
    while (n - 1 - p > kWidth) {
        // Complete lines within the window are copied as they stand.
        bool restFits = false;
        for (;;) {
            qsizetype lineEnd = -1;
            for (qsizetype i = p + 1; i <= p + kWidth && i < n; ++i) {
                if (t[i] == u'\r') {
                    // CR LF is taken as one line end even when its LF lies just outside the
                    // window; otherwise the pair would be torn apart.
                    lineEnd = (i + 1 < n && t[i + 1] == u'\n') ? i + 1 : i;
                    break;
                }
                if (t[i] == u'\n') {
                    lineEnd = i;
                    break;
                }
            }
            if (lineEnd < 0)
                break;
            out += t.mid(p + 1, lineEnd - p);
            p = lineEnd;
            if (n - 1 - p <= kWidth) {
                restFits = true;
                break;
            }
        }
        if (restFits)
            break;
        // The break: the last marker within the window, else the first one after it.
        const qsizetype f = std::min(p + kWidth + 1, n - 1);
        // With p = -1 the window is positions 0 to 77. In a text of 100 characters with blanks at
        // 70 and 85, the backward search finds 70: characters 0 to 70 go out, a break follows, and
        // the remaining 29 fit. A word longer than the window is not cut but runs on to the next
        // marker, or to the end of the text.
        qsizetype lineEnd = -1;
        for (qsizetype i = f - 1; i > p && lineEnd < 0; --i) {
            const auto m = markers.constFind(t[i]);
            if (m != markers.constEnd()) {
                const qsizetype candidate = m.value() ? i : i - 1;
                if (candidate > p)
                    lineEnd = candidate;
            }
        }
        for (qsizetype j = f; j < n && lineEnd < 0; ++j) {
            const auto m = markers.constFind(t[j]);
            if (m != markers.constEnd()) {
                const qsizetype candidate = m.value() ? j : j - 1;
                if (candidate > p)
                    lineEnd = candidate;
            }
        }
        if (lineEnd < 0)
            lineEnd = n - 1;
        out += t.mid(p + 1, lineEnd - p);
        // No break is added where the text ends or where a line end follows anyway; that would
        // make an empty line.
        if (!isLineEnd(lineEnd) && lineEnd != n - 1 && !isLineEnd(lineEnd + 1)) {
            out += QLatin1String("\r\n");
            // In flowed text a leading blank is taken off by the reader and a leading ">" means a
            // quotation, while "From " at a line start may be altered by mailbox storage. One
            // extra blank protects a new line that begins so; lines that the text itself starts
            // are not touched here.
            if (spaceStuffing) {
                const QChar next = t[lineEnd + 1];
                const bool from = n - (lineEnd + 1) >= 5 && t.mid(lineEnd + 1, 5).compare(QLatin1String("From "), CI) == 0;
                if (next == u' ' || next == u'>' || from)
                    out += u' ';
            }
        }
        p = lineEnd;
    }
    out += t.mid(p + 1);
    return out;
}

// --- folders ---------------------------------------------------------------------------------------

namespace {

// Adds the folder's entries under prefix; links are skipped, so no entry leads outside the folder
// and no folder is visited twice.
bool addFolder(zip_t *archive, const QString &folder, const QString &prefix)
{
    const QFileInfoList entries = QDir(folder).entryInfoList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
    for (const QFileInfo &entry : entries) {
        if (entry.isSymLink())
            continue;
        const QByteArray name = (prefix + entry.fileName()).toUtf8();
        if (entry.isDir()) {
            // Folders get an entry of their own, with the trailing slash that marks a directory in
            // ZIP, so empty folders are kept as well.
            if (zip_dir_add(archive, (name + '/').constData(), ZIP_FL_ENC_UTF_8) < 0)
                return false;
            if (!addFolder(archive, entry.filePath(), prefix + entry.fileName() + u'/'))
                return false;
        } else if (entry.isFile()) {
            // Start 0 and length -1 take the whole file. libzip reads it when the archive is
            // closed, so an unreadable file may show up as a failure of zip_close.
            zip_source_t *source = zip_source_file(archive, QFile::encodeName(entry.filePath()).constData(), 0, -1);
            if (!source)
                return false;
            // The archive owns the source once it has been added; after a failure it still belongs
            // to this function and has to be freed here.
            if (zip_file_add(archive, name.constData(), source, ZIP_FL_ENC_UTF_8) < 0) {
                zip_source_free(source);
                return false;
            }
        }
    }
    return true;
}

} // namespace

// Writes the folder as a ZIP file into the temporary directory and returns its path, or an empty
// string when the path is no folder or archiving fails. The file is left for the caller to remove.
QString OutgoingMimeBuilder::zipFolderForPath(const QString &path)
{
    const QFileInfo folder(path);
    if (!folder.isDir())
        return {};
    // The canonical path gives the real folder name even for a path that ends in a slash or goes
    // through a link.
    const QString name = QDir(folder.canonicalFilePath()).dirName();
    const QDir temp(QDir::tempPath());
    QString archivePath = temp.filePath(name + QStringLiteral(".zip"));
    // Existing files are not overwritten: for a folder "Photos" the names tried are Photos.zip,
    // Photos_1.zip, Photos_2.zip and so on. ZIP_EXCL makes the opening fail if another process
    // takes the name in between.
    for (int i = 1; QFileInfo::exists(archivePath); ++i)
        archivePath = temp.filePath(QStringLiteral("%1_%2.zip").arg(name).arg(i));
    int error = 0;
    zip_t *archive = zip_open(QFile::encodeName(archivePath).constData(), ZIP_CREATE | ZIP_EXCL, &error);
    if (!archive) {
        TBVLog("Cannot create the archive %s (libzip error %d)", qPrintable(archivePath), error);
        return {};
    }
    const bool added = zip_dir_add(archive, (name + u'/').toUtf8().constData(), ZIP_FL_ENC_UTF_8) >= 0
        && addFolder(archive, folder.canonicalFilePath(), name + u'/');
    // A failed zip_close leaves the archive open, so on both ways into this branch the handle is
    // still valid for the error text and must be released with zip_discard.
    if (!added || zip_close(archive) < 0) {
        TBVLog("Cannot archive the folder %s: %s", qPrintable(path), zip_strerror(archive));
        zip_discard(archive);
        QFile::remove(archivePath);
        return {};
    }
    return archivePath;
}

// --- the parts ---------------------------------------------------------------------------------

OutgoingPart OutgoingMimeBuilder::textPart(const QString &text, const QString &subtype)
{
    OutgoingPart part;
    part.type = kBodyText;
    part.subtype = utf8(subtype);
    const bool html = subtype == QLatin1String("HTML");
    // The encoding is picked before the wrapping because it decides about the wrapping: a Base64
    // body is wrapped with plain breaks and is not labelled as flowed.
    part.encoding = pickEncodingForBody(text, html ? QStringLiteral("text/html") : QStringLiteral("text/plain"));
    QString body = text;
    const bool flowed = !html && part.encoding != kEncodingBase64;
    if (!html)
        body = insertLinebreaksForPlainTextBody(text, flowed, flowed);
    // Taken from the wrapped body, the text that is really encoded. The charset names put into an
    // HTML declaration below are ASCII, so they cannot make the choice wrong.
    const QString charset = pickCharSetForBody(body, part.encoding);
    if (html) {
        // The document's own declaration says what the header says: the bytes are in that charset.
        static const QRegularExpression meta(QStringLiteral("<meta\\s+charset\\s*=\\s*\"?[^\"\\s/>]*\"?"),
                                             QRegularExpression::CaseInsensitiveOption);
        body.replace(meta, QStringLiteral("<meta charset=\"%1\"").arg(charset));
    }
    part.parameters.emplace_back("charset", utf8(charset));
    if (flowed)
        part.parameters.emplace_back("format", "flowed");
    // Line ends are put right after the encoding. The charsets in use keep CR and LF as single
    // bytes that occur in no other character, so this works on the bytes.
    part.contents = forceCRLFForPart(encodeTextBody(body, part.encoding, charset)).toStdString();
    part.hasContents = true;
    return part;
}

// Builds the part an <img> in the HTML points at. If the data cannot be read, the part still goes
// out with its type, content ID and disposition but has no contents.
OutgoingPart OutgoingMimeBuilder::inlinePart(const PartRecord &record)
{
    OutgoingPart part;
    const QString source = !record.url.isEmpty() ? record.url : QUrl::fromLocalFile(record.path).toString();
    const QString mimeType = Attachment::withURL(source).mimeType();
    setMimeType(part, mimeType);
    std::optional<QByteArray> data;
    if (source.startsWith(QLatin1String("file:"), CI)) {
        part.encoding = pickEncodingForAttachment(QUrl(source).toLocalFile(), mimeType);
        QFile file(QUrl(source).toLocalFile());
        if (file.open(QIODevice::ReadOnly))
            data = file.readAll();
    } else {
        // Records from rewritePictures already carry a repType and those from rewriteObjects may
        // not; the test keeps it from being added twice.
        data = readMessageURL(record.url.contains(QLatin1String("repType="))
                                  ? record.url
                                  : record.url + QStringLiteral("&repType=%1").arg(kRepTypeFullMessage));
        part.encoding = pickEncodingForData(data ? &*data : nullptr, mimeType);
    }
    if (data) {
        part.contents = forceCRLFForPart(bytesForTransfer(*data, part.encoding)).toStdString();
        part.hasContents = true;
    }
    // Drops the leading "cid:" that the HTML reference needs and the header must not have:
    // "cid:part1.123456.654321@host" becomes "<part1.123456.654321@host>".
    part.contentID = utf8(u'<' + record.cid.mid(4) + u'>');
    part.disposition = "inline";
    if (!record.fileName.isEmpty())
        part.fileName = utf8(tbvNSStringCClientAdditions::quotedPrintableString(record.fileName));
    return part;
}

// The record is taken by value because a folder's path and name are replaced by those of its
// archive while the caller's record stays as it was. Paths of archives made here are appended to
// temporaryFiles.
OutgoingPart OutgoingMimeBuilder::attachmentPart(PartRecord record, QStringList &temporaryFiles)
{
    OutgoingPart part;
    std::optional<QByteArray> data;
    if (record.pluginType == QLatin1String("attachment")) {
        if (!record.path.isEmpty()) {
            if (QFileInfo(record.path).isDir()) {
                const QString archive = zipFolderForPath(record.path);
                if (!archive.isEmpty()) {
                    temporaryFiles << archive;
                    record.path = archive;
                    // The recipient sees the folder's shown name plus ".zip", even if the
                    // temporary file had to be called Photos_1.zip.
                    record.fileName = record.fileName + QStringLiteral(".zip");
                }
            }
            QFile file(record.path);
            // A path that is still a folder here could not be archived; it yields no data and ends
            // in the branch for empty parts below.
            if (!QFileInfo(record.path).isDir() && file.open(QIODevice::ReadOnly))
                data = file.readAll();
            const QString mimeType = mimeTypeToSend(Attachment::withFullFilePath(record.path).mimeType(), data ? &*data : nullptr);
            setMimeType(part, mimeType);
            // For types other than message this choice is replaced by Base64 in setAttachmentData
            // as soon as there is data.
            part.encoding = pickEncodingForData(data ? &*data : nullptr, mimeType);
        } else {
            data = readMessageURL(record.url + QStringLiteral("&repType=%1").arg(kRepTypeFullMessage));
            const QString mimeType = mimeTypeToSend(record.contentType, data ? &*data : nullptr);
            setMimeType(part, mimeType);
            part.encoding = pickEncodingForData(data ? &*data : nullptr, mimeType);
        }
        if (data) {
            // An encapsulated message keeps the 7- or 8-bit form picked above: it may not be encoded.
            if (part.type != kBodyMessage)
                setAttachmentData(part, *data);
            *data = bytesForTransfer(*data, part.encoding);
        }
        part.disposition = "attachment";
        if (!record.fileName.isEmpty())
            part.fileName = utf8(tbvNSStringCClientAdditions::quotedPrintableString(record.fileName));
    } else {
        // A forwarded message keeps its own type and is not sent through the Base64 step, so its
        // bytes change only in their line ends.
        part.type = kBodyMessage;
        part.subtype = "RFC822";
        data = readMessageURL(record.url + QStringLiteral("&repType=%1").arg(kRepTypeFullMessage));
        // A forwarded message with 8-bit bytes is labelled so (a 7-bit label would be false).
        part.encoding = data && analyzeData(&*data, QStringLiteral("message/rfc822")).m_highBitCount ? kEncoding8Bit
                                                                                                  : kEncoding7Bit;
        part.disposition = "attachment";
    }
    if (data) {
        // By now an ordinary attachment is Base64 text, so this touches the line ends of the
        // encoding and not those of the file. Doing it before the encoding would alter the
        // attached bytes.
        part.contents = forceCRLFForPart(*data).toStdString();
        part.hasContents = true;
    } else {
        part.type = kBodyText; // no data: the library's default type, no contents
        part.subtype.clear();
        part.encoding = kEncoding7Bit;
    }
    return part;
}

// Returns no value, and leaves the envelope as it was, when the parameters have no bodyHTMLString.
// Records and registrations from an earlier call are cleared first. folderZipFilePathArray is
// appended to without being cleared, and the archives it names must stay on disk only as long as
// the caller wants them, since their bytes are already copied into the parts.
std::optional<OutgoingPart> OutgoingMimeBuilder::deriveMainBody(const QVariantMap &parameters,
                                                                OutgoingEnvelope &envelope, bool &hasAttachment,
                                                                bool &hasForwardAsAttachment,
                                                                QStringList &folderZipFilePathArray)
{
    hasAttachment = false;
    hasForwardAsAttachment = false;
    m_records.clear();
    m_registeredPaths.clear();
    m_registeredURLs.clear();
    if (!parameters.contains(QStringLiteral("bodyHTMLString"))) {
        TBVLog("The Message we are trying to send does not have a content!");
        return std::nullopt;
    }
    registerReferences(parameters.value(QStringLiteral("attachments")));
    const QString domain = oneLine(parameters.value(QStringLiteral("senderDomain")).toString()).trimmed();
    QString html = parameters.value(QStringLiteral("bodyHTMLString")).toString();
    bool related = false, attachment = false, forwarded = false;
    // Both calls change html in place, so the tests and the HTML part further down see content IDs
    // where pictures were and no attachment elements.
    rewritePictures(html, domain, related);
    rewriteObjects(html, domain, related, attachment, forwarded);

    envelope = OutgoingEnvelope();
    envelope.fromPersonal = utf8(oneLine(parameters.value(QStringLiteral("senderDisplayName")).toString()));
    envelope.fromMailbox = utf8(oneLine(parameters.value(QStringLiteral("senderUserName")).toString()).trimmed());
    envelope.fromHost = utf8(domain);
    envelope.defaultHost = utf8(domain);
    // Address lists get a blank in place of a line break, so that entries on separate lines do not
    // run together.
    envelope.to = utf8(oneLine(parameters.value(QStringLiteral("toAddrs")).toString(), u' '));
    envelope.cc = utf8(oneLine(parameters.value(QStringLiteral("ccAddrs")).toString(), u' '));
    envelope.bcc = utf8(oneLine(parameters.value(QStringLiteral("bccAddrs")).toString(), u' '));
    envelope.replyTo = utf8(oneLine(parameters.value(QStringLiteral("replyToAddrs")).toString(), u' '));
    QString subject = oneLine(parameters.value(QStringLiteral("subjectString")).toString());
    subject.removeIf(isControlOrNonCharacter);
    envelope.subject = utf8(subject);
    envelope.messageID = utf8(messageID(domain));
    envelope.references = utf8(oneLine(firstString(parameters.value(QStringLiteral("references")))));
    envelope.inReplyTo = utf8(oneLine(firstString(parameters.value(QStringLiteral("inReplyTo")))));
    const QString mailTemplate = oneLine(parameters.value(QStringLiteral("mailTemplate")).toString());
    envelope.mailTemplate = utf8(mailTemplate);
    envelope.autoSubmitted = utf8(oneLine(parameters.value(QStringLiteral("autoSubmitted")).toString()).trimmed());

    // An empty plain text is sent as one empty line, so the text part has contents in any case.
    QString text = parameters.value(QStringLiteral("bodyTextString")).toString();
    if (text.isEmpty())
        text = QStringLiteral("\r\n");
    OutgoingPart result = textPart(text, QStringLiteral("PLAIN"));
    // A mail template forces the HTML form even when the text has none of the markers.
    if (isHtmlBody(html) || !mailTemplate.isEmpty()) {
        OutgoingPart htmlPart = textPart(html, QStringLiteral("HTML"));
        OutgoingPart alternative = multipart("ALTERNATIVE");
        // The order inside ALTERNATIVE carries meaning: mail programs show the last form they can
        // handle, so plain text has to come before HTML.
        alternative.parts.push_back(std::move(result));
        if (related) {
            OutgoingPart relatedPart = multipart("RELATED");
            // The HTML goes first in RELATED because the first part is taken as the root, with the
            // pictures after it as its resources.
            relatedPart.parts.push_back(std::move(htmlPart));
            for (const PartRecord &record : m_records)
                if (record.pluginType == QLatin1String("inline"))
                    relatedPart.parts.push_back(inlinePart(record));
            alternative.parts.push_back(std::move(relatedPart));
        } else {
            alternative.parts.push_back(std::move(htmlPart));
        }
        result = std::move(alternative);
    }
    // The outermost level is added last, so a full message nests as MIXED(ALTERNATIVE(PLAIN,
    // RELATED(HTML, pictures)), attachments). Levels that are not needed are left out: a plain
    // text without attachments is a single part.
    if (attachment || forwarded) {
        OutgoingPart mixed = multipart("MIXED");
        mixed.parts.push_back(std::move(result));
        for (const PartRecord &record : m_records)
            if (record.pluginType != QLatin1String("inline"))
                mixed.parts.push_back(attachmentPart(record, folderZipFilePathArray));
        result = std::move(mixed);
    }
    // These report what the HTML asked for, so they are true even if the data of an attachment
    // could not be read and its part is empty.
    hasAttachment = attachment;
    hasForwardAsAttachment = forwarded;
    return result;
}

} // namespace tbv::sessions
