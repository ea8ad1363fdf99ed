#include "views/list/MessageListModel.h"

#include "core/MailFlags.h"
#include "platform/Localized.h"
#include "views/list/ListCells.h"
#include "views/list/SentenceSummary.h"

#include <QColor>
#include <QDateTime>
#include <QFont>
#include <QLocale>
#include <QMimeData>
#include <QTimer>

namespace tbv::views {

const QStringList MessageListModel::s_columns = allColumnIdentifiers();

namespace {
constexpr int kMaxCachedValues = 30000;
} // namespace

MessageListModel::MessageListModel(QObject *parent) : MessageListModel(MessageReadQueries::storePath(), parent)
{
}

MessageListModel::MessageListModel(const QString &databasePath, QObject *parent)
    : QAbstractTableModel(parent), m_worker(std::make_unique<MessageListWorker>(databasePath))
{
    connect(m_worker.get(), &MessageListWorker::orderReady, this, &MessageListModel::onOrderReady, Qt::QueuedConnection);
    connect(m_worker.get(), &MessageListWorker::pageReady, this, &MessageListModel::onPageReady, Qt::QueuedConnection);
    connect(m_worker.get(), &MessageListWorker::pageFailed, this, &MessageListModel::onPageFailed, Qt::QueuedConnection);
}

MessageListModel::~MessageListModel()
{
    // The worker's signals must not reach a half-destroyed model.
    m_worker->disconnect(this);
    m_worker.reset();
}

void MessageListModel::setQuery(const ListQuery &query)
{
    m_query = query;
    refresh();
}

void MessageListModel::refresh()
{
    m_worker->requestOrder(m_query, ++m_pendingGeneration);
}

void MessageListModel::reloadValues()
{
    m_values.clear();
    m_requestedPages.clear();
    if (!m_uids.isEmpty())
        emit dataChanged(index(0, 0), index(m_uids.size() - 1, columnCount() - 1));
}

int MessageListModel::rowForUid(qint64 uid) const
{
    return m_rowOfUid.value(uid, -1);
}

const MessageRowValues *MessageListModel::valuesAt(int row) const
{
    const auto it = m_values.constFind(uidAt(row));
    return it == m_values.constEnd() ? nullptr : &it.value();
}

MessageRowValues MessageListModel::valuesForUid(qint64 uid)
{
    const QVector<MessageRowValues> rows = valuesForUids({uid});
    return rows.isEmpty() ? MessageRowValues{} : rows.first();
}

QVector<MessageRowValues> MessageListModel::valuesForUids(const QList<qint64> &uids)
{
    QHash<qint64, MessageRowValues> read;
    QVector<qint64> missing;
    for (qint64 uid : uids)
        if (!m_values.contains(uid))
            missing.append(uid);
    for (const MessageRowValues &v : m_worker->rowsNow(missing).value_or(QVector<MessageRowValues>()))
        read.insert(v.uid, v);
    QVector<MessageRowValues> out;
    out.reserve(uids.size());
    for (qint64 uid : uids) {
        if (const auto it = m_values.constFind(uid); it != m_values.constEnd())
            out.append(it.value());
        else if (const auto r = read.constFind(uid); r != read.constEnd())
            out.append(r.value());
    }
    return out;
}

QVector<MessageLocation> MessageListModel::locationsForUids(const QList<qint64> &uids)
{
    QHash<qint64, MessageLocation> byUid;
    for (const MessageLocation &l : m_worker->locationsNow(uids).value_or(QVector<MessageLocation>()))
        byUid.insert(l.uid, l);
    QVector<MessageLocation> out;
    out.reserve(byUid.size());
    for (qint64 uid : uids)
        if (const auto it = byUid.constFind(uid); it != byUid.constEnd())
            out.append(it.value());
    return out;
}

int MessageListModel::firstUnreadRow(int from, int step)
{
    std::optional<QSet<qint64>> unread;
    for (int row = from; row >= 0 && row < m_uids.size(); row += step) {
        const qint64 uid = m_uids.at(row);
        if (const auto it = m_values.constFind(uid); it != m_values.constEnd()) {
            if (!(it->flags & kMessageSeen))
                return row;
            continue;
        }
        if (!unread && !(unread = m_worker->unreadUidsNow(m_query)))
            return -1;
        if (unread->contains(uid))
            return row;
    }
    return -1;
}

void MessageListModel::removeUids(const QSet<qint64> &uids)
{
    if (uids.isEmpty())
        return;
    emit aboutToChangeOrder();
    beginResetModel();
    QVector<qint64> kept;
    kept.reserve(m_uids.size());
    for (qint64 uid : std::as_const(m_uids))
        if (!uids.contains(uid))
            kept.append(uid);
    m_unfilteredCount = std::max<qint64>(0, m_unfilteredCount - (m_uids.size() - kept.size()));
    m_uids = kept;
    m_rowOfUid.clear();
    for (int i = 0; i < m_uids.size(); ++i)
        m_rowOfUid.insert(m_uids.at(i), i);
    m_requestedPages.clear();
    endResetModel();
    emit orderChanged();
}

void MessageListModel::setSummary(qint64 uid, const QString &text)
{
    m_summaries.insert(uid, text);
    m_summarized.remove(uid);
    const int row = rowForUid(uid);
    if (row >= 0)
        emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}

QString MessageListModel::summarizedSummary(qint64 uid, int count) const
{
    const auto text = m_summaries.constFind(uid);
    if (text == m_summaries.constEnd())
        return QString();
    if (m_summarized.size() > kMaxCachedValues && !m_summarized.contains(uid))
        m_summarized.clear(); // painted rows make theirs again
    QHash<int, QString> &byCount = m_summarized[uid];
    const auto cached = byCount.constFind(count);
    if (cached != byCount.constEnd())
        return cached.value();
    return byCount.insert(count, summarizeText(text.value(), count)).value();
}

void MessageListModel::onOrderReady(quint64 generation, QVector<qint64> uids, qint64 unfilteredCount)
{
    if (generation != m_pendingGeneration)
        return; // a newer order is on its way
    emit aboutToChangeOrder();
    beginResetModel();
    m_appliedGeneration = generation;
    m_pageFailures = 0;
    m_uids = std::move(uids);
    m_unfilteredCount = unfilteredCount;
    m_rowOfUid.clear();
    m_rowOfUid.reserve(m_uids.size());
    for (int i = 0; i < m_uids.size(); ++i)
        m_rowOfUid.insert(m_uids.at(i), i);
    // Flags may have changed since the values were read.
    m_values.clear();
    m_requestedPages.clear();
    endResetModel();
    emit orderChanged();
}

void MessageListModel::onPageReady(QVector<MessageRowValues> rows)
{
    if (m_values.size() > kMaxCachedValues)
        m_values.clear(); // painted rows ask again
    int first = INT_MAX, last = -1;
    for (const MessageRowValues &v : rows) {
        m_values.insert(v.uid, v);
        const int row = rowForUid(v.uid);
        if (row >= 0) {
            first = std::min(first, row);
            last = std::max(last, row);
        }
    }
    if (last >= 0)
        emit dataChanged(index(first, 0), index(last, columnCount() - 1));
    emit pageLoaded();
}

void MessageListModel::onPageFailed(QVector<qint64> uids)
{
    // Rows left blank would stay blank: their pages are asked again shortly, a few times an order.
    if (++m_pageFailures > kPageRetries)
        return;
    int first = INT_MAX, last = -1;
    for (qint64 uid : uids) {
        const int row = rowForUid(uid);
        if (row < 0)
            continue;
        m_requestedPages.remove(row / kPageSize);
        first = std::min(first, row);
        last = std::max(last, row);
    }
    if (last < 0)
        return;
    QTimer::singleShot(250, this, [this, generation = m_appliedGeneration, first, last] {
        if (generation == m_appliedGeneration && last < m_uids.size())
            emit dataChanged(index(first, 0), index(last, columnCount() - 1));
    });
}

void MessageListModel::requestPageFor(int row) const
{
    const int page = row / kPageSize;
    if (m_requestedPages.contains(page))
        return;
    m_requestedPages.insert(page);
    const int begin = page * kPageSize;
    const int end = std::min<int>(m_uids.size(), begin + kPageSize);
    QVector<qint64> uids;
    uids.reserve(end - begin);
    for (int i = begin; i < end; ++i)
        if (!m_values.contains(m_uids.at(i)))
            uids.append(m_uids.at(i));
    if (!uids.isEmpty())
        m_worker->requestPage(uids);
}

int MessageListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_uids.size();
}

int MessageListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : s_columns.size();
}

QVariant MessageListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_uids.size())
        return {};
    const QString &id = s_columns.at(index.column());
    if (role == UidRole)
        return m_uids.at(index.row());
    if (role == IdentifierRole)
        return id;
    const MessageRowValues *v = valuesAt(index.row());
    if (!v) {
        if (role == Qt::DisplayRole)
            requestPageFor(index.row());
        return role == LoadedRole ? QVariant(false) : QVariant();
    }
    const bool unseen = !(v->flags & kMessageSeen);
    switch (role) {
    case LoadedRole:
        return true;
    case SummaryRole:
        if (!m_summaries.contains(v->uid) && summaryRequester && !m_summaryAsked.contains(v->uid)) {
            m_summaryAsked.insert(v->uid);
            // Not from inside a paint: the answer may come at once.
            QTimer::singleShot(0, const_cast<MessageListModel *>(this), [self = const_cast<MessageListModel *>(this), uid = v->uid] {
                if (self->summaryRequester)
                    self->summaryRequester(uid);
            });
        }
        return m_summaries.value(v->uid);
    case Qt::DisplayRole:
        if (id == QLatin1String("subject")) return v->subject;
        if (id == QLatin1String("sender")) return v->sender;
        if (id == QLatin1String("dateReceived")) return listDateText(QDateTime::fromSecsSinceEpoch(v->dateReceived));
        if (id == QLatin1String("dateSent")) return listDateText(QDateTime::fromSecsSinceEpoch(v->dateSent));
        if (id == QLatin1String("sqlMessageID")) return v->uid;
        if (id == QLatin1String("accountName")) return mailboxNames.value(v->mailboxId).accountName;
        if (id == QLatin1String("mailbox")) return mailboxNames.value(v->mailboxId).name;
        if (id == QLatin1String("size")) return (graphSizes ? sizeGraph(v->size) : sizeText(v->size)).mid(1);
        if (id == QLatin1String("unseen")) return unseen ? QStringLiteral("\u25CF") : QString();
        if (id == QLatin1String("junk")) return QString(); // its mark is a picture
        if (id == QLatin1String("isAnswered")) return (v->flags & kMessageAnswered) ? QStringLiteral("\u21A9") : QString();
        if (id == QLatin1String("hasAttachment")) return (v->flags & kMessageHasAttachment) ? QStringLiteral("\u2710") : QString();
        if (id == QLatin1String("defermentCount"))
            return v->defermentCount == 0 ? QString()
                   : v->defermentCount == 1 ? QStringLiteral("\u25F7")
                                            : QStringLiteral("\u25F7%1").arg(v->defermentCount);
        return QString();
    case Qt::ToolTipRole:
        if (id == QLatin1String("defermentCount")) return defermentTooltip(v->defermentCount);
        if (id == QLatin1String("size")) return QStringLiteral("%1 bytes").arg(QLocale().toString(v->size));
        if (id == QLatin1String("dateReceived"))
            return QLocale().toString(QDateTime::fromSecsSinceEpoch(v->dateReceived).toLocalTime(), QLocale::LongFormat);
        if (id == QLatin1String("subject")) {
            QStringList names;
            for (const TagLook &tag : tagLooks(v->tags))
                names << tag.name;
            return names.isEmpty() ? v->subject
                                   : QStringLiteral("%1\n%2 %3").arg(v->subject, L("tagsTooltipLabel", "Tags:"), names.join(QStringLiteral(", ")));
        }
        if (id == QLatin1String("sender")) return v->sender;
        return {};
    case Qt::DecorationRole:
        if (id == QLatin1String("junk") && (v->flags & kMessageJunk)) return junkMarkIcon();
        if (id == QLatin1String("subject") && !v->tags.isEmpty()) return tagMarksIcon(v->tags);
        return {};
    case Qt::FontRole:
        if (unseen && boldUnread) {
            QFont font;
            font.setBold(true);
            return font;
        }
        return {};
    case Qt::ForegroundRole:
        // The message's own text colour first; a selected row's text turns white whatever it is.
        if (v->foregroundColor.isValid()) return v->foregroundColor;
        if (v->flags & kMessageJunk) return QColor(144, 112, 48);
        return {};
    case Qt::BackgroundRole:
        if (id == QLatin1String("size") && !graphSizes && sizeIsLarge(v->size)) return QColor(254, 244, 156);
        return {};
    case Qt::TextAlignmentRole:
        if (id == QLatin1String("size") || id == QLatin1String("sqlMessageID"))
            return int(Qt::AlignRight | Qt::AlignVCenter);
        if (isImageColumn(id)) return int(Qt::AlignCenter);
        return {};
    case Qt::AccessibleTextRole:
        return QStringLiteral("%1, %2, %3, %4")
            .arg(v->sender, v->subject, listDateText(QDateTime::fromSecsSinceEpoch(v->dateReceived)),
                 unseen ? QStringLiteral("unread") : QStringLiteral("read"));
    default:
        return {};
    }
}

