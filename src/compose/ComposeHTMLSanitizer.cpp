/*
 * Rewrites HTML for the compose editor by allow-list: the input is read once from left to right,
 * and only elements, attributes and URLs that pass the lists and the caller's policy are written
 * out again. The Sanitizer alternates between text() and markup(), which share the read position;
 * markup() reads a tag and hands it to startTag() or endTag(). Two states override the normal
 * handling: skipping a dropped element with its contents, and being inside an accepted attachment
 * object. Elements that were written and not yet closed are kept on a stack, so their end tags
 * come out correctly nested. The result also carries the references that were kept and counts of
 * what was removed.
 */
#include "compose/ComposeHTMLSanitizer.h"

#include "web/MessageProtocol.h"

#include <QSet>
#include <QUrl>

#include <cctype>
#include <cstring>
#include <vector>

namespace tbv::compose {

namespace {

constexpr auto CI = Qt::CaseInsensitive;

// The object types allowedObject() accepts, compared without regard to case or surrounding spaces.
const QString kAttachmentType = QStringLiteral("application/x-tbv-msg-attachment");
const QString kPictureType = QStringLiteral("application/x-tbv-msg-image");
const QString kForwardedMessageType = QStringLiteral("application/x-tbv-fwd-as-attachment");

// Removed with everything inside. The first group's content is raw text to the browser (it ends
// only at the matching end tag), so it is skipped the same way here.
const QSet<QString> kRawTextDropped{QStringLiteral("script"),   QStringLiteral("style"),    QStringLiteral("xmp"),
                                    QStringLiteral("iframe"),   QStringLiteral("noembed"),  QStringLiteral("noframes"),
                                    QStringLiteral("noscript"), QStringLiteral("textarea"), QStringLiteral("title"),
                                    QStringLiteral("plaintext")};
// The contents of these are read as markup, and the skip ends at the matching end tag, counting
// nested elements of the same name. "object" is here for those allowedObject() refuses; startTag()
// asks that first.
const QSet<QString> kNestedDropped{QStringLiteral("frameset"), QStringLiteral("applet"),  QStringLiteral("object"),
                                   QStringLiteral("head"),     QStringLiteral("template"), QStringLiteral("svg"),
                                   QStringLiteral("math"),     QStringLiteral("select"),   QStringLiteral("button"),
                                   QStringLiteral("datalist"), QStringLiteral("canvas"),   QStringLiteral("audio"),
                                   QStringLiteral("video"),    QStringLiteral("picture"),  QStringLiteral("map")};
// Removed, nothing inside them.
const QSet<QString> kVoidDropped{QStringLiteral("embed"), QStringLiteral("input"),  QStringLiteral("link"),
                                 QStringLiteral("meta"),  QStringLiteral("base"),   QStringLiteral("keygen"),
                                 QStringLiteral("frame"), QStringLiteral("source"), QStringLiteral("track"),
                                 QStringLiteral("area"),  QStringLiteral("param"),  QStringLiteral("basefont"),
                                 QStringLiteral("bgsound"), QStringLiteral("image")};
// Written without an end tag and never put on m_open, otherwise closeTop() would produce tags such
// as "</br>".
const QSet<QString> kVoidKept{QStringLiteral("br"), QStringLiteral("hr"), QStringLiteral("img"), QStringLiteral("wbr"),
                              QStringLiteral("col")};
// An element found in none of these lists loses its tags but keeps its contents: "<body>Hi</body>"
// comes out as "Hi".
const QSet<QString> kKept{
    QStringLiteral("a"),      QStringLiteral("abbr"),    QStringLiteral("address"), QStringLiteral("article"),
    QStringLiteral("aside"),  QStringLiteral("b"),       QStringLiteral("bdi"),     QStringLiteral("bdo"),
    QStringLiteral("big"),    QStringLiteral("blockquote"), QStringLiteral("caption"), QStringLiteral("center"),
    QStringLiteral("cite"),   QStringLiteral("code"),    QStringLiteral("colgroup"), QStringLiteral("dd"),
    QStringLiteral("del"),    QStringLiteral("details"), QStringLiteral("dfn"),     QStringLiteral("div"),
    QStringLiteral("dl"),     QStringLiteral("dt"),      QStringLiteral("em"),      QStringLiteral("figcaption"),
    QStringLiteral("figure"), QStringLiteral("font"),    QStringLiteral("footer"),  QStringLiteral("h1"),
    QStringLiteral("h2"),     QStringLiteral("h3"),      QStringLiteral("h4"),      QStringLiteral("h5"),
    QStringLiteral("h6"),     QStringLiteral("header"),  QStringLiteral("i"),       QStringLiteral("ins"),
    QStringLiteral("kbd"),    QStringLiteral("li"),      QStringLiteral("main"),    QStringLiteral("mark"),
    QStringLiteral("nav"),    QStringLiteral("ol"),      QStringLiteral("p"),       QStringLiteral("pre"),
    QStringLiteral("q"),      QStringLiteral("s"),       QStringLiteral("samp"),    QStringLiteral("section"),
    QStringLiteral("small"),  QStringLiteral("span"),    QStringLiteral("strike"),  QStringLiteral("strong"),
    QStringLiteral("sub"),    QStringLiteral("summary"), QStringLiteral("sup"),     QStringLiteral("table"),
    QStringLiteral("tbody"),  QStringLiteral("td"),      QStringLiteral("tfoot"),   QStringLiteral("th"),
    QStringLiteral("thead"),  QStringLiteral("tr"),      QStringLiteral("tt"),      QStringLiteral("u"),
    QStringLiteral("ul"),     QStringLiteral("var")};
// Values of these are written with no check beyond escaping, so an attribute that can name a URL
// or carry script must not be added here. href and style have their own checks in attribute(), src
// in picture().
const QSet<QString> kPlainAttributes{
    QStringLiteral("class"),   QStringLiteral("id"),          QStringLiteral("title"),       QStringLiteral("dir"),
    QStringLiteral("lang"),    QStringLiteral("align"),       QStringLiteral("valign"),      QStringLiteral("width"),
    QStringLiteral("height"),  QStringLiteral("color"),       QStringLiteral("face"),        QStringLiteral("size"),
    QStringLiteral("bgcolor"), QStringLiteral("border"),      QStringLiteral("cellpadding"), QStringLiteral("cellspacing"),
    QStringLiteral("colspan"), QStringLiteral("rowspan"),     QStringLiteral("nowrap"),      QStringLiteral("type"),
    QStringLiteral("start"),   QStringLiteral("value"),       QStringLiteral("alt"),         QStringLiteral("name"),
    QStringLiteral("span"),    QStringLiteral("clear"),       QStringLiteral("hspace"),      QStringLiteral("vspace"),
    QStringLiteral("summary"), QStringLiteral("reversed"),    QStringLiteral("open"),        QStringLiteral("abbr"),
    QStringLiteral("scope"),   QStringLiteral("headers")};
// Looked up in lower case, so entries must be lower case; the output keeps the spelling of the
// input.
const QSet<QString> kObjectAttributes{QStringLiteral("height"), QStringLiteral("width"), QStringLiteral("src"),
                                      QStringLiteral("type"), QStringLiteral("mode"), QStringLiteral("size"),
                                      QStringLiteral("name"), QStringLiteral("tbvpreferredsize"),
                                      QStringLiteral("tbvoriginalpath"), QStringLiteral("tbvoversizedimage")};

// Since the value is decoded, it has to pass through escapeAttribute() whenever it is written.
struct Attribute {
    QString name;  // as written
    QString value; // entities decoded
};

// For an end tag the attributes are read past but not stored.
struct Tag {
    QString name; // lower case
    std::vector<Attribute> attributes;
    bool end = false;
};

// The characters HTML itself separates by. QChar::isSpace() would also take a non-breaking space,
// which a browser treats as part of a name or value.
bool isSpace(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f';
}

// Decodes character references once, so that checks see the value a browser would use. "&amp;lt;"
// becomes "&lt;" and no further. A reference that is not recognised keeps its "&" and the rest
// follows as plain text.
QString decodeEntities(QStringView text)
{
    if (!text.contains(u'&'))
        return text.toString();
    // Names are looked up in lower case, so "&Tab;" and "&NewLine;" are found too. colon, tab and
    // newline matter because they can disguise the scheme of a URL.
    static const QHash<QString, QString> kNamed{
        {QStringLiteral("amp"), QStringLiteral("&")},   {QStringLiteral("lt"), QStringLiteral("<")},
        {QStringLiteral("gt"), QStringLiteral(">")},    {QStringLiteral("quot"), QStringLiteral("\"")},
        {QStringLiteral("apos"), QStringLiteral("'")},  {QStringLiteral("nbsp"), QString(QChar(0xa0))},
        {QStringLiteral("colon"), QStringLiteral(":")}, {QStringLiteral("tab"), QStringLiteral("\t")},
        {QStringLiteral("newline"), QStringLiteral("\n")}};
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != u'&') {
            out += text[i];
            continue;
        }
        qsizetype j = i + 1;
        if (j < text.size() && text[j] == u'#') {
            ++j;
            const bool hex = j < text.size() && (text[j] == u'x' || text[j] == u'X');
            if (hex)
                ++j;
            const qsizetype digits = j;
            // At most eight digits are read, which keeps the number within 32 bits. The hex test
            // checks for ASCII because the mask alone would let other characters pass as digits.
            while (j < text.size() && j - digits < 8 && (hex ? isxdigit(text[j].unicode() & 0x7f) && text[j].unicode() < 128
                                                             : text[j].isDigit()))
                ++j;
            bool ok = false;
            const uint code = text.mid(digits, j - digits).toUInt(&ok, hex ? 16 : 10);
            if (ok && j > digits) {
                // Zero and numbers above 0x10ffff have no character and become U+FFFD.
                out += code && code <= 0x10ffff ? QString::fromUcs4(reinterpret_cast<const char32_t *>(&code), 1) : QString(QChar(0xfffd));
                // The semicolon is optional. Leave i on the last character used, as the loop steps
                // on: for "&#65;B" j stops at 4, i becomes 4 and "B" is next; for "&#65 B" i
                // becomes 3 and the space is next.
                i = (j < text.size() && text[j] == u';') ? j : j - 1;
                continue;
            }
        } else {
            // Takes up to ten letters or digits and looks up the whole run, so "&ampx" is not read
            // as "&amp" followed by "x".
            while (j < text.size() && j - i <= 10 && text[j].isLetterOrNumber())
                ++j;
            const auto found = kNamed.constFind(text.mid(i + 1, j - i - 1).toString().toLower());
            if (found != kNamed.cend()) {
                out += *found;
                i = (j < text.size() && text[j] == u';') ? j : j - 1;
                continue;
            }
        }
        out += u'&';
    }
    return out;
}

