/*
 * Builds and runs a compose window's frame: address fields, pickers and editor in one pane, a
 * progress box in another, and a toolbar made from one table of items. The constructor assembles
 * these; installMainMenu() is a separate step that fits the application's menus to the window and
 * needs the toolbar to exist. setProgressDialogMode() swaps the two panes and shrinks the window,
 * keeping what it needs to go back. Closing passes through closeEvent(), where a callback may
 * refuse it.
 */
#include "compose/ComposeWindow.h"

#include "compose/ComposeWebView.h"
#include "compose/TBVVerticallyExpandingTokenField.h"
#include "platform/Localized.h"
#include "platform/ThreadChecks.h"
#include "platform/UserDefaults.h"
#include "shell/ActionRouter.h"
#include "shell/CustomizableToolbar.h"
#include "shell/MainMenu.h"
#include "shell/ToolbarIcons.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace tbv::compose {

namespace {

// One row of the toolbar table. Each key and its text go to L() as a pair, and the identifier ties
// the row to the arrangement lists, the action's object name and toolbarItem().
struct ToolbarItem {
    const char *identifier;
    const char *labelKey;
    const char *label;
    const char *tipKey;
    const char *tip;
    const char *icon; // freedesktop icon name
    const char *keys; // the window's key equivalent, or empty
};

// An identifier changed here must change in the two arrangement lists too, and "print" also in
// buildToolbar(). Row order is the order of toolbarItemIdentifiers(), not of the toolbar.
const ToolbarItem kItems[] = {
    {"send", "sendLabel", "Send", "sendToolTip", "Send the email message", "mail-send", "Ctrl+Shift+D"},
    {"attach", "attachLabel", "Attach", "attachToolTip", "Attach a file", "mail-attachment", "Ctrl+Shift+A"},
    {"address", "addressLabel", "Address", "addressToolTip", "Show the address picker", "x-office-address-book", ""},
    {"fonts", "fontsLabel", "Fonts", "fontsToolTip", "Show fonts panel", "font-select", "Ctrl+T"},
    {"colors", "colorsLabel", "Colors", "colorsToolTip", "Show colors panel", "color-select", "Ctrl+Shift+C"},
    {"addLink", "addLinkLabel", "Add Link", "addLinkToolTip", "Add a link to the selection", "insert-link", "Ctrl+K"},
    {"pasteAsQuotation", "pasteAsQuotationLabel", "Quotation", "pasteAsQuotationToolTip", "Paste as quotation",
     "format-indent-more", "Ctrl+Alt+V"},
    {"saveAsDraft", "saveAsDraftLabel", "Save Draft", "saveAsDraftToolTip", "Save a draft copy of this message",
     "document-save", "Ctrl+S"},
    {"print", "printLabel", "Print", "printToolTip", "Print message", "document-print", "Ctrl+P"},
};

// The default arrangement: Send, the text tools, the address tools, Print, Save Draft.
QStringList defaultToolbarItems()
{
    const QString sp = QLatin1String(shell::kSpaceItem);
    return {sp, "send", sp, "fonts", "colors", "addLink", "pasteAsQuotation", sp, "address", "attach", sp, "print", sp,
            "saveAsDraft", QLatin1String(shell::kFlexibleSpaceItem)};
}

// The separator is allowed here though the default arrangement has none. Each identifier of the
// table appears, so a new row needs an entry here too.
QStringList allowedToolbarItems()
{
    return {"send", "saveAsDraft", "fonts", "colors", "addLink", "pasteAsQuotation", "print", "address", "attach",
            QLatin1String(shell::kSeparatorItem), QLatin1String(shell::kSpaceItem), QLatin1String(shell::kFlexibleSpaceItem)};
}

QLabel *rowLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignRight | Qt::AlignTop);
    return label;
}

} // namespace

const QStringList &ComposeWindow::toolbarItemIdentifiers()
{
    static const QStringList ids = [] {
        QStringList list;
        for (const ToolbarItem &item : kItems)
            list << QLatin1String(item.identifier);
        return list;
    }();
    return ids;
}

