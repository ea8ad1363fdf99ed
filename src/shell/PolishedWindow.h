#pragma once
// The window of the viewers and the smaller tool windows: a minimum size of at least 150 points each
// way, and content that can be dimmed and blocked under an overlay while a panel is in front of it
// (the bottom 29 points stay uncovered). While dimmed the window keeps its frame.
#include <QMainWindow>
#include <QPointer>

namespace tbv::shell {

// Covers the content, swallows clicks and keys, and darkens it (alpha 0.2) or not at all.
class DisablerOverlay : public QWidget {
    Q_OBJECT
public:
    explicit DisablerOverlay(QWidget *parent);
    void setAlpha(float alpha);
    float alpha() const { return m_alpha; }
    int swallowed() const { return m_swallowed; }

protected:
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;

private:
    float m_alpha = 0.2f;
    int m_swallowed = 0;
};

class PolishedWindow : public QMainWindow {
    Q_OBJECT
public:
    using QMainWindow::QMainWindow;

    static constexpr int kUncoveredBottom = 29;

    void setMinSize(const QSize &size);
    // NO dims (clearAlpha: blocks without darkening); YES removes the overlay. Repeats do nothing.
    void setEnabledContent(bool enabled, bool clearAlpha);
    void setDisablerWindowAlpha(float alpha);
    DisablerOverlay *disablerWindow() const { return m_disabler; }
    // Ignored while the content is dimmed.
    void setFrame(const QRect &frame);

    void setCanChangeFirstResponder(bool can) { m_canChangeFirstResponder = can; }
    bool canChangeFirstResponder() const { return m_canChangeFirstResponder; }
    bool makeFirstResponder(QWidget *widget);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void placeDisabler();

    QPointer<DisablerOverlay> m_disabler;
    bool m_canChangeFirstResponder = true;
};

} // namespace tbv::shell