QVariant MessageListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= s_columns.size())
        return {};
    const QString &id = s_columns.at(section);
    // Narrow picture columns show their mark instead of a title; the title stays their name.
    if (role == Qt::DecorationRole && id == QLatin1String("junk"))
        return junkMarkIcon();
    if (role == Qt::DisplayRole && isImageColumn(id)) {
        static const QHash<QString, QString> marks = {{QStringLiteral("junk"), QString()},
                                                      {QStringLiteral("unseen"), QStringLiteral("\u25CF")},
                                                      {QStringLiteral("defermentCount"), QStringLiteral("\u25F7")},
                                                      {QStringLiteral("isAnswered"), QStringLiteral("\u21A9")},
                                                      {QStringLiteral("hasAttachment"), QStringLiteral("\u2710")}};
        return marks.value(id);
    }
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole || role == Qt::ToolTipRole)
        return columnTitle(id);
    if (role == IdentifierRole)
        return s_columns.at(section);
    return {};
}

Qt::ItemFlags MessageListModel::flags(const QModelIndex &index) const
{
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled : Qt::NoItemFlags;
}

QStringList MessageListModel::mimeTypes() const
{
    return {QStringLiteral("application/x-tbv-item-pboard")};
}

QMimeData *MessageListModel::mimeData(const QModelIndexList &indexes) const
{
    QList<qint64> uids;
    QSet<int> rows;
    for (const QModelIndex &i : indexes)
        rows.insert(i.row());
    QList<int> sorted(rows.begin(), rows.end());
    std::sort(sorted.begin(), sorted.end());
    for (int row : sorted)
        uids << uidAt(row);
    auto *mime = new QMimeData;
    if (dragText)
        mime->setData(mimeTypes().first(), dragText(uids).toUtf8());
    return mime;
}

} // namespace tbv::views
