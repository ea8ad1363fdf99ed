#pragma once
// What the list's cells show: column lists, size texts and graphs, icon sizes by row height,
// deferral tooltips, date texts.
#include <QColor>
#include <QDateTime>
#include <QIcon>
#include <QList>
#include <QString>
#include <QStringList>

namespace tbv::views {

enum LayoutStyle : int { StandardStyle = 100, SummaryStyle = 101 };

QStringList defaultStandardStyleColumnIdentifiers();
QStringList defaultSummaryStyleColumnIdentifiers();
// Every column, in the order of the columns menu (database/ListColumns.h describes each).
QStringList allColumnIdentifiers();
QString columnTitle(const QString &identifier);
// Columns that show a picture instead of text.
bool isImageColumn(const QString &identifier);
inline QString subHeadingTableColumnIdentifier() { return QStringLiteral("sender"); }
inline QString columnToAlignSummaryToIdenentifier() { return QStringLiteral("subject"); }

// "\t100.0 KB", "\t1.0 MB", ...
QString sizeText(quint64 bytes);
// A tab and 1 to 8 white diamonds.
QString sizeGraph(quint64 bytes);
// Sizes over 1 MiB are highlighted outside graph mode.
bool sizeIsLarge(quint64 bytes);
// 16 from a row height of 20, 14 from 16, else 12.
int iconSizeForRowHeight(double rowHeight);
// Width under which only the icon of an icon-and-name cell is shown.
constexpr double kIconOnlyColumnWidth = 40;
QString defermentTooltip(qint64 count);
// The date as the list shows it: time today, else the date and time.
QString listDateText(const QDateTime &date, const QDateTime &now = QDateTime::currentDateTime());

// A tag as the list shows it: its name and colour (invalid when it has none, or is white, which would
// not show on a row).
struct TagLook {
    QString name;
    QColor color;
};
// The tags of these ids that still exist, in the order given.
QList<TagLook> tagLooks(const QList<qint64> &ids);
// The colour a row takes from its tags: the first tag's that has one; invalid for none.
QColor tagRowColor(const QList<qint64> &ids);
// Small round marks in the tags' colours side by side, one per tag (null for none).
QIcon tagMarksIcon(const QList<qint64> &ids);
// The junk mark of the junk column and its header: a small bin.
QIcon junkMarkIcon();

} // namespace tbv::views
