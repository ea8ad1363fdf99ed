#pragma once
// The window of the viewers and the smaller tool windows: a minimum size of at least 150 points each
// way, and content that can be dimmed and blocked under an overlay while a panel is in front of it
// (the bottom 29 points stay uncovered). While dimmed the window keeps its frame.
#include <QImage>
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
    explicit PolishedWindow(QWidget *parent = nullptr, Qt::WindowFlags flags = {});

    // The background, title area included, is assembled for the window's size from corner, edge and
    // middle pieces: the flat set (every window starts with it) or the framed one.
    bool flat() const { return m_flat; }
    void setFlat(bool flat);
    QImage sizedPolishedBackground() const;
    // A piece of a set by name ("flat_top_left", "bottom_middle", "middle_right", ...); null if unknown.
    static QImage backgroundPiece(const QString &name);

    // The strip at the bottom left undimmed: none, since our windows keep no status bar along their
    // bottom edge (what lies there is content, which dims with the rest).
    static constexpr int kUncoveredBottom = 0;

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

    void applyBackground();

    QPointer<DisablerOverlay> m_disabler;
    bool m_flat = true;
    bool m_canChangeFirstResponder = true;
};

} // namespace tbv::shell
