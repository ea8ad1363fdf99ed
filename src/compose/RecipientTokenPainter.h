#pragma once
// Draws recipient tokens: each token is one object character (U+FFFC) of the field's document whose
// character format carries the token's represented object. A token is a rounded pill holding its
// display text; a token with an address menu shows a small arrow at its right end when it is
// selected or under the mouse.
//
// Threads: main thread. Ownership: a child of the field it draws for.
#include <QObject>
#include <QTextObjectInterface>

namespace tbv::compose {

class TBVVerticallyExpandingTokenField;

class RecipientTokenPainter : public QObject, public QTextObjectInterface {
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)

public:
    // The object type of token characters and the format property that holds the object.
    static constexpr int kObjectType = QTextFormat::UserObject + 1;
    static constexpr int kObjectProperty = QTextFormat::UserProperty + 1;
    // Line height of the field and the token's own measures inside it. Lines of a fixed height
    // have their baseline at four fifths of it; a token stands on the baseline and reaches the
    // line's top (its size), and its pill is drawn down into the line's descent.
    static constexpr int kLineHeight = 14;
    static constexpr qreal kBaseline = kLineHeight * 4 / 5.0;
    static constexpr int kPillHeight = 13;
    static constexpr int kPadding = 6;
    static constexpr int kArrowWidth = 11;

    explicit RecipientTokenPainter(TBVVerticallyExpandingTokenField *field);

    QSizeF intrinsicSize(QTextDocument *document, int position, const QTextFormat &format) override;
    void drawObject(QPainter *painter, const QRectF &rect, QTextDocument *document, int position,
                    const QTextFormat &format) override;

    // Where the menu arrow of a token drawn in rect lies.
    static QRectF arrowRect(const QRectF &tokenRect);

private:
    TBVVerticallyExpandingTokenField *m_field;
};

} // namespace tbv::compose