QString escapeAttribute(const QString &value)
{
    QString out = value;
    // The ampersand must be replaced first, or those of the entities added below would be escaped
    // again.
    out.replace(u'&', QLatin1String("&amp;"));
    out.replace(u'"', QLatin1String("&quot;"));
    out.replace(u'<', QLatin1String("&lt;"));
    out.replace(u'>', QLatin1String("&gt;"));
    return out;
}

// What the browser would take as the URL's start: leading spaces and controls dropped, lower case.
QString urlHead(const QString &url)
{
    QString head;
    for (QChar c : url) {
        if (head.isEmpty() && (c.unicode() <= 0x20))
            continue;
        head += c.toLower();
        // Sixteen characters suffice for every prefix tested here: the longest, "data:image/jpeg",
        // has fifteen, and isDataPicture() needs one more.
        if (head.size() >= 16)
            break;
    }
    return head;
}

// Anything that does not begin with a listed prefix is refused, which includes "javascript:" as
// well as relative and empty URLs. "#" admits links within the message.
bool isAllowedLink(const QString &url)
{
    const QString head = urlHead(url);
    for (const char *scheme : {"http:", "https:", "mailto:", "ftp:", "#", "x-tbv-"})
        if (head.startsWith(QLatin1String(scheme)))
            return true;
    return false;
}

