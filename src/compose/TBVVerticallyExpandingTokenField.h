#pragma once
// A recipient field (To, Cc, Bcc, Reply-To of a compose window, the recipients of a redirect, the
// address lists): typed text becomes tokens, one per recipient.
//
// - Completion: 0.25 s after the user stops typing, the text of the token being typed is completed
//   from the contacts (people and groups) and the addresses the user has sent mail to (see
//   RecipientCompletion); the list shows below the text and Return, Enter, Tab or a click picks an
//   entry. A comma (outside quotes and angle brackets), Return or leaving the field turns the
//   typed text into tokens.
// - Tokens of known people carry a menu of the person's other addresses (click the token's arrow,
//   or its context menu).
// - Copy, cut, drag and paste in the formats of RecipientPasteboard; a drop appends to the field.
// - The field grows with its lines from 16 to 71 points, and the window with it (downwards, the
//   views below moving down); past that it scrolls and keeps the cursor in view. Hiding the field
//   shrinks it to 16 and the window by as much.
// - objectValue() is the tokens' represented objects in order: strings or records
//   (RecipientTokenRecord.h); text still being typed counts as the tokens it would become.
// - recipientHeader() is the header text, and the tokens that are no address (the compose window
//   names those and sends nothing).
//
// Threads: main thread only. Ownership: a widget owned by its parent; it owns its completion list
// window, its token painter and, unless given one, its timers. Its completion sources are shared.
// Errors: bad input never throws; tokens that hold no address are reported by recipientHeader(),
// a serialised value that does not read leaves the field unchanged (false).
#include "compose/RecipientCompletion.h"
#include "compose/RecipientHeader.h"
#include "compose/WidgetTimers.h"

#include <QPointer>
#include <QTextEdit>
#include <QVariantList>

#include <memory>

class QMenu;

namespace tbv::compose {

class RecipientCompletionList;
class RecipientTokenPainter;

class TBVVerticallyExpandingTokenField : public QTextEdit {
    Q_OBJECT

public:
    // Heights of the scrolling area: it starts at the least, grows with the content to the most,
    // and stops growing once the content reached kScrollingHeight.
    static constexpr int kMinimumHeight = 16;
    static constexpr int kMaximumHeight = 71;
    static constexpr int kScrollingHeight = 67;
    static constexpr double kCompletionDelay = 0.25;
    static constexpr double kDeferredAutosizeDelay = 0.1;

    explicit TBVVerticallyExpandingTokenField(QWidget *parent = nullptr);
    ~TBVVerticallyExpandingTokenField() override;

signals:
    // Return (or Enter) pressed while no completion was being chosen, after the typed text became
    // tokens: the field's action.
    void returnPressed();

public:

    // Where completions come from (default: the shared contacts store and query service).
    void setCompletionSources(RecipientCompletion::Sources sources);
    // The timers of the completion delay and the deferred resize (not owned; null: the event
    // loop's).
    void setTimerScheduler(shell::TimerScheduler *timers);

    // --- Value ---------------------------------------------------------------------------------
    QVariantList objectValue() const;
    // Replaces every token; objects other than strings and records are left out.
    void setObjectValue(const QVariantList &objects);
    RecipientHeader recipientHeader(const QString &host) const;
    // The header text alone: recipientHeader(host).text.
    QString getNormalizedAddressesForHost(const QString &host) const;
    // A binary property list of the object value; empty for an empty field.
    QByteArray serialize() const;
    // Restores a serialised value; false (field unchanged) when the data is not such a value.
    bool deserializeFromData(const QByteArray &data);

    // Address strings ("Name <box@host>", "box@host") as tokens, appended or replacing the field.
    void addAddressArray(const QStringList &addresses, bool appendToField);
    // The token of one address string; an empty map when the string holds no word.
    QVariantMap convertAddressToRepresentedObject(const QString &address) const;
    // The tokens of several (one wait for the previous recipients of all of them).
    QVariantList convertAddressArrayToRepresentedObjects(const QStringList &addresses) const;
    void writeRepresentedObjectsToTokenField(const QVariantList &objects, bool appendToField);
    // The addresses completing a token's text: a token menu's entries.
    QStringList alternateAddressesForToken(const QString &token) const;