ComposeWindow::ComposeWindow(QWidget *parent) : QMainWindow(parent)
{
    assertMainThread("widgets are made and used on the GUI thread");
    setObjectName(QStringLiteral("ComposeWindow"));
    // An accepted close deletes the window, so a pointer kept to it elsewhere must be guarded or
    // dropped; a close that closeEvent() refuses leaves it alive.
    setAttribute(Qt::WA_DeleteOnClose);
    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_editing = new QWidget(central);
    auto *editing = new QVBoxLayout(m_editing);
    editing->setContentsMargins(0, 0, 0, 0);
    editing->setSpacing(0);
    editing->addWidget(buildHeader());
    m_webView = new ComposeWebView(m_editing);
    m_webView->setObjectName(QStringLiteral("webView"));
    editing->addWidget(m_webView, 1);
    layout->addWidget(m_editing, 1);
    m_progressBox = buildProgressBox();
    m_progressBox->setParent(central);
    m_progressBox->hide();
    layout->addWidget(m_progressBox);
    setCentralWidget(central);
    buildToolbar();
    // The action is the window's own, so the close key needs no menu bar, and installMainMenu()
    // counts it among the keys that menu items must give up.
    auto *close = new QAction(this);
    close->setShortcut(QKeySequence::Close);
    connect(close, &QAction::triggered, this, &QWidget::close);
    addAction(close);
    resize(700, 620);
}

QWidget *ComposeWindow::buildHeader()
{
    auto *header = new QWidget(this);
    header->setObjectName(QStringLiteral("backgroundView"));
    auto *form = new QFormLayout(header);
    form->setContentsMargins(10, 8, 10, 6);
    form->setVerticalSpacing(4);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    auto field = [header](const char *name) {
        auto *f = new TBVVerticallyExpandingTokenField(header);
        f->setObjectName(QLatin1String(name));
        return f;
    };
    m_to = field("toField");
    m_cc = field("ccField");
    m_bcc = field("bccField");
    m_replyTo = field("replyToField");
    form->addRow(rowLabel(L("composeTo", "To:"), header), m_to);
    form->addRow(rowLabel(L("composeCc", "Cc:"), header), m_cc);
    form->addRow(rowLabel(L("composeBcc", "Bcc:"), header), m_bcc);
    form->addRow(rowLabel(L("composeReplyTo", "Reply-To:"), header), m_replyTo);

    m_subject = new QLineEdit(header);
    m_subject->setObjectName(QStringLiteral("subjectField"));
    form->addRow(rowLabel(L("composeSubject", "Subject:"), header), m_subject);

    auto *from = new QWidget(header);
    auto *row = new QHBoxLayout(from);
    row->setContentsMargins(0, 0, 0, 0);
    m_identity = new QComboBox(from);
    m_identity->setObjectName(QStringLiteral("identityPicker"));
    m_identity->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    row->addWidget(m_identity);
    row->addStretch(1);
    m_snippets = new QToolButton(from);
    m_snippets->setObjectName(QStringLiteral("snippetsButton"));
    m_snippets->setPopupMode(QToolButton::InstantPopup);
    m_snippets->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // The menu starts empty and belongs to the button; snippetsMenu() hands it out to be filled.
    // InstantPopup opens it on a press, so the button needs no clicked handler.
    m_snippets->setMenu(new QMenu(m_snippets));
    m_snippets->setToolTip(L("templatesToolTip", "Insert a template"));
    row->addWidget(m_snippets);
    m_signatures = new QComboBox(from);
    m_signatures->setObjectName(QStringLiteral("signaturesButton"));
    row->addWidget(m_signatures);
    form->addRow(rowLabel(L("composeFrom", "From:"), header), from);

    auto *pictures = new QWidget(header);
    auto *prow = new QHBoxLayout(pictures);
    prow->setContentsMargins(0, 0, 0, 0);
    m_imageSize = new QComboBox(pictures);
    m_imageSize->setObjectName(QStringLiteral("imageSizePopup"));
    // The number is the size class that ComposeWebView::sizeOversizeImagesToSize() takes, stored
    // as the item's data. It is not the row: there is no class 1 here, so Medium sits at index 2
    // but carries 3. Read currentData(), not currentIndex().
    const std::pair<const char *, int> sizes[] = {{"Actual Size", 0}, {"Small (320 x 240)", 2}, {"Medium (480 x 360)", 3},
                                                  {"Large (640 x 480)", 4}, {"Larger (960 x 720)", 5},
                                                  {"Largest (1280 x 960)", 6}};
    for (const auto &[text, tag] : sizes)
        m_imageSize->addItem(QString::fromLatin1(text), tag);
    m_imageSize->setToolTip(L("imageSizeToolTip", "Size of the pictures placed in the message"));
    prow->addWidget(new QLabel(L("imageSizeLabel", "Image Size:"), pictures));
    prow->addWidget(m_imageSize);
    prow->addStretch(1);
    m_messageSize = new QLabel(pictures);
    m_messageSize->setObjectName(QStringLiteral("messageSizeField"));
    prow->addWidget(m_messageSize);
    form->addRow(QString(), pictures);
    // A pop-up chosen with the mouse leaves the keyboard where the user was writing: with the
    // focus, the letters typed next would choose another account or signature.
    for (QWidget *popup : {static_cast<QWidget *>(m_identity), static_cast<QWidget *>(m_signatures),
                           static_cast<QWidget *>(m_imageSize), static_cast<QWidget *>(m_snippets)})
        popup->setFocusPolicy(Qt::TabFocus);
    return header;
}

