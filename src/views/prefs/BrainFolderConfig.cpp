/*
 * Shows a window-modal sheet with a checkbox for each mailbox below the given folders, ticked when
 * the analyser may learn from it. The constructor flattens the folder tree into m_rows, parents
 * directly before their descendants, and the later steps rely on that order. A click works out
 * which folders it covers, stores them as excluded or not, reads the stored list back into the
 * boxes and then posts a notification. The stored list holds the excluded folders, so it is the
 * reverse of the ticks.
 */
#include "views/prefs/BrainFolderConfig.h"

#include "core/Log.h"
#include "core/TBVPrefs.h"
#include "core/WindowNotifications.h"
#include "models/ModelManager.h"
#include "platform/Localized.h"
#include "platform/NotificationCenter.h"
#include "platform/ThreadChecks.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace tbv::views {

namespace {

const QString kDidChange = QString::fromLatin1(kBrainConfigViewDidChangeBrainlessFolders);

bool isAccountNode(const TBVObject *node)
{
    return node->isKindOf(TBVObject::Kind::Account);
}

// Appends parents before their children and leaves out the node itself: for A holding B (with C
// inside) and D, the result is B, C, D.
void collectDescendants(TBVObject *node, NodeList &into)
{
    for (const NodePtr &child : node->childContainers()) {
        into << child;
        collectDescendants(child.get(), into);
    }
}

} // namespace

// Returns while the sheet is still on screen, since open() does not block. The sheet deletes
// itself on closing, so the returned pointer must not be kept beyond that.
BrainFolderConfigController *BrainFolderConfigController::showDialog(QWidget *window)
{
    auto *sheet = new BrainFolderConfigController(window ? window : QApplication::activeWindow());
    sheet->open();
    return sheet;
}

