#pragma once
// The overlay the find bar lays over a displayed message: while the bar is open it darkens the page
// and draws each found occurrence undimmed on top; the current match gets a yellow badge carrying its
// text that pops out and settles back, and fades away when the bar is closed. A click on the overlay
// clears the page's selection and takes the overlay away.
#include <QFont>
#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace tbv::views {

struct TextMatchPicture {
    QRect rect;   // in the overlay
    QImage image; // the page as it looked there, undimmed
};

class FindHighlightView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kStepMilliseconds = 33;

    explicit FindHighlightView(QWidget *parent = nullptr);

    const QList<TextMatchPicture> &textRects() const { return m_textRects; }
    void setTextRects(const QList<TextMatchPicture> &rects);
    QString selectedText() const { return m_selectedText; }
    void setSelectedText(const QString &text, const QFont &font = QFont());
    QRect selectedTextRect() const { return m_selectedTextRect; }
    void setSelectedTextRect(const QRect &rect);
    float alpha() const { return m_alpha; }
    void setAlpha(float alpha);
    float badgeAlpha() const { return m_badgeAlpha; }
    void setBadgeAlpha(float alpha);
    float focusInsetOffset() const { return m_focusInsetOffset; }
    QImage badgeImage() const { return m_badgeImage; }
    // The find bar: the page is darkened only while it is open (shown).
    void setFindView(QWidget *findView) { m_findView = findView; }
    bool findViewOpen() const;

    // New occurrences: the current match is cleared.
    void hightLightTextInRects(const QList<TextMatchPicture> &rects);
    // A new current match: darkening fades in (bar open), the badge pops and settles.
    void highlightSelectedText(const QString &text, const QRect &rect, const QFont &font = QFont());

    // Animation steps (run by the timers; tests call them directly).
    void fadeIn();
    void growSelectedText();
    void focusSelectedText();
    void fadeOut();
    bool animating() const;
    void stopAnimations();

signals:
    // The overlay was clicked: the owner clears the page's selection; the overlay has hidden itself.
    void dismissed();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void drawSelectedTextBadge(QPainter &painter);
    void makeBadgeImage(const QSize &size);

    QList<TextMatchPicture> m_textRects;
    QString m_selectedText;
    QFont m_selectedFont;
    QRect m_selectedTextRect;
    float m_alpha = 0;
    float m_badgeAlpha = 1.0f;
    float m_focusInsetOffset = 0;
    QPointer<QWidget> m_findView;
    QImage m_badgeImage;
    QTimer m_fadeInTimer, m_fadeOutTimer, m_growTimer, m_focusTimer;
};

} // namespace tbv::views
