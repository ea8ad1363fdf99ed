/*
 * Parses the two Thunderbird settings formats into plain structures. parseProfilesIni goes through
 * the sections line by line and collects the profiles. parsePrefsJs lets Extract cut out the
 * argument text of each user_pref call, has parsePrefBody split it into name and value, and files
 * the value in a PrefNode tree. Malformed entries are skipped, so one bad line does not lose the
 * others.
 */
#include "importers/thunderbird/ThunderbirdPrefs.h"

#include "importers/thunderbird/Extract.h"

#include <QDir>
#include <QStringList>

namespace tbv::importers {

QList<ThunderbirdProfile> parseProfilesIni(const QByteArray &bytes, const QString &libraryPath)
{
    QString text = QString::fromUtf8(bytes);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QList<ThunderbirdProfile> out;
    std::optional<ThunderbirdProfile> current;
    bool inProfile = false;
    // Ends the section read so far and keeps it if it is a profile with a name or a path. It runs
    // at each new header and once after the loop, without which the last profile would be lost.
    auto close = [&] {
        if (inProfile && current && (!current->profileName.isEmpty() || !current->profilePath.isEmpty()))
            out << *current;
        current.reset();
    };
    const QString root = QDir::cleanPath(libraryPath);
    for (const QString &raw : text.split(u'\n')) {
        const QString line = raw.trimmed();
        if (line.startsWith(u'[')) {
            close();
            // Needs at least one character after "[Profile", so "[Profile0]" opens a profile while
            // "[General]" has its lines ignored.
            inProfile = line.size() > 8 && line.left(8).compare(QStringLiteral("[Profile"), Qt::CaseInsensitive) == 0;
            current = ThunderbirdProfile{};
            continue;
        }
        if (!inProfile || !current || line.size() < 5)
            continue;
        if (line.left(5).compare(QStringLiteral("Name="), Qt::CaseInsensitive) == 0) {
            current->profileName = line.mid(5);
        } else if (line.left(5).compare(QStringLiteral("Path="), Qt::CaseInsensitive) == 0) {
            // Always relative to the Thunderbird folder, and never outside it.
            const QString path = QDir::cleanPath(root + u'/' + line.mid(5));
            if (path.startsWith(root + u'/'))
                current->profilePath = path;
        }
    }
    close();
    return out;
}

const PrefNode *PrefNode::child(const QString &key) const
{
    auto it = children.find(key);
    return it == children.end() ? nullptr : &it->second;
}

// A missing child and a child without a value both give an empty string; has tells these cases
// from a value that is set but empty.
QString PrefNode::text(const QString &key) const
{
    const PrefNode *c = child(key);
    return c && c->value ? *c->value : QString();
}

bool PrefNode::has(const QString &key) const
{
    const PrefNode *c = child(key);
    return c && c->value;
}

namespace {

void skipBlanks(const QString &s, qsizetype &i)
{
    while (i < s.size() && s[i].isSpace())
        ++i;
}

// A JavaScript string literal at i (single or double quotes).
bool readString(const QString &s, qsizetype &i, QString *out)
{
    // On success i stands just behind the closing quote, where parsePrefBody goes on reading. out
    // is set only then; a literal without its closing quote fails.
    if (i >= s.size() || (s[i] != u'"' && s[i] != u'\''))
        return false;
    const QChar quote = s[i++];
    QString value;
    while (i < s.size()) {
        QChar c = s[i++];
        if (c == quote) {
            *out = value;
            return true;
        }
        if (c != u'\\') {
            value += c;
            continue;
        }
        if (i >= s.size())
            return false;
        c = s[i++];
        auto hex = [&](int digits) {
            bool ok = false;
            const uint v = s.mid(i, digits).toUInt(&ok, 16);
            if (!ok || s.mid(i, digits).size() != digits)
                return false;
            i += digits;
            value += QChar(char16_t(v));
            return true;
        };
        switch (c.unicode()) {
        case 'n': value += u'\n'; break;
        case 't': value += u'\t'; break;
        case 'r': value += u'\r'; break;
        case 'b': value += u'\b'; break;
        case 'f': value += u'\f'; break;
        case 'v': value += u'\v'; break;
        case '0': value += QChar(0); break;
        case 'x': if (!hex(2)) return false; break;
        case 'u': if (!hex(4)) return false; break;
        // Covers escaped quotes and backslashes, which stand for themselves.
        default: value += c; break;
        }
    }
    return false;
}

} // namespace

bool parsePrefBody(const QString &body, QString *name, QString *value)
{
    qsizetype i = 0;
    skipBlanks(body, i);
    if (!readString(body, i, name))
        return false;
    skipBlanks(body, i);
    if (i >= body.size() || body[i] != u',')
        return false;
    ++i;
    skipBlanks(body, i);
    if (i < body.size() && (body[i] == u'"' || body[i] == u'\'')) {
        if (!readString(body, i, value))
            return false;
        skipBlanks(body, i);
        // Text left over after the closing quote makes the whole body invalid.
        return i == body.size();
    }
    // Numbers, true and false: the literal's text.
    const QString rest = body.mid(i).trimmed();
    if (rest.isEmpty())
        return false;
    for (QChar c : rest)
        if (!c.isLetterOrNumber() && c != u'-' && c != u'+' && c != u'.')
            return false;
    *value = rest;
    return true;
}

PrefNode parsePrefsJs(const QByteArray &bytes)
{
    QString text = QString::fromUtf8(bytes);
    // The closing mark below contains a line feed, so CR LF line ends would keep it from matching.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    if (!text.endsWith(u'\n'))
        text += u'\n'; // the last line's ");" needs its line end
    Extract extract;
    extract.process(text, {QStringLiteral("user_pref(")}, {QStringLiteral(");\n")}, 3);
    PrefNode root;
    for (const QString &body : extract.values()) {
        QString name, value;
        if (!parsePrefBody(body, &name, &value))
            continue;
        // The name "mail.server.server1.type" leads from root through mail, server and server1 to
        // type, creating nodes that do not exist yet; the value is set on the last one.
        const QStringList parts = name.split(u'.');
        PrefNode *node = &root;
        for (const QString &part : parts)
            node = &node->children[part];
        node->value = value;
    }
    return root;
}

} // namespace tbv::importers
