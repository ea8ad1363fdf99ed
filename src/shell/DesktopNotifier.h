#pragma once
// New-mail notices on the desktop: freedesktop notifications over D-Bus, or the tray icon's balloon
// when no notification service runs. A click on a notice reports its click context.
#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QVariantMap>

#include <map>

class QSystemTrayIcon;

namespace tbv::shell {

class DesktopNotifier : public QObject {
    Q_OBJECT
public:
    explicit DesktopNotifier(QObject *parent = nullptr);
    ~DesktopNotifier() override;

    // The tray icon used as fallback (not owned; may be null).
    void setTrayIcon(QSystemTrayIcon *tray);

    // The summary and body of a new-mail notice: the title, and one "key value" line for every other
    // key but "clickContext".
    static QString titleOfNotice(const QVariantMap &params);
    static QString descriptionOfNotice(const QVariantMap &params);

    void postNewMessageNotification(const QVariantMap &params);
    // Hands one notice to the service; the body is escaped, as servers may read markup in it.
    void post(const QString &title, const QString &description, const QString &notificationName, int priority,
              bool sticky, const QVariant &clickContext);

signals:
    // A notice was clicked; context as posted.
    void clicked(const QVariant &clickContext);

private slots:
    void actionInvoked(uint id, const QString &actionKey);
    void notificationClosed(uint id, uint reason);

private:
    bool serviceAvailable() const;

    std::map<uint, QVariant> m_contexts;
    QVariant m_trayContext;
    QPointer<QSystemTrayIcon> m_tray;
};

} // namespace tbv::shell
