#pragma once
// A scroll area that draws a focus ring around itself while the focus is inside it in the active
// window.
#include <QScrollArea>

namespace tbv::shell {

// True when the window is active and its focus widget is the view or lies inside it.
bool responderIsDescendantOf(const QWidget *window, const QWidget *view);

class FocusRingScrollView : public QScrollArea {
    Q_OBJECT
public:
    static constexpr int kRingWidth = 3;
    explicit FocusRingScrollView(QWidget *parent = nullptr);

    bool drawsFocusRing() const { return m_drawFocusRing; }
    // Recomputes the ring; true when it changed (and a repaint was asked for).
    bool updateFocusRing();

protected:
    bool event(QEvent *event) override;

private:
    bool m_drawFocusRing = false;
};

} // namespace tbv::shell
