#pragma once
// What the list's cells show: column lists, size texts and graphs, icon sizes by row height,
// deferral tooltips, date texts.
#include <QDateTime>
#include <QString>
#include <QStringList>

namespace tbv::views {

enum LayoutStyle : int { StandardStyle = 100, SummaryStyle = 101 };

QStringList defaultStandardStyleColumnIdentifiers();
QStringList defaultSummaryStyleColumnIdentifiers();
// Every column, in the order of the columns menu.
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

} // namespace tbv::views
