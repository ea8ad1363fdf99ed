// The MIME emitter: one walk over the parsed body tree that writes, for every node, what the requested
// format needs, decided from the node's type, disposition, its parent's kind and the emitting reason.
#include "content/EmitterResources.h"
#include "content/EmitterText.h"
#include "content/MessageCache.h"

#include "core/Log.h"
#include "platform/Localized.h"
#include "core/TBVPrefs.h"

#include <QUrl>
#include <QVariant>

namespace tbv {

namespace {

// The kind of a node, passed to its children.
enum NodeKind {
    // The values are bits and are tested with &, because a message node adds KindMessageBody to
    // its own kind: an RFC822 node passes 1 + 2 = 3 to the body inside it.
    KindPlain = 1,
    KindMessageBody = 2,
    KindMixed = 4,
    KindAlternative = 8,
    KindRelated = 0x10,
    KindAppleDouble = 0x20,
};

const char kHtmlStart[] = "<HTML><BODY style='word-wrap: break-word; -webkit-nbsp-mode: space; -webkit-line-break: after-white-space;'>";
const char kHtmlEnd[] = "</BODY></HTML>";
const char kPartDelimiter[] = "---###--- TBV-PART-DELIMITER ---###---\n";

// A placeholder's real type, "TYPE/SUBTYPE" with "*" turned back into "/".
QString placeholderType(const MimeBody &body)
{
    // For example "IMAGE*PNG" gives "IMAGE/PNG". Without the parameter the result is "TEXT/PLAIN".
    // The letter case stays as it came, so callers lower it or compare without case.
    const auto original = EmitterText::getParamAttribute(body.parameters, "original-content-type");
    QString type = original ? QString::fromStdString(*original) : QStringLiteral("TEXT*PLAIN");
    type.replace(u'*', u'/');
    return type;
}

bool isTextLike(const MimeBody &body)
{
    // Other and unknown types count as text, so decide() sends them through its text rules and not
    // to the attachment rules at its end.
    return body.type == MimeTypeText || body.type == MimeTypeOther || body.type == MimeTypeUnknown;
}

bool isTextSubtype(const MimeBody &body, const char *subtype)
{
    return body.type == MimeTypeText && mimeTokenIs(body.subtype, subtype);
}

QString contentType(const MimeBody &body)
{
    // A placeholder's own type and subtype are not those of the part it stands for, so the type
    // comes from its parameter.
    if (isPlaceholderBody(body))
        return placeholderType(body).toLower();
    return (QString::fromStdString(body.typeName) + u'/' + QString::fromStdString(body.subtype)).toLower();
}

QString percentEscaped(const QString &text)
{
    // The slash is kept, so "image/png" passes unchanged while a space becomes "%20". A non-ASCII
    // letter gives one escape for each of its UTF-8 bytes.
    return QString::fromLatin1(text.toUtf8().toPercentEncoding("/"));
}

QString decoded(const std::optional<std::string> &value)
{
    return value ? EmitterText::decodeMimeWords(QByteArray::fromStdString(*value)) : QString();
}

// A header-dictionary value as display text; every part from the message is escaped for HTML.
QString serializeHeaderValueForHtml(const QVariant &value)
{
    // The angle brackets around the address are written as entities, or a browser would read the
    // address as a tag. Name and address are escaped on their own, before the brackets are added.
    auto address = [](const QVariantMap &record) {
        return EmitterText::escapeHtml(record.value(QStringLiteral("COMMENT")).toString()) + QStringLiteral(" &lt;")
               + EmitterText::escapeHtml(record.value(QStringLiteral("ADDRESS")).toString()) + QStringLiteral("&gt;");
    };
    if (value.typeId() == QMetaType::QVariantMap)
        return address(value.toMap());
    if (value.typeId() == QMetaType::QString)
        return EmitterText::escapeHtml(value.toString());
    if (value.typeId() == QMetaType::QVariantList) {
        QStringList parts;
        for (const QVariant &element : value.toList()) {
            if (element.typeId() == QMetaType::QVariantMap)
                parts << address(element.toMap());
            else if (element.typeId() == QMetaType::QString)
                parts << EmitterText::escapeHtml(element.toString());
        }
        return parts.join(QStringLiteral(", "));
    }
    // A header that is absent arrives as an invalid value and ends here; the caller takes the
    // empty string as a sign to leave that header's line out.
    return QString();
}

// The non-empty values of an address record, comma-separated, for the analysers' texts.
QString joinedRecord(const QVariantMap &record)
{
    QStringList values;
    for (const char *key : {"ADDRESS", "COMMENT"}) {
        const QString v = record.value(QLatin1String(key)).toString();
        if (!v.isEmpty())
            values << v;
    }
    return values.join(QStringLiteral(", "));
}

QString describeRecord(const QVariantMap &record)
{
    QString text = QStringLiteral("{");
    for (auto it = record.begin(); it != record.end(); ++it)
        text += it.key() + QStringLiteral(" = ") + it.value().toString() + QStringLiteral("; ");
    return text + u'}';
}

void append(QByteArray &out, const QString &text)
{
    out += text.toUtf8();
}

bool fixedWidthForPlainText()
{
    return tbv::TBVPrefs::boolForKey(QStringLiteral("FixedWidthForPlainTextEnabled"));
}

} // namespace

// The state of one node in the walk. emitPart() fills in where the node stands, decide() sets what
// is to be written, and the writing helpers only read it. Each node gets a new one, so no decision
// leaks to a sibling; children receive just the kind and a section derived from this one.
struct MessageCache::EmitContext {
    QString section;
    // -1 lets the walk visit every child; an index restricts it to that one.
    int chosenChild = -1;
    // Borrowed from the parsed message and not owned. It is null for parts that are neither the
    // body of a message nor an attached message.
    const MimeEnvelope *envelope = nullptr;
    int parentKind = KindPlain;
    int kind = KindPlain;
    bool isAttachment = false;
    bool emitHeader = false;
    bool emitContent = false;
    bool emitAsAttachment = false;
    bool insertRelated = false;
    QByteArray prefix;
    QByteArray suffix;
};

// Turns an envelope into the map that the header writers and callers read. A list header stays a
// list even with one item, a single header becomes a string or an ADDRESS/COMMENT record, and a
// single header without items is left out. Readers must therefore handle all three value types.
QVariantMap MessageCache::headerDictionary(const MimeEnvelope &envelope)
{
    auto item = [](const MimeHeaderItem &i) -> QVariant {
        if (!i.isAddress)
            return QString::fromStdString(i.text);
        return QVariantMap{{QStringLiteral("ADDRESS"), QString::fromStdString(i.address)},
                           {QStringLiteral("COMMENT"), QString::fromStdString(i.comment)}};
    };
    QVariantMap map;
    for (const auto &[name, value] : envelope.headers) {
        if (value.isList) {
            QVariantList list;
            for (const MimeHeaderItem &i : value.items)
                list << item(i);
            map.insert(QString::fromStdString(name), list);
        } else if (!value.items.empty()) {
            map.insert(QString::fromStdString(name), item(value.items.front()));
        }
    }
    return map;
}

QString MessageCache::partURL(const QString &section, const QString &type) const
{
    // An empty section is the body of a message that is not multipart. It is addressed as part 1,
    // which emitPart() accepts for such a body. The type goes in as given, so callers
    // percent-escape it first.
    return m_messageURL + QStringLiteral("&part=") + (section.isEmpty() ? QStringLiteral("1") : section)
           + QStringLiteral("&type=") + type;
}

// Returns 0 on success, -1 without a fully parsed message, -2 without an output buffer, -3 when
// the raw read fails, or else the error from opening the file. Once the first checks pass, the old
// output and the old attachment list are cleared, so the list describes the latest emit only.
int MessageCache::emitMessageAs(int format, const QString &part, QByteArray *data, int reason)
{
    if (!m_message || m_headerOnly)
        return -1;
    if (!data)
        return -2;
    data->clear();
    m_attachments.clear();
    // Kept in a member because the choice of alternatives, the form of attachments and the tagging
    // of dates all depend on it deep in the walk.
    m_emittingReason = reason;

    // The whole raw message is copied straight from the cache file without a walk; a single raw
    // part still takes the way through emitPart(). A failed read counts only when the message has
    // a length, so an empty message gives 0.
    if (format == EmitFormatRaw && part.isEmpty()) {
        if (const int error = readDataFromCache(data, 0, m_messageLength); error != 0 && m_messageLength > 0) {
            // Only a positive code can be looked up as an errno; a negative one is logged as a
            // general I/O error.
            TBVLog("error reading file cache for emitting: %s", std::strerror(error > 0 ? error : EIO));
            closeCacheFile();
            return -3;
        }
        closeCacheFile();
        return 0;
    }
    if (const int error = openCacheFileForReading())
        return error;
    data->reserve(32 * 1024);
    if (format == EmitFormatHTML)
        data->append(kHtmlStart);
    if (format == EmitFormatHTML && m_message->structureCut)
        data->append(QStringLiteral("<div class=tbv-structure-cut style='padding: 4px; border: 1px solid #c90; background: #ffd'>%1</div>\n")
                         .arg(L("StructureCutNote", "This message\u2019s parts are nested too deeply to be shown as parts: "
                                                    "what lies deeper is shown as it came, or not at all.")
                                  .toHtmlEscaped())
                         .toUtf8());
    // The root starts with an empty section, so its children are numbered "1", "2" and so on. A
    // part whose content can't be read adds no text of its own and does not turn the result into
    // an error.
    const int result = emitPart(m_message->body, &m_message->envelope, format, part, QString(), KindMessageBody, *data);
    if (format == EmitFormatHTML)
        data->append(kHtmlEnd);
    closeCacheFile();
    return result;
}

// The attachments come from the walk of emitMessageAs(), so that call has to run first on the same
// object. The key is missing when the walk found none. A format other than headers, or a named
// part, leaves the map empty and still returns 0.
int MessageCache::emitMessageHeaderAs(int format, const QString &part, QVariantMap *data)
{
    if (!m_message || m_headerOnly)
        return -1;
    if (!data)
        return -2;
    data->clear();
    if (format == EmitFormatHeaders && part.isEmpty()) {
        *data = headerDictionary(m_message->envelope);
        if (!m_attachments.isEmpty())
            data->insert(QStringLiteral("attachments"), m_attachments);
    }
    return 0;
}

// Only sets flags in the context and writes nothing; emitPart() acts on them. A node for which no
// flag is set adds no output of its own, but its children are still visited.
void MessageCache::decide(const MimeBody &body, int format, EmitContext &c)
{
    const bool attachmentOnly = c.isAttachment;
    if (isTextLike(body)) {
        if (body.subtype.empty())
            return;
        if (isPlaceholderBody(body)) {
            switch (format) {
            case EmitFormatRaw: case EmitFormatJunkText: c.emitHeader = true; break;
            case EmitFormatPartData: case EmitFormatBrainText: case EmitFormatSummaryText: c.emitContent = true; break;
            case EmitFormatHTML:
                if (attachmentOnly)
                    c.emitAsAttachment = true;
                else if (placeholderType(body).startsWith(QLatin1String("image/"), Qt::CaseInsensitive))
                    c.insertRelated = true;
                else
                    c.emitAsAttachment = true;
                break;
            default: c.emitAsAttachment = true; break;
            }
            return;
        }
        if (mimeTokenIs(body.subtype, "CALENDAR") || mimeTokenIs(body.subtype, "RTF")) {
            // The range test relies on the order of the format constants: a new format placed
            // between these two would fall under it as well. Marked as an attachment, such a part
            // is only listed, while other attached text can also appear in the body.
            if (format >= EmitFormatHeaders && format <= EmitFormatText && attachmentOnly)
                c.emitAsAttachment = true;
            else
                c.emitContent = true;
            return;
        }
        switch (format) {
        case EmitFormatRaw: case EmitFormatJunkText: c.emitHeader = c.emitContent = true; break;
        case EmitFormatHeaders: case EmitFormatHTML: case EmitFormatText:
            // A message taken up again to be edited holds its attached texts as attachments only:
            // shown in the body as well, they would be sent twice, once as text the user never wrote.
            c.emitContent = !(attachmentOnly && (m_emittingReason == EmittingReasonEdit ||
                                                 m_emittingReason == EmittingReasonDraft));
            // Outside editing and drafts an attached text has both flags set: emitPart() writes
            // its attachment form first and its content after it.
            c.emitAsAttachment = attachmentOnly;
            break;
        default: c.emitContent = true; break;
        }
        // The wrapper is for text shown in the body that is not HTML; emitPart() writes it around
        // whatever dataForPart() returns.
        if (format == EmitFormatHTML && !attachmentOnly && !mimeTokenIs(body.subtype, "HTML") && fixedWidthForPlainText()) {
            c.prefix = "<div class=tbv-text-part-plain>\n";
            c.suffix = "\n</div>\n";
        }
        return;
    }
    switch (body.type) {
    case MimeTypeMultipart:
        if (body.subtype.empty())
            return;
        if (format == EmitFormatRaw)
            c.emitHeader = c.emitContent = true;
        else if (format == EmitFormatJunkText)
            c.emitHeader = true;
        // For raw and junk text the kind stays plain. No child is chosen below, so the junk filter
        // gets the text of every alternative.
        if (format != EmitFormatRaw && format != EmitFormatJunkText) {
            if (mimeTokenIs(body.subtype, "MIXED"))
                c.kind = KindMixed;
            else if (mimeTokenIs(body.subtype, "ALTERNATIVE"))
                c.kind = KindAlternative;
            else if (mimeTokenIs(body.subtype, "RELATED"))
                c.kind = KindRelated;
            else if (mimeTokenIs(body.subtype, "APPLEDOUBLE"))
                c.kind = KindAppleDouble;
        }
        // If none of the searches finds a fitting child, chosenChild stays -1 and all alternatives
        // are walked.
        if (c.kind == KindAlternative) {
            const int n = int(body.parts.size());
            if (format == EmitFormatHTML) {
                // Senders put the richest alternative last, so the search runs backwards. With
                // plain, HTML and calendar parts, index 2 is passed over and index 1, the HTML, is
                // taken. Containers count too, since HTML with its images often comes as a
                // multipart/related.
                for (int i = n - 1; i >= 0 && c.chosenChild < 0; --i) {
                    const MimeBody &p = body.parts[size_t(i)];
                    if (p.type == MimeTypeMultipart || p.type == MimeTypeMessage || isTextSubtype(p, "PLAIN")
                        || isTextSubtype(p, "HTML"))
                        c.chosenChild = i;
                }
            } else if (format == EmitFormatText && m_emittingReason == EmittingReasonSearch) {
                // Every alternative: the plain one of a newsletter is often only a stub.
            } else if (format == EmitFormatText || format == EmitFormatBrainText || format == EmitFormatSummaryText) {
                // Text formats prefer the last plain part and fall back to the first HTML part.
                // Containers are not chosen here: with a lone multipart/related, chosenChild stays
                // -1 and the walk goes down into it.
                for (int i = n - 1; i >= 0 && c.chosenChild < 0; --i)
                    if (isTextSubtype(body.parts[size_t(i)], "PLAIN"))
                        c.chosenChild = i;
                for (int i = 0; i < n && c.chosenChild < 0; ++i)
                    if (isTextSubtype(body.parts[size_t(i)], "HTML"))
                        c.chosenChild = i;
            }
        }
        return;
    case MimeTypeMessage:
        if (body.subtype.empty())
            return;
        if (mimeTokenIs(body.subtype, "RFC822")) {
            // This test, too, depends on the order of the format constants.
            c.emitHeader = format == EmitFormatRaw || (format >= EmitFormatHTML && format <= EmitFormatBrainText);
            c.kind += KindMessageBody;
            // The header block is then that of the attached message, not of the message that
            // carries it.
            if (body.message)
                c.envelope = &body.message->envelope;
        } else {
            // Other message subtypes, such as a delivery status, have their content written like
            // text.
            c.emitHeader = format == EmitFormatRaw || format == EmitFormatJunkText;
            c.emitContent = true;
        }
        return;
    case MimeTypeImage:
        // insertRelated is a wish that emitPart() tries to fulfil. Brain and summary text set no
        // flag, so images leave no trace in them.
        switch (format) {
        case EmitFormatRaw: c.emitHeader = c.emitContent = true; break;
        case EmitFormatPartData: c.emitContent = true; break;
        case EmitFormatHeaders: case EmitFormatText: c.emitAsAttachment = true; break;
        case EmitFormatHTML:
            if (attachmentOnly)
                c.emitAsAttachment = true;
            else
                c.insertRelated = true;
            break;
        case EmitFormatJunkText: c.emitHeader = true; break;
        default: break;
        }
        return;
    default:
        // Applications, audio, video and the like are never written as body text. In formats
        // without a visible attachment form they can still enter the attachment list.
        switch (format) {
        case EmitFormatRaw: c.emitHeader = c.emitContent = true; break;
        case EmitFormatPartData: c.emitContent = true; break;
        case EmitFormatJunkText: c.emitHeader = true; break;
        default: c.emitAsAttachment = true; break;
        }
        return;
    }
}

// Handles one node and then its children, depth first. A node outside the requested part is still
// walked through, because the part may lie below it. The output order is header, attachment form,
// content, children; inline images depend on it, since they look for their references in what is
// already written.
int MessageCache::emitPart(const MimeBody &body, const MimeEnvelope *envelope, int format, const QString &requestedPart,
                           const QString &section, int parentKind, QByteArray &out)
{
    EmitContext c;
    c.section = section;
    c.envelope = envelope;
    c.parentKind = parentKind;
    const bool isMultipart = body.type == MimeTypeMultipart;
    // A multipart is not an attachment itself, whatever its disposition says; its children are
    // judged one by one.
    c.isAttachment = !isMultipart && mimeTokenIs(body.disposition, "ATTACHMENT");
    if (body.type == MimeTypeImage) {
        const QString sub = QString::fromStdString(body.subtype).toLower();
        // Images of these kinds are shown in the body even when marked as attachments. A PNG with
        // the disposition ATTACHMENT gets an inline picture in HTML, while a BMP with the same
        // mark stays an attachment.
        if (sub == QLatin1String("gif") || sub == QLatin1String("jpg") || sub == QLatin1String("jpeg")
            || sub == QLatin1String("png") || sub == QLatin1String("tiff"))
            c.isAttachment = false;
    }
    // A requested part covers itself and the parts inside it ("1" never covers "10"); part "1" of a
    // message that is not multipart is its body.
    const bool within = requestedPart.isEmpty() || section == requestedPart || section.startsWith(requestedPart + u'.')
                        || (section.isEmpty() && !isMultipart && requestedPart == QLatin1String("1"));
    bool contentWritten = false;
    // When "1.2" is requested, node "1" is outside and decide() is skipped for it. It then chooses
    // no alternative, and the walk reaches "1.2" even if that part would not have been the
    // preferred one.
    if (within) {
        decide(body, format, c);
        // The outermost node has the empty section, so the subject and the addresses of the
        // message itself always enter the brain text.
        if (format == EmitFormatBrainText && section.isEmpty())
            c.emitHeader = true;
        if (c.emitHeader)
            emitHeaderIntoMutableData(out, format, body, c);
        bool inserted = false;
        // A part that could be placed needs neither content nor an attachment form; one that could
        // not falls back to being an attachment, so it does not vanish from the output.
        if (c.insertRelated) {
            inserted = insertRelatedPartIntoMutableData(out, body, c);
            c.emitContent = false;
            c.emitAsAttachment = !inserted;
        }
        const bool appleFile = body.type == MimeTypeApplication && mimeTokenIs(body.subtype, "APPLEFILE");
        if (c.emitAsAttachment) {
            // A reply names the attachment in a line of text and does not add it to the list. The
            // negative format asks for that same line, escaped for HTML.
            if (m_emittingReason == EmittingReasonReply) {
                emitAttachmentIntoMutableData(out, format == EmitFormatHTML ? -EmitFormatText : EmitFormatText, body, c);
            } else {
                emitAttachmentIntoMutableData(out, format, body, c);
                // The APPLEFILE half of an AppleDouble pair is not listed, or one file would
                // appear as two attachments; the other half gets the entry.
                if (!(appleFile && (parentKind & KindAppleDouble))) {
                    QVariantMap entry = dictionaryForAttachment(body, c);
                    entry.insert(QStringLiteral("disposition"), QStringLiteral("attachment"));
                    m_attachments << entry;
                }
            }
        } else {
            // Parts shown in the body may need an entry too, depending on what holds them. Under
            // multipart/related an image is "related" once placed in the HTML, and "attachment" in
            // formats where no placing was tried.
            QString disposition;
            if (parentKind & KindRelated) {
                if (body.type == MimeTypeImage)
                    disposition = inserted ? QStringLiteral("related") : QStringLiteral("attachment");
            } else if (parentKind & KindMixed) {
                // The first part of a mixed message is normally its text and gets no entry: an
                // INLINE part "2" is listed, "1" and "2.1" are not. The two tests are both needed,
                // as "1" does not end in ".1". An attached message is listed even in first place.
                if (!isMultipart && mimeTokenIs(body.disposition, "INLINE")
                    && (body.type == MimeTypeMessage
                        || (section != QLatin1String("1") && !section.endsWith(QLatin1String(".1")))))
                    disposition = QStringLiteral("inline");
            } else if (parentKind & KindAppleDouble) {
                if (!appleFile)
                    disposition = QStringLiteral("attachment");
            }
            if (!disposition.isEmpty()) {
                QVariantMap entry = dictionaryForAttachment(body, c);
                entry.insert(QStringLiteral("disposition"), disposition);
                m_attachments << entry;
            }
        }
        if (c.emitContent) {
            out += c.prefix;
            // Part data goes out as bytes, since a detour through a string would damage content
            // that is not text. The other formats yield text, written as UTF-8; an invalid value
            // adds nothing between prefix and suffix.
            const QVariant content = dataForPart(body, format);
            if (format == EmitFormatPartData)
                out += content.toByteArray();
            else if (content.isValid())
                append(out, content.toString());
            out += c.suffix;
            contentWritten = true;
        }
    }
    // The raw bytes of a node already hold its children.
    if (contentWritten && format == EmitFormatRaw)
        return 0;
    // The inner body takes over the section of the message part, so the parts of a message at "2"
    // become "2.1" and "2.2". A message that is itself the root counts as "1".
    if (body.type == MimeTypeMessage && body.message) {
        return emitPart(body.message->body, &body.message->envelope, format, requestedPart,
                        section.isEmpty() ? QStringLiteral("1") : section, c.kind, out);
    }
    // Children that are not chosen still use up their number, so sections, and the URLs made from
    // them, do not depend on the format. The second child of "2" is "2.2" in every case.
    for (size_t i = 0; i < body.parts.size(); ++i) {
        if (c.chosenChild >= 0 && size_t(c.chosenChild) != i)
            continue;
        const QString child = section.isEmpty() ? QString::number(i + 1) : section + u'.' + QString::number(i + 1);
        if (const int result = emitPart(body.parts[i], nullptr, format, requestedPart, child, c.kind, out))
            return result;
    }
    return 0;
}

void MessageCache::emitHeaderIntoMutableData(QByteArray &out, int format, const MimeBody &body, const EmitContext &c)
{
    // Without an envelope the map is empty: junk text then gets just the delimiter and the part's
    // parameters, and brain text gets nothing.
    const QVariantMap headers = c.envelope ? headerDictionary(*c.envelope) : QVariantMap();
    if (format == EmitFormatHTML) {
        out += "<hr size=\"1\" width=\"100%\">";
        bool wrote = false;
        bool hadFrom = false;
        // The order matters beyond the layout: From has to come before Sender, which is shown only
        // when no From line was written.
        for (const char *name : {"From", "Sender", "Subject", "Date", "To", "Cc"}) {
            const QString key = QString::fromLatin1(name).toUpper();
            if (key == QLatin1String("SENDER") && hadFrom)
                continue;
            const QString text = serializeHeaderValueForHtml(headers.value(key));
            if (text.isEmpty())
                continue;
            if (key == QLatin1String("FROM"))
                hadFrom = true;
            // Both values go in with a single arg() call, so a "%2" inside a subject is not
            // mistaken for a place marker.
            append(out, QStringLiteral("<b>%1:</b> %2<br>").arg(QLatin1String(name), text));
            wrote = true;
        }
        if (wrote)
            out += "<br>";
        return;
    }
    if (format == EmitFormatJunkText) {
        // The junk filter knows a part only by a delimiter at the start of a line: after a text whose
        // last line has no line break it would read the delimiter and this part's header lines as
        // words of the text before.
        if (!out.isEmpty() && !out.endsWith('\n') && !out.endsWith('\r'))
            out += '\n';
        out += kPartDelimiter;
        for (auto it = headers.begin(); it != headers.end(); ++it) {
            const QVariant &value = it.value();
            if (value.typeId() == QMetaType::QVariantMap) {
                append(out, it.key() + QStringLiteral(": ") + joinedRecord(value.toMap()) + u'\n');
            } else if (value.typeId() == QMetaType::QVariantList) {
                for (const QVariant &element : value.toList()) {
                    const QString text = element.typeId() == QMetaType::QVariantMap ? describeRecord(element.toMap())
                                                                                      : element.toString();
                    append(out, it.key() + QStringLiteral(": ") + text + u'\n');
                }
            } else {
                append(out, it.key() + QStringLiteral(": ") + value.toString() + u'\n');
            }
        }
        // Parameters of the content type and of the disposition follow as further lines, such as
        // "name: report.pdf"; empty values are left out.
        for (const auto *list : {&body.parameters, &body.dispositionParameters})
            for (const MimeParameter &p : *list)
                if (!p.value.empty())
                    out += QByteArray::fromStdString(p.attribute) + ": " + QByteArray::fromStdString(p.value) + '\n';
        // The empty line sets the header lines apart from the text that follows.
        out += '\n';
        return;
    }
    if (format == EmitFormatBrainText) {
        // Only the values are written, without header names. They come in the key order of the
        // map, BCC, CC, FROM, SENDER, SUBJECT, TO, and not in the order of this list.
        static const QStringList keys = {QStringLiteral("SUBJECT"), QStringLiteral("SENDER"), QStringLiteral("FROM"),
                                         QStringLiteral("TO"),      QStringLiteral("CC"),     QStringLiteral("BCC")};
        for (auto it = headers.begin(); it != headers.end(); ++it) {
            if (!keys.contains(it.key()))
                continue;
            const QVariant &value = it.value();
            if (value.typeId() == QMetaType::QVariantMap) {
                append(out, joinedRecord(value.toMap()) + u'\n');
            } else if (value.typeId() == QMetaType::QVariantList) {
                for (const QVariant &element : value.toList())
                    append(out, (element.typeId() == QMetaType::QVariantMap ? joinedRecord(element.toMap()) : element.toString()) + u'\n');
            } else {
                append(out, value.toString() + u'\n');
            }
        }
    }
}

quint32 MessageCache::decodedSize(const MimeBody &body)
{
    // The stored size counts the transfer encoding (base64 adds a third and its line ends): the
    // user is shown the size of the file they would save.
    if (body.encoding != MimeEncBase64 && body.encoding != MimeEncQuotedPrintable)
        return body.bytes;
    // The exact size needs the content itself, so the part is read from the cache and its decoded
    // length is counted.
    QByteArray bytes;
    if (m_message && body.contentSize > 0
        && readDataFromCache(&bytes, m_message->body.mimeHeaderSize + body.contentOffset, body.contentSize) == 0)
        return quint32(EmitterText::decodedLength(bytes, body.encoding));
    // Content the cache does not hold (a structure from the server): base64's four characters a
    // three bytes, after its line ends (76 characters and CRLF).
    if (body.encoding == MimeEncBase64)
        return quint32(quint64(body.bytes) * 76 / 78 * 3 / 4);
    // Quoted-printable has no fixed ratio, so without the content the stored size stands in as an
    // upper bound.
    return body.bytes;
}

// Describes a part for the attachment list and for the HTML object. Each of the two name keys
// prefers its own parameter and borrows the other's when that is missing. With neither, the
// default name is used, "unnamed" is set and there is no "filename" key.
QVariantMap MessageCache::dictionaryForAttachment(const MimeBody &body, const EmitContext &c)
{
    QVariantMap entry;
    const auto name = EmitterText::getParamAttribute(body.parameters, "name");
    const auto filename = EmitterText::getParamAttribute(body.dispositionParameters, "filename");
    if (name || filename) {
        entry.insert(QStringLiteral("name"), decoded(name ? name : filename));
        entry.insert(QStringLiteral("filename"), decoded(filename ? filename : name));
    } else {
        entry.insert(QStringLiteral("name"), EmitterResources::defaultAttachmentName());
        entry.insert(QStringLiteral("unnamed"), true);
    }
    const QString type = contentType(body);
    entry.insert(QStringLiteral("url"), partURL(c.section, percentEscaped(type)));
    entry.insert(QStringLiteral("content-type"), type);
    // The 0 for a placeholder means that no size is known; the HTML form then leaves its size
    // parameter out.
    entry.insert(QStringLiteral("size"), isPlaceholderBody(body) ? 0u : decodedSize(body));
    return entry;
}

// Writes an attachment for the format; a negative format is the plain-text form written into HTML.
void MessageCache::emitAttachmentIntoMutableData(QByteArray &out, int format, const MimeBody &body, const EmitContext &c)
{
    const QVariantMap info = dictionaryForAttachment(body, c);
    const QString name = info.value(QStringLiteral("name")).toString();
    if (format == EmitFormatText || format == -EmitFormatText) {
        const QString line = QStringLiteral("[%1: %2]\n").arg(EmitterResources::localizedAttachmentName(), name);
        append(out, format < 0 ? EmitterText::escapeTextForHtml(line) : line);
        return;
    }
    // Other formats have no visible form for an attachment.
    if (format != EmitFormatHTML)
        return;
    if (body.type == MimeTypeApplication && mimeTokenIs(body.subtype, "APPLEFILE") && (c.parentKind & KindAppleDouble))
        return;
    const QString type = percentEscaped(info.value(QStringLiteral("content-type")).toString());
    // A name from the message is percent-escaped, the default name is not; both are escaped for
    // HTML below.
    const QString shownName = info.contains(QStringLiteral("unnamed")) ? name : percentEscaped(name);
    const uint size = info.value(QStringLiteral("size")).toUInt();
    QString html = QStringLiteral("<OBJECT height=\"48\" width=\"200\" src=\"%1\" type=\"application/x-tbv-msg-attachment\"%2>"
                                  "<PARAM name=\"name\" VALUE=\"%3\"><PARAM name=\"type\" VALUE=\"%4\">")
                       .arg(EmitterText::escapeHtml(partURL(c.section, type)),
                            m_emittingReason == EmittingReasonDraft ? QStringLiteral(" mode=\"compose\"") : QString(),
                            EmitterText::escapeHtml(shownName), EmitterText::escapeHtml(type));
    if (size > 0)
        html += QStringLiteral("<PARAM name=\"size\" VALUE=\"%1\">").arg(size);
    html += QStringLiteral("</OBJECT>");
    append(out, html);
}

// Places a part in the HTML written so far: each "cid:" reference to it becomes its URL, and an
// image nobody refers to gets an element of its own. References are found only in earlier output,
// so the HTML part has to be emitted before its images. Returns false when the part was not
// placed, which makes emitPart() treat it as an attachment.
bool MessageCache::insertRelatedPartIntoMutableData(QByteArray &out, const MimeBody &body, const EmitContext &c)
{
    auto raw = EmitterText::getParamAttribute(body.parameters, "name");
    if (!raw)
        raw = EmitterText::getParamAttribute(body.dispositionParameters, "filename");
    const QString rawName = raw ? QString::fromStdString(*raw) : EmitterResources::defaultAttachmentName();
    QString subtype = QString::fromStdString(body.subtype);
    // The registered subtype is "jpeg", so the common "jpg" is rewritten for the URL.
    if (body.type == MimeTypeImage && subtype.compare(QLatin1String("jpg"), Qt::CaseInsensitive) == 0)
        subtype = QStringLiteral("JPEG");
    const QString url = m_messageURL + QStringLiteral("&part=") + (c.section.isEmpty() ? QStringLiteral("1") : c.section)
                        + QStringLiteral("&type=") + percentEscaped(QString::fromStdString(body.typeName)) + u'/'
                        + percentEscaped(subtype) + QStringLiteral("&name=") + percentEscaped(rawName);
    // The URL lands inside an HTML attribute, so its "&part=" has to be written as "&amp;part=".
    const QByteArray urlBytes = EmitterText::escapeHtml(url).toUtf8();

    QByteArray id = QByteArray::fromStdString(body.id);
    // The Content-ID header has angle brackets and a cid: URL has none: "<img1@mail>" is looked
    // for as "cid:img1@mail".
    if (id.startsWith('<'))
        id.remove(0, 1);
    if (id.endsWith('>'))
        id.chop(1);
    if (!id.isEmpty()) {
        const QByteArray cid = "cid:" + id;
        bool replaced = false;
        qsizetype from = 0;
        for (;;) {
            // The search leaves out the output's very last byte.
            const QByteArray searched = QByteArray::fromRawData(out.constData(), std::max<qsizetype>(out.size() - 1, 0));
            qsizetype at = -1;
            for (qsizetype i = from; i + cid.size() <= searched.size(); ++i) {
                // The comparison ignores the case of ASCII letters, in the prefix as well as in
                // the id.
                if (qstrnicmp(searched.constData() + i, cid.constData(), size_t(cid.size())) == 0) {
                    at = i;
                    break;
                }
            }
            if (at < 0)
                break;
            out.replace(at, cid.size(), urlBytes);
            // The search goes on behind the inserted URL. Starting again from the front could find
            // the id inside the URL itself and never end.
            from = at + urlBytes.size();
            replaced = true;
        }
        if (replaced)
            return true;
    }
    // Only a real image type gets its own element. A placeholder that nothing refers to is refused
    // here, even if it stands for an image.
    if (body.type == MimeTypeImage) {
        append(out, QStringLiteral("<div class=tbv-image-part>\n\t<img alt=\"%1\" src=\"%2\"></div>\n")
                        .arg(EmitterText::escapeHtml(rawName), QString::fromUtf8(urlBytes)));
        return true;
    }
    return false;
}

// --- the text utilities over one part --------------------------------------------------------------

QString MessageCache::tagDatesInString(const QString &text)
{
    QByteArray dateHeader;
    if (m_message) {
        // The message's own Date header goes along with the current time; when there is none, the
        // tagger receives empty bytes.
        if (const MimeHeaderValue *date = m_message->envelope.find("DATE"); date && !date->items.empty())
            dateHeader = QByteArray::fromStdString(date->items.front().text);
    }
    return EmitterText::tagDatesInString(text, dateHeader, QDateTime::currentDateTime());
}

// Reads one part and turns it into what the format needs: transfer encoding first, then the
// character set, then the changes for display or plain text. Part data comes back as bytes, the
// other formats as a string. An invalid value means that there was no content or that it could not
// be read.
QVariant MessageCache::dataForPart(const MimeBody &body, int format)
{
    if (body.contentSize == 0 || !m_message)
        return QVariant();
    QByteArray bytes;
    const quint32 headerLength = m_message->body.mimeHeaderSize;
    // Content offsets count from the end of the message's header, so the header's length is added
    // to get the position in the cache file.
    if (readDataFromCache(&bytes, headerLength + body.contentOffset, body.contentSize) != 0)
        return QVariant();
    if (format != EmitFormatRaw) {
        const QByteArray decodedBytes = EmitterText::decodeTransferEncoding(bytes, body.encoding);
        // Base64 and quoted-printable can only shrink when decoded. A result longer than its input
        // is therefore not used, and the bytes stay as they were.
        if (decodedBytes.size() <= bytes.size())
            bytes = decodedBytes;
        if (bytes.isEmpty())
            return QVariant();
    }
    switch (format) {
    // Raw output keeps its transfer encoding: the decoding above is skipped and the bytes are only
    // turned into a string.
    case EmitFormatRaw: return EmitterText::fallbackDecode(bytes);
    case EmitFormatPartData: return bytes;
    case EmitFormatHTML: case EmitFormatText: case EmitFormatJunkText: case EmitFormatBrainText: case EmitFormatSummaryText: break;
    default: return QVariant();
    }
    QString text = EmitterText::decodePartText(bytes, body);

    const bool html = isTextSubtype(body, "HTML");
    const bool plain = isTextSubtype(body, "PLAIN");
    // Dates are tagged for display only, so replies, drafts and searches get the text without
    // these additions.
    const bool display = m_emittingReason == EmittingReasonDisplay;
    switch (format) {
    case EmitFormatHTML:
        if (html)
            return display ? tagDatesInString(text) : text;
        // Escaping must come before the other steps: done later, it would also escape the markup
        // they add and show it as text.
        text = EmitterText::escapeTextForHtml(text);
        // Text of another subtype, such as a calendar, is escaped and otherwise left as it is.
        if (plain) {
            text = EmitterText::handleQuotedBlocksInMessage(text);
            if (EmitterText::isFlowed(body))
                text = EmitterText::handleFormatFlowedForHtmlMessage(text, EmitterText::isDelSp(body));
            if (display)
                text = tagDatesInString(text);
        }
        return text;
    case EmitFormatText:
        // Flowed text has its lines rejoined by the sender's rules, including whether the space at
        // a soft line break is dropped. HTML is reduced to text instead.
        if (plain && EmitterText::isFlowed(body))
            return EmitterText::handleFormatFlowedForPlainMessage(text, EmitterText::isDelSp(body));
        if (html)
            return EmitterText::htmlToText(text);
        return text;
    case EmitFormatSummaryText:
        // HTML is turned into text before folding, so that tags don't use up the room of the
        // summary.
        return EmitterText::foldSummaryText(html ? EmitterText::htmlToText(text) : text);
    // Junk and brain text get the decoded text unchanged, which for an HTML part includes its
    // tags.
    default:
        return text;
    }
}

} // namespace tbv
