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

// The same ring over a pane that is no FocusRingScrollView (the list, the outline, the message): a
// child of the pane, as large as it and kept above its other children, shown only while the focus is
// inside the pane in the active window. Clicks go through it to the pane.
class FocusRingOverlay : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRingWidth = 2;
    explicit FocusRingOverlay(QWidget *pane);
    bool drawsFocusRing() const { return isVisibleTo(parentWidget()); }

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void updateFocusRing();
};

} // namespace tbv::shell
