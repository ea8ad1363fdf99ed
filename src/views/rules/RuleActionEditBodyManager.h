#pragma once
// The sheet in which the text of a rule's reply or forward is written: a rich text view in the
// message font, Cancel and OK. The text comes back as HTML whose pictures are data: URLs, so the
// rule file holds the whole text and refers to no other file.
//
// Threads: main thread. The sheet is window-modal over the rule editor while it runs.
#include <QDialog>

#include <optional>

class QTextEdit;

namespace tbv::views {

class RuleActionEditBodyManager : public QDialog {
    Q_OBJECT
public:
    // Runs the sheet over parent's window with the given text; nothing when it was cancelled.
    static std::optional<QString> showDialog(QWidget *parent, const QString &html);

    explicit RuleActionEditBodyManager(QWidget *parent = nullptr);
    QTextEdit *textView() const { return m_textView; }
    // The body of the view's document, pictures inlined and references to files dropped.
    QString bodyHtml() const;
    void setBodyHtml(const QString &html);

    // The fragment inside <body> of a document's HTML.
    static QString bodyFragment(const QString &documentHtml);
    // The text a preview shows: trimmed, each control character a space.
    static QString previewText(const QString &html);

private:
    QTextEdit *m_textView;
};

} // namespace tbv::views
