#pragma once
// What an import run tells its caller: the status texts as they are produced (the wizard's status
// line), and the totals afterwards: messages per mailbox, contacts and groups added, accounts and
// servers installed, and each item left out with its reason.
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <mutex>

namespace tbv::importers {

class ImportReport {
public:
    using StatusHandler = std::function<void(const QString &text)>;
    explicit ImportReport(StatusHandler status = {}) : m_status(std::move(status)) {}

    void setStatus(const QString &text);
    void addMessages(const QString &mailbox, int count);
    void addContact() { bump(m_contacts); }
    void addGroup() { bump(m_groups); }
    void addAccount(const QString &name);
    void addServer(const QString &name);
    void leftOut(const QString &item, const QString &reason);
    // Asks the run to stop at its next message (any thread); the run then answers "cancelled".
    void cancel() { m_cancelled = true; }
    bool isCancelled() const { return m_cancelled; }

    QMap<QString, int> messagesPerMailbox() const;
    int messageCount() const;
    int contacts() const;
    int groups() const;
    QStringList accounts() const;
    QStringList servers() const;
    QList<QPair<QString, QString>> leftOutItems() const;
    QStringList statusTexts() const;

private:
    void bump(int &counter);
    StatusHandler m_status;
    std::atomic<bool> m_cancelled{false};
    mutable std::mutex m_mutex;
    QMap<QString, int> m_messages;
    int m_contacts = 0, m_groups = 0;
    QStringList m_accounts, m_servers, m_statusTexts;
    QList<QPair<QString, QString>> m_leftOut;
};

// Fills a status format: "%d" placeholders take the index and then the total, "%@" the name.
QString fillStatusFormat(const QString &format, int index, int total, const QString &name);

} // namespace tbv::importers