BrainFolderConfigController::BrainFolderConfigController(QWidget *window, NodeList folders)
    : QDialog(window), m_folders(std::move(folders)), m_progressMailboxName(new QLabel(this)),
      m_progressIndicator(new QProgressBar(this)), m_closeButton(new QPushButton(L("brainSheetDone", "Done"), this))
{
    assertMainThread("widgets are made and used on the GUI thread");
    setObjectName(QStringLiteral("BrainFolderConfigView"));
    setWindowTitle(L("brainSheetTitle", "Mailboxes the Analyser Learns From"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::WindowModal);
    // An empty list stands for the two model roots. A null root is dropped, because building the
    // rows dereferences every entry.
    if (m_folders.isEmpty()) {
        ModelManager &model = ModelManager::defaultManager();
        m_folders = {model.localFoldersRoot(), model.tbvAccountsRoot()};
        m_folders.removeAll(nullptr);
    }

    // Has no parent yet; the scroll area takes ownership in setWidget().
    auto *content = new QWidget;
    auto *rowsLayout = new QVBoxLayout(content);
    rowsLayout->setSpacing(3);
    addRowsForChildrenOfItem(m_folders, 0, rowsLayout);
    rowsLayout->addStretch(1);
    auto *scroll = new QScrollArea(this);
    scroll->setWidget(content);
    scroll->setWidgetResizable(true);

    m_progressMailboxName->setObjectName(QStringLiteral("progressMailboxName"));
    m_progressIndicator->setObjectName(QStringLiteral("progressIndicator"));
    m_progressIndicator->setAccessibleName(L("brainSheetProgress", "Progress"));
    m_progressMailboxName->hide();
    m_progressIndicator->hide();
    m_closeButton->setObjectName(QStringLiteral("closeButton"));
    // Each click on a box has already been stored, so this only closes the sheet and, through
    // WA_DeleteOnClose, deletes it.
    connect(m_closeButton, &QPushButton::clicked, this, [this] { done(1); });

    auto *bottom = new QHBoxLayout;
    bottom->addWidget(m_progressIndicator);
    bottom->addWidget(m_progressMailboxName, 1);
    bottom->addWidget(m_closeButton);
    auto *layout = new QVBoxLayout(this);
    auto *hint = new QLabel(L("brainSheetHint", "Untick the mailboxes the analyser should not learn from. "
                                                "Hold Shift to change a mailbox with the mailboxes inside it."), this);
    hint->setWordWrap(true);
    layout->addWidget(hint);
    layout->addWidget(scroll, 1);
    layout->addLayout(bottom);
    resize(420, 480);
    // The rows are created unticked, so this must come after they are built.
    refreshStates();
}

int BrainFolderConfigController::recursiveChildContainersCountForItem(TBVObject *node)
{
    NodeList all;
    collectDescendants(node, all);
    return int(all.size());
}

// Adds a row for each child and, straight after it, the rows of its whole subtree one level
// deeper. setValueForSender() depends on this order to see whether a row has children.
void BrainFolderConfigController::addRowsForChildrenOfItem(const NodeList &children, int level, QVBoxLayout *layout)
{
    for (int i = 0; i < children.size(); ++i) {
        const NodePtr &child = children.at(i);
        // Accounts are bold at any depth, but only the top level is also put in capitals.
        const bool heading = level == 0 || isAccountNode(child.get());
        const QString name = level == 0 ? child->displayName().toUpper() : child->displayName();
        auto *box = new QCheckBox(name);
        const QString path = child->tbvPath();
        box->setObjectName(path);
        QFont font = box->font();
        if (heading) {
            font.setBold(true);
            QPalette p = box->palette();
            p.setColor(QPalette::WindowText, QColor(88, 104, 136));
            box->setPalette(p);
        } else {
            font.setFamily(TBVPrefs::stringForKey(QStringLiteral("MailboxFont")));
            // The floor keeps the size positive and readable: a stored 0 becomes 6 points, while
            // 12 stays 12.
            font.setPointSizeF(std::max(6.0, TBVPrefs::floatForKey(QStringLiteral("MailboxFontSize"))));
        }
        box->setFont(font);
        // A folder the analyser never reads is shown faded.
        QPalette faded = box->palette();
        faded.setColor(QPalette::Disabled, QPalette::WindowText, QColor(128, 128, 128, 128));
        box->setPalette(faded);
        // Depth is shown by the margin alone, as all boxes share one flat layout: level 2 is
        // indented by 40 pixels.
        box->setStyleSheet(QStringLiteral("QCheckBox { margin-left: %1px; }").arg(level * 20));
        // clicked is sent for user clicks but not for setChecked(), so refreshStates() can set
        // every box without storing anything again. With toggled it would come back here for each
        // changed row.
        connect(box, &QCheckBox::clicked, this,
                [this, box] { setValueForSender(box, QGuiApplication::keyboardModifiers()); });
        layout->addWidget(box);
        // In a group (not exclusive) a box unticked looks at the group, not at every sibling: an
        // account of thousands of folders is then unticked in linear time.
        if (!m_boxes) {
            m_boxes = new QButtonGroup(this);
            m_boxes->setExclusive(false);
        }
        m_boxes->addButton(box);
        m_rows.append(Row{box, child, level, path});
        addRowsForChildrenOfItem(child->childContainers(), level + 1, layout);
        // Lines go between top-level folders only, not after the last: two roots get one line.
        if (level == 0 && i + 1 < children.size()) {
            auto *line = new QFrame;
            line->setObjectName(QStringLiteral("separatorCell"));
            line->setFrameShape(QFrame::HLine);
            line->setFrameShadow(QFrame::Sunken);
            layout->addWidget(line);
            // A separator takes a place in m_rows with neither box nor item, so code walking the
            // rows must test the box before using the item.
            m_rows.append(Row{nullptr, nullptr, level});
        }
    }
}

// Null comes back for a node without a row, and also for a null node, which can only match a
// separator.
QCheckBox *BrainFolderConfigController::boxFor(const TBVObject *node) const
{
    for (const Row &row : m_rows)
        if (row.item.get() == node)
            return row.box;
    return nullptr;
}

void BrainFolderConfigController::refreshStates()
{
    // The list is read once for all rows: a large account has thousands.
    const QSet<QString> excluded = brainlessFolderPaths();
    for (const Row &row : m_rows) {
        if (!row.box)
            continue;
        // Such a folder is unticked and disabled whatever the stored list says, so a click cannot
        // reach it.
        const bool never = row.item->brainlessByNature();
        row.box->setEnabled(!never);
        row.box->setChecked(!never && !excluded.contains(row.path));
    }
}

// Expects the box to hold its new state already, as it does when clicked is sent; that state is
// applied to everything the click covers.
void BrainFolderConfigController::setValueForSender(QCheckBox *box, Qt::KeyboardModifiers modifiers)
{
    auto it = std::find_if(m_rows.cbegin(), m_rows.cend(), [box](const Row &r) { return r.box == box; });
    if (it == m_rows.cend())
        return;
    const NodePtr node = it->item;
    const bool analysed = box->isChecked();
    NodeList changed{node};
    // The rows list every folder under their parent, so the next row tells whether this one has
    // children (an account's count would be read from the database).
    const auto next = std::next(it);
    // A row at level 1 followed by one at level 2 has children; followed by another level 1, a
    // separator or the end of the list, it has none.
    const bool hasChildren = next != m_rows.cend() && next->box && next->level > it->level;
    // Accounts and top-level folders always take their contents along. For other mailboxes a plain
    // click changes just the one, and Shift, Alt or Control adds those inside.
    const bool spread = hasChildren &&
                        ((modifiers & (Qt::ShiftModifier | Qt::AltModifier | Qt::ControlModifier)) ||
                         isAccountNode(node.get()) || !node->parent() || it->level == 0);
    // Cleared for every click, so the names are those of the latest one and stay empty when
    // nothing is spread.
    m_progressNames.clear();
    if (spread) {
        NodeList descendants;
        collectDescendants(node.get(), descendants);
        m_progressMailboxName->setText(QString());
        m_progressMailboxName->show();
        m_progressIndicator->setRange(0, int(descendants.size()));
        m_progressIndicator->setValue(0);
        m_progressIndicator->show();
        QElapsedTimer shown;
        shown.start();
        int done = 0;
        for (const NodePtr &child : descendants) {
            // Skipped folders are counted too, matching the range set above: of five with the
            // second skipped, the bar goes 1, 3, 4, 5.
            ++done;
            // Folders the analyser never reads keep their state.
            if (child->brainlessByNature())
                continue;
            changed << child;
            m_progressNames << child->displayName();
            m_progressMailboxName->setText(child->displayName());
            m_progressIndicator->setValue(done);
            // Drawn now and then: a long list is not held up by its own progress.
            if (shown.elapsed() >= 30) {
                // repaint() draws at once; update() would wait for the event loop, which does not
                // run during this loop.
                m_progressMailboxName->repaint();
                m_progressIndicator->repaint();
                shown.restart();
            }
        }
    }
    // Negated because the list names excluded folders: unticking a box passes true. The whole set
    // goes in one call, and a failure is only logged.
    if (!setBrainlessFolders(changed, !analysed))
        TBVLog("The analyser's folders could not all be stored");
    m_progressMailboxName->hide();
    m_progressIndicator->hide();
    // Reads the stored list again instead of trusting the click, so after a failure the boxes show
    // what is really stored. The notification follows even then.
    refreshStates();
    NotificationCenter::defaultCenter().post(kDidChange, this);
}

} // namespace tbv::views
