#pragma once
// The message pane's configuration panel, opened from the headers view's small button: the header
// style (modern or antique), fixed-width plain text, smooth keyboard scrolling and whether the reply
// button quotes the selection. Each change is stored in the user defaults at once and announced
// where the panes follow it.
#include "shell/ConfigWindowController.h"

class QCheckBox;
class QComboBox;

namespace tbv::views {

// The panel's settings: reads them into its controls and stores what the user changes.
class MessagePaneConfigViewController : public QObject {
    Q_OBJECT
public:
    explicit MessagePaneConfigViewController(QWidget *panel);

    // The controls take the stored values.
    void awakeFromNib();
    // Stores the value of the control that changed, and announces it where others follow it.
    void setValueForSender(QObject *sender);

    QComboBox *headersStyleButton() const { return m_headersStyleButton; }
    QCheckBox *fixedWidthFontButton() const { return m_fixedWidthFontButton; }
    QCheckBox *smoothScrollingButton() const { return m_smoothScrollingButton; }
    QCheckBox *useSelectionForReplyButton() const { return m_useSelectionForReplyButton; }

private:
    QComboBox *m_headersStyleButton = nullptr;
    QCheckBox *m_fixedWidthFontButton = nullptr;
    QCheckBox *m_smoothScrollingButton = nullptr;
    QCheckBox *m_useSelectionForReplyButton = nullptr;
};

// The panel the headers view's button unfolds (through the shell's configuration panel machinery).
class MessagePaneConfigView : public shell::ConfigView {
    Q_OBJECT
public:
    explicit MessagePaneConfigView(QWidget *parent = nullptr);

    MessagePaneConfigViewController *controller() const { return m_controller; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    MessagePaneConfigViewController *m_controller = nullptr;
};

} // namespace tbv::views