// Works in two passes: items with no use here are hidden, then menu keys that the window already
// uses are cleared. Call it after the constructor, which makes the toolbar read below, and once,
// since each call connects the menus again.
void ComposeWindow::installMainMenu()
{
    shell::buildMainMenu(menuBar());
    // The mailbox list's view settings mean nothing in a message being written.
    for (QAction *item : menuBar()->findChildren<QAction *>()) {
        const QString action = shell::ActionRouter::actionOf(item);
        if (shell::ActionRouter::tagOf(item) == shell::kColumnsMenuTag || action == QLatin1String("useSmallMailboxIcons:")
            || action == QLatin1String("useGraphsForMessageSizes:")) {
            item->setVisible(false);
            // With them goes the line that set them apart.
            if (QMenu *menu = qobject_cast<QMenu *>(item->parent())) {
                const QList<QAction *> items = menu->actions();
                // An item that is not in this menu's own list gives -1 and a first item gives 0;
                // neither has a line above it to hide, hence the test for more than 0.
                const qsizetype at = items.indexOf(item);
                if (at > 0 && items.at(at - 1)->isSeparator())
                    items.at(at - 1)->setVisible(false);
            }
        }
    }
    // Two items with one key in a window make the key do nothing. Submenus filled when they open
    // (Empty Trash's Ctrl+K) are looked at again each time.
    auto keepOwnKeys = [this] {
        // Gathered anew on each run, so shortcuts changed since the last one count. The window's
        // action wins: the menu item loses its key but can still be chosen with the mouse. Ctrl+K,
        // for instance, stays with Add Link.
        QList<QKeySequence> own;
        for (const QAction *action : actions() + m_toolbar->actions())
            own << action->shortcuts();
        for (QAction *item : menuBar()->findChildren<QAction *>())
            if (!item->shortcut().isEmpty() && own.contains(item->shortcut()))
                item->setShortcut(QKeySequence());
    };
    keepOwnKeys();
    // Slots run in the order they were connected, so a submenu filled by a handler connected while
    // the menus were built has its new items before their keys are compared.
    for (QMenu *menu : menuBar()->findChildren<QMenu *>())
        connect(menu, &QMenu::aboutToShow, this, keepOwnKeys);
}

QMenu *ComposeWindow::snippetsMenu() const
{
    return m_snippets->menu();
}

QWidget *ComposeWindow::buildProgressBox()
{
    auto *box = new QWidget(this);
    box->setObjectName(QStringLiteral("progressBox"));
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(16, 12, 16, 12);
    m_progressLabel = new QLabel(box);
    m_progressLabel->setObjectName(QStringLiteral("progressLabel"));
    m_progressIndicator = new QProgressBar(box);
    m_progressIndicator->setObjectName(QStringLiteral("progressIndicator"));
    m_progressIndicator->setTextVisible(false);
    m_progressStatus = new QLabel(box);
    m_progressStatus->setObjectName(QStringLiteral("progressStatus"));
    layout->addWidget(m_progressLabel);
    layout->addWidget(m_progressIndicator);
    layout->addWidget(m_progressStatus);
    return box;
}

