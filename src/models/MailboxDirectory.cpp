#include "models/MailboxDirectory.h"

#include "platform/UrlString.h"

#include "platform/SharedSlot.h"

namespace tbv {

namespace {
SharedSlot<MailboxDirectory> s_directory;
} // namespace

std::shared_ptr<MailboxDirectory> MailboxDirectory::shared() { return s_directory.get(); }
void MailboxDirectory::setShared(std::shared_ptr<MailboxDirectory> directory) { s_directory.set(std::move(directory)); }

bool MailboxDirectory::updateFlagsOfRows(const QList<std::pair<qint64, quint32>> &rows)
{
    bool ok = true;
    for (const auto &[uid, flags] : rows)
        ok = updateFlags(uid, flags) && ok;
    return ok;
}

qint64 MailboxDirectory::uidOfNotificationValue(const QVariant &value)
{
    if (value.metaType() == QMetaType::fromType<MailboxRow>())
        return value.value<MailboxRow>().uid;
    return value.toLongLong();
}

QString MailboxRow::pathForURL(const QString &url)
{
    UrlString u(url);
    QString path = u.path();
    if (path.isNull())
        return QString();
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    if (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    return path.isNull() ? QStringLiteral("") : path;
}

QString MailboxRow::path() const
{
    return pathForURL(url);
}

QString MailboxRow::displayName() const
{
    QString text = url;
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return UrlString::percentDecoded(text.mid(text.lastIndexOf(QLatin1Char('/')) + 1));
}

namespace {
QString imageName(quint32 flags, bool small)
{
    const char *base;
    quint32 special = flags & kMailboxSpecialMask;
    if (special == 0) base = "mbox-folder";
    else if (special & kMailboxInbox) base = "mbox-inbox";
    else if (special & kMailboxSent) base = "mbox-sent";
    else if (special & kMailboxDrafts) base = "mbox-drafts";
    else if (special & kMailboxJunk) base = "mbox-junk";
    else if (special & kMailboxTrash) base = "mbox-trash";
    else base = "mbox-folder-smart";
    return QString::fromLatin1(base) + (small ? QStringLiteral("-small.png") : QStringLiteral(".png"));
}
} // namespace

QString MailboxRow::largeImageName() const { return imageName(flags, false); }
QString MailboxRow::smallImageName() const { return imageName(flags, true); }

} // namespace tbv

#include "models/MessageDirectory.h"

namespace tbv {
namespace {
SharedSlot<MessageDirectory> s_messages;
} // namespace
std::shared_ptr<MessageDirectory> MessageDirectory::shared() { return s_messages.get(); }
void MessageDirectory::setShared(std::shared_ptr<MessageDirectory> directory) { s_messages.set(std::move(directory)); }
} // namespace tbv
