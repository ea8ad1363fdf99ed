#pragma once
// The content of a standard toolbox panel: a wrapped text over a column of token buttons. The text
// is inset by 10 on every side; the buttons start 20 below the text (10 from the top without text),
// 6 apart, at most the width less 20. Main thread only.
#include <QPixmap>
#include <QVariant>
#include <QWidget>

#include <functional>

namespace tbv::views {

class TBVToolboxPanel;
class TokenButton;

class TBVToolboxPanelContent : public QWidget {
    Q_OBJECT
public:
    explicit TBVToolboxPanelContent(QWidget *parent = nullptr);

    QString contentText() const { return m_contentText; }
    void setContentText(const QString &text);
    const QList<TokenButton *> &buttons() const { return m_buttons; }

    TokenButton *addButtonWithTitle(const QString &title, std::function<void(TokenButton *)> action);
    TokenButton *addButtonWithTitle(const QString &title, const QPixmap &image, int tag,
                                    std::function<void(TokenButton *)> action, const QString &toolTip,
                                    const QVariant &representedObject);
    void addButton(TokenButton *button);
    QPoint locationForNewButton() const;
    TokenButton *buttonWithTag(int tag) const;
    // The first button whose represented object equals the argument (both valid).
    TokenButton *buttonForRepresentedObject(const QVariant &object) const;
    void removeButton(TokenButton *button);
    void removeButtonWithTag(int tag);
    void removeAllButtons();
    void clearUIWithText(const QString &text);

    // Text height + buttons, plus 20 when either is there and 10 more when both are.
    int openHeight() const;
    QRect textRect() const { return m_textRect; }
    void updateLayout();

signals:
    // The open height may differ now (text, buttons or width changed).
    void contentChanged();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void updateTextRect();

    QString m_contentText;
    QList<TokenButton *> m_buttons;
    QRect m_textRect;
};

} // namespace tbv::views
