#pragma once
// A split view with drawn dividers: a bar with a centred grip, a one-point line (panes side by side,
// or thin), or a "header" divider (style 1) with a gradient, an image and a title. And a text field
// whose text sits vertically centred in its frame.
#include <QFont>
#include <QImage>
#include <QLineEdit>
#include <QPixmap>
#include <QSplitter>

namespace tbv::shell {

class SplitView : public QSplitter {
    Q_OBJECT
public:
    explicit SplitView(Qt::Orientation orientation, QWidget *parent = nullptr);
    explicit SplitView(QWidget *parent = nullptr) : SplitView(Qt::Vertical, parent) {}

    // Turns the split; the dividers take the thickness of the new direction.
    void setSplitOrientation(Qt::Orientation orientation)
    {
        setOrientation(orientation);
        dividerChanged();
    }
    // Panes side by side (Qt::Horizontal) have upright dividers.
    bool isVertical() const { return orientation() == Qt::Horizontal; }
    // Header 14; no divider 0; upright or thin 1; else 10.
    int dividerThickness() const;

    bool drawDivider() const { return m_drawDivider; }
    void setDrawDivider(bool v);
    bool thin() const { return m_thin; }
    void setThin(bool v);
    bool noDivider() const { return m_noDivider; }
    void setNoDivider(bool v);
    qreal dividerHeightOffset() const { return m_dividerHeightOffset; }
    void setDividerHeightOffset(qreal v);
    int dividerStyle() const { return m_dividerStyle; }
    void setDividerStyle(int v);

    // Header dividers: these show from the next change of the divider's size.
    QString title() const { return m_title; }
    void setTitle(const QString &title) { m_title = title; }
    QFont titleFont() const { return m_titleFont; }
    void setTitleFont(const QFont &font) { m_titleFont = font; }
    QColor titleColor() const { return m_titleColor; }
    void setTitleColor(const QColor &color) { m_titleColor = color; }
    QSizeF titleOffset() const { return m_titleOffset; }
    void setTitleOffset(const QSizeF &offset) { m_titleOffset = offset; }
    QImage image() const { return m_image; }
    // A non-null image also makes its whole rectangle the source.
    void setImage(const QImage &image);
    QRectF imageRect() const { return m_imageRect; }
    void setImageRect(const QRectF &rect) { m_imageRect = rect; }
    qreal angle() const { return m_angle; }
    void setAngle(qreal degrees) { m_angle = degrees; }
    QSizeF imageOffset() const { return m_imageOffset; }
    void setImageOffset(const QSizeF &offset) { m_imageOffset = offset; }

    // rect in this view's coordinates.
    void drawDividerInRect(QPainter &painter, const QRectF &rect);
    void drawBackgroundInRect(QPainter &painter, const QRectF &rect);
    void drawTextInRect(QPainter &painter, const QRectF &rect);

protected:
    QSplitterHandle *createHandle() override;

private:
    void dividerChanged();
    // The image's drawn size within a divider of height h.
    QSizeF imageDisplaySize(qreal h) const;

    bool m_drawDivider = true;
    bool m_thin = false;
    bool m_noDivider = false;
    qreal m_dividerHeightOffset = 0;
    int m_dividerStyle = 0;
    QString m_title;
    QFont m_titleFont;
    QColor m_titleColor = QColor::fromRgbF(0.125, 0.125, 0.125);
    QSizeF m_titleOffset;
    QImage m_image;
    QRectF m_imageRect;
    qreal m_angle = 0;
    QSizeF m_imageOffset;
    QPixmap m_backgroundLayer;
    QSize m_lastBackgroundSize;
};

// A text field whose text sits centred vertically in its frame, the editor exactly over the drawn
// text. A field that draws no background neither selects nor edits.
class VerticallyAlignedTextField : public QLineEdit {
    Q_OBJECT
public:
    explicit VerticallyAlignedTextField(const QString &text = QString(), QWidget *parent = nullptr);
    bool drawsBackground() const { return m_drawsBackground; }
    void setDrawsBackground(bool draws);

private:
    bool m_drawsBackground = true;
};

} // namespace tbv::shell
