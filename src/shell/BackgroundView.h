#pragma once
// Background views of window layouts: one colour; a gradient from top to bottom with a rule along the
// bottom edge; and a box with an image stretched over it at an adjustable opacity.
#include <QColor>
#include <QFrame>
#include <QImage>
#include <QWidget>

namespace tbv::shell {

class BackgroundView : public QWidget {
    Q_OBJECT
public:
    explicit BackgroundView(QWidget *parent = nullptr);
    QColor backgroundColor() const { return m_backgroundColor; }
    void setBackgroundColor(const QColor &color);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_backgroundColor;
};

class GradientBackgroundView : public QWidget {
    Q_OBJECT
public:
    explicit GradientBackgroundView(QWidget *parent = nullptr);
    QColor startBackgroundColor() const { return m_start; }
    void setStartBackgroundColor(const QColor &color);
    QColor endBackgroundColor() const { return m_end; }
    void setEndBackgroundColor(const QColor &color);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_start = QColor::fromRgbF(0.916, 0.916, 0.916);
    QColor m_end = QColor::fromRgbF(0.816, 0.816, 0.816);
};

class BoxWithImageView : public QFrame {
    Q_OBJECT
public:
    explicit BoxWithImageView(QWidget *parent = nullptr);
    QImage image() const { return m_image; }
    // A non-null image also makes its whole rectangle the source.
    void setImage(const QImage &image);
    QRectF imageRect() const { return m_imageRect; }
    float imageAlpha() const { return m_imageAlpha; }
    // Shows at the next repaint.
    void setImageAlpha(float alpha) { m_imageAlpha = alpha; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QImage m_image;
    QRectF m_imageRect;
    float m_imageAlpha = 1.0f;
};

} // namespace tbv::shell
