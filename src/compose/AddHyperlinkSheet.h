#pragma once
// The add-link sheet of a compose window: a URL field that starts with the clipboard's text
// (selected), OK enabled only while the field is not empty, Cancel. The caller inserts the link
// (ComposeWebView::addHyperlink, which takes only http, https, mailto and ftp).
//
// Threads: main thread only. Ownership: a dialog owned by its parent window.
// Errors: none; a refused scheme is the caller's to report.
#include <QDialog>

class QLineEdit;
class QPushButton;

namespace tbv::compose {

class AddHyperlinkSheet : public QDialog {
    Q_OBJECT
public:
    explicit AddHyperlinkSheet(QWidget *parent = nullptr);
    // Fills the field from the clipboard and opens the sheet on the parent window; linkChosen comes
    // when OK ends it (never for Cancel).
    void begin();
    QString url() const;
    QLineEdit *hyperlinkText() const { return m_hyperlinkText; }
    QPushButton *hyperlinkOKButton() const { return m_hyperlinkOKButton; }

signals:
    void linkChosen(const QString &url);

private:
    QLineEdit *m_hyperlinkText;
    QPushButton *m_hyperlinkOKButton;
};

} // namespace tbv::compose
