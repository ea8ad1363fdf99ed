#include "views/list/ThreadPaneConfigView.h"

#include "core/PreferenceNotifications.h"
#include "core/TBVPrefs.h"
#include "core/WindowNotifications.h"
#include "platform/Localized.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QSlider>
#include <QVBoxLayout>

namespace tbv::views {

namespace {
const QString kLines = QStringLiteral("SummaryContentNumberOfLines");
const QString kLastLines = QStringLiteral("SummaryContentNumberOfLinesAsLastSetByUser");
const QString kSummaryServices = QStringLiteral("UseAppleSummaryServices");
const QString kSmallFont = QStringLiteral("SmallFontSizeForSummaryContent");
constexpr const char *kTagProperty = "tbvColumnTag";

QString currentColumnsKey()
{
    return TBVPrefs::boolForKey(QStringLiteral("useSummaryLayoutStyle")) ? QStringLiteral("SummaryColumns")
                                                                          : QStringLiteral("StandardColumns");
}

void post(const QString &name)
{
    NotificationCenter::defaultCenter().post(name, nullptr);
}
} // namespace

ThreadPaneConfigView::ThreadPaneConfigView(QWidget *parent) : shell::ConfigView(parent)
{
    setObjectName(QStringLiteral("threadPaneConfigView"));
    setAccessibleName(L("threadPaneConfigAccessibleName", "Message list settings"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 20, 12, 12);
    auto *title = new QLabel(L("threadPaneConfigColumns", "Columns"), this);
    layout->addWidget(title);
    m_columns = new QVBoxLayout;
    m_columns->setSpacing(3);
    layout->addLayout(m_columns);
    layout->addWidget(new QLabel(L("threadPaneConfigSummaryLines", "Summary lines"), this));
    m_lines = new QSlider(Qt::Horizontal, this);
    m_lines->setObjectName(QStringLiteral("summaryLinesSlider"));
    m_lines->setAccessibleName(L("threadPaneConfigSummaryLines", "Summary lines"));
    m_lines->setRange(0, 6);
    m_lines->setPageStep(1);
    layout->addWidget(m_lines);
    m_fontSize = new QComboBox(this);
    m_fontSize->setObjectName(QStringLiteral("summaryFontSizePopUp"));
    m_fontSize->setAccessibleName(L("threadPaneConfigFontSize", "Summary font size"));
    m_fontSize->addItems({L("threadPaneConfigSmallFont", "Small font"), L("threadPaneConfigNormalFont", "Normal font")});
    layout->addWidget(m_fontSize);
    m_summaryServices = new QCheckBox(L("threadPaneConfigSummarize", "Summarise content"), this);
    m_summaryServices->setObjectName(QStringLiteral("summaryServicesBox"));
    layout->addWidget(m_summaryServices);
    layout->addStretch(1);
    connect(m_lines, &QSlider::valueChanged, this, [this] { setValueForSender(m_lines); });
    connect(m_fontSize, qOverload<int>(&QComboBox::activated), this, [this] { setValueForSender(m_fontSize); });
    connect(m_summaryServices, &QCheckBox::clicked, this, [this] { setValueForSender(m_summaryServices); });
    // The list showing or hiding a column changes the rows.
    for (const char *name : {kSummaryTableViewDidActivateTableColumn, kSummaryTableViewDidDeactivateTableColumn})
        m_observers.push_back(NotificationCenter::defaultCenter().addObserver(
            QLatin1String(name), nullptr, [this](const Notification &) { update(); }));
    update();
}

ThreadPaneConfigView::~ThreadPaneConfigView()
{
    for (quint64 observer : m_observers)
        NotificationCenter::defaultCenter().removeObserver(observer);
}

QList<QCheckBox *> ThreadPaneConfigView::columnBoxes() const
{
    QList<QCheckBox *> boxes;
    for (int i = 0; i < m_columns->count(); ++i)
        if (auto *box = qobject_cast<QCheckBox *>(m_columns->itemAt(i)->widget()))
            boxes << box;
    return boxes;
}

void ThreadPaneConfigView::update()
{
    for (QCheckBox *box : columnBoxes())
        delete box;
    const QVariantList columns = UserDefaults::standard().array(currentColumnsKey());
    for (int tag = 0; tag < columns.size(); ++tag) {
        const QVariantMap entry = columns.at(tag).toMap();
        if (entry.value(QStringLiteral("identifier")).toString() == QLatin1String("uid"))
            continue;
        auto *box = new QCheckBox(entry.value(QStringLiteral("title")).toString(), this);
        box->setProperty(kTagProperty, tag);
        box->setChecked(entry.value(QStringLiteral("active")).toBool());
        connect(box, &QCheckBox::clicked, this, [this, box] { setValueForSender(box); });
        m_columns->addWidget(box);
    }
    const QSignalBlocker blockLines(m_lines);
    m_lines->setValue(int(TBVPrefs::floatForKey(kLines)));
    m_summaryServices->setChecked(TBVPrefs::boolForKey(kSummaryServices));
    m_fontSize->setCurrentIndex(TBVPrefs::boolForKey(kSmallFont) ? 0 : 1);
    shell::ConfigView::update();
}

void ThreadPaneConfigView::setValueForSender(QObject *sender)
{
    if (sender == m_lines) {
        TBVPrefs::setFloat(m_lines->value(), kLines);
        post(QString::fromLatin1(kSummaryTableViewConfigViewDidChangeNumberOfLines));
    } else if (sender == m_summaryServices) {
        TBVPrefs::setBool(m_summaryServices->isChecked(), kSummaryServices);
        post(QString::fromLatin1(kSummaryTableViewConfigViewDidChangeUseAppleSummaryServices));
    } else if (sender == m_fontSize) {
        TBVPrefs::setBool(m_fontSize->currentIndex() == 0, kSmallFont);
        post(QString::fromLatin1(kPrefsFontsColorsChangedMessageListFontSize));
    } else if (auto *box = qobject_cast<QCheckBox *>(sender); box && box->property(kTagProperty).isValid()) {
        const QString key = currentColumnsKey();
        QVariantList columns = UserDefaults::standard().array(key);
        const int tag = box->property(kTagProperty).toInt();
        if (tag < 0 || tag >= columns.size())
            return;
        QVariantMap entry = columns.at(tag).toMap();
        entry.insert(QStringLiteral("active"), box->isChecked());
        columns[tag] = entry;
        UserDefaults::standard().setObject(key, columns);
        UserDefaults::standard().synchronize();
        post(QString::fromLatin1(kSummaryTableViewConfigViewDidChangeActiveTableColumn));
    }
}

void ThreadPaneConfigView::setVisible(bool visible)
{
    if (visible != isVisible() && testAttribute(Qt::WA_WState_ExplicitShowHide))
        setHiddenState(!visible);
    shell::ConfigView::setVisible(visible);
}

void ThreadPaneConfigView::setHiddenState(bool hidden)
{
    if (hidden) {
        // The user's last non-zero choice comes back when the panel closes.
        if (m_lines->value() > 0)
            TBVPrefs::setFloat(m_lines->value(), kLastLines);
        else if (const QVariant last = TBVPrefs::objectForKey(kLastLines); last.isValid())
            TBVPrefs::setObject(last, kLines);
        return;
    }
    const QSignalBlocker blockLines(m_lines);
    if (TBVPrefs::boolForKey(QStringLiteral("useSummaryLayoutStyle"))) {
        m_lines->setValue(int(TBVPrefs::floatForKey(kLines)));
    } else {
        // The standard layout shows no summary lines; the stored count stays the user's, so that
        // nothing is lost should the panel never close.
        m_lines->setValue(0);
    }
}

} // namespace tbv::views
