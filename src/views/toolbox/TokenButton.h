#pragma once
// A small capsule control with an optional picture and a one-line label, in eight drawing styles.
// Styles 2 to 7 are push buttons: pressed while the mouse is down, their action sent when it comes up
// (or on Space and Return). Styles 0 and 1 are tokens: lit under the pointer, selected by a short
// click, dragged when the delegate writes the drag data; style 0 has a menu arrow, and its menu opens
// when the arrow is pressed or the mouse is held down for half a second. The toolbox's buttons are
// style 3, the style at creation.
//
// The look is drawn once per size, device pixel ratio and state and copied on every paint. While a
// token is selected it watches the application's presses through one event filter, so that a press
// on its superview or a sibling deselects it; the filter goes when it is deselected or destroyed.
// Main thread only.
#include <QPixmap>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <memory>

class QMenu;
class QMimeData;

namespace tbv::shell {
class TimerScheduler;
}

namespace tbv::views {

class TokenButton;

// What a token's drag carries and what its menu lists are the delegate's.
class TokenButtonDelegate {
public:
    virtual ~TokenButtonDelegate() = default;
    // Writes the token's data; true when there is something to drag.
    virtual bool tokenButtonWriteDataToPasteboard(TokenButton *button, QMimeData *data) = 0;
};

class TokenButton : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDefaultStyle = 3;
    static constexpr double kMenuDelaySeconds = 0.5;
    static constexpr int kMenuTimer = 1;

    explicit TokenButton(const QString &label = QString(), QWidget *parent = nullptr);
    ~TokenButton() override;

    // The press-and-hold timer's clock (tests step it); the event loop's by default.
    void setTimerScheduler(std::shared_ptr<shell::TimerScheduler> timers);

    QString label() const { return m_label; }
    // Sets the label, then sizeToFit.
    void setStringValue(const QString &label);
    // The label's own size: the text plus a small margin, as a text cell fits it.
    QSize cellSize() const;
    // The cell size grown by the style's offsets (and the picture's width); the position stays.
    void sizeToFit();

    int style() const { return m_style; }
    // Changes the drawing and the behaviour only: font and size stay until the next sizeToFit.
    void setStyle(int style);
    static QString fontName(int style);
    static int fontSize(int style);
    static int widthOffset(int style);
    static int heightOffset(int style);
    static bool isTokenStyle(int style) { return style == 0 || style == 1; }

    QPixmap image() const { return m_image; }
    void setImage(const QPixmap &image);
    QVariant representedObject() const { return m_representedObject; }
    void setRepresentedObject(const QVariant &object) { m_representedObject = object; }
    int tag() const { return m_tag; }
    void setTag(int tag) { m_tag = tag; }
    // Sent with the button when a push button is released over itself (or Space, Return).
    void setAction(std::function<void(TokenButton *)> action) { m_action = std::move(action); }
    bool hasAction() const { return bool(m_action); }
    // The tool tip, asked for when it is about to show (it may be costly to make).
    void setToolTipProvider(std::function<QString()> provider) { m_toolTipProvider = std::move(provider); }

    TokenButtonDelegate *delegate() const { return m_delegate; }
    void setDelegate(TokenButtonDelegate *delegate) { m_delegate = delegate; }
    // The press-and-hold menu ("Token Button Menu"), empty until someone fills it.
    QMenu *menu() const { return m_menu; }

    bool selected() const { return m_selected; }
    void setSelected(bool selected);
    bool highlighted() const { return m_highlighted; }
    void setHighlighted(bool highlighted);
    bool menuPending() const { return m_menuPending; }
    // Opens the menu under the press; ends a pending hold.
    void popUpTokenMenu();
    // Where a press opens the menu at once (style 0).
    QRectF arrowHotArea() const;
    // The button drawn without its menu arrow, for a drag.
    QPixmap dragImage();
    // How often the look was drawn anew (the rest of the paints copy it).
    int drawingsMade() const { return m_drawings; }
    QColor labelColor() const;

signals:
    void menuOpened();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void stateChanged();
    void cancelMenu();
    void watchSuperview(bool on);
    void drawLook(QPainter &p, const QSizeF &size, bool withArrow) const;
    void drawInterior(QPainter &p, const QRectF &frame) const;

    QString m_label;
    int m_style = kDefaultStyle;
    QPixmap m_image;
    QVariant m_representedObject;
    int m_tag = 0;
    std::function<void(TokenButton *)> m_action;
    std::function<QString()> m_toolTipProvider;
    TokenButtonDelegate *m_delegate = nullptr;
    QMenu *m_menu = nullptr;
    bool m_selected = false;
    bool m_highlighted = false;
    bool m_menuPending = false;
    bool m_watching = false;
    QPoint m_pressPos;
    std::shared_ptr<shell::TimerScheduler> m_timers;
    QPixmap m_cache;
    bool m_stateChanged = true;
    int m_drawings = 0;
};

} // namespace tbv::views
