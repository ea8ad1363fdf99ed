#include "views/folders/FolderPaneConfigView.h"

#include "core/WindowNotifications.h"
#include "models/ModelManager.h"
#include "platform/Localized.h"
#include "platform/NotificationCenter.h"
#include "platform/ThreadChecks.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tbv::views {

namespace {
constexpr int kIndent = 20;
constexpr int kLeft = 6;

// A thin white line between two top-level groups.
class SeparatorLine : public QWidget {
public:
    using QWidget::QWidget;
    QSize sizeHint() const override { return {20, 7}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        QColor white(Qt::white);
        white.setAlphaF(0.5f);
        p.setPen(white);
        const qreal y = height() / 2.0 + 0.5;
        p.drawLine(QPointF(8, y), QPointF(width() - 8, y));
    }
};
} // namespace

// ---------------------------------------------------------------- the model's folders

FolderPaneConfigViewController::FolderPaneConfigViewController()
    : m_folders(ModelManager::exists() ? ModelManager::defaultManager().cachedContainers() : NodeList())
{
}

FolderPaneConfigViewController::FolderPaneConfigViewController(NodeList folders) : m_folders(std::move(folders)) {}

int FolderPaneConfigViewController::numberOfChildrenOfItem(TBVObject *item)
{
    return item ? int(item->childContainers().size()) : int(m_folders.size());
}

TBVObject *FolderPaneConfigViewController::childOfItem(int index, TBVObject *item)
{
    const NodeList children = item ? item->childContainers() : m_folders;
    return index >= 0 && index < children.size() ? children.at(index).get() : nullptr;
}

QString FolderPaneConfigViewController::titleForItem(TBVObject *item)
{
    return item ? item->displayName() : QString();
}

bool FolderPaneConfigViewController::itemIsHidden(TBVObject *item)
{
    return item && item->hidden();
}

void FolderPaneConfigViewController::setIsHidden(bool hidden, TBVObject *item)
{
    if (!item)
        return;
    item->setHidden(hidden);
    NotificationCenter::defaultCenter().post(QString::fromLatin1(kFolderPaneConfigViewDidChangeHiddenFolders), this);
}

// ---------------------------------------------------------------- the rows

TBVHUDFolderConfigView::TBVHUDFolderConfigView(std::shared_ptr<FolderConfigDataSource> dataSource, QWidget *parent)
    : QWidget(parent), m_dataSource(std::move(dataSource))
{
    setObjectName(QStringLiteral("hiddenFoldersView"));
    setAccessibleName(L("folderPaneConfigFolders", "Folders shown"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 6, 0, 6);
    layout->setSpacing(3);
    addRowsForChildrenOfItem(nullptr, 0);
    layout->addStretch(1);
    refresh();
}

void TBVHUDFolderConfigView::addRowsForChildrenOfItem(TBVObject *item, int level)
{
    auto *layout = static_cast<QVBoxLayout *>(this->layout());
    const int count = m_dataSource ? m_dataSource->numberOfChildrenOfItem(item) : 0;
    for (int i = 0; i < count; ++i) {
        TBVObject *child = m_dataSource->childOfItem(i, item);
        if (!child)
            continue;
        auto *box = new QCheckBox(m_dataSource->titleForItem(child), this);
        box->setObjectName(QStringLiteral("folderConfigBox"));
        QFont f(QStringLiteral("Lucida Grande"));
        f.setPointSizeF(item ? 10.0 : 13.0);
        box->setFont(f);
        QPalette pal = box->palette();
        pal.setColor(QPalette::WindowText, Qt::white);
        pal.setColor(QPalette::Disabled, QPalette::WindowText, QColor(255, 255, 255, 110));
        box->setPalette(pal);
        // Indented by depth: the box sits in a row of its own.
        auto *rowLayout = new QHBoxLayout;
        rowLayout->setContentsMargins(level * kIndent + kLeft, 0, 0, 0);
        rowLayout->addWidget(box, 1);
        connect(box, &QCheckBox::clicked, this, [this, box] { setValueForSender(box); });
        layout->addLayout(rowLayout);
        m_rows.append({box, nullptr, child, level});
        addRowsForChildrenOfItem(child, level + 1);
        if (!item && i + 1 < count) {
            auto *line = new SeparatorLine(this);
            line->setObjectName(QStringLiteral("separatorCell"));
            layout->addWidget(line);
            m_rows.append({nullptr, line, nullptr, 0});
        }
    }
}

int TBVHUDFolderConfigView::indentOf(const QCheckBox *box) const
{
    for (const Row &row : m_rows)
        if (row.box == box)
            return row.level * kIndent + kLeft;
    return -1;
}

int TBVHUDFolderConfigView::separatorCount() const
{
    return int(std::count_if(m_rows.begin(), m_rows.end(), [](const Row &r) { return r.separator != nullptr; }));
}

QCheckBox *TBVHUDFolderConfigView::boxForTitle(const QString &title) const
{
    for (const Row &row : m_rows)
        if (row.box && row.box->text() == title)
            return row.box;
    return nullptr;
}

void TBVHUDFolderConfigView::refresh()
{
    int row = 0;
    refreshChildren(nullptr, &row, true);
}

// The rows are in the tree's order: a running index walks them as the tree is walked again.
void TBVHUDFolderConfigView::refreshChildren(TBVObject *item, int *row, bool enabled)
{
    const int count = m_dataSource ? m_dataSource->numberOfChildrenOfItem(item) : 0;
    for (int i = 0; i < count && *row < m_rows.size(); ++i) {
        TBVObject *child = m_dataSource->childOfItem(i, item);
        if (!child)
            continue;
        const Row &r = m_rows.at(*row);
        const bool hidden = m_dataSource->itemIsHidden(child);
        if (r.box) {
            r.box->setEnabled(enabled);
            r.box->setChecked(!hidden);
        }
        ++*row;
        refreshChildren(child, row, enabled && !hidden);
        if (!item && *row < m_rows.size() && m_rows.at(*row).separator)
            ++*row;
    }
}

void TBVHUDFolderConfigView::setValueForSender(QCheckBox *box)
{
    for (const Row &row : m_rows)
        if (row.box == box && row.item) {
            m_dataSource->setIsHidden(!box->isChecked(), row.item);
            break;
        }
    refresh();
}

// ---------------------------------------------------------------- the panel

FolderPaneConfigView::FolderPaneConfigView(std::shared_ptr<FolderConfigDataSource> dataSource, QWidget *parent)
    : shell::ConfigView(parent)
{
    assertMainThread("widgets are made and used on the GUI thread");
    setObjectName(QStringLiteral("folderPaneConfigView"));
    setAccessibleName(L("folderPaneConfigAccessibleName", "Folder pane settings"));
    auto *layout = new QVBoxLayout(this);
    // Room at the top right for the panel's button.
    layout->setContentsMargins(10, 18, 10, 10);
    auto *title = new QLabel(L("folderPaneConfigTitle", "Show folders"), this);
    QPalette pal = title->palette();
    pal.setColor(QPalette::WindowText, Qt::white);
    title->setPalette(pal);
    layout->addWidget(title);
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // See-through over the panel's dark background.
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    m_hiddenFoldersView = new TBVHUDFolderConfigView(std::move(dataSource));
    m_scroll->setWidget(m_hiddenFoldersView);
    layout->addWidget(m_scroll, 1);
    resize(240, 320);
}

void FolderPaneConfigView::showEvent(QShowEvent *event)
{
    // What the outline's other commands changed meanwhile shows when the panel unfolds.
    m_hiddenFoldersView->refresh();
    shell::ConfigView::showEvent(event);
}

} // namespace tbv::views
