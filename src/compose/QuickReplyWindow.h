#pragma once
// The quick-reply window: the answer's text view, the reply-to-all and quote check boxes, the
// templates pull-down, Send and Cancel, and the progress area shown while the answer goes out.
// Ctrl+Return and Alt+Return press Send (while it is enabled) wherever the keyboard is in the window;
// Return starts a new line; Escape and the title bar's close press Cancel. Its controller (QuickReplyManager) decides what they do.
//
// Threads: main thread only. Ownership: deleted by its controller.
#include "compose/CancellableWindow.h"

class QCheckBox;
class QMenu;
class QPushButton;

namespace tbv::compose {

class SendProgressArea;
class StoreTextView;

class QuickReplyWindow : public CancellableWindow {
    Q_OBJECT
public:
    explicit QuickReplyWindow(QWidget *parent = nullptr);

    StoreTextView *text() const { return m_text; }
    QCheckBox *replyAll() const { return m_replyAll; }
    QCheckBox *quoteOriginalText() const { return m_quoteOriginalText; }
    QPushButton *snippetsButton() const { return m_snippetsButton; }
    QMenu *snippetsMenu() const { return m_snippetsMenu; }
    QPushButton *sendButton() const { return m_send; }
    SendProgressArea *progressArea() const { return m_progress; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    StoreTextView *m_text;
    QCheckBox *m_replyAll;
    QCheckBox *m_quoteOriginalText;
    QPushButton *m_snippetsButton;
    QMenu *m_snippetsMenu;
    QPushButton *m_send;
    SendProgressArea *m_progress;
};

} // namespace tbv::compose
