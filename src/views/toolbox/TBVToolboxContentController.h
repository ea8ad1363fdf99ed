#pragma once
// What fills a toolbox panel: the controller owns the content view, tells the panel its open and
// closed heights, and lays the content out while the panel animates. The base has an empty content;
// the standard controller's view is wrapped text over token buttons; a custom controller's view is
// built by its subclass (the quick search). Main thread only.
#include "views/toolbox/TBVToolboxPanelContent.h"

#include <QObject>
#include <QPointer>

namespace tbv::views {

class TBVToolboxPanel;

class TBVToolboxContentController : public QObject {
    Q_OBJECT
public:
    explicit TBVToolboxContentController(QObject *parent = nullptr);
    ~TBVToolboxContentController() override;

    QWidget *view() const { return m_view; }
    void setView(QWidget *view);
    TBVToolboxPanel *controlView() const;
    void setControlView(TBVToolboxPanel *panel);

    virtual int openHeight() const { return 0; }
    virtual int closedHeight() const { return 0; }
    int preferedHeight() const;
    int inversePreferedHeight() const;
    virtual void updateLayout() {}
    void sizeToFit() { updateLayout(); }
    void setFrame(const QRect &frame);

signals:
    // The open height may have changed: the panel moves to it on the next animation ticks.
    void contentChanged();

private:
    QPointer<QWidget> m_view;
    QPointer<TBVToolboxPanel> m_controlView;
};

class TBVStandardContentController : public TBVToolboxContentController {
    Q_OBJECT
public:
    explicit TBVStandardContentController(QObject *parent = nullptr);
    TBVToolboxPanelContent *content() const { return m_content; }

    int openHeight() const override { return m_content ? m_content->openHeight() : 0; }
    void updateLayout() override;

private:
    QPointer<TBVToolboxPanelContent> m_content;
};

// The content is a designed view (its height is the open height), made by the subclass.
class TBVCustomContentController : public TBVToolboxContentController {
    Q_OBJECT
public:
    explicit TBVCustomContentController(QObject *parent = nullptr);
    QWidget *contentView() const { return m_contentView; }
    int openHeight() const override;

protected:
    // Puts the designed content in place (called once by the subclass's constructor).
    void setContentView(QWidget *content);

private:
    QPointer<QWidget> m_contentView;
};

} // namespace tbv::views
