#pragma once
// The area of a message view below its bars: the message's content beside a side panel (the
// "sibling", where the toolbox goes) that slides open and shut in 30-point steps, the content
// narrowing as it opens. The content keeps its minimum width; a panel that would get less than its own
// minimum gets no room. Whether the panel is open is part of the saved state.
#include "views/toolbox/SiblingPanel.h"

#include <QPointer>
#include <QTimer>
#include <QVariantMap>
#include <QWidget>

#include <functional>

namespace tbv::views {

class MessageScrollView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSlideStep = 30;
    static constexpr int kSlideMilliseconds = 30;

    explicit MessageScrollView(QWidget *parent = nullptr);

    // The scrolled content (the message container) and its minimum width.
    void setDocumentView(QWidget *document, int minWidth = 100);
    QWidget *documentView() const { return m_document; }
    void setSiblingView(SiblingPanel *sibling);
    SiblingPanel *siblingView() const { return m_sibling; }

    void tile();
    int siblingOpenWidth() const;
    void toggleSiblingViewOpenClosed();
    void openCloseSibling();
    bool siblingViewOpen() const { return m_siblingViewOpen; }
    bool sliding() const { return m_openingOrClosingSibling; }
    int siblingOffset() const { return m_siblingOffset; }

    QVariantMap defaultsDictionary() const;
    void restoreWithDefaults(const QVariantMap &defaults);

    // Run after each step (the message view lays itself out again).
    void setAdjustLayout(std::function<void()> adjust) { m_adjustLayout = std::move(adjust); }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QPointer<QWidget> m_document;
    int m_documentMinWidth = 100;
    QPointer<SiblingPanel> m_sibling;
    bool m_siblingViewOpen = true;
    int m_siblingOffset = 0;
    bool m_openingOrClosingSibling = false;
    QTimer m_timer;
    std::function<void()> m_adjustLayout;
};

} // namespace tbv::views
