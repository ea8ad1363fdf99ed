#pragma once
// The add-signature sheet ("Add a signature...") and the add-template sheet: a name, the rich text
// (tokens as bubbles for a template), the match-font check box, OK and Cancel. Each is a
// window-modal child of its window, so closing the window cancels it. OK adds the signature to the
// signature store (an empty name becomes "New Signature"; nothing is added when name and text are
// both empty), or adds the template and saves the template file.
//
// Threads: main thread only. Ownership: the sheet belongs to its window and deletes itself when it
// ends. Errors: a template file that cannot be written is reported in an alert.
#include <QDialog>

#include <memory>

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace tbv::compose {

class StoreTextView;
class TBVSnippetManager;
class TokenTextView;

class AddSignatureSheet : public QDialog {
    Q_OBJECT
public:
    // Opens the sheet on the window (none: the active window).
    static AddSignatureSheet *addSignature(QWidget *window);
    explicit AddSignatureSheet(QWidget *window);

    QLineEdit *nameField() const { return m_signatureNameField; }
    StoreTextView *signatureView() const { return m_signatureView; }
    QCheckBox *matchMessageFontCheckbox() const { return m_matchMessageFontCheckbox; }
    // The id of the signature OK added (0: none).
    int addedID() const { return m_addedID; }

private:
    void setValueForSender(QObject *sender);
    void sheetDidEnd(int returnCode);

    QLineEdit *m_signatureNameField;
    StoreTextView *m_signatureView;
    QCheckBox *m_matchMessageFontCheckbox;
    int m_addedID = 0;
};

class AddSnippetSheet : public QDialog {
    Q_OBJECT
public:
    static AddSnippetSheet *addSnippet(QWidget *window);
    explicit AddSnippetSheet(QWidget *window);
    ~AddSnippetSheet() override;

    QLineEdit *nameField() const { return m_snippetNameField; }
    TokenTextView *snippetView() const { return m_snippetView; }
    QCheckBox *matchMessageFontCheckbox() const { return m_matchMessageFontCheckbox; }
    QPushButton *tokensButton() const { return m_tokensButton; }
    int addedID() const { return m_addedID; }

private:
    void setValueForSender(QObject *sender);
    void sheetDidEnd(int returnCode);

    std::shared_ptr<TBVSnippetManager> m_store;
    QLineEdit *m_snippetNameField;
    TokenTextView *m_snippetView;
    QCheckBox *m_matchMessageFontCheckbox;
    QPushButton *m_tokensButton;
    int m_addedID = 0;
};

} // namespace tbv::compose
