#pragma once
// The message pane's configuration panel, opened from the headers view's small button: the header
// style (modern or antique), fixed-width plain text, smooth keyboard scrolling and whether the reply
// button quotes the selection. Each change is stored in the user defaults at once and announced
// where the panes follow it. The panel is a dark head-up window whose top right corner sits at the
// pane's (1 point further right); the window behind it is dimmed while it is open, and Escape, a
// click elsewhere or the button again close it.
#include <QFrame>
#include <QPointer>

class QCheckBox;
class QComboBox;

namespace tbv::views {

// The panel's settings: reads them into its controls and stores what the user changes.
class MessagePaneConfigViewController : public QObject {
    Q_OBJECT
public:
    static constexpr const char *kHeaderStyleChanged = "tbvPrefsChangedShowHeadersInModernStyle";
    static constexpr const char *kFixedWidthChanged = "tbvPrefsFontsColorsChangedFixedWidthForPlainTextEnabled";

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

class MessagePaneConfigView : public QFrame {
    Q_OBJECT
public:
    explicit MessagePaneConfigView(QWidget *parent = nullptr);
    ~MessagePaneConfigView() override;

    MessagePaneConfigViewController *controller() const { return m_controller; }
    // Opens the panel at the control view's top right corner; nothing while it is open.
    void openConfigWindow(QWidget *controlView);
    void closeConfigView();
    bool isOpen() const { return isVisible(); }

signals:
    void closed();

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void dimWindow(bool dim);

    MessagePaneConfigViewController *m_controller = nullptr;
    QPointer<QWidget> m_controlView;
    QPointer<QWidget> m_dimmedWindow;
};

} // namespace tbv::views
