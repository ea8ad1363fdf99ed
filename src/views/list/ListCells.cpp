/*
 * Turns raw message values into what a list cell shows: texts for sizes, dates and deferrals,
 * colours and round marks for tags, and the junk picture. The functions are independent of one
 * another except for the tags, where tagLooks resolves ids through the shared TagsManager and both
 * the row colour and the marks build on its result. The two icon functions keep their pictures in
 * function statics, so they belong on the GUI thread, as QPixmap does.
 */
#include "views/list/ListCells.h"

#include "database/ListColumns.h"
#include "models/TagsManager.h"
#include "platform/Localized.h"

#include <QHash>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>

namespace tbv::views {

QStringList defaultStandardStyleColumnIdentifiers()
{
    return {QStringLiteral("junk"), QStringLiteral("unseen"), QStringLiteral("defermentCount"),
            QStringLiteral("isAnswered"), QStringLiteral("hasAttachment"), QStringLiteral("sender"),
            QStringLiteral("subject"), QStringLiteral("dateReceived"), QStringLiteral("sqlMessageID")};
}

QStringList defaultSummaryStyleColumnIdentifiers()
{
    QStringList ids = defaultStandardStyleColumnIdentifiers();
    ids.removeAll(QStringLiteral("sender"));
    return ids;
}

QStringList allColumnIdentifiers()
{
    return listColumnIdentifiers();
}

QString columnTitle(const QString &id)
{
    // An identifier without a described column is shown as its own title.
    const ListColumn *column = listColumn(id);
    return column ? column->title() : id;
}

bool isImageColumn(const QString &id)
{
    const ListColumn *column = listColumn(id);
    return column && column->picture;
}

QString sizeText(quint64 bytes)
{
    // The limits are the last byte count before 100 KB, 1 MB, 1 GB and 1 TB, in units of 1024.
    // 1536 bytes give "1.5 KB", 102400 give "100 KB" without a decimal, and 1048576 give "1.0 MB".
    // The leading tab is part of the result; a caller that shows the text alone has to cut it off.
    const double b = double(bytes);
    if (bytes <= 102399)
        return QString::asprintf("\t%1.1f KB", b / 1024);
    if (bytes <= 1048575)
        return QString::asprintf("\t%1.0f KB", b / 1024);
    if (bytes <= 1073741823)
        return QString::asprintf("\t%1.1f MB", b / 1048576.0);
    if (bytes < (quint64(1) << 40))
        return QString::asprintf("\t%1.1f GB", b / 1073741824.0);
    return QString::asprintf("\t%1.1f TB", b / 1099511627776.0);
}

QString sizeGraph(quint64 bytes)
{
    static const quint64 bounds[] = {5120, 10240, 20480, 40960, 102400, 204800, 1024000};
    // Counting starts at one, so an empty message still has a diamond. 30000 bytes reach the first
    // three bounds and give four.
    int n = 1;
    for (quint64 bound : bounds)
        if (bytes >= bound)
            ++n;
    return QLatin1Char('\t') + QString(n, QChar(0x25C7));
}

bool sizeIsLarge(quint64 bytes)
{
    return bytes > 1048575;
}

int iconSizeForRowHeight(double h)
{
    return h >= 20 ? 16 : h >= 16 ? 14 : 12;
}

QString defermentTooltip(qint64 count)
{
    if (count <= 0)
        return QString();
    if (count == 1)
        return L("defermentCount1Tooltip", "This mail has been deferred once.");
    if (count == 2)
        return L("defermentCount2Tooltip", "This mail has been deferred twice.");
    return L("defermentCountNTooltip", "This mail has been deferred %d times.").replace(QLatin1String("%d"), QString::number(count));
}

QString listDateText(const QDateTime &date, const QDateTime &now)
{
    if (!date.isValid())
        return QString();
    const QDateTime local = date.toLocalTime();
    const QLocale locale;
    // Both times are brought to local time before their days are compared, so "today" is the
    // user's day and not the UTC one.
    if (local.date() == now.toLocalTime().date())
        return locale.toString(local.time(), QLocale::ShortFormat);
    return locale.toString(local, QLocale::ShortFormat);
}

QList<TagLook> tagLooks(const QList<qint64> &ids)
{
    QList<TagLook> out;
    if (ids.isEmpty())
        return out;
    TagsManager &manager = TagsManager::defaultManager();
    for (qint64 id : ids) {
        // Ids without a tag are skipped, so the result can be shorter than ids and must not be
        // matched to it by index.
        const TagPtr tag = manager.getTagWithID(id);
        if (!tag)
            continue;
        TagLook look{tag->name(), QColor()};
        // A colour with red, green and blue all at 0.99 or more counts as white and is left
        // invalid, which tagRowColor passes over and tagMarksIcon draws as a white mark.
        if (const std::optional<TagColor> c = tag->color(); c && !(c->red >= 0.99 && c->green >= 0.99 && c->blue >= 0.99))
            look.color = QColor::fromRgbF(float(c->red), float(c->green), float(c->blue), float(c->alpha));
        out.append(look);
    }
    return out;
}

QColor tagRowColor(const QList<qint64> &ids)
{
    for (const TagLook &look : tagLooks(ids))
        if (look.color.isValid())
            return look.color;
    return QColor();
}

QIcon tagMarksIcon(const QList<qint64> &ids)
{
    if (ids.isEmpty())
        return QIcon();
    // Drawn once per set of tags; a changed tag colour shows once the cache is dropped.
    static QHash<QList<qint64>, QIcon> cache;
    // The key is the list itself, so the same tags in another order are drawn and kept separately,
    // as their marks stand in another order.
    if (const auto found = cache.constFind(ids); found != cache.constEnd())
        return found.value();
    const QList<TagLook> looks = tagLooks(ids);
    // This empty result is not cached, so the tags are looked up again at the next call.
    if (looks.isEmpty())
        return QIcon();
    constexpr int kMark = 10, kGap = 2, kHeight = 14;
    // At most four marks are drawn. The pixmap holds twice the logical size for sharp edges on
    // dense screens: three tags take 36 by 14 logical units, 72 by 28 pixels.
    const int shown = int(std::min<qsizetype>(looks.size(), 4));
    QPixmap pixmap(QSize(shown * (kMark + kGap), kHeight) * 2);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < shown; ++i) {
        const QRectF mark(i * (kMark + kGap) + 0.5, (kHeight - kMark) / 2.0 + 0.5, kMark - 1, kMark - 1);
        p.setPen(QColor(96, 96, 96));
        p.setBrush(looks.at(i).color.isValid() ? looks.at(i).color : QColor(Qt::white));
        p.drawEllipse(mark);
    }
    p.end();
    // Emptied as a whole before the insertion, so the cache holds no more than 257 icons.
    if (cache.size() > 256)
        cache.clear();
    return *cache.insert(ids, QIcon(pixmap));
}

QIcon junkMarkIcon()
{
    // Drawn at the first call and shared by later ones. Coordinates are logical units of a 16 by
    // 16 square, backed by 32 by 32 pixels.
    static const QIcon icon = [] {
        // A small waste bin in the brown of junk rows.
        QPixmap pixmap(QSize(16, 16) * 2);
        pixmap.setDevicePixelRatio(2);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor brown(144, 112, 48);
        p.setPen(QPen(brown.darker(130), 1.2));
        p.setBrush(brown.lighter(150));
        QPainterPath bin;
        bin.moveTo(4, 5);
        bin.lineTo(12, 5);
        bin.lineTo(11, 14);
        bin.lineTo(5, 14);
        bin.closeSubpath();
        p.drawPath(bin);
        p.drawLine(QPointF(3, 4), QPointF(13, 4));
        p.drawLine(QPointF(6.5, 2.5), QPointF(9.5, 2.5));
        p.setPen(QPen(brown.darker(130), 0.9));
        for (qreal x : {6.5, 8.0, 9.5})
            p.drawLine(QPointF(x, 7), QPointF(x, 12.5));
        return QIcon(pixmap);
    }();
    return icon;
}

} // namespace tbv::views
