#include "shell/DockIconManager.h"

#include "core/Log.h"
#include "core/ModelNotifications.h"
#include "core/NotificationNames.h"
#include "database/MessageReadQueries.h"
#include "platform/UserDefaults.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QSystemTrayIcon>

namespace tbv::shell {

namespace {
const QColor kTextColour(85, 102, 136);
const QColor kBorderColour(170, 170, 204);
const QColor kFillColour(216, 240, 252);
constexpr int kCoalesceMs = 500;
// A writer holds the store for a while during a sync: the count waits this long, then leaves the
// badge as it is until the next change asks again.
constexpr int kCountBusyTimeoutMs = 200;
} // namespace

DockIconManager::DockIconManager(UserDefaults &defaults, Counter counter, QObject *parent)
    : QObject(parent), m_defaults(defaults), m_counter(std::move(counter))
{
    m_coalesce.setSingleShot(true);
    m_coalesce.setInterval(kCoalesceMs);
    connect(&m_coalesce, &QTimer::timeout, this, &DockIconManager::startRecount);
    for (const char *name : {kMessagesChangedNotification, kModelManagerDidModifyChildContainersForTBVAccount}) {
        m_observers.emplace_back(QLatin1String(name), nullptr, [this](const Notification &) { updateDockIcon(); });
    }
}

DockIconManager::~DockIconManager()
{
    m_observers.clear();
    m_coalesce.stop();
    // A running count ends with its statement (a short busy time-out); its answer, queued to us, goes with us.
    m_worker.stop();
}

std::optional<unsigned> DockIconManager::countUnreadInboxMessages(const QString &databasePath)
{
    return MessageReadQueries(databasePath, kCountBusyTimeoutMs).unreadInboxCount();
}

void DockIconManager::setTrayIcon(QSystemTrayIcon *tray)
{
    m_tray = tray;
}

void DockIconManager::updateDockIcon()
{
    if (m_counting) {
        m_again = true;
        return;
    }
    if (!m_coalesce.isActive())
        m_coalesce.start();
}

void DockIconManager::startRecount()
{
    if (!m_counter)
        return;
    ++m_recounts;
    m_counting = true;
    m_worker.post([this, counter = m_counter] {
        const std::optional<unsigned> count = counter();
        QMetaObject::invokeMethod(this, [this, count] { countFinished(count); }, Qt::QueuedConnection);
    });
}

void DockIconManager::countFinished(std::optional<unsigned> count)
{
    m_counting = false;
    if (count)
        setApplicationIconImageForNewMessageCount(*count);
    if (m_again) {
        m_again = false;
        updateDockIcon();
    }
}

void DockIconManager::setApplicationIconImageForNewMessageCount(unsigned count)
{
    const bool changed = count != m_count;
    m_count = count;
    if (m_tray) {
        const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
        m_tray->setIcon(QIcon(QPixmap::fromImage(dockIconImageForNewMessageCount(count, 64, ratio))));
    }
    publishLauncherCount(count);
    if (changed)
        emit countChanged(count);
}

void DockIconManager::publishLauncherCount(unsigned count)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/com/tamblevor/mail/launcher"),
                                                     QStringLiteral("com.canonical.Unity.LauncherEntry"),
                                                     QStringLiteral("Update"));
    signal << QStringLiteral("application://tamblevor-mail.desktop")
           << QVariantMap{{QStringLiteral("count"), qint64(count)}, {QStringLiteral("count-visible"), count > 0}};
    bus.send(signal);
}

QImage DockIconManager::countImageForCount(unsigned count, qreal pixelRatio)
{
    QString family = m_defaults.string(QStringLiteral("MessageCountFont"));
    if (family.isEmpty()) {
        family = QStringLiteral("Helvetica-Bold");
        m_defaults.setObject(QStringLiteral("MessageCountFont"), family);
    }
    QFont font(family.section(u'-', 0, 0));
    font.setBold(true);
    font.setPixelSize(40);
    const QString text = QString::number(count);
    const QFontMetricsF metrics(font);
    const QSizeF textSize(metrics.horizontalAdvance(text), metrics.height());
    const QSizeF size(textSize.width() + 20, textSize.height() + 2);

    QImage image((size * pixelRatio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(pixelRatio);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QRectF rect(QPointF(0, 0), size);
    QPainterPath outer;
    outer.addRoundedRect(rect, 0.45 * rect.height(), 0.45 * rect.height());
    p.fillPath(outer, kBorderColour);
    const QRectF inset = rect.adjusted(1, 1, -1, -1);
    QPainterPath inner;
    inner.addRoundedRect(inset, 0.45 * (1 + inset.height()) / 2, 0.45 * (1 + inset.height()) / 2);
    p.fillPath(inner, kFillColour);
    p.setFont(font);
    p.setPen(kTextColour);
    p.drawText(inset, Qt::AlignCenter, text);
    return image;
}

QImage DockIconManager::dockIconImageForNewMessageCount(unsigned count, int size, qreal pixelRatio)
{
    QImage icon((QSizeF(size, size) * pixelRatio).toSize(), QImage::Format_ARGB32_Premultiplied);
    icon.setDevicePixelRatio(pixelRatio);
    icon.fill(Qt::transparent);
    QPainter p(&icon);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // A redrawn copy of the application icon, never the icon object itself.
    if (!m_appIcon.isNull())
        p.drawPixmap(QRect(0, 0, size, size), m_appIcon.pixmap(QSize(size, size), pixelRatio));
    if (count > 0) {
        const QImage badge = countImageForCount(count, pixelRatio);
        const QRectF place(0, 0, 0.45 * size * 1.6, 0.45 * size);
        const QSizeF badgeSize = badge.deviceIndependentSize();
        const QSizeF fitted = badgeSize.scaled(place.size(), Qt::KeepAspectRatio);
        p.drawImage(QRectF(place.topLeft(), fitted), badge);
    }
    return icon;
}

} // namespace tbv::shell
