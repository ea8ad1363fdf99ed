#pragma once
// The narrow view between the folder pane and the rest of the viewer window: dragging it resizes the
// folder pane (within 20 to 1024 points), a double click or an Alt-click hides and shows the pane,
// and its state is archived with the window.
#include <QPointer>
#include <QVariantMap>
#include <QWidget>

namespace tbv::shell {

class SplitDraggerView : public QWidget {
    Q_OBJECT
public:
    explicit SplitDraggerView(QWidget *parent = nullptr);

    void setLeftNeighbor(QWidget *w) { m_left = w; }
    void setRightNeighbor(QWidget *w) { m_right = w; }
    QWidget *leftNeighbor() const { return m_left; }
    QWidget *rightNeighbor() const { return m_right; }

    void adjustViewFrames(int x);
    void resetViewFrames() { adjustViewFrames(x()); }
    void showHideFolderPane();
    bool folderPaneIsVisible() const { return !m_collapsed; }

    QVariantMap dictionaryForArchiving() const;
    void restoreWithDictionary(const QVariantMap &archive);

    // The dragging itself, in the parent's x (tests drive it as the mouse would).
    void pressAt(int x, bool toggle);
    void dragTo(int x);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QPointer<QWidget> m_left, m_right;
    float m_leftMinSize = 20;
    float m_leftMaxSize = 1024;
    float m_offset = 0;
    bool m_collapsed = false;
    float m_cachedFrameOriginX = 1024;
};

} // namespace tbv::shell