// The type must be followed by ";" or ",", so "data:image/pngx" does not pass as PNG.
// "data:image/svg+xml" is not listed and is refused.
bool isDataPicture(const QString &url)
{
    const QString head = urlHead(url.left(32));
    for (const char *type : {"data:image/png", "data:image/gif", "data:image/jpeg", "data:image/webp", "data:image/bmp"})
        if (head.startsWith(QLatin1String(type)) && head.size() > int(strlen(type))
            && (head[strlen(type)] == u';' || head[strlen(type)] == u','))
            return true;
    return false;
}

// Only http and https count. An address such as "//host/a.png" is not remote here and has to pass
// the policy's reference check instead.
bool isRemote(const QString &url)
{
    const QString head = urlHead(url);
    return head.startsWith(QLatin1String("http:")) || head.startsWith(QLatin1String("https:"));
}

// Declarations that could load something, or hide that they do, are dropped.
QString filterStyle(const QString &style)
{
    QStringList kept;
    for (const QString &declaration : style.split(u';', Qt::SkipEmptyParts)) {
        const QString lower = declaration.toLower();
        // Compared without white space and in lower case, so "URL (" is found as "url(". The
        // declaration itself is kept as written: "color: Red; background: url(x); width: 5px"
        // gives "color: Red; width: 5px".
        QString squeezed;
        for (QChar c : lower)
            if (!isSpace(c))
                squeezed += c;
        static const char *const kRefused[] = {"url(", "image(", "image-set(", "expression(", "@import", "\\", "/*",
                                               "element(", "paint(", "behavior", "binding", "src("};
        // A piece without a colon is no declaration. This also removes the tail of a data URL that
        // was cut at its own semicolon, such as "base64,AAAA)".
        bool refused = !declaration.contains(u':');
        for (const char *bad : kRefused)
            refused = refused || squeezed.contains(QLatin1String(bad));
        if (!refused)
            kept << declaration.trimmed();
    }
    return kept.join(QLatin1String("; "));
}