void ComposeWindow::buildToolbar()
{
    m_toolbarItems = new shell::CustomizableToolbar(this, QLatin1String(kToolbarIdentifier), L("composeToolbarTitle", "Toolbar"),
                                                    defaultToolbarItems(), allowedToolbarItems(), UserDefaults::standard());
    m_toolbar = m_toolbarItems->toolbar();
    // Shown or hidden from the View menu only, which names its state.
    m_toolbar->toggleViewAction()->setVisible(false);
    // Each row becomes one action, named by its identifier so that toolbarItem() can find it.
    // Apart from Print, no action is connected here: whoever handles one gets it from there.
    for (const ToolbarItem &item : kItems) {
        // Print is the application's: it prints the message as a reader would (its header texts and
        // its text), not a picture of the editor.
        const bool print = qstrcmp(item.identifier, "print") == 0;
        QAction *action = print ? shell::ActionRouter::shared().makeAction(this, QStringLiteral("printMessageView:"),
                                                                           L(item.labelKey, item.label))
                                : new QAction(L(item.labelKey, item.label), this);
        action->setObjectName(QLatin1String(item.identifier));
        action->setToolTip(L(item.tipKey, item.tip));
        action->setIcon(shell::toolbarIcon(QLatin1String(item.icon), palette()));
        // The keys act while this window is in front, in its fields as in its editor.
        action->setShortcut(QKeySequence(QLatin1String(item.keys)));
        action->setShortcutContext(Qt::WindowShortcut);
        // Also the window's own, so that its keys act while the toolbar is hidden.
        addAction(action);
        m_toolbarItems->addItem(QLatin1String(item.identifier), action);
    }
    // Last, because an arrangement is a list of identifiers, and by now each one in the table has
    // its action.
    m_toolbarItems->restoreItemIdentifiers();
}

// Records the wish and applies it at once, except in progress mode, where the toolbar must stay
// hidden; leaving that mode then applies the recorded value.
void ComposeWindow::setToolbarShown(bool shown)
{
    m_toolbarShown = shown;
    if (!m_progressMode)
        m_toolbar->setVisible(shown);
}

// Null when no action has the name. Searching direct children alone keeps out actions of the same
// name deeper down, as in menus.
QAction *ComposeWindow::toolbarItem(const QString &identifier) const
{
    return findChild<QAction *>(identifier, Qt::FindDirectChildrenOnly);
}

void ComposeWindow::setProgressDialogMode(bool on)
{
    // A repeated call must not get past here: a second switch on would save the compact size as
    // the geometry to return to.
    if (on == m_progressMode)
        return;
    m_progressMode = on;
    if (on) {
        m_savedGeometry = geometry();
        m_savedMinimum = minimumSize();
        m_savedMaximum = maximumSize();
        m_editing->hide();
        m_toolbar->setVisible(false);
        m_progressIndicator->setRange(0, 0); // indeterminate until the session says more
        m_progressBox->show();
        const QSize compact(std::max(m_progressBox->sizeHint().width(), 420), m_progressBox->sizeHint().height());
        setFixedSize(compact);
        return;
    }
    m_progressBox->hide();
    m_editing->show();
    m_toolbar->setVisible(m_toolbarShown);
    // Limits come before geometry: while minimum and maximum still equal the compact size,
    // setGeometry() would be held to it and the window would not grow back.
    setMinimumSize(m_savedMinimum);
    setMaximumSize(m_savedMaximum);
    setGeometry(m_savedGeometry);
}

void ComposeWindow::setProgress(const QString &label, const QString &status, double value, double maxValue)
{
    m_progressLabel->setText(label.isEmpty() ? QString() : label + u':');
    m_progressStatus->setText(status);
    // Zero or less means the total is unknown; a range of 0 to 0 makes the bar run without a
    // value, and returning here avoids dividing by zero.
    if (maxValue <= 0) {
        m_progressIndicator->setRange(0, 0);
        return;
    }
    // A fixed scale of 1000 steps serves any total: 3 of 8 gives 0.375 and so 375, and 9 of 8 is
    // clamped to 1 and gives 1000.
    m_progressIndicator->setRange(0, 1000);
    m_progressIndicator->setValue(int(1000 * std::clamp(value / maxValue, 0.0, 1.0)));
}

// With no m_shouldClose set the window closes unasked. When the callback refuses, ignoring the
// event keeps the window open and so keeps WA_DeleteOnClose from deleting it.
void ComposeWindow::closeEvent(QCloseEvent *event)
{
    if (m_shouldClose && !m_shouldClose()) {
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

} // namespace tbv::compose
