/*
 * Recognises addresses in raw UTF-8 bytes and applies the list rules to what was collected. The
 * scan jumps from one "@" to the next, grows a candidate to both sides and keeps it only if the
 * two part checks accept it; the whole-text test uses the same checks without any trimming. The
 * list functions work on entries by value and return new lists in the order of their input.
 */
#include "views/addresses/AddressScanner.h"

#include <QSet>

namespace tbv::views {

namespace {

// Plain ranges keep this independent of the locale. Bytes of a multi-byte UTF-8 character match
// none of them, whether char is signed or not, so such a character ends a candidate.
bool isAlnum(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool isLocalChar(char c)
{
    return isAlnum(c) || c == '.' || c == '_' || c == '%' || c == '+' || c == '-';
}

bool isDomainChar(char c)
{
    return isAlnum(c) || c == '.' || c == '-';
}

// Views, not copies: a folder of thousands of messages validates every candidate of every text.
bool validLocal(QByteArrayView local)
{
    if (local.isEmpty() || local.front() == '.' || local.back() == '.')
        return false;
    for (const char c : local)
        if (!isLocalChar(c))
            return false;
    return true;
}

// Walks label by label: "site.org" counts 2 and passes, "localhost" counts 1 and fails. An empty
// domain, two dots in a row or a final dot each yield an empty label, which must be tested before
// front() and back() are called.
bool validDomain(QByteArrayView domain)
{
    qsizetype labels = 0;
    qsizetype start = 0;
    for (;;) {
        const qsizetype dot = domain.indexOf('.', start);
        const QByteArrayView label = domain.sliced(start, (dot < 0 ? domain.size() : dot) - start);
        if (label.isEmpty() || label.front() == '-' || label.back() == '-')
            return false;
        for (const char c : label)
            if (!isAlnum(c) && c != '-')
                return false;
        ++labels;
        if (dot < 0)
            break;
        start = dot + 1;
    }
    return labels >= 2;
}

} // namespace

bool AddressScanner::isValidAddress(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    const QByteArrayView view(bytes);
    const qsizetype at = view.indexOf('@');
    // Requiring a position above 0 covers both a missing "@" and an empty local part. A second "@"
    // lands in the domain, where the label check refuses it.
    return at > 0 && validLocal(view.first(at)) && validDomain(view.sliced(at + 1));
}

QStringList AddressScanner::scan(const QByteArray &utf8)
{
    QStringList found;
    const char *text = utf8.constData();
    const qsizetype size = utf8.size();
    qsizetype from = 0;
    while (from < size) {
        const char *hit = static_cast<const char *>(memchr(text + from, '@', size_t(size - from)));
        if (!hit)
            break;
        const qsizetype at = hit - text;
        // Left over the local part's characters; dots and dashes that open it are the text's own.
        qsizetype start = at;
        while (start > 0 && isLocalChar(text[start - 1]))
            --start;
        while (start < at && (text[start] == '.' || text[start] == '-'))
            ++start;
        // Right over the domain's characters, stopping before two dots in a row; what does not end
        // with a letter or digit (a sentence's final dot, a dash) is not the domain's.
        qsizetype end = at + 1;
        while (end < size && isDomainChar(text[end]) && !(text[end] == '.' && end + 1 < size && text[end + 1] == '.'))
            ++end;
        while (end > at + 1 && !isAlnum(text[end - 1]))
            --end;
        const QByteArrayView local(text + start, at - start);
        const QByteArrayView domain(text + at + 1, end - at - 1);
        // Both checks admit ASCII only, so reading the bytes as Latin-1 loses nothing.
        if (validLocal(local) && validDomain(domain))
            found << QString::fromLatin1(text + start, end - start).toLower();
        from = std::max(end, at + 1);
    }
    return found;
}

CollectedAddress AddressScanner::entryFor(const QString &address, const QString &location)
{
    const QString lower = address.toLower();
    const qsizetype at = lower.indexOf(u'@');
    return {lower, at < 0 ? lower : lower.left(at), at < 0 ? QString() : lower.mid(at), location};
}

QList<CollectedAddress> AddressScanner::displayed(const QList<CollectedAddress> &all, bool removeDuplicates, int rule)
{
    if (!removeDuplicates)
        return all;
    QList<CollectedAddress> out;
    QSet<QString> seen;
    for (const CollectedAddress &entry : all) {
        // The line feed keeps location and address apart within the key. Any rule other than
        // PerAddressAndLocation counts as per address.
        const QString key = rule == PerAddressAndLocation ? entry.location + u'\n' + entry.address : entry.address;
        if (!seen.contains(key)) {
            seen.insert(key);
            out << entry;
        }
    }
    return out;
}

QList<CollectedAddress> AddressScanner::afterDeleting(const QList<CollectedAddress> &all,
                                                      const QList<CollectedAddress> &selected, bool removeDuplicates)
{
    QList<CollectedAddress> out = all;
    for (const CollectedAddress &entry : selected) {
        if (removeDuplicates)
            out.removeAll(entry);
        else
            out.removeOne(entry);
    }
    return out;
}

std::unique_ptr<QMimeData> AddressScanner::mimeDataForAddresses(const QStringList &addresses)
{
    QString comma, lines, tabs;
    for (const QString &address : addresses) {
        comma += address + u',';
        lines += address + u'\n';
        tabs += address + u'\t';
    }
    QByteArray ascii;
    // Goes by UTF-16 units, so a character outside the basic plane becomes two "?".
    for (const QChar c : lines)
        ascii += c.unicode() < 0x80 ? char(c.unicode()) : '?';
    auto data = std::make_unique<QMimeData>();
    data->setData(QString::fromLatin1(kCommaSeparatedType), comma.toUtf8());
    data->setText(lines);
    data->setData(QString::fromLatin1(kTabularType), tabs.toUtf8());
    data->setData(QString::fromLatin1(kAsciiType), ascii);
    return data;
}

} // namespace tbv::views
