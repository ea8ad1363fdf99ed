#pragma once
// A small sending window (quick reply, redirect) whose controller decides how it goes: Escape
// presses Cancel, and the title bar's close calls the cancel handler instead of closing, until the
// controller closes the window for good.
//
// Threads: main thread only.
#include "shell/PolishedWindow.h"

#include <functional>

class QPushButton;

namespace tbv::compose {

class CancellableWindow : public shell::PolishedWindow {
    Q_OBJECT
public:
    using shell::PolishedWindow::PolishedWindow;

    QPushButton *cancelButton() const { return m_cancel; }
    // What closing from the title bar does instead of closing; none: the window closes.
    void setCancelHandler(std::function<void()> handler) { m_cancelHandler = std::move(handler); }
    // Closes for good (the controller's decision), past the cancel handler.
    void closeWindow();

protected:
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

    QPushButton *m_cancel = nullptr; // made by the window's layout

private:
    std::function<void()> m_cancelHandler;
    bool m_closing = false;
};

} // namespace tbv::compose
