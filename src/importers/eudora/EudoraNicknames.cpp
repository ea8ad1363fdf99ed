#include "importers/eudora/EudoraNicknames.h"

#include "core/DesktopGui.h"
#include "importers/eudora/EudoraMailbox.h"
#include "importers/framework/ImportPaths.h"
#include "importers/framework/LineReader.h"
#include "importers/macfiles/MacRoman.h"

#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>

#include <cstring>

namespace tbv::importers {

namespace {

bool startsNoCase(const std::string &line, const char *prefix)
{
    const size_t n = std::strlen(prefix);
    return line.size() >= n && strncasecmp(line.c_str(), prefix, n) == 0;
}

QString etxToLines(QString value)
{
    return value.replace(QChar(0x03), u'\n');
}

// Percent escapes undone as Mac OS Roman bytes.
QString percentDecodedMacRoman(const QString &text)
{
    const std::string bytes = QByteArray::fromPercentEncoding(macfiles::toMacRoman(text).c_str()).toStdString();
    return macfiles::fromMacRoman(bytes);
}

} // namespace

std::optional<QString> entryNameAt(const std::string &text, size_t *consumed)
{
    size_t end = 0;
    if (!text.empty() && text[0] == '"') {
        const size_t close = text.find('"', 1);
        if (close == std::string::npos)
            return std::nullopt;
        end = close + 1;
    } else {
        end = text.find(' ');
        if (end == std::string::npos)
            return std::nullopt;
    }
    const size_t lf = text.find('\n');
    if (lf != std::string::npos && lf < end)
        return std::nullopt;
    if (consumed)
        *consumed = end;
    return eudoraText(text.substr(0, end));
}

EudoraNicknames readNicknameFile(const QString &path)
{
    EudoraNicknames out;
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return out;
    LineReader reader(file);
    std::string line;
    bool aliases = true;
    while (reader.next(line, true)) {
        if (aliases && startsNoCase(line, "alias ")) {
            const std::string rest = line.substr(6);
            size_t used = 0;
            if (std::optional<QString> name = entryNameAt(rest, &used)) {
                std::string list = used + 1 <= rest.size() ? rest.substr(used + 1) : std::string();
                if (!list.empty() && list.back() == '\n')
                    list.pop_back();
                out.aliases << EudoraAlias{*name, eudoraText(list)};
            }
            continue;
        }
        aliases = false;
        if (startsNoCase(line, "note "))
            out.notes.push_back(line);
    }
    return out;
}

std::optional<ContactRecord> personForNote(const std::string &noteLine, const QList<EudoraAlias> &aliases,
                                           const QString &pictureRoot)
{
    if (!startsNoCase(noteLine, "note "))
        return std::nullopt;
    const std::string rest = noteLine.substr(5);
    size_t used = 0;
    const std::optional<QString> name = entryNameAt(rest, &used);
    if (!name)
        return std::nullopt;
    const EudoraAlias *alias = nullptr;
    for (const EudoraAlias &a : aliases) {
        if (a.entryName == *name) {
            alias = &a;
            break;
        }
    }
    if (!alias)
        return std::nullopt;

    // The tags, each keeping its last value, and the free text.
    QMap<QString, QString> tags;
    QString freeText;
    static const char *const kTags[] = {"name", "first", "last", "title", "company", "address", "city", "state",
                                        "zip", "country", "address2", "city2", "state2", "zip2", "country2",
                                        "phone", "fax", "mobile", "phone2", "fax2", "mobile2", "otherphone", "aim",
                                        "aim2", "web", "web2", "otherweb", "otheremail", "picture"};
    const std::string &t = rest;
    size_t i = used;
    while (i < t.size() && t[i] != '\n') {
        if (t[i] == '>' && i + 1 < t.size() && t[i + 1] != '<') {
            size_t end = i + 1;
            while (end < t.size() && t[end] != '<' && t[end] != '\n')
                ++end;
            freeText = etxToLines(eudoraText(t.substr(i + 1, end - i - 1)));
            i = end > i + 1 ? end - 1 : i + 1;
            if (i + 1 >= t.size() || t[i + 1] == '\n')
                break;
            ++i;
            continue;
        }
        bool matched = false;
        if (t[i] == '<') {
            // The longest tag that matches, so "<address2:" is not read as "<address".
            const char *best = nullptr;
            for (const char *tag : kTags) {
                const size_t n = std::strlen(tag);
                if (i + 1 + n < t.size() && strncasecmp(t.c_str() + i + 1, tag, n) == 0 && t[i + 1 + n] == ':'
                    && (!best || n > std::strlen(best)))
                    best = tag;
            }
            if (best) {
                const size_t start = i + 2 + std::strlen(best);
                size_t close = t.find('>', start);
                const size_t lf = t.find('\n', start);
                if (close == std::string::npos || (lf != std::string::npos && lf < close))
                    close = lf == std::string::npos ? t.size() : lf;
                tags.insert(QString::fromLatin1(best), eudoraText(t.substr(start, close - start)));
                i = close;
                matched = true;
                if (i >= t.size() || t[i] == '\n')
                    break;
                continue; // at the closing ">"
            }
        }
        if (!matched)
            ++i;
    }

    ContactRecord p;
    p.firstName = tags.value(QStringLiteral("first"));
    p.lastName = tags.value(QStringLiteral("last"));
    p.jobTitle = tags.value(QStringLiteral("title"));
    p.organization = tags.value(QStringLiteral("company"));
    p.note = freeText;
    for (const auto &[suffix, label] : {std::pair{"", "home"}, std::pair{"2", "work"}}) {
        ContactRecord::Address a;
        a.label = QString::fromLatin1(label);
        a.street = etxToLines(tags.value(QStringLiteral("address") + QLatin1String(suffix)));
        a.city = tags.value(QStringLiteral("city") + QLatin1String(suffix));
        a.state = tags.value(QStringLiteral("state") + QLatin1String(suffix));
        a.zip = tags.value(QStringLiteral("zip") + QLatin1String(suffix));
        a.country = tags.value(QStringLiteral("country") + QLatin1String(suffix));
        if (!a.street.isEmpty() || !a.city.isEmpty() || !a.state.isEmpty() || !a.zip.isEmpty() || !a.country.isEmpty())
            p.addresses << a;
    }
    static const std::pair<const char *, const char *> kPhones[] = {
        {"phone", "home"}, {"fax", "home fax"}, {"mobile", "home mobile"},
        {"phone2", "work"}, {"fax2", "work fax"}, {"mobile2", "work mobile"}};
    for (const auto &[tag, label] : kPhones) {
        const QString v = tags.value(QLatin1String(tag));
        if (!v.isEmpty())
            p.phones << ContactRecord::Labelled{QString::fromLatin1(label), v};
    }
    if (tags.contains(QStringLiteral("otherphone")))
        for (const QString &item : tags.value(QStringLiteral("otherphone")).split(QChar(0x03)))
            p.phones << ContactRecord::Labelled{QStringLiteral("other"), item};
    for (const auto &[tag, label] : {std::pair{"aim", "home"}, std::pair{"aim2", "work"}}) {
        const QString v = tags.value(QLatin1String(tag));
        if (!v.isEmpty())
            p.aimNames << ContactRecord::Labelled{QString::fromLatin1(label), v};
    }
    for (const auto &[tag, label] : {std::pair{"web", "home"}, std::pair{"web2", "work"}, std::pair{"otherweb", "other"}})
        for (const QString &item : tags.value(QLatin1String(tag)).split(QChar(0x03)))
            if (!item.isEmpty())
                p.urls << ContactRecord::Labelled{QString::fromLatin1(label), item};

    // E-mail: the first non-empty primary address is preferred; the other primaries come before the
    // further addresses (in reverse order); duplicates of the preferred one are left out.
    QStringList primary = alias->primaryAddress.isEmpty() ? QStringList() : alias->primaryAddress.split(u',');
    QStringList further = tags.contains(QStringLiteral("otheremail"))
                              ? tags.value(QStringLiteral("otheremail")).split(u',') : QStringList();
    QString preferred;
    qsizetype first = -1;
    for (qsizetype k = 0; k < primary.size(); ++k) {
        if (!primary[k].isEmpty()) {
            first = k;
            break;
        }
    }
    if (first >= 0) {
        preferred = primary[first];
        p.emails << ContactRecord::Email{preferred, QStringLiteral("preferred")};
        for (qsizetype k = first + 1; k < primary.size(); ++k)
            if (!primary[k].isEmpty())
                further.prepend(primary[k]);
        for (const QString &e : further)
            if (!e.isEmpty() && e.compare(preferred, Qt::CaseInsensitive) != 0)
                p.emails << ContactRecord::Email{e, QStringLiteral("other")};
    } else if (!further.isEmpty()) {
        preferred = further.first();
        if (!preferred.isEmpty())
            p.emails << ContactRecord::Email{preferred, QStringLiteral("preferred")};
        for (qsizetype k = 1; k < further.size(); ++k)
            if (!further[k].isEmpty() && further[k].compare(preferred, Qt::CaseInsensitive) != 0)
                p.emails << ContactRecord::Email{further[k], QStringLiteral("other")};
    }

    // The picture: a regular file inside the Eudora folder that decodes as an image.
    const QString picture = tags.value(QStringLiteral("picture"));
    if (picture.size() > 8 && !pictureRoot.isEmpty()) {
        QString classic = percentDecodedMacRoman(picture.mid(8));
        classic.replace(u'/', u':');
        const QStringList parts = classicPathComponents(classic);
        if (parts.size() > 1) {
            const QString posix = u'/' + parts.mid(1).join(u'/');
            const QFileInfo info(posix);
            if (info.isFile() && isInsideFolder(posix, pictureRoot)) {
                QFile f(posix);
                if (f.open(QIODevice::ReadOnly)) {
                    const QByteArray data = f.read(16 << 20);
                    if (desktop::isImageData(data)) {
                        p.photo = data;
                        p.photoMimeType = QMimeDatabase().mimeTypeForData(data).name();
                    }
                }
            }
        }
    }
    p.formattedName = (p.firstName + u' ' + p.lastName).trimmed();
    if (p.formattedName.isEmpty())
        p.formattedName = !preferred.isEmpty() ? preferred : QString(*name).remove(u'"');
    return p;
}

} // namespace tbv::importers
