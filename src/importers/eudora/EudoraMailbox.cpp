/*
 * Turns a Eudora mailbox file into messages that can be written out again with decoded bodies. A
 * line-driven state machine splits the file at separator lines, collects headers, plain, flowed,
 * HTML and rich text into one EudoraMessage, and links it to picture and attachment files on disk.
 * Finished messages go to a callback, which either stores them in an import mailbox or collects
 * their bytes; without a callback the same loop just counts. Read flags and full subjects come
 * from a table in the file's resource fork when there is one. A caller can count first and pass
 * the result as the total for the progress text of the second run.
 */
#include "importers/eudora/EudoraMailbox.h"

#include "importers/framework/ImportMailbox.h"
#include "importers/framework/ImportPaths.h"
#include "importers/framework/LineReader.h"
#include "importers/macfiles/MacRoman.h"
#include "importers/macfiles/ResourceFile.h"

#include <QFileInfo>
#include <QStringDecoder>
#include <QUrl>

#include <cstring>
#include <functional>

namespace tbv::importers {

// Tries strict UTF-8 first and falls back to MacRoman when a byte sequence is invalid. The order
// matters: MacRoman gives a character to any byte, so trying it first would never reveal UTF-8
// text. Plain ASCII comes out the same both ways.
QString eudoraText(const std::string &bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
    if (!utf8.hasError())
        return text;
    return macfiles::fromMacRoman(bytes);
}

// Splits a classic Mac path at its colons and drops empty parts, so "Disk:Folder:file" gives three
// components, and a leading or doubled colon adds none.
QStringList classicPathComponents(const QString &colonPath)
{
    QStringList out;
    for (const QString &c : colonPath.split(u':'))
        if (!c.isEmpty())
            out << c;
    return out;
}

namespace {

// The trailing space is part of the match. A message begins at such a line, and the line itself is
// not kept in the message.
const char kSeparator[] = "From ???@??? ";

// The length check comes first, so a line shorter than the prefix fails before any comparison.
bool startsWith(const std::string &line, const char *prefix, bool ignoreCase)
{
    const size_t n = std::strlen(prefix);
    if (line.size() < n)
        return false;
    return ignoreCase ? strncasecmp(line.c_str(), prefix, n) == 0 : line.compare(0, n, prefix) == 0;
}

// Callers pass ignoreCase as true inside a body and false among the headers and at the start of
// the file.
bool isSeparator(const std::string &line, bool ignoreCase)
{
    return startsWith(line, kSeparator, ignoreCase);
}

// The position of pattern in text ignoring ASCII case, or npos.
size_t findNoCase(const std::string &text, const char *pattern, size_t from = 0)
{
    const size_t n = std::strlen(pattern);
    if (n == 0)
        return std::string::npos;
    for (size_t i = from; i + n <= text.size(); ++i)
        if (strncasecmp(text.c_str() + i, pattern, n) == 0)
            return i;
    return std::string::npos;
}

// Removes at most one final newline; other trailing whitespace stays.
std::string chomp(const std::string &line)
{
    return (!line.empty() && line.back() == '\n') ? line.substr(0, line.size() - 1) : line;
}

// A charset value treated as a path: cut at its first "/" after the first character; a value that
// begins with "/" and has more text is dropped (nullopt).
std::optional<std::string> cutAtSlash(const std::string &value)
{
    if (value.size() > 1 && value[0] == '/')
        return std::nullopt;
    const size_t slash = value.find('/', 1);
    return slash == std::string::npos ? value : value.substr(0, slash);
}

// Decodes with the named encoding, but falls back to the guess in eudoraText when the name is
// empty, unknown to Qt, or does not fit the bytes. A wrong charset label therefore costs no text.
QString decodeIn(const std::string &bytes, const QString &encoding)
{
    if (encoding.isEmpty())
        return eudoraText(bytes);
    QStringDecoder decoder(encoding.toLatin1().constData());
    if (!decoder.isValid())
        return eudoraText(bytes);
    QString text = decoder.decode(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
    return decoder.hasError() ? eudoraText(bytes) : text;
}

// A file named in a message: a regular file directly inside its folder, or nothing.
QString fileInside(const QString &folder, const QString &name)
{
    // The name comes from the text of a mail, so anything that could lead out of the folder is
    // refused: separators, the dot entries and an embedded NUL. An empty folder also gives no
    // result, which lets callers switch file lookup off.
    if (folder.isEmpty() || name.isEmpty() || name == u"." || name == u".." || name.contains(u'/')
        || name.contains(QChar(0)))
        return QString();
    const QString path = folder + u'/' + name;
    const QFileInfo info(path);
    // A symbolic link is refused even when its target is a regular file, because isFile follows
    // links and the target may lie elsewhere.
    if (!info.isFile() || info.isSymLink() || !isInsideFolder(path, folder))
        return QString();
    return path;
}

// Per-message data from the resource fork, in records of 220 bytes indexed by the message's
// position in the mailbox. With no data loaded, both accessors return nullopt for each index.
struct Summary {
    std::vector<uint8_t> data;
    std::optional<uint8_t> status(int i) const
    {
        // The first message's byte is at 290, the second's at 510. An index past the table yields
        // nullopt, not a default status.
        const size_t at = 290 + 220 * size_t(i);
        return at < data.size() ? std::optional<uint8_t>(data[at]) : std::nullopt;
    }
    std::optional<QString> subject(int i) const
    {
        // The subject is a length byte followed by that many bytes. For message 1 the length is at
        // 640 and the text starts at 641; a length running past the end of the data gives nullopt.
        const size_t at = 420 + 220 * size_t(i);
        if (at >= data.size())
            return std::nullopt;
        const size_t len = data[at];
        if (at + 1 + len > data.size())
            return std::nullopt;
        return eudoraText(std::string(reinterpret_cast<const char *>(data.data()) + at + 1, len));
    }
};

using MessageSink = std::function<bool(const EudoraMessage &message, int index, bool seen)>;
using BeginHook = std::function<bool(int index)>;

// Runs the reading state machine. begin is asked before each message is read (false stops);
// sink gets each finished message (null in scan mode). Returns the number of messages begun.
int readMailbox(const QString &path, const QString &relatedFolder, const QString &attachmentsFolder,
                const BeginHook &begin, const MessageSink &sink)
{
    QFile in(path);
    if (!QFileInfo(path).isFile() || !in.open(QIODevice::ReadOnly))
        return 0;
    // Having no sink is what selects scan mode. It then skips the resource fork and all text
    // collection.
    const bool scan = !sink;
    Summary summary;
    if (!scan) {
        // The bytes are copied into summary, since the fork object is gone after this statement. A
        // file without the fork or the resource is still read; its messages count as unseen and
        // keep the subjects from their headers.
        if (auto fork = macfiles::ResourceFile::open(QFile::encodeName(path).toStdString(), macfiles::ResourceFile::Read))
            if (const macfiles::Resource *r = fork->get(macfiles::fourCC("TOCF"), 1001))
                summary.data = r->data;
    }
    LineReader reader(in);
    std::string line;
    // Start: empty lines are skipped; the first other line must be a separator (exact).
    do {
        if (!reader.next(line, true))
            return 0;
    } while (line == "\n");
    // A file whose first non-empty line is not a separator is not taken as a mailbox, and yields
    // zero messages.
    if (!isSeparator(line, false))
        return 0;

    int i = -1;
    // Headers leads to Body at the first empty line. Body is the hub: an opening tag enters one of
    // the four block states and its closing tag returns to Body. Blocks do not nest, and a
    // separator ends the message in whichever state it appears.
    enum State { Headers, Body, Flowed, Charset, Html, Rich };
    for (;;) {
        // Begin a message.
        ++i;
        // Stopping here returns i, because message i has not been read: a refusal at index 2 means
        // two messages were begun.
        if (begin && !begin(i))
            return i;
        EudoraMessage m;
        // An empty encoding makes decodeIn guess between UTF-8 and MacRoman. These values are
        // local to one message, so a charset named in one does not affect the next.
        QString flowedEncoding = QStringLiteral("macintosh"), xEncoding, htmlEncoding, richEncoding = QStringLiteral("macintosh");
        int relatedLines = 0;
        bool haveContentType = false;
        std::optional<QString> summarySubject = scan ? std::nullopt : summary.subject(i);
        State state = Headers;
        bool atEnd = false;
        for (;;) {
            if (!reader.next(line, true, state == Headers)) {
                atEnd = true;
                // Clearing the line keeps stale text from being taken for a separator after the
                // loop.
                line.clear();
                break;
            }
            const bool inBody = state != Headers;
            // Tested before the state is looked at, in scan mode too, so an unclosed block cannot
            // swallow the following messages and both modes split the file at the same lines.
            if (isSeparator(line, inBody))
                break;
            if (state == Headers) {
                if (line == "\n") {
                    state = Body;
                    continue;
                }
                if (scan)
                    continue;
                // Content-Type is kept in its own fields and left out of the header text. The
                // first one with a semicolon wins; one without is dropped and does not block a
                // later one.
                if (startsWith(line, "Content-Type: ", true)) {
                    if (haveContentType)
                        continue;
                    const size_t semi = line.find(';', 14);
                    if (semi == std::string::npos)
                        continue;
                    haveContentType = true;
                    // The media type starts at 14, the length of the prefix, and ends at the
                    // semicolon: "Content-Type: text/plain; charset=utf-8" gives "text/plain".
                    m.contentType = eudoraText(line.substr(14, semi - 14)).trimmed();
                    const size_t cs = findNoCase(line, "charset=");
                    if (cs != std::string::npos) {
                        size_t v = cs + 8;
                        if (v < line.size() && line[v] == '"') {
                            const size_t close = line.find('"', v + 1);
                            if (close != std::string::npos && close - v - 1 >= 2) {
                                if (auto cut = cutAtSlash(line.substr(v + 1, close - v - 1)))
                                    m.charsetName = QString::fromStdString(*cut);
                                else
                                    m.charsetName.clear();
                            }
                        } else {
                            // An unquoted value ends at a space or control character, a semicolon,
                            // a slash or DEL. "charset=us-ascii; format=flowed" gives "us-ascii".
                            // Values shorter than two characters are ignored, which also covers a
                            // line that ends right after the equals sign.
                            size_t e = v + 1;
                            while (e < line.size() && static_cast<unsigned char>(line[e]) > ' ' && line[e] != ';'
                                   && line[e] != '/' && line[e] != 0x7f)
                                ++e;
                            if (e - v >= 2)
                                m.charsetName = QString::fromStdString(line.substr(v, e - v));
                        }
                    }
                    continue;
                }
                // Bodies are written decoded, and the MIME structure is made anew.
                if (startsWith(line, "Content-Transfer-Encoding:", true) || startsWith(line, "MIME-Version:", true))
                    continue;
                if (summarySubject && startsWith(line, "Subject: ", true)) {
                    const QString text = eudoraText(chomp(line).substr(9));
                    // The table's subject replaces the header's when the latter is a shorter,
                    // non-empty beginning of it, ignoring case. "Subject: Meeting no" with
                    // "Meeting notes" in the table becomes the full text; subjects that differ
                    // otherwise stay as the header has them.
                    if (!text.isEmpty() && text.size() < summarySubject->size()
                        && summarySubject->startsWith(text, Qt::CaseInsensitive)) {
                        m.header += QStringLiteral("Subject: ") + *summarySubject + u'\n';
                        continue;
                    }
                }
                m.header += eudoraText(line);
                // The last line of a file may lack its newline; adding it keeps the next header
                // from running into this one.
                if (!m.header.endsWith(u'\n'))
                    m.header += u'\n';
                continue;
            }
            // While scanning, the state stays at Body from here on, since separators are all that
            // matters for the count.
            if (scan)
                continue;
            switch (state) {
            case Body: {
                if (startsWith(line, "<x-flowed", true)) {
                    const size_t gt = line.find('>', 9);
                    // A charset can start at index 10, after the tag name and a space: in
                    // "<x-flowed utf-8>" the bracket is at 15 and the value is the five characters
                    // before it. A bare "<x-flowed>" has it at 9 and uses the default.
                    if (gt != std::string::npos && gt > 10) {
                        if (auto cut = cutAtSlash(line.substr(10, gt - 10))) {
                            m.charsetName = QString::fromStdString(*cut);
                            flowedEncoding = EudoraMessageWriter::pickEncodingForCharset(m.charsetName);
                        } else {
                            m.charsetName.clear();
                        }
                    } else {
                        flowedEncoding = QStringLiteral("macintosh");
                    }
                    // Text after the bracket already belongs to the block. A lone newline there is
                    // skipped so the block does not open with an empty line.
                    if (gt != std::string::npos && gt + 1 < line.size() && line.substr(gt + 1) != "\n")
                        m.flowed += decodeIn(line.substr(gt + 1), flowedEncoding);
                    state = Flowed;
                } else if (startsWith(line, "<x-charset ", true)) {
                    const size_t gt = line.find('>', 11);
                    const std::string value = line.substr(11, gt == std::string::npos ? std::string::npos : gt - 11);
                    if (value.size() > 1) {
                        if (auto cut = cutAtSlash(value)) {
                            m.xCharsetName = QString::fromStdString(*cut);
                            xEncoding = EudoraMessageWriter::pickEncodingForCharset(m.xCharsetName);
                        } else {
                            m.xCharsetName.clear();
                        }
                    }
                    // This block's text joins the plain body; the block changes how the bytes are
                    // decoded, not where they go.
                    if (gt != std::string::npos && gt + 1 < line.size() && line.substr(gt + 1) != "\n")
                        m.plain += decodeIn(line.substr(gt + 1), xEncoding);
                    state = Charset;
                } else if (startsWith(line, "<x-html>", true)) {
                    const size_t cs = findNoCase(line, "charset=");
                    if (cs != std::string::npos) {
                        size_t v = cs + 8;
                        std::string value;
                        if (v < line.size() && line[v] == '"') {
                            const size_t close = line.find('"', v + 1);
                            if (close != std::string::npos && close > v + 1)
                                value = line.substr(v + 1, close - v - 1);
                        } else {
                            size_t e = v + 1;
                            while (e < line.size() && static_cast<unsigned char>(line[e]) > ' ' && line[e] != '>'
                                   && line[e] != '/')
                                ++e;
                            if (e - v >= 3)
                                value = line.substr(v, e - v);
                        }
                        if (!value.empty())
                            if (auto cut = cutAtSlash(value))
                                htmlEncoding = EudoraMessageWriter::pickEncodingForCharset(QString::fromStdString(*cut));
                    }
                    const size_t gt = line.find('>', 8);
                    if (gt == std::string::npos)
                        break; // dropped; still in the body
                    // The HTML charset is reduced to two choices: UTF-8 when picked, otherwise
                    // Macintosh. The lines that follow in the Html state apply the same test and
                    // must stay in step with it.
                    if (gt + 1 < line.size() && line.substr(gt + 1) != "\n")
                        m.html += decodeIn(line.substr(gt + 1), htmlEncoding.compare(u"UTF-8", Qt::CaseInsensitive) == 0
                                                                        ? QStringLiteral("UTF-8") : QStringLiteral("macintosh"));
                    state = Html;
                } else if (startsWith(line, "<x-rich", true)) {
                    const size_t gt = line.find('>', 7);
                    if (gt == std::string::npos) {
                        richEncoding = QStringLiteral("macintosh");
                        state = Rich;
                        break;
                    }
                    if (gt > 8) {
                        if (auto cut = cutAtSlash(line.substr(8, gt - 8))) {
                            m.charsetName = QString::fromStdString(*cut);
                            richEncoding = EudoraMessageWriter::pickEncodingForCharset(m.charsetName);
                        } else {
                            m.charsetName.clear();
                        }
                    } else {
                        richEncoding = QStringLiteral("macintosh");
                    }
                    if (gt + 1 < line.size() && line[gt + 1] != '\n')
                        m.rich += QStringLiteral("<HTML>\n") + decodeIn(line.size() > 8 ? line.substr(8) : std::string(), richEncoding);
                    state = Rich;
                } else if (startsWith(line, "Related: ", true)) {
                    const QString text = eudoraText(chomp(line).substr(9));
                    const QStringList parts = classicPathComponents(text);
                    // The nth Related line fills the nth picture entry, and those entries exist
                    // only once the HTML block has closed. The name is percent-decoded before
                    // fileInside checks it, so an encoded slash is caught: "Related:
                    // Disk:Parts:my%20pic.gif" looks for "my pic.gif".
                    if (parts.size() > 1 && relatedLines < m.related.size()) {
                        const QString name = QUrl::fromPercentEncoding(parts.last().toUtf8());
                        m.related[relatedLines].path = fileInside(relatedFolder, name);
                    }
                    // Counted even when no file was found, so that later lines still match their
                    // own pictures.
                    ++relatedLines;
                } else if (startsWith(line, "Attachment converted: ", true)) {
                    const QString text = eudoraText(chomp(line).substr(22));
                    const QStringList parts = classicPathComponents(text);
                    if (parts.size() > 1) {
                        QString candidate = parts.last();
                        QString found;
                        // The line may carry extra text after the file name, so characters are cut
                        // from the end until a file matches. "report.pdf (PDF )" reaches
                        // "report.pdf" after seven cuts. The longest matching name wins, and the
                        // search gives up after trying a single character.
                        while (!candidate.isEmpty()) {
                            found = fileInside(attachmentsFolder, candidate);
                            if (!found.isEmpty() || candidate.size() <= 1)
                                break;
                            candidate.chop(1);
                        }
                        if (!found.isEmpty())
                            m.attachments << EudoraFilePart{found, QString()};
                    }
                } else {
                    // Once a named charset block, flowed text or HTML has been seen, body lines
                    // starting with "Content-" are dropped instead of showing up as plain text.
                    if ((!m.xCharsetName.isEmpty() || !m.flowed.isEmpty() || !m.html.isEmpty())
                        && startsWith(line, "Content-", true))
                        break;
                    // Empty lines ahead of the first plain text are dropped; later ones are kept
                    // as paragraph breaks.
                    if (m.plain.isEmpty() && line == "\n")
                        break;
                    // The choice between UTF-8 and MacRoman is made line by line, so one odd line
                    // does not change how the others are read.
                    m.plain += eudoraText(line);
                }
                break;
            }
            case Flowed:
                // Anything after the closing tag on its line is dropped; the same holds for the
                // other blocks.
                if (startsWith(line, "</x-flowed>", true))
                    state = Body;
                else
                    m.flowed += decodeIn(line, flowedEncoding);
                break;
            case Charset:
                if (startsWith(line, "</x-charset>", true))
                    state = Body;
                else
                    m.plain += decodeIn(line, xEncoding);
                break;
            case Html:
                if (startsWith(line, "</x-html>", true)) {
                    // Each picture the HTML names by content id.
                    static const QString kSrc = QStringLiteral("src=\"cid:");
                    for (qsizetype at = m.html.indexOf(kSrc, 0, Qt::CaseInsensitive); at >= 0;
                         at = m.html.indexOf(kSrc, at + 1, Qt::CaseInsensitive)) {
                        const qsizetype start = at + kSrc.size();
                        const qsizetype close = m.html.indexOf(u'"', start);
                        if (close < 0)
                            break; // an id without its closing quote names nothing
                        // The path stays empty until a Related line supplies it. An id used twice
                        // in the HTML gets two entries, since matching is by position and not by
                        // id.
                        m.related << EudoraFilePart{QString(), m.html.mid(start, close - start)};
                    }
                    state = Body;
                } else {
                    m.html += decodeIn(line, htmlEncoding.compare(u"UTF-8", Qt::CaseInsensitive) == 0
                                                 ? QStringLiteral("UTF-8") : QStringLiteral("macintosh"));
                }
                break;
            case Rich:
                if (startsWith(line, "</x-rich>", true)) {
                    m.rich += QStringLiteral("</HTML>\n");
                    state = Body;
                } else if (startsWith(line, "<excerpt>", true)) {
                    m.rich += QStringLiteral("<BLOCKQUOTE>");
                    // The tag is nine characters, so more than ten means text beyond the tag and
                    // its newline. The closing tag is one longer, hence the limit of eleven below.
                    if (line.size() > 10)
                        m.rich += decodeIn(line.substr(9), richEncoding);
                    m.rich += QStringLiteral("<BR>");
                } else if (startsWith(line, "</excerpt>", true)) {
                    m.rich += QStringLiteral("</BLOCKQUOTE>");
                    if (line.size() > 11)
                        m.rich += decodeIn(line.substr(10), richEncoding);
                    m.rich += QStringLiteral("<BR>");
                } else {
                    // Rich text is stored as HTML, where a newline alone would not break the line.
                    m.rich += decodeIn(line, richEncoding) + QStringLiteral("<BR>");
                }
                break;
            case Headers:
                break;
            }
        }
        // Finish.
        if (!scan) {
            // The seen flag is bit 0x02 of the status byte; a message with no status byte is
            // passed on as unseen.
            const std::optional<uint8_t> status = summary.status(i);
            if (!sink(m, i, status && (*status & 0x02)))
                return i + 1;
        }
        // Otherwise the line still holds the separator that ended this message, and it opens the
        // next one without another read.
        if (atEnd || line.empty())
            return i + 1;
    }
}

} // namespace

// Returns how many messages the file holds, as met by the reader; messages that could not be
// stored are included in that number. In scan mode nothing is written.
int createEudoraMessagesFromMbox(const QString &mboxPath, const EudoraConversion &target, bool scanOnly, int total)
{
    if (mboxPath.isEmpty())
        return 0;
    // Handled before the checks on the account and total, which a scan does not need.
    if (scanOnly)
        return readMailbox(mboxPath, QString(), QString(), {}, {});
    // A total below one, such as the result of scanning an empty mailbox, ends the import before
    // the destination is opened.
    if (!target.account || total < 1)
        return 0;
    QString error;
    std::unique_ptr<ImportMailbox> box = ImportMailbox::open(*target.account, target.destination, &error);
    if (!box) {
        if (target.report)
            target.report->leftOut(mboxPath, error);
        return 0;
    }
    ImportBatch batch;
    const QString self = target.account->emailAddress();
    // Runs before each message is read, so the status names the message in progress. Indexes start
    // at zero, the text at one.
    auto begin = [&](int i) {
        if (target.report)
            target.report->setStatus(fillStatusFormat(target.statusFormat, i + 1, total, box->displayName()));
        return true;
    };
    auto sink = [&](const EudoraMessage &m, int i, bool seen) {
        const QByteArray bytes = EudoraMessageWriter::assemble(m);
        if (!box->addMessage(bytes, self, QDateTime(), seen, batch) && target.report)
            target.report->leftOut(QStringLiteral("%1 message %2").arg(mboxPath).arg(i + 1),
                                   QStringLiteral("not written, not a message, or already in the mailbox"));
        // A message that could not be added is reported, and the import goes on with the next.
        return true;
    };
    const int count = readMailbox(mboxPath, target.relatedPartsFolder, target.attachmentsFolder, begin, sink);
    // One batch spans the whole mailbox and is flushed after the last message, before the imported
    // number is reported.
    batch.flush();
    if (target.report)
        target.report->addMessages(box->url(), box->imported());
    return count;
}

// Converts without an account, a destination or progress reports: the result holds the assembled
// bytes in file order, and the seen flag is discarded. An unreadable file gives an empty list.
QList<QByteArray> convertEudoraMailbox(const QString &mboxPath, const QString &relatedFolder,
                                       const QString &attachmentsFolder)
{
    QList<QByteArray> out;
    readMailbox(mboxPath, relatedFolder, attachmentsFolder, {}, [&out](const EudoraMessage &m, int, bool) {
        out << EudoraMessageWriter::assemble(m);
        return true;
    });
    return out;
}

} // namespace tbv::importers
