/*
 * Gives a toolbox panel its view and the two heights it can take. The base holds both view and
 * panel through guarded pointers, so either may be destroyed elsewhere first; a view still alive
 * is deleted with the controller. The standard controller passes its content's change signal on,
 * while the custom one wraps a designed widget in a holder and reports that widget's height.
 */
#include "views/toolbox/TBVToolboxContentController.h"

#include "views/toolbox/TBVToolboxPanelView.h"

#include <QVBoxLayout>

namespace tbv::views {

TBVToolboxContentController::TBVToolboxContentController(QObject *parent) : QObject(parent) {}

TBVToolboxContentController::~TBVToolboxContentController()
{
    // The view lives in the panel's widget tree; it goes with its controller.
    delete m_view.data();
}

void TBVToolboxContentController::setView(QWidget *view)
{
    m_view = view;
}

TBVToolboxPanel *TBVToolboxContentController::controlView() const
{
    return m_controlView;
}

void TBVToolboxContentController::setControlView(TBVToolboxPanel *panel)
{
    m_controlView = panel;
}

int TBVToolboxContentController::preferedHeight() const
{
    return m_controlView && m_controlView->panelOpen() ? openHeight() : closedHeight();
}

// The height at the other end of a toggle: with 120 open and 0 closed, an open panel gets 0 here
// and 120 from preferedHeight. Without a panel the controller counts as closed.
int TBVToolboxContentController::inversePreferedHeight() const
{
    return m_controlView && m_controlView->panelOpen() ? closedHeight() : openHeight();
}

void TBVToolboxContentController::setFrame(const QRect &frame)
{
    if (m_view)
        m_view->setGeometry(frame);
}

TBVStandardContentController::TBVStandardContentController(QObject *parent) : TBVToolboxContentController(parent)
{
    m_content = new TBVToolboxPanelContent;
    m_content->resize(40, 40);
    setView(m_content);
    connect(m_content, &TBVToolboxPanelContent::contentChanged, this, &TBVToolboxContentController::contentChanged);
}

void TBVStandardContentController::updateLayout()
{
    if (m_content)
        m_content->updateLayout();
}

TBVCustomContentController::TBVCustomContentController(QObject *parent) : TBVToolboxContentController(parent) {}

void TBVCustomContentController::setContentView(QWidget *content)
{
    m_contentView = content;
    auto *holder = new QWidget;
    auto *layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    // Top alignment keeps the content from stretching to fill a taller holder; openHeight reads
    // the content's actual height.
    layout->addWidget(content, 0, Qt::AlignTop);
    setView(holder);
}

int TBVCustomContentController::openHeight() const
{
    return m_contentView ? m_contentView->height() : 0;
}

} // namespace tbv::views