// Serves for one run() only, since that moves the result out. It holds references to the HTML and
// the policy, so both must outlive it.
class Sanitizer {
public:
    Sanitizer(const QString &html, const SanitizePolicy &policy) : m_in(html), m_policy(policy) {}

    SanitizeResult run()
    {
        m_out.reserve(m_in.size());
        // Each round moves m_pos forward: text() takes it to the next "<", and markup() consumes
        // at least that character.
        while (m_pos < m_in.size()) {
            const qsizetype lt = m_in.indexOf(u'<', m_pos);
            if (lt < 0) {
                text(m_in.size());
                break;
            }
            text(lt);
            markup();
        }
        // Elements the input left open are closed, innermost first, so they cannot enclose what is
        // later placed after this HTML.
        while (!m_open.empty())
            closeTop();
        m_result.html = std::move(m_out);
        return std::move(m_result);
    }

private:
    // Copies text up to end. Entities stay encoded as they were, so "&lt;b&gt;" cannot turn into a
    // tag; stray angle brackets are escaped and null characters dropped. While skipping nothing is
    // written, but the position still moves.
    void text(qsizetype end)
    {
        if (m_skipDepth == 0) {
            for (qsizetype i = m_pos; i < end; ++i) {
                const QChar c = m_in[i];
                if (c == u'<')
                    m_out += QLatin1String("&lt;");
                else if (c == u'>')
                    m_out += QLatin1String("&gt;");
                else if (c != QChar(0))
                    m_out += c;
            }
        }
        m_pos = end;
    }

    // Moves behind the next marker, or to the end of the input when there is none, so an unclosed
    // comment or script drops everything after it.
    void skipPast(const QString &marker)
    {
        const qsizetype at = m_in.indexOf(marker, m_pos, CI);
        m_pos = at < 0 ? m_in.size() : at + marker.size();
    }

    void markup()
    {
        // m_pos is at "<".
        const QStringView rest = QStringView(m_in).mid(m_pos);
        if (rest.startsWith(QLatin1String("<!--"))) {
            m_pos += 4;
            skipPast(QStringLiteral("-->"));
            return;
        }
        // Declarations, processing instructions and "</" without a letter are comments to a
        // browser, ending at the first ">".
        if (rest.startsWith(QLatin1String("<!")) || rest.startsWith(QLatin1String("<?"))
            || (rest.startsWith(QLatin1String("</")) && !(rest.size() > 2 && rest[2].isLetter()))) {
            skipPast(QStringLiteral(">"));
            return;
        }
        // A "<" that starts no tag, as in "a < b", is written as text.
        if (!(rest.size() > 1 && (rest[1].isLetter() || rest[1] == u'/'))) {
            text(m_pos); // nothing
            if (m_skipDepth == 0)
                m_out += QLatin1String("&lt;");
            ++m_pos;
            return;
        }
        Tag tag = readTag();
        if (tag.end)
            endTag(tag.name);
        else
            startTag(tag);
    }

