#include "shell/DesktopNotifier.h"

#include "core/Log.h"
#include "platform/Localized.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QSystemTrayIcon>

namespace tbv::shell {

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
} // namespace

DesktopNotifier::DesktopNotifier(QObject *parent) : QObject(parent)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        bus.connect(kService, kPath, kService, QStringLiteral("ActionInvoked"), this,
                    SLOT(actionInvoked(uint, QString)));
        bus.connect(kService, kPath, kService, QStringLiteral("NotificationClosed"), this,
                    SLOT(notificationClosed(uint, uint)));
    }
}

DesktopNotifier::~DesktopNotifier() = default;

void DesktopNotifier::setTrayIcon(QSystemTrayIcon *tray)
{
    if (m_tray)
        disconnect(m_tray, nullptr, this, nullptr);
    m_tray = tray;
    if (tray)
        connect(tray, &QSystemTrayIcon::messageClicked, this, [this] { emit clicked(m_trayContext); });
}

QString DesktopNotifier::titleOfNotice(const QVariantMap &params)
{
    return params.value(QStringLiteral("title")).toString();
}

QString DesktopNotifier::descriptionOfNotice(const QVariantMap &params)
{
    QString text;
    for (auto it = params.begin(); it != params.end(); ++it) {
        if (it.key() == QLatin1String("title") || it.key() == QLatin1String("clickContext"))
            continue;
        text += QStringLiteral("%1 %2\n").arg(it.key(), it.value().toString());
    }
    return text;
}

void DesktopNotifier::postNewMessageNotification(const QVariantMap &params)
{
    post(titleOfNotice(params), descriptionOfNotice(params),
         L("newMessageReceivedNotificationString", "New Message Received"), 0, false,
         params.value(QStringLiteral("clickContext")));
}

bool DesktopNotifier::serviceAvailable() const
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    return bus.isConnected() && bus.interface() && bus.interface()->isServiceRegistered(kService).value();
}

void DesktopNotifier::post(const QString &title, const QString &description, const QString &notificationName,
                           int priority, bool sticky, const QVariant &clickContext)
{
    if (!serviceAvailable()) {
        if (m_tray && QSystemTrayIcon::supportsMessages()) {
            m_trayContext = clickContext;
            m_tray->showMessage(title, description, QSystemTrayIcon::Information);
        } else {
            TBVLog("No notification service for: %s", qPrintable(title));
        }
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
    QVariantMap hints{{QStringLiteral("desktop-entry"), QStringLiteral("tamblevor-mail")},
                      {QStringLiteral("category"), QStringLiteral("email.arrived")},
                      {QStringLiteral("urgency"), QVariant::fromValue<uchar>(priority > 0 ? 2 : 1)},
                      {QStringLiteral("x-tbv-name"), notificationName}};
    call << QStringLiteral("Tamblevor Mail") << uint(0) << QStringLiteral("tamblevor-mail") << title
         << description.toHtmlEscaped()
         << QStringList{QStringLiteral("default"), L("showNotificationAction", "Show")} << hints
         << int(sticky ? 0 : -1);
    auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, clickContext](QDBusPendingCallWatcher *w) {
        QDBusPendingReply<uint> reply = *w;
        if (reply.isError())
            TBVLog("Notify failed: %s", qPrintable(reply.error().message()));
        else
            m_contexts[reply.value()] = clickContext;
        w->deleteLater();
    });
}

void DesktopNotifier::actionInvoked(uint id, const QString &)
{
    auto it = m_contexts.find(id);
    if (it == m_contexts.end())
        return;
    const QVariant context = it->second;
    emit clicked(context);
}

void DesktopNotifier::notificationClosed(uint id, uint)
{
    m_contexts.erase(id);
}

} // namespace tbv::shell
