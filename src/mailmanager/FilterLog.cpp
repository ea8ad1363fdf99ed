#include "mailmanager/FilterLog.h"

#include "content/EmitterText.h"
#include "core/DateAdditions.h"
#include "core/DesktopGui.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace tbv {

namespace {

QString argumentOf(const QVariantMap &action, const char *key)
{
    const QString value = action.value(QLatin1String(key)).toString();
    return value.isEmpty() ? QStringLiteral("?") : value;
}

QString bodyText(const QVariantMap &action)
{
    const QVariant body = action.value(QStringLiteral("body"));
    if (!body.isValid())
        return QStringLiteral("?");
    QString text = EmitterText::htmlToText(body.toString()).trimmed();
    if (text.size() > 40)
        text = text.left(40) + QStringLiteral(" [truncated]");
    return text;
}

QString colorText(const QVariantMap &action)
{
    const QString value = action.value(QStringLiteral("color")).toString();
    double red = 0, green = 0, blue = 0;
    if (!desktop::colorComponents(value, &red, &green, &blue))
        return QStringLiteral("[?]");
    return QString::asprintf("[%.2f, %.2f, %.2f]", red, green, blue);
}

QString folderOf(const QVariantMap &action)
{
    const QString folder = action.value(QStringLiteral("folder")).toString();
    return folder.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) : folder;
}

} // namespace

QString humanReadableAction(const QVariantMap &action)
{
    const QString name = action.value(QStringLiteral("action")).toString();
    const auto q = [](const QString &s) { return u'"' + s + u'"'; };
    if (name == QLatin1String("deleteImmediately"))
        return QStringLiteral("delete message immediately");
    if (name == QLatin1String("markAsJunk"))
        return QStringLiteral("mark message as junk");
    if (name == QLatin1String("markAsNotJunk"))
        return QStringLiteral("mark message as not junk");
    if (name == QLatin1String("markAsSeen"))
        return QStringLiteral("mark message as read");
    if (name == QLatin1String("markAsUnseen"))
        return QStringLiteral("mark message as unread");
    if (name == QLatin1String("backgroundColor"))
        return QStringLiteral("set message background color to ") + colorText(action);
    if (name == QLatin1String("textColor"))
        return QStringLiteral("set message text color to ") + colorText(action);
    if (name == QLatin1String("playSound"))
        return QStringLiteral("play sound ") + q(argumentOf(action, "sound"));
    if (name == QLatin1String("suggestAutoFiling"))
        return QStringLiteral("suggest auto-filing to ") + q(argumentOf(action, "destination"));
    if (name == QLatin1String("suggestTemplateReply"))
        return QStringLiteral("suggest auto-reply with template ") + q(argumentOf(action, "template"));
    if (name == QLatin1String("moveJunkOut"))
        return QStringLiteral("process message as Junk Mail");
    if (name == QLatin1String("deleteMessage"))
        return QStringLiteral("delete message (move to trash)");
    if (name == QLatin1String("copyTo"))
        return QStringLiteral("copy message to ") + q(argumentOf(action, "destination"));
    if (name == QLatin1String("moveTo"))
        return QStringLiteral("move message to ") + q(argumentOf(action, "destination"));
    if (name == QLatin1String("reply"))
        return QStringLiteral("reply to sender with ") + q(bodyText(action));
    if (name == QLatin1String("replyAll"))
        return QStringLiteral("reply all with ") + q(bodyText(action));
    if (name == QLatin1String("replyWithTemplate"))
        return QStringLiteral("reply to sender with template #") + argumentOf(action, "templateID");
    if (name == QLatin1String("replyAllWithTemplate"))
        return QStringLiteral("reply all with template #") + argumentOf(action, "templateID");
    if (name == QLatin1String("forward"))
        return QStringLiteral("forward message to %1 with ").arg(argumentOf(action, "recipients")) + q(bodyText(action));
    if (name == QLatin1String("redirect"))
        return QStringLiteral("redirect message to ") + argumentOf(action, "recipients");
    if (name == QLatin1String("deferMessage"))
        return QStringLiteral("defer message");
    if (name == QLatin1String("print"))
        return QStringLiteral("print message");
    if (name == QLatin1String("saveAsRTF"))
        return QStringLiteral("save message to ") + q(folderOf(action));
    if (name == QLatin1String("saveAsRFC"))
        return QStringLiteral("save raw message to ") + q(folderOf(action));
    if (name == QLatin1String("saveAttachments"))
        return QStringLiteral("save attachments to ") + q(folderOf(action));
    if (name == QLatin1String("addSenderToAddressBook"))
        return QStringLiteral("add sender to the address book");
    if (name == QLatin1String("whitelistSender"))
        return QStringLiteral("whitelist the sender");
    if (name == QLatin1String("blacklistSender"))
        return QStringLiteral("blacklist the sender");
    // Tags are named by id, as templates are: the log is written on the rules thread, away from the
    // tags manager.
    if (name == QLatin1String("addTag"))
        return QStringLiteral("add tag #") + argumentOf(action, "tag");
    if (name == QLatin1String("removeAllTags"))
        return QStringLiteral("remove all tags");
    return QStringLiteral("?");
}