    // Reads the tag at m_pos and leaves the position behind its ">". markup() has checked that a
    // character follows the "<", so the first accesses are in range. If the input ends inside the
    // tag, what was read so far is returned.
    Tag readTag()
    {
        Tag tag;
        ++m_pos;
        if (m_in[m_pos] == u'/') {
            tag.end = true;
            ++m_pos;
        }
        const qsizetype nameStart = m_pos;
        while (m_pos < m_in.size() && !isSpace(m_in[m_pos]) && m_in[m_pos] != u'/' && m_in[m_pos] != u'>')
            ++m_pos;
        tag.name = m_in.mid(nameStart, m_pos - nameStart).toLower();
        while (m_pos < m_in.size()) {
            const QChar c = m_in[m_pos];
            if (c == u'>') {
                ++m_pos;
                return tag;
            }
            if (isSpace(c) || c == u'/') {
                ++m_pos;
                continue;
            }
            const qsizetype attrStart = m_pos;
            ++m_pos; // an attribute name may begin with "="
            while (m_pos < m_in.size() && !isSpace(m_in[m_pos]) && m_in[m_pos] != u'/' && m_in[m_pos] != u'>'
                   && m_in[m_pos] != u'=')
                ++m_pos;
            Attribute attribute{m_in.mid(attrStart, m_pos - attrStart), QString()};
            while (m_pos < m_in.size() && isSpace(m_in[m_pos]))
                ++m_pos;
            if (m_pos < m_in.size() && m_in[m_pos] == u'=') {
                ++m_pos;
                while (m_pos < m_in.size() && isSpace(m_in[m_pos]))
                    ++m_pos;
                attribute.value = readValue();
            }
            // An end tag's attributes are still parsed, so that a ">" inside a quoted value does
            // not end the tag early.
            if (!tag.end)
                tag.attributes.push_back(std::move(attribute));
        }
        return tag;
    }

    // Reads a value at m_pos. A quoted one runs to the same quote, or to the end of the input if
    // that is missing; an unquoted one ends at white space or ">", so the slashes of a URL stay in
    // it.
    QString readValue()
    {
        if (m_pos >= m_in.size())
            return {};
        const QChar quote = m_in[m_pos];
        qsizetype start = m_pos;
        qsizetype end = 0;
        if (quote == u'"' || quote == u'\'') {
            ++start;
            end = m_in.indexOf(quote, start);
            if (end < 0)
                end = m_in.size();
            m_pos = std::min(end + 1, m_in.size());
        } else {
            while (m_pos < m_in.size() && !isSpace(m_in[m_pos]) && m_in[m_pos] != u'>')
                ++m_pos;
            end = m_pos;
        }
        QString value = decodeEntities(QStringView(m_in).mid(start, end - start));
        value.remove(QChar(0));
        return value;
    }

    // The order of the tests matters: skipping comes before everything, then the inside of an
    // object, and the exceptions for accepted objects and attachment boxes come before the general
    // lists.
    void startTag(const Tag &tag)
    {
        const QString &name = tag.name;
        if (m_skipDepth > 0) {
            // Only elements of the skipped name are counted: "<svg><svg></svg>x</svg>" takes the
            // depth through 1, 2, 1 and 0, so "x" is dropped as well.
            if (name == m_skipName)
                ++m_skipDepth;
            return;
        }
        if (m_inObject) {
            // Only the plug-in's own parameters stay inside an object.
            if (name == QLatin1String("param"))
                objectParam(tag);
            else
                ++m_result.removedElements;
            return;
        }
        if (kRawTextDropped.contains(name)) {
            ++m_result.removedElements;
            // plaintext has no end tag; a browser takes all that follows as its text.
            if (name == QLatin1String("plaintext"))
                m_pos = m_in.size();
            else
                skipPast(QLatin1String("</") + name);
            skipPast(QStringLiteral(">"));
            return;
        }
        // When this returns false nothing has been written, and the object goes on to
        // kNestedDropped, which removes it with its contents.
        if (name == QLatin1String("object") && allowedObject(tag))
            return;
        if (name == QLatin1String("div") && isPluginBox(tag)) {
            beginSkip(name);
            return;
        }
        if (kNestedDropped.contains(name)) {
            beginSkip(name);
            return;
        }
        if (name == QLatin1String("img")) {
            picture(tag);
            return;
        }
        if (kVoidDropped.contains(name) || !(kKept.contains(name) || kVoidKept.contains(name))) {
            ++m_result.removedElements;
            return;
        }
        m_out += u'<' + name;
        for (const Attribute &a : tag.attributes)
            attribute(name, a);
        m_out += u'>';
        // Only elements that need an end tag go on the stack.
        if (!kVoidKept.contains(name))
            m_open.push_back(name);
    }

