// Fuzz target: HTML as it enters the compose editor (a body, a draft, a paste). What comes out
// holds only the elements and attributes the sanitiser allows, names only references the policy
// allows, and passes the sanitiser again unchanged. The first byte sets the policy's remote
// pictures; the rest is the HTML.
#include "compose/ComposeHTMLSanitizer.h"

#include <cstdint>
#include <cstdlib>

using namespace tbv::compose;

namespace {

bool allowedReference(const QString &reference)
{
    return reference.startsWith(QLatin1String("x-tbv-allowed/"));
}

// Every tag of the output is an allowed element with allowed attributes in double quotes.
bool onlyAllowedMarkup(const QString &html)
{
    const QSet<QString> &allowed = composeAllowedElements();
    for (qsizetype i = html.indexOf(u'<'); i >= 0; i = html.indexOf(u'<', i + 1)) {
        const qsizetype end = html.indexOf(u'>', i);
        if (end < 0)
            return false;
        QString tag = html.mid(i + 1, end - i - 1);
        if (tag.startsWith(u'/'))
            tag.remove(0, 1);
        const qsizetype space = tag.indexOf(u' ');
        if (!allowed.contains(tag.left(space)))
            return false;
        // Attribute values never hold a quote or an angle bracket: the next " ends each value.
        for (qsizetype at = space; at >= 0 && at < tag.size();) {
            const qsizetype equals = tag.indexOf(QLatin1String("=\""), at);
            if (equals < 0)
                return false;
            const QString name = tag.mid(at + 1, equals - at - 1);
            if (name.startsWith(QLatin1String("on"), Qt::CaseInsensitive) || name.isEmpty() || name.contains(u' '))
                return false;
            const qsizetype close = tag.indexOf(u'"', equals + 2);
            if (close < 0)
                return false;
            if (name == QLatin1String("href")) {
                const QString value = tag.mid(equals + 2, close - equals - 2).trimmed().toLower();
                if (value.startsWith(QLatin1String("javascript")) || value.startsWith(QLatin1String("data")))
                    return false;
            }
            at = close + 1 < tag.size() ? close + 1 : -1;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    SanitizePolicy policy;
    policy.isAllowedReference = allowedReference;
    policy.remotePictures = data[0] & 1;
    const QString html = QString::fromUtf8(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    const SanitizeResult once = sanitizeComposeHTML(html, policy);
    if (!onlyAllowedMarkup(once.html))
        std::abort();
    for (const QString &reference : once.references)
        if (!allowedReference(reference))
            std::abort();
    const SanitizeResult twice = sanitizeComposeHTML(once.html, policy);
    if (twice.html != once.html || twice.references != once.references)
        std::abort();
    (void)isPartOfMessage(html, 1, 2);
    return 0;
}
