/*
 * Takes converted messages and files them in mailboxes of one account. openMailbox() opens a path
 * on first use and addMessage() goes through it, so both share m_boxes, keyed by the converted
 * path. The mailboxes are handed one common m_batch, which the destructor flushes before it
 * reports the counts. The account is held by reference and must outlive the target.
 */
#include "importers/krclient/KrImportTarget.h"

namespace tbv::importers {

namespace {

// Lower-case digits give -1, so "%2f" is left as text.
int hexValue(QChar c)
{
    if (c >= u'0' && c <= u'9')
        return c.unicode() - '0';
    if (c >= u'A' && c <= u'F')
        return c.unicode() - 'A' + 10;
    return -1;
}

// Undoes exactly the escapes the converter writes into one segment ("/", ".", control characters,
// "%00", an empty name, stays); any other "%" stays as it is.
QString unescapeSegment(const QString &segment)
{
    QString out;
    out.reserve(segment.size());
    for (qsizetype i = 0; i < segment.size(); ++i) {
        if (segment[i] == u'%' && i + 2 < segment.size()) {
            const int hi = hexValue(segment[i + 1]), lo = hexValue(segment[i + 2]);
            const int value = hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
            // "a%2Fb" gives 0x2F and becomes "a/b"; "%25" gives 0x25, which is not in the set, and
            // is copied unchanged.
            if (value == '/' || value == '.' || (value > 0 && value < 0x20) || value == 0x7F) {
                out += QChar(value);
                i += 2;
                continue;
            }
        }
        out += segment[i];
    }
    return out;
}

} // namespace

KrImportTarget::KrImportTarget(const MailAccount &account, ImportReport *report)
    : m_account(account), m_report(report)
{
}

KrImportTarget::~KrImportTarget()
{
    m_batch.flush();
    if (m_report)
        for (const auto &[path, box] : m_boxes)
            if (box)
                m_report->addMessages(box->url(), box->imported());
}

QStringList KrImportTarget::namesOf(const QString &path)
{
    QStringList names;
    // Splitting comes before unescaping, so a slash restored inside a name does not cut it:
    // "A%2FB/C" gives "A/B" and "C".
    for (const QString &segment : path.split(u'/', Qt::SkipEmptyParts))
        names << unescapeSegment(segment);
    return names;
}

QDateTime KrImportTarget::alternateDate(const KrpMessageInfo &info)
{
    if (info.dateSent == 0 || !info.sentTime)
        return QDateTime();
    return QDateTime::fromSecsSinceEpoch(qint64(*info.sentTime));
}

bool KrImportTarget::openMailbox(const QString &path)
{
    auto it = m_boxes.find(path);
    if (it != m_boxes.end())
        return it->second != nullptr;
    QString error;
    std::unique_ptr<ImportMailbox> box = ImportMailbox::open(m_account, namesOf(path), &error);
    if (!box && m_report)
        m_report->leftOut(path, error);
    const bool opened = box != nullptr;
    // A failed open is stored as null too, so its reason is reported once and later messages for
    // that path fail at the lookup without another try.
    m_boxes.emplace(path, std::move(box));
    return opened;
}

bool KrImportTarget::addMessage(const QString &path, const KrpConverted &message, QString *)
{
    if (!openMailbox(path))
        return false;
    ImportMailbox &box = *m_boxes[path];
    return box.addMessage(message.message, m_account.emailAddress(), alternateDate(message.info), true, m_batch)
           != nullptr;
}

int KrImportTarget::imported() const
{
    int count = 0;
    for (const auto &[path, box] : m_boxes)
        if (box)
            count += box->imported();
    return count;
}

} // namespace tbv::importers