    // An end tag is written only for an element that is open. Any others inside it are closed
    // first: "<b><i>x</b></i>" gives "<b><i>x</i></b>", and the late "</i>" is ignored.
    void endTag(const QString &name)
    {
        if (m_skipDepth > 0) {
            if (name == m_skipName && --m_skipDepth == 0)
                m_skipName.clear();
            return;
        }
        // An accepted object is not on m_open; m_inObject stands for it, and its end tag is
        // written here.
        if (m_inObject) {
            if (name == QLatin1String("object")) {
                m_inObject = false;
                m_out += QLatin1String("</object>");
            }
            return;
        }
        const auto open = std::find(m_open.rbegin(), m_open.rend(), name);
        if (open == m_open.rend())
            return;
        while (m_open.back() != name)
            closeTop();
        closeTop();
    }

    void closeTop()
    {
        m_out += QLatin1String("</") + m_open.back() + u'>';
        m_open.pop_back();
    }

    // A dropped element counts as one removal, whatever it contains.
    void beginSkip(const QString &name)
    {
        ++m_result.removedElements;
        m_skipName = name;
        m_skipDepth = 1;
    }

    // Tells whether "tbv-attachment" is one of the div's classes; the match is on the whole class
    // name and its case.
    static bool isPluginBox(const Tag &tag)
    {
        for (const Attribute &a : tag.attributes)
            if (a.name.compare(QLatin1String("class"), CI) == 0
                && a.value.split(u' ', Qt::SkipEmptyParts).contains(QLatin1String("tbv-attachment")))
                return true;
        return false;
    }

    // Gives the first attribute of that name, the one HTML parsers use when a name is repeated.
    // The pointer is into the tag and valid only as long as it.
    const Attribute *find(const Tag &tag, const char *name) const
    {
        for (const Attribute &a : tag.attributes)
            if (a.name.compare(QLatin1String(name), CI) == 0)
                return &a;
        return nullptr;
    }

    // A reference the document holds, decoded; empty when it is not one.
    QString reference(const QString &value) const
    {
        if (urlHead(value).startsWith(QLatin1String("file:")))
            return {};
        const QString decoded = QUrl::fromPercentEncoding(value.toUtf8());
        // Without a callback in the policy no reference is accepted.
        if (decoded.isEmpty() || !m_policy.isAllowedReference || !m_policy.isAllowedReference(decoded))
            return {};
        return decoded;
    }

    void noteReference(const QString &decoded)
    {
        // Each reference is listed once, in percent-decoded form and in order of first use.
        if (!m_result.references.contains(decoded))
            m_result.references << decoded;
    }

    // Writes the object's start tag and enters the object state if the type is known and src is a
    // reference the policy accepts. An original path may be missing, but one that is given must be
    // accepted too. All checks precede the first output, so a refusal leaves nothing behind.
    bool allowedObject(const Tag &tag)
    {
        const Attribute *type = find(tag, "type");
        const Attribute *src = find(tag, "src");
        const Attribute *original = find(tag, "tbvOriginalPath");
        const bool picture = type && type->value.trimmed().compare(kPictureType, CI) == 0;
        const bool known = picture || (type && (type->value.trimmed().compare(kAttachmentType, CI) == 0
                                                || type->value.trimmed().compare(kForwardedMessageType, CI) == 0));
        if (!known || !src)
            return false;
        const QString source = reference(src->value);
        const QString originalPath = original ? reference(original->value) : QString();
        if (source.isEmpty() || (original && originalPath.isEmpty()))
            return false;
        m_out += QLatin1String("<object");
        for (const Attribute &a : tag.attributes) {
            if (kObjectAttributes.contains(a.name.toLower()))
                m_out += u' ' + a.name + QLatin1String("=\"") + escapeAttribute(a.value) + u'"';
            else
                ++m_result.removedAttributes;
        }
        m_out += u'>';
        noteReference(source);
        if (!originalPath.isEmpty())
            noteReference(originalPath);
        m_inObject = true;
        return true;
    }