FilterLog::FilterLog(const QString &directory) : m_directory(directory.isEmpty() ? logFileDirectory() : directory) {}

FilterLog::~FilterLog() = default;

QString FilterLog::logFileDirectory()
{
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.isEmpty())
        state = QDir::home().filePath(QStringLiteral(".local/state"));
    return QDir(state).filePath(QStringLiteral("Tamblevor Mail/Logs"));
}

QString FilterLog::filtersLogFilePath()
{
    return QDir(logFileDirectory()).filePath(QStringLiteral("Filters.log"));
}

QString FilterLog::filePath() const
{
    return QDir(m_directory).filePath(QStringLiteral("Filters.log"));
}

void FilterLog::close()
{
    m_file.reset();
}

QFile *FilterLog::logFile()
{
    if (!m_file) {
        if (!QDir().mkpath(m_directory))
            return nullptr;
        auto file = std::make_unique<QFile>(filePath());
        if (!file->open(QIODevice::ReadWrite))
            return nullptr;
        m_file = std::move(file);
    }
    if (!m_file->seek(m_file->size()))
        return nullptr;
    if (m_file->pos() <= kRotateAbove)
        return m_file.get();
    m_file.reset();
    const QString base = filePath();
    QFile::remove(base + QStringLiteral(".%1").arg(kKeep - 1));
    for (int n = kKeep - 2; n >= 0; --n) {
        const QString from = base + QStringLiteral(".%1").arg(n);
        if (QFileInfo::exists(from))
            QFile::rename(from, base + QStringLiteral(".%1").arg(n + 1));
    }
    QFile::rename(base, base + QStringLiteral(".0"));
    auto file = std::make_unique<QFile>(base);
    if (!file->open(QIODevice::ReadWrite | QIODevice::Truncate))
        return nullptr;
    m_file = std::move(file);
    return m_file.get();
}

void FilterLog::logRule(const QVariantMap &rule, SQLMessage *message, const QString &accountName)
{
    if (rule.isEmpty() || !message)
        return;
    QFile *file = logFile();
    if (!file)
        return;
    QString text;
    if (message->uid() != m_lastMessage) {
        m_lastMessage = message->uid();
        text += QStringLiteral("\n%1: Message \"%2\" from \"%3\" for account \"%4\"\n")
                    .arg(calendarDate(currentDate()).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), message->subject(),
                         message->senderAddress(), accountName.isEmpty() ? QStringLiteral("?") : accountName);
    }
    const QString name = rule.value(QStringLiteral("name")).toString();
    text += QStringLiteral("    triggered rule \"%1\" with action(s):\n").arg(name.isEmpty() ? QStringLiteral("?") : name);
    for (const QVariant &action : rule.value(QStringLiteral("actions")).toList())
        text += QStringLiteral("            %1\n").arg(humanReadableAction(action.toMap()));
    file->write(text.toUtf8());
    file->flush();
}

} // namespace tbv
