#pragma once
// The docked toolbox: a 22-high title bar reading "Brain" over a scrolling column of panels. It is
// the side panel of a message's scroll view, which slides it open to 250 and gives it no room below
// 100. Showing and hiding it (a background tab, the side panel closed) tells its manager, which asks
// the pipeline only while it shows. The floating window holds the same kind of view. Main thread only.
#include "views/toolbox/SiblingPanel.h"

#include <QPixmap>
#include <QPointer>

class QScrollArea;

namespace tbv::views {

class TBVToolboxManager;
class TBVToolboxPanel;
class TBVToolboxPanelView;

class TBVToolboxHeaderView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 22;
    explicit TBVToolboxHeaderView(QWidget *parent = nullptr);
    int backgroundDrawings() const { return m_drawings; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPixmap m_background;
    int m_drawings = 0;
};

class TBVToolboxView : public SiblingPanel {
    Q_OBJECT
public:
    explicit TBVToolboxView(QWidget *parent = nullptr);
    ~TBVToolboxView() override;

    int minWidth() const override { return 100; }
    int preferedWidth() const override { return 250; }
    void setContentWidth(int width) override;
    void updateLayout();
    // Off while the sliding host changes the view's width; the parts then keep theirs.
    void setAutoresizesSubviewWidths(bool on) { m_autoresizes = on; }
    bool autoresizesSubviewWidths() const { return m_autoresizes; }

    TBVToolboxHeaderView *headerView() const { return m_headerView; }
    TBVToolboxPanelView *panelView() const { return m_panelView; }
    QScrollArea *scrollView() const { return m_scrollView; }
    TBVToolboxPanel *addPanelWithTitle(const QString &title, const QString &identifier);
    QList<TBVToolboxPanel *> panels() const;

    void setToolboxManager(TBVToolboxManager *manager);
    TBVToolboxManager *toolboxManager() const;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void layoutFor(int width);

    TBVToolboxHeaderView *m_headerView;
    TBVToolboxPanelView *m_panelView;
    QScrollArea *m_scrollView;
    QPointer<TBVToolboxManager> m_toolboxManager;
    bool m_autoresizes = true;
};

// The floating toolbox: borderless, see-through, no shadow, holding a 300 x 300 toolbox view.
class TBVToolboxWindow : public QWidget {
    Q_OBJECT
public:
    explicit TBVToolboxWindow(QWidget *parent = nullptr);
    TBVToolboxView *toolboxView() const { return m_toolboxView; }
    TBVToolboxPanel *addPanelWithTitle(const QString &title, const QString &identifier);
    QList<TBVToolboxPanel *> panels() const;

private:
    TBVToolboxView *m_toolboxView;
};

} // namespace tbv::views
