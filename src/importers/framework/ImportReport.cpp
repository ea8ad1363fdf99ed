/*
 * Collects the progress and totals of an import run behind one mutex, so one thread can write
 * while another reads. The getters return copies taken under the lock, which stay valid while the
 * run goes on. A status text is stored and also passed on to the handler.
 */
#include "importers/framework/ImportReport.h"

namespace tbv::importers {

void ImportReport::setStatus(const QString &text)
{
    StatusHandler handler;
    {
        std::lock_guard lock(m_mutex);
        m_statusTexts << text;
        // The handler is copied here and called after the lock is released: the mutex is not
        // recursive, so a handler that reads this report would otherwise deadlock.
        handler = m_status;
    }
    if (handler)
        handler(text);
}

void ImportReport::addMessages(const QString &mailbox, int count)
{
    std::lock_guard lock(m_mutex);
    // A mailbox seen for the first time starts at 0, so calls with 3 and then 2 for the same name
    // leave 5.
    m_messages[mailbox] += count;
}

// The counter must be a member of this report, since the lock taken here protects nothing else.
void ImportReport::bump(int &counter)
{
    std::lock_guard lock(m_mutex);
    ++counter;
}

void ImportReport::addAccount(const QString &name)
{
    std::lock_guard lock(m_mutex);
    m_accounts << name;
}

void ImportReport::addServer(const QString &name)
{
    std::lock_guard lock(m_mutex);
    m_servers << name;
}

void ImportReport::leftOut(const QString &item, const QString &reason)
{
    std::lock_guard lock(m_mutex);
    m_leftOut.append({item, reason});
}

QMap<QString, int> ImportReport::messagesPerMailbox() const
{
    std::lock_guard lock(m_mutex);
    return m_messages;
}

int ImportReport::messageCount() const
{
    std::lock_guard lock(m_mutex);
    int n = 0;
    for (int c : m_messages)
        n += c;
    return n;
}

int ImportReport::contacts() const
{
    std::lock_guard lock(m_mutex);
    return m_contacts;
}

int ImportReport::groups() const
{
    std::lock_guard lock(m_mutex);
    return m_groups;
}

QStringList ImportReport::accounts() const
{
    std::lock_guard lock(m_mutex);
    return m_accounts;
}

QStringList ImportReport::servers() const
{
    std::lock_guard lock(m_mutex);
    return m_servers;
}

QList<QPair<QString, QString>> ImportReport::leftOutItems() const
{
    std::lock_guard lock(m_mutex);
    return m_leftOut;
}

QStringList ImportReport::statusTexts() const
{
    std::lock_guard lock(m_mutex);
    return m_statusTexts;
}

QString fillStatusFormat(const QString &format, int index, int total, const QString &name)
{
    // One pass over the format: "%d of %d: %@" with 2, 5 and "Inbox" gives "2 of 5: Inbox".
    // Inserted text is not scanned again, so a name that contains "%d" stays as it is. A third
    // "%d" would repeat the total.
    QString out;
    int numbers = 0;
    for (qsizetype i = 0; i < format.size(); ++i) {
        if (format[i] == u'%' && i + 1 < format.size()) {
            const QChar c = format[i + 1];
            if (c == u'd') {
                out += QString::number(numbers++ == 0 ? index : total);
                ++i;
                continue;
            }
            if (c == u'@') {
                out += name;
                ++i;
                continue;
            }
            if (c == u'%') {
                out += u'%';
                ++i;
                continue;
            }
        }
        // Ordinary characters land here, and so does a "%" that is last in the format or stands
        // before an unknown letter; it is copied unchanged.
        out += format[i];
    }
    return out;
}

} // namespace tbv::importers