    // --- Completion ----------------------------------------------------------------------------
    // Starts completing substring: the contacts' entries at once (returned, and listed), the
    // previous recipients' appended when the query service answers. No or more than two words:
    // nothing offered, the list closed.
    QStringList completionsForSubstring(const QString &substring);
    // The records behind the list last offered.
    const QVariantList &completionObjects() const { return m_completionObjects; }
    // The token for an editing string: the offered record with that editing string (ignoring case,
    // its menu addresses filled in), else an unknown record of the text.
    QVariant representedObjectForEditingString(const QString &editing) const;
    RecipientCompletionList *completionList() const { return m_list; }
    bool isCompletionListVisible() const;
    // Chooses a row of the list: the text being typed becomes that entry's token.
    void chooseCompletion(int row);

    // --- Token menus ---------------------------------------------------------------------------
    // The menu of the token at a document position (one checkable entry per alternate address),
    // owned by the caller; null for a token without a menu.
    QMenu *menuForTokenAt(int position, QWidget *parent = nullptr);
    // Makes `address` the token's address: the header then takes the token text with it.
    void selectAlternateAddress(int position, const QString &address);
    // Document positions of the tokens, in order.
    QList<int> tokenPositions() const;
    // The token's rectangle in viewport coordinates.
    QRect tokenRect(int position) const;

    // --- Height --------------------------------------------------------------------------------
    // The size the content wants: the current width, the document's height plus the frame.
    QSize optimalSize() const;
    // The content's height as last sized (0 while hidden); the widget itself is the scrolling area
    // and keeps between kMinimumHeight and kMaximumHeight.
    int fieldHeight() const { return m_fieldHeight; }
    void autosizeHeight();
    void sizeToFit();
    // Resizes 0.1 s later (one pending resize), then puts the cursor at the end.
    void performDeferedAutosize();
    void scrollCursorToVisible();

    void setVisible(bool visible) override;

    // Painter's questions.
    bool isTokenSelected(int position) const;
    bool isTokenHovered(int position) const { return position == m_hoveredToken; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool canInsertFromMimeData(const QMimeData *source) const override;
    void insertFromMimeData(const QMimeData *source) override;
    QMimeData *createMimeDataFromSelection() const override;

private:
    struct TextRun {
        int start = 0;
        int end = 0; // one past the last character
        QString text;
    };

    void resetDocument();
    void insertTokens(QTextCursor &cursor, const QVariantList &objects);
    QVariant objectAt(int position) const;
    void setObjectAt(int position, const QVariant &object);
    // The typed text between the tokens around the cursor.
    TextRun runAtCursor() const;
    QList<TextRun> textRuns() const;
    QVariantList objectsForText(const QString &text) const;
    void tokenizeRun(const TextRun &run);
    void tokenizeAllText();
    bool isInsideQuoteOrBrackets() const;
    int tokenAt(const QPoint &viewportPos) const;
    void showTokenMenu(int position, const QPoint &globalPos);
    void onContentsChange(int position, int removed, int added);
    void onDocumentSizeChanged();
    void scheduleCompletion();
    void completionTimerFired();
    void showCompletionList();
    void hideCompletionList();
    void autosizeTimerCallback();
    void moveToEndOfDocument();
    bool resizeToContent();
    void autosizeSuperviewOfView(QWidget *view, int growth);
    void applyScrollSteps();

    RecipientCompletion m_completion;
    WidgetTimers m_timers;
    RecipientTokenPainter *m_painter;
    RecipientCompletionList *m_list;
    QPointer<QWidget> m_watchedWindow;
    QVariantList m_completionObjects;
    CompletionEntries m_entries;
    quint64 m_completionSerial = 0;
    int m_fieldHeight = kMinimumHeight;
    int m_hoveredToken = -1;
    // Set while the field itself changes its text: no completion, no immediate resize.
    bool m_programmatic = false;
    bool m_autosizePending = false;
};

} // namespace tbv::compose
