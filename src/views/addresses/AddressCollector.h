#pragma once
// Collects the addresses of a set of messages: each message's sender and recipients, and the
// addresses written in its text. Texts the message cache holds are read and scanned on a small
// shared pool of threads; a message whose text is not cached is fetched through its account's
// session first, at the display fetches' priority behind those already queued (so a message the
// user opens meanwhile comes first), with at most kMaxOutstandingFetches of one collector queued
// at a time. A message that cannot be read gives its sender and recipients only and still counts
// as done, so collecting always ends.
//
// Threads: the object lives on the main thread; the pool's threads touch only the shared state
// under its lock and hand each result to the main thread. Ownership: owned by its window; cancel()
// or the destructor ends collecting at once: work still queued on the pool does nothing, and fetch
// completions that come later are ignored.
#include "models/TBVMessage.h"
#include "views/addresses/AddressScanner.h"

#include <QHash>
#include <QObject>

#include <deque>
#include <memory>

class QThreadPool;

namespace tbv::views {

class AddressCollector : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxOutstandingFetches = 8;

    explicit AddressCollector(QObject *parent = nullptr);
    ~AddressCollector() override;

    // Starts collecting (once); no message finishes at once.
    void start(const QList<TBVMessagePtr> &messages);
    void cancel();

    bool isCollecting() const { return m_started && !m_finished; }
    bool isFinished() const { return m_finished; }
    bool isCanceled() const;
    int total() const { return m_total; }
    int done() const { return m_done; }
    int outstandingFetches() const { return m_outstanding; }

    // Every entry found, in finding order; replacing them (a delete) keeps collecting's own.
    QList<CollectedAddress> addresses() const;
    int addressCount() const;
    void setAddresses(const QList<CollectedAddress> &addresses);

    // The pool the texts are scanned on (made with the application, ended with it).
    static QThreadPool *scanPool();

signals:
    void progressed(int done, int total, int addressCount);
    void finished();

private:
    struct State;
    enum class Outcome { Done, NeedsFetch };
    struct Scanned {
        qint64 uid;
        Outcome outcome;
        quint32 remoteID;
        QString mailboxURL; // the row's, read with it: its account fetches what the cache lacks
    };
    static constexpr int kScanBatch = 16;
    void scan(const QList<qint64> &uids, bool headers);
    void scanned(const Scanned &result);
    void pumpFetches();
    void fetched(qint64 uid, bool ok);
    void messageDone();
    void finish();

    std::shared_ptr<State> m_state;
    QHash<qint64, TBVMessagePtr> m_messages;
    std::deque<Scanned> m_toFetch;
    QSet<qint64> m_fetchedOnce;
    int m_total = 0;
    int m_done = 0;
    int m_outstanding = 0;
    bool m_started = false;
    bool m_finished = false;
};

} // namespace tbv::views