    // Only the parameters name, type and size are kept; a missing value is written as an empty
    // one.
    void objectParam(const Tag &tag)
    {
        const Attribute *name = find(tag, "name");
        const Attribute *value = find(tag, "value");
        static const QSet<QString> kParams{QStringLiteral("name"), QStringLiteral("type"), QStringLiteral("size")};
        if (!name || !kParams.contains(name->value.toLower())) {
            ++m_result.removedElements;
            return;
        }
        m_out += QLatin1String("<param name=\"") + escapeAttribute(name->value.toLower()) + QLatin1String("\" value=\"")
                 + escapeAttribute(value ? value->value : QString()) + QLatin1String("\">");
    }

    // Embedded pictures of the listed types are kept, remote ones only if the policy allows them,
    // and all others only as accepted references. A picture without src is removed.
    void picture(const Tag &tag)
    {
        const Attribute *src = find(tag, "src");
        QString allowedReference;
        bool allowed = false;
        if (src) {
            if (isDataPicture(src->value))
                allowed = true;
            else if (isRemote(src->value))
                allowed = m_policy.remotePictures;
            else
                allowed = !(allowedReference = reference(src->value)).isEmpty();
        }
        if (!allowed) {
            ++m_result.removedElements;
            return;
        }
        if (!allowedReference.isEmpty())
            noteReference(allowedReference);
        m_out += QLatin1String("<img");
        for (const Attribute &a : tag.attributes) {
            // src is written here because attribute() would drop it: it is in none of the lists
            // that function uses.
            if (a.name.compare(QLatin1String("src"), CI) == 0)
                m_out += QLatin1String(" src=\"") + escapeAttribute(a.value) + u'"';
            else
                attribute(QStringLiteral("img"), a);
        }
        m_out += u'>';
    }

    // Writes one attribute in lower case or counts it as removed. Names not listed, such as
    // onclick, are dropped. A style that loses only some of its declarations is kept and not
    // counted.
    void attribute(const QString &element, const Attribute &a)
    {
        const QString name = a.name.toLower();
        QString value = a.value;
        bool keep = kPlainAttributes.contains(name);
        if (name == QLatin1String("href"))
            keep = element == QLatin1String("a") && isAllowedLink(value);
        else if (name == QLatin1String("style")) {
            value = filterStyle(value);
            keep = !value.isEmpty();
        }
        if (!keep) {
            ++m_result.removedAttributes;
            return;
        }
        m_out += u' ' + name + QLatin1String("=\"") + escapeAttribute(value) + u'"';
    }

    const QString &m_in;
    const SanitizePolicy &m_policy;
    qsizetype m_pos = 0;
    QString m_out;
    SanitizeResult m_result;
    // Names of the elements written and not yet closed, innermost last.
    std::vector<QString> m_open;
    // The element being skipped and how many of that name are open; at depth 0 nothing is skipped.
    QString m_skipName;
    int m_skipDepth = 0;
    bool m_inObject = false;
};

} // namespace

SanitizeResult sanitizeComposeHTML(const QString &html, const SanitizePolicy &policy)
{
    return Sanitizer(html, policy).run();
}

// True when the URL names a part of exactly this message, by account and uid; a missing or
// non-numeric message number fails.
bool isPartOfMessage(const QString &url, qint64 accountID, qint64 uid)
{
    // In HTML source the separators may be written "&amp;". Left as they are,
    // "message=5&amp;part=2" would give a key "amp;part" and no "part".
    const QString decoded = decodeEntities(url);
    const web::MessageURLParts parts = web::MessageProtocol::splitURL(decoded);
    if (!parts.valid)
        return false;
    const std::optional<qint64> account = web::MessageProtocol::accountIDFromHost(parts.host);
    const QVariantMap query = web::MessageProtocol::parseQuery(parts.query);
    bool ok = false;
    const qint64 message = query.value(QStringLiteral("message")).toString().toLongLong(&ok);
    // The forwarded or re-edited body names its parts with the composeType it was emitted for.
    return ok && account && *account == accountID && message == uid && query.contains(QStringLiteral("part"));
}

// The names that can appear in the sanitizer's output. object and param are added by hand because
// they pass only through allowedObject() and objectParam(), not through the general lists.
const QSet<QString> &composeAllowedElements()
{
    static const QSet<QString> elements =
        kKept + kVoidKept + QSet<QString>{QStringLiteral("object"), QStringLiteral("param")};
    return elements;
}

} // namespace tbv::compose
