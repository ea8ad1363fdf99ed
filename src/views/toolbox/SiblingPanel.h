#pragma once
// The side panel beside a message's content (the message scroll view's "sibling"): its sizes, and
// the width it will have once it has slid open. The toolbox is one; a plain one stands in for tests.
#include <QWidget>

namespace tbv::views {

class SiblingPanel : public QWidget {
    Q_OBJECT
public:
    explicit SiblingPanel(QWidget *parent = nullptr);
    virtual int minWidth() const { return 100; }
    virtual int preferedWidth() const { return 250; }
    virtual void setContentWidth(int width) { m_contentWidth = width; }
    int contentWidth() const { return m_contentWidth; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_contentWidth = 0;
};

} // namespace tbv::views
