#pragma once
// The unread count of all Inboxes on the desktop: a badge on the tray icon and the launcher entry's
// count (com.canonical.Unity.LauncherEntry). Model changes ask for a recount; recounts run on a
// worker at most every 0.5 s, so the GUI thread never waits for the database. A recount that could
// not read the store keeps the count shown.
#include "platform/NotificationCenter.h"
#include "platform/SerialWorker.h"

#include <QIcon>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <optional>
#include <vector>

class QSystemTrayIcon;

namespace tbv {
class UserDefaults;
}

namespace tbv::shell {

class DockIconManager : public QObject {
    Q_OBJECT
public:
    using Counter = std::function<std::optional<unsigned>()>; // runs on a worker thread; nullopt: no count

    DockIconManager(UserDefaults &defaults, Counter counter, QObject *parent = nullptr);
    ~DockIconManager() override;

    // Unread messages in every Inbox of messages.db, through the store's read queries on a
    // connection of their own (on the calling thread, never the GUI thread); nullopt when the
    // store could not be read (busy past a short wait, or missing).
    static std::optional<unsigned> countUnreadInboxMessages(const QString &databasePath);

    void setTrayIcon(QSystemTrayIcon *tray);
    void setAppIcon(const QIcon &icon) { m_appIcon = icon; }

    // Asks for a recount (coalesced).
    void updateDockIcon();
    void setApplicationIconImageForNewMessageCount(unsigned count);
    unsigned count() const { return m_count; }
    int recounts() const { return m_recounts; }

    // The badge alone, and the icon with the badge in its top left corner, at a device pixel ratio.
    QImage countImageForCount(unsigned count, qreal pixelRatio = 1.0);
    QImage dockIconImageForNewMessageCount(unsigned count, int size = 64, qreal pixelRatio = 1.0);

signals:
    void countChanged(unsigned count);

private:
    void startRecount();
    void publishLauncherCount(unsigned count);

    UserDefaults &m_defaults;
    Counter m_counter;
    QIcon m_appIcon;
    QPointer<QSystemTrayIcon> m_tray;
    QTimer m_coalesce;
    void countFinished(std::optional<unsigned> count);
    bool m_counting = false;
    bool m_again = false;
    unsigned m_count = 0;
    int m_recounts = 0;
    std::vector<ScopedObserver> m_observers;
    // One count at a time; one running at the end is awaited, its answer dropped.
    SerialWorker m_worker{{.stopRule = SerialWorker::StopRule::Drop}};
};

} // namespace tbv::shell
