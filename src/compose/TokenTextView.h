#pragma once
// The rich-text views of signatures and templates. StoreTextView loads nothing: pictures named in
// its HTML are never read from disk (the document would otherwise load local files by path and keep
// the path), and pasted HTML passes the compose sanitiser first. TokenTextView shows every template
// token as a bubble with its label; what leaves it (its HTML, copies, drags) carries the tokens as
// "{{NAME}}" text again.
//
// Threads: main thread only. Ownership: widgets owned by their parent.
#include <QMap>
#include <QTextEdit>

class QMenu;
class QPushButton;
class QTextDocument;

namespace tbv::compose {

class StoreTextView : public QTextEdit {
    Q_OBJECT
public:
    explicit StoreTextView(QWidget *parent = nullptr);
    // The text as a compact HTML fragment.
    virtual QString storedHTML() const;
    // Replaces the text with sanitised HTML.
    virtual void setStoredHTML(const QString &html);
    // The whole text in the user's message font and size (the match-font check box).
    void applyMessageFont();

protected:
    QVariant loadResource(int type, const QUrl &name) override;
    void insertFromMimeData(const QMimeData *source) override;
    // After a paste or drop: what the inserted range needs (the token view makes its bubbles).
    virtual void didInsert() {}
};

class TokenTextView : public StoreTextView {
    Q_OBJECT
public:
    static constexpr int kTokenObjectType = QTextFormat::UserObject + 17;

    explicit TokenTextView(QWidget *parent = nullptr);

    // NAME -> label, the text a bubble shows (built from a token menu).
    void setTokenDictionary(const QMap<QString, QString> &dictionary) { m_tokenDictionary = dictionary; }
    const QMap<QString, QString> &tokenDictionary() const { return m_tokenDictionary; }
    static QMap<QString, QString> buildTokenDictionaryFromMenu(const QMenu *menu);

    // The template's HTML with its tokens as text; and the template shown with bubbles.
    QString storedHTML() const override;
    void setStoredHTML(const QString &html) override;
    // Inserts one bubble at the selection, as typed text.
    void insertToken(const QString &label, const QString &name);
    // How many bubbles the text holds.
    int tokenCount() const;

    // Every "{{NAME}}" text of the document becomes a bubble, in one pass.
    static void tokenize(QTextDocument *document, const QMap<QString, QString> &dictionary);
    // Every bubble of the document becomes its "{{NAME}}" text again.
    static void detokenize(QTextDocument *document);

protected:
    QMimeData *createMimeDataFromSelection() const override;
    void didInsert() override;

private:
    QMap<QString, QString> m_tokenDictionary;
};

// The token menu of the template editors: each item's text is a label and its data the NAME.
QMenu *makeTokenMenu(QWidget *parent);
// Makes the button's token menu: a chosen item becomes a bubble at the view's caret, and the
// keyboard is the view's again, so typing goes on after the bubble. Returns the menu.
QMenu *attachTokenMenu(QPushButton *button, TokenTextView *view);

} // namespace tbv::compose
