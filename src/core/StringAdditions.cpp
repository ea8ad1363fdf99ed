/*
 * Converts, decodes, escapes and picks apart strings with free functions that keep no state
 * between calls beyond constants and a few compiled patterns. Byte decoding goes through one
 * strict helper that reports failure instead of substituting characters, which lets callers walk
 * an ordered list of fallback encodings until one fits. The URL and address extractors run
 * POSIX-style patterns through CSRegex, and a combined extractor concatenates three of them.
 * Functions that can fail or find nothing return an empty optional, while the path, name and
 * shortening helpers mostly fall back to their input.
 */
#include "core/StringAdditions.h"

#include "core/CSRegex.h"

#include <QStringDecoder>
#include <QStringEncoder>
#include <algorithm>
#include <cstring>

namespace tbv {

namespace {

// Strict decoding: an unknown encoding name, an invalid byte or a truncated sequence returns false
// and leaves *out untouched, so callers can try another encoding with the same variable.
bool decodes(const QByteArray &encoding, const QByteArray &bytes, QString *out)
{
    // Stateless makes an incomplete sequence at the end an error; otherwise the decoder would hold
    // it back, waiting for more input.
    QStringDecoder decoder(encoding.constData(), QStringConverter::Flag::Stateless);
    if (!decoder.isValid())
        return false;
    // decode() returns a lazy proxy. Storing it in a QString runs the conversion, which has to
    // happen before hasError() means anything.
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return false;
    *out = text;
    return true;
}

// Order matters: the first encoding that decodes wins. ISO-8859-1 maps every byte to a character,
// so the stricter multi-byte encodings have to stand before it.
const QByteArray kFallbackEncodings[] = {"UTF-8", "ISO-2022-JP", "Shift_JIS", "EUC-JP", "ISO-8859-1", "macintosh"};

// Characters a URL may carry as they stand.
bool isLegalURLCharacter(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    // strchr also finds the terminating NUL, hence the extra test. '%' counts as legal, so escapes
    // already in the text, such as "%20", are not escaped a second time unless the caller asks for
    // it.
    return std::strchr("-_.!~*'();/?:@&=+$,#%", c) != nullptr && c != '\0';
}

// Accepts ASCII hex digits only and returns -1 for anything else, which the caller must check
// before combining two digits.
int hexValue(QChar c)
{
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

// Leading, trailing and doubled slashes vanish: "/A//B/" gives A and B.
QStringList nonEmptyComponents(const QString &s)
{
    return s.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

// Keeps the extractors' convention that no result is an empty optional, for lists that were
// filtered after matching.
std::optional<QStringList> nonEmpty(QStringList list)
{
    if (list.isEmpty())
        return std::nullopt;
    return list;
}

std::optional<QStringList> matches(const CSRegex &regex, const QString &s)
{
    return regex.matchedSubstringsOfString(s);
}

// The scheme is inserted into the pattern unescaped, in both host alternatives, so it may itself
// be an expression, as extractGenericURLs uses it. The first alternative takes dotted hosts ending
// in two to four letters, the second a single label such as "localhost"; an optional path follows.
QString urlPattern(const char *scheme)
{
    return QStringLiteral("(([[:<:]]%1((([[:alnum:]-]+)[.]{1})+[[:alpha:]]{2,4})[[:>:]])|([[:<:]]%1[[:alnum:]-]+[[:>:]]))"
                          "((/?)|(/[[:alnum:]_!~*'().;?:@&=+$,%#-]+)+/?)")
        .arg(QLatin1String(scheme));
}

} // namespace

QByteArray stringEncodingForCharset(const QString &charset)
{
    const QByteArray name = charset.trimmed().toLower().toLatin1();
    if (!name.isEmpty()) {
        // Building a decoder both checks the name and normalises it, so different spellings of one
        // encoding come back as the same name.
        QStringDecoder decoder(name.constData());
        if (decoder.isValid())
            return QByteArray(decoder.name());
    }
    return QByteArrayLiteral("ISO-8859-1");
}

QString mimeCharsetTagFromStringEncoding(const QByteArray &encoding)
{
    QStringDecoder decoder(encoding.constData());
    if (!decoder.isValid() || !decoder.name())
        return QStringLiteral("iso-8859-1");
    return QString::fromLatin1(decoder.name()).toLower();
}

QString stringWithLossyUTF8String(const char *bytes)
{
    if (!bytes)
        return QString();
    const QByteArray data(bytes);
    QString text;
    for (const QByteArray &encoding : kFallbackEncodings) {
        if (decodes(encoding, data, &text))
            return text;
    }
    // A last resort that cannot fail; Latin-1 in the loop accepts all bytes, so control normally
    // returns from there.
    return QString::fromLatin1(data);
}

// Works in integers and truncates rather than rounds: 1048575 gives "1023 KB", not "1.00 MB".
QString stringForFileSize(qint64 size)
{
    if (size < 1024)
        return QStringLiteral("%1 bytes").arg(size);
    QString unit;
    // The size in 1024ths of the chosen unit, so v / 1024 is the whole part and v % 1024 the
    // fraction. For 1536 bytes, v is 1536: whole 1, fraction 512 * 100 / 1024 = 50, giving "1.50
    // KB". The two-digit fraction is zero-padded, so 1075 bytes reads "1.04 KB".
    qint64 v;
    if (size < 1048576) {
        unit = QStringLiteral(" KB");
        v = size;
    } else if (size < 1073741824) {
        unit = QStringLiteral(" MB");
        v = size / 1024;
    } else {
        unit = QStringLiteral(" GB");
        v = size / 1048576;
    }
    const qint64 whole = v / 1024;
    QString text;
    if (v < 10240)
        text = QStringLiteral("%1.%2").arg(whole).arg(((v % 1024) * 100) / 1024, 2, 10, QLatin1Char('0'));
    else if (v < 102400)
        text = QStringLiteral("%1.%2").arg(whole).arg(((v % 1024) * 10) / 1024);
    else
        text = QString::number(whole);
    return text + unit;
}

QString stringByAddingPercentEscapesUsingEncoding(const QString &s, const QByteArray &encoding,
                                                  const QString &leaveUnescaped, const QString &legalToEscape)
{
    QStringEncoder encoder(encoding.constData());
    // An unknown encoding falls back to UTF-8 instead of failing.
    if (!encoder.isValid())
        encoder = QStringEncoder(QStringConverter::Utf8);
    QString out;
    for (int i = 0; i < s.size(); ++i) {
        // Whole code points, so a surrogate pair is encoded as one character.
        const int length = (s[i].isHighSurrogate() && i + 1 < s.size()) ? 2 : 1;
        const QString ch = s.mid(i, length);
        i += length - 1;
        // The ASCII test must come before the narrowing to char below: U+0141 would otherwise be
        // cut to 0x41 and pass for 'A'.
        const bool ascii = length == 1 && ch[0].unicode() < 0x80;
        // leaveUnescaped wins when a character is in both lists, and it can also keep non-ASCII
        // characters.
        const bool keep = leaveUnescaped.contains(ch) ||
                          (ascii && isLegalURLCharacter(char(ch[0].unicode())) && !legalToEscape.contains(ch));
        if (keep) {
            out += ch;
            continue;
        }
        // One character may give several escapes: "é" becomes "%C3%A9" in UTF-8 but "%E9" in
        // ISO-8859-1.
        const QByteArray bytes = encoder.encode(ch);
        for (unsigned char b : bytes)
            out += QStringLiteral("%%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
    }
    return out;
}

std::optional<QString> stringByReplacingPercentEscapesUsingEncoding(const QString &s, const QByteArray &encoding,
                                                                    const QString &leaveEscaped)
{
    QString out;
    QByteArray run; // consecutive escaped bytes, decoded together (multi-byte characters)
    // Decodes the pending bytes and appends them to out. It has to run before anything else is
    // appended, or the text would come out in the wrong order; false means the bytes are invalid
    // in the encoding.
    auto flush = [&]() -> bool {
        if (run.isEmpty())
            return true;
        QString text;
        if (!decodes(encoding, run, &text))
            return false;
        out += text;
        run.clear();
        return true;
    };
    for (int i = 0; i < s.size(); ++i) {
        if (s[i] != QLatin1Char('%')) {
            if (!flush())
                return std::nullopt;
            out += s[i];
            continue;
        }
        // A '%' without two characters after it fails the whole string: "100%" gives nothing.
        if (i + 2 >= s.size())
            return std::nullopt;
        const int hi = hexValue(s[i + 1]);
        const int lo = hexValue(s[i + 2]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        const char byte = char(hi * 16 + lo);
        // The cast matters where char is signed: bytes from 0x80 up would be negative and pass the
        // comparison.
        if ((unsigned char)byte < 0x80 && leaveEscaped.contains(QLatin1Char(byte))) {
            if (!flush())
                return std::nullopt;
            // Copies the three source characters, so the escape keeps its original letter case.
            out += s.mid(i, 3);
        } else {
            run += byte;
        }
        i += 2;
    }
    // Escapes at the very end of s have no following character to trigger the flush.
    if (!flush())
        return std::nullopt;
    return out;
}

std::optional<QString> stringByReplacingPercentEscapesWithFallbackEncodings(const QString &s,
                                                                            const QByteArray &encoding,
                                                                            bool withFallbackEncodings)
{
    // A malformed escape such as "%G1" fails here and in every fallback too, since only the
    // decoding of the bytes depends on the encoding.
    if (auto decoded = stringByReplacingPercentEscapesUsingEncoding(s, encoding, QString()))
        return decoded;
    if (!withFallbackEncodings)
        return std::nullopt;
    const QByteArray tried = stringEncodingForCharset(QString::fromLatin1(encoding));
    for (const QByteArray &fallback : kFallbackEncodings) {
        // Both names are normalised first, so "utf-8" and "UTF-8" count as the same encoding.
        if (stringEncodingForCharset(QString::fromLatin1(fallback)) == tried)
            continue;
        if (auto decoded = stringByReplacingPercentEscapesUsingEncoding(s, fallback, QString()))
            return decoded;
    }
    return std::nullopt;
}

QString accordianStringToNewLength(const QString &s, int n)
{
    if (n >= s.size() || n <= 11)
        return s;
    // The parts add up to (half - 4) + 3 + (half + 1) = 2 * half, so the result never exceeds n:
    // 20 gives 6 + 3 + 11 = 20. The lower limit on n keeps half - 4 positive; left() with a
    // negative count would return the whole string.
    const int half = n / 2;
    return s.left(half - 4) + QStringLiteral("...") + s.right(half + 1);
}

QString stringByRemovingCharactersInSet(const QString &s, const QString &characters)
{
    QString out;
    out.reserve(s.size());
    for (QChar c : s) {
        if (!characters.contains(c))
            out += c;
    }
    return out;
}

QString stringByRemovingCharacter(const QString &s, QChar c)
{
    return stringByRemovingCharactersInSet(s, QString(c));
}

int occurrencesOfCharacter(const QString &s, QChar c)
{
    return static_cast<int>(s.count(c));
}

QStringList componentsSeparatedByString(const QString &s, const QString &separator, bool cleanUp)
{
    return s.split(separator, cleanUp ? Qt::SkipEmptyParts : Qt::KeepEmptyParts);
}

QString noDiacritic(const QString &s)
{
    // Compatibility decomposition splits "é" into "e" and a combining mark, which the loop drops.
    // A letter that does not decompose, such as "ł", becomes '?', and then the whole string is
    // returned unchanged rather than half converted.
    const QString decomposed = s.normalized(QString::NormalizationForm_KD);
    QString ascii;
    for (QChar c : decomposed) {
        if (c.category() == QChar::Mark_NonSpacing || c.category() == QChar::Mark_SpacingCombining ||
            c.category() == QChar::Mark_Enclosing)
            continue;
        ascii += c.unicode() < 0x80 ? c : QLatin1Char('?');
    }
    return ascii.contains(QLatin1Char('?')) ? s : ascii;
}

QString firstPathComponent(const QString &s)
{
    const QStringList parts = nonEmptyComponents(s);
    return parts.isEmpty() ? s : parts.first();
}

// Falls back to the first component when there is only one, and to s itself when there is none.
QString secondPathComponent(const QString &s)
{
    const QStringList parts = nonEmptyComponents(s);
    if (parts.isEmpty())
        return s;
    return parts.size() > 1 ? parts[1] : parts[0];
}

QString stringByDeletingFirstPathComponent(const QString &s)
{
    QStringList parts = nonEmptyComponents(s);
    if (!parts.isEmpty())
        parts.removeFirst();
    // The result has no leading slash: "/Account/INBOX/Sub" becomes "INBOX/Sub".
    return parts.join(QLatin1Char('/'));
}

bool hasPathPrefix(const QString &s, const QString &prefix)
{
    if (!s.startsWith(prefix))
        return false;
    // Stops "/A/Inbox" from counting as a prefix of "/A/Inbox2". Pass the prefix without a
    // trailing slash, because the slash is looked for after it.
    return s.size() == prefix.size() || s[prefix.size()] == QLatin1Char('/');
}

int numericCompare(const QString &a, const QString &b)
{
    // toFloat() gives 0 for text that is not a number, so "abc" compares equal to "0".
    const float x = a.toFloat();
    const float y = b.toFloat();
    return x < y ? -1 : (x > y ? 1 : 0);
}

std::optional<QStringList> extractEmailAddresses(const QString &s)
{
    // A cheap test that spares most text the regular expression.
    if (!s.contains(QLatin1Char('@')))
        return std::nullopt;
    static const CSRegex regex(QStringLiteral("[[:<:]][[:alnum:]._%+-]+@(([[:alnum:]-]+)[.]{1})+[[:alpha:]]{2,4}[[:>:]]"));
    return matches(regex, s);
}

std::optional<QStringList> extractHTTPURLs(const QString &s)
{
    return CSRegex(urlPattern("http://")).matchedSubstringsOfString(s);
}

std::optional<QStringList> extractFTPURLs(const QString &s)
{
    return CSRegex(urlPattern("ftp://")).matchedSubstringsOfString(s);
}

std::optional<QStringList> extractRSSURLs(const QString &s)
{
    return CSRegex(urlPattern("feed://")).matchedSubstringsOfString(s);
}

std::optional<QStringList> extractGenericURLs(const QString &s)
{
    if (!s.contains(QStringLiteral("://")))
        return std::nullopt;
    static const CSRegex regex(urlPattern("([[:alpha:]-]+)://"));
    return matches(regex, s);
}

std::optional<QStringList> extractWebURLs(const QString &s)
{
    if (!s.contains(QStringLiteral("www.")))
        return std::nullopt;
    static const CSRegex regex(QStringLiteral(
        R"(((^)|([[:space:]<,\[\(]))www[.]{1}(([[:alnum:]-]+)[.]{1})+[[:alpha:]]{2,4}((/?)|(/[[:alnum:]_!~*'().;?:@&=+$,%#-]+)+/?)[[:>:]])"));
    auto found = matches(regex, s);
    if (!found)
        return std::nullopt;
    QStringList result;
    for (QString m : *found) {
        // The pattern consumes the space, comma or bracket before "www", so that character is cut
        // off here; a match at the start of the text has none.
        if (!m.isEmpty() && m[0].toLower() != QLatin1Char('w'))
            m.remove(0, 1);
        result << m;
    }
    return nonEmpty(result);
}

std::optional<QStringList> extractDotComURLs(const QString &s)
{
    if (!s.contains(QLatin1Char('.')))
        return std::nullopt;
    static const CSRegex regex(QStringLiteral(
        R"(([[:space:]<,\[\(]?)(([[:alnum:]-]+)[.]{1})+(((com[[:>:]])|(org[[:>:]])|(net[[:>:]])|(edu[[:>:]])|(gov[[:>:]])|(fr[[:>:]])|(uk[[:>:]]))((/?)|(/[[:alnum:]_!~*'().;?:@&=+$,%#-]+)+/?)))"));
    auto found = matches(regex, s);
    if (!found)
        return std::nullopt;
    QStringList result;
    for (QString m : *found) {
        if (!m.isEmpty() && !m[0].isLetterOrNumber())
            m.remove(0, 1);
        // extractWebURLs covers these, so skipping them keeps extractURLs from listing them twice.
        if (m.startsWith(QStringLiteral("www."), Qt::CaseInsensitive))
            continue;
        result << m;
    }
    return nonEmpty(result);
}

std::optional<QStringList> extractURLs(const QString &s)
{
    QStringList all;
    bool any = false;
    for (const auto &part : {extractGenericURLs(s), extractWebURLs(s), extractDotComURLs(s)}) {
        if (part) {
            any = true;
            all << *part;
        }
    }
    if (!any)
        return std::nullopt;
    return all;
}

QString replaceStrings(const QString &s, const QStringList &search, const QStringList &replacements,
                       Qt::CaseSensitivity cs)
{
    if (search.isEmpty() || search.size() != replacements.size())
        return s;
    QString working = s;
    // The shadow keeps the ranges of both copies aligned and hides inserted text from later searches.
    QString shadow = s;
    for (int i = 0; i < search.size(); ++i) {
        // indexOf() finds an empty string at position 0, which would insert the replacement at the
        // front.
        if (search[i].isEmpty())
            continue;
        const qsizetype at = shadow.indexOf(search[i], 0, cs);
        if (at < 0)
            continue;
        // With "ab", a -> b and b -> c, the first round leaves working "bb" and the shadow with a
        // filler before "b". The second round then finds position 1 and gives "bc"; searching
        // working itself would give "cb".
        working.replace(at, search[i].size(), replacements[i]);
        shadow.replace(at, search[i].size(), QString(replacements[i].size(), QChar(0x25C7)));
    }
    return working;
}

// Tries rules from the most specific to the least, and the first that fits returns. When none can
// tell the last name, the whole name goes before the comma.
QString firstNameLastNameCSV(const QString &input)
{
    QString name = input;
    if (name.isEmpty())
        return QString("");
    if (!name.contains(QLatin1Char(' ')))
        return name + QLatin1Char(',');
    const qsizetype comma = name.indexOf(QLatin1Char(','));
    if (comma >= 0) {
        const qsizetype space = name.indexOf(QLatin1Char(' '));
        // A space before the comma means the name is in natural order and the comma starts an
        // addition: "John Smith, PhD" goes on as "John Smith". Otherwise the last name comes
        // first, and only the first word after the comma is kept.
        if (space < comma) {
            name = name.left(comma);
        } else {
            const QString last = name.left(comma);
            const QStringList after = name.mid(comma + 1).split(QLatin1Char(' '), Qt::SkipEmptyParts);
            if (!after.isEmpty())
                return after.first() + QLatin1Char(',') + last;
        }
    }
    QStringList words = name.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // Suffix and title are dropped only from names of three words or more, so at least one word
    // remains even if both go: "Dr Smith Jr" leaves "Smith".
    if (words.size() > 2) {
        const QString lastWord = words.last();
        for (const char *suffix : {"Sr", "Jr", "III"}) {
            if (lastWord.compare(QLatin1String(suffix), Qt::CaseInsensitive) == 0) {
                words.removeLast();
                break;
            }
        }
        static const CSRegex title(
            QStringLiteral("(([[:<:]](mr|miss|mrs|dr|doctor|pr|prof|professor|sen|senator|rep|representative|fr|rev|"
                           "lt|col|gen|adm|congressman|congresswoman)(.?)[[:>:]]).*)"),
            REG_ICASE);
        if (title.matchesString(words.first()))
            words.removeFirst();
        name = words.join(QLatin1Char(' '));
    }
    if (words.size() == 2)
        return words[0] + QLatin1Char(',') + words[1];
    if (words.size() == 3) {
        const QString &middle = words[1];
        // A middle initial is dropped: "John Q. Public" gives "John,Public".
        if (middle.size() == 1 || (middle.size() == 2 && middle.endsWith(QLatin1Char('.'))))
            return words[0] + QLatin1Char(',') + words[2];
    }
    // Has to precede the general three-word rule, which would split "Ludwig van Beethoven" before
    // "Beethoven". The trailing .* takes the rest of the name, so the result is "Ludwig,van
    // Beethoven".
    static const CSRegex particle(
        QStringLiteral("(([[:<:]](de|du|le|della|delle|del|von|van|abu|ibn|bin|ben|el|al)[[:>:]]).*)"), REG_ICASE);
    if (auto match = particle.matchedSubstringOfString(name)) {
        qsizetype at = name.indexOf(*match);
        if (at < 0)
            at = words.isEmpty() ? 0 : words.first().size();
        return name.left(at).trimmed() + QLatin1Char(',') + *match;
    }
    if (words.size() == 3)
        return words[0] + QLatin1Char(' ') + words[1] + QLatin1Char(',') + words[2];
    return name + QLatin1Char(',');
}

QStringList firstNameLastNameArray(const QString &name)
{
    // "Cher" gives two elements, the second empty, but an empty name gives a single empty element,
    // so check the size before reading the second.
    return firstNameLastNameCSV(name).split(QLatin1Char(','));
}

QString detab(const QString &s)
{
    QString text = s;
    qsizetype tab;
    // Going left to right means earlier tabs on the line are already spaces, so the index gives
    // the true column. In "ab\tc" the tab is at column 2 and becomes two spaces; at column 4 it
    // would become four.
    while ((tab = text.indexOf(QLatin1Char('\t'))) >= 0) {
        qsizetype lineBreak = text.lastIndexOf(QLatin1Char('\n'), tab);
        if (lineBreak < 0)
            lineBreak = text.lastIndexOf(QLatin1Char('\r'), tab);
        const qsizetype column = lineBreak < 0 ? tab : tab - (lineBreak + 1);
        text.replace(tab, 1, QString(int(4 - column % 4), QLatin1Char(' ')));
    }
    return text;
}

QString likeContainsPattern(const QString &text)
{
    QString out = QStringLiteral("%");
    out.reserve(text.size() + 2);
    for (QChar c : text) {
        // The backslash needs escaping as well, or one in the text would act on the character
        // after it. "50%" becomes "%50\%%".
        if (c == QLatin1Char('\\') || c == QLatin1Char('%') || c == QLatin1Char('_'))
            out += QLatin1Char('\\');
        out += c;
    }
    out += QLatin1Char('%');
    return out;
}

bool hasControlCharacter(const QString &text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.category() == QChar::Other_Control; });
}

// Uses the same category test as hasControlCharacter, so text without control characters comes
// back unchanged. U+001B becomes "\x1B". Backslashes already in the text are not escaped, so the
// result is for display and cannot be reliably converted back.
QString visibleControlCharacters(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        if (c.category() != QChar::Other_Control)
            out += c;
        else if (c == u'\r')
            out += QLatin1String("\\r");
        else if (c == u'\n')
            out += QLatin1String("\\n");
        else if (c == u'\t')
            out += QLatin1String("\\t");
        else
            out += QLatin1String("\\x") + QString::number(c.unicode(), 16).toUpper().rightJustified(2, u'0');
    }
    return out;
}

} // namespace tbv
