/*
 * Builds the quick-reply window's widgets once, in the constructor, and adds one behaviour, a key
 * filter. The filter sits on the application, so it sees a key press before the focused widget
 * does, and turns the sending shortcut into a click on Send. Shortcut and mouse thus reach the
 * controller through the same signal.
 */
#include "compose/QuickReplyWindow.h"

#include "compose/SendProgressArea.h"
#include "compose/TokenTextView.h"
#include "platform/Localized.h"
#include "platform/ThreadChecks.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

namespace tbv::compose {

QuickReplyWindow::QuickReplyWindow(QWidget *parent) : CancellableWindow(parent)
{
    assertMainThread("widgets are made and used on the GUI thread");
    setObjectName(QStringLiteral("QuickReply"));
    setWindowTitle(L("quickReplyWindowTitle", "Quick Reply"));
    // The widgets are made below central, which the window owns, so the pointers the accessors
    // hand out are valid only while the window lives.
    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);
    layout->setContentsMargins(14, 12, 14, 12);
    m_text = new StoreTextView(central);
    m_text->setObjectName(QStringLiteral("text"));
    m_text->setMinimumSize(420, 160);
    // The keys that send are read wherever the keyboard is in this window (a check box, a
    // button, the text): the application's events are looked at, each for its own window.
    qApp->installEventFilter(this);
    layout->addWidget(m_text, 1);

    auto *options = new QHBoxLayout;
    m_replyAll = new QCheckBox(L("quickReplyReplyAll", "Reply to all"), central);
    m_replyAll->setObjectName(QStringLiteral("replyAll"));
    m_quoteOriginalText = new QCheckBox(L("quickReplyQuote", "Quote original message"), central);
    m_quoteOriginalText->setObjectName(QStringLiteral("quoteOriginalText"));
    m_snippetsButton = new QPushButton(L("localizedTemplatesString", "Templates"), central);
    m_snippetsButton->setObjectName(QStringLiteral("snippetsButton"));
    m_snippetsMenu = new QMenu(m_snippetsButton);
    m_snippetsButton->setMenu(m_snippetsMenu);
    options->addWidget(m_replyAll);
    options->addWidget(m_quoteOriginalText);
    options->addStretch(1);
    options->addWidget(m_snippetsButton);
    layout->addLayout(options);

    auto *bottom = new QHBoxLayout;
    m_progress = new SendProgressArea(central);
    bottom->addWidget(m_progress, 1);
    bottom->addStretch(0);
    m_cancel = new QPushButton(L("cancelButton", "Cancel"), central);
    m_cancel->setObjectName(QStringLiteral("cancel"));
    m_send = new QPushButton(L("sendButton", "Send"), central);
    m_send->setObjectName(QStringLiteral("send"));
    // Neither button may act as a default button, because a plain Return belongs to the text.
    m_send->setDefault(false);
    m_send->setAutoDefault(false);
    m_cancel->setAutoDefault(false);
    bottom->addWidget(m_cancel, 0, Qt::AlignBottom);
    bottom->addWidget(m_send, 0, Qt::AlignBottom);
    layout->addLayout(bottom);
    setCentralWidget(central);
    resize(520, 300);
}

bool QuickReplyWindow::eventFilter(QObject *watched, QEvent *event)
{
    // Ctrl or Alt with Return sends; Return alone stays a new line in the text.
    if (event->type() == QEvent::KeyPress && watched->isWidgetType()
        && static_cast<QWidget *>(watched)->window() == this) {
        // The cast needs the event type test above. An open menu is a window of its own, so keys
        // pressed in it do not get here.
        const auto *key = static_cast<QKeyEvent *>(event);
        const bool returnKey = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        // Either modifier is enough and further ones do not matter: Ctrl+Shift+Return counts as
        // well.
        if (returnKey && (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
            if (m_send->isEnabled() && m_send->isVisible())
                m_send->click();
            // The key is used up even when Send is disabled or hidden; otherwise it would go on to
            // the focused widget.
            return true;
        }
    }
    return CancellableWindow::eventFilter(watched, event);
}

} // namespace tbv::compose
