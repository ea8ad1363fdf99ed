/*
 * Runs a recipient field on a text document in which a token is a single object character whose
 * format carries the recipient's object, and the rest is typed text. Typing schedules a
 * completion, whose results fill m_entries and m_completionObjects; Return, a comma, a chosen row
 * or leaving the field turns text into tokens. Reading the value merges tokens and typed text in
 * document order. m_programmatic marks the field's own edits, so that they start no completion and
 * no immediate resize. The height follows the document and is passed on to the views around the
 * field and to its window.
 */
#include "compose/TBVVerticallyExpandingTokenField.h"

#include "compose/RecipientCompletionList.h"
#include "compose/RecipientPasteboard.h"
#include "compose/RecipientTokenPainter.h"
#include "compose/RecipientTokenRecord.h"
#include "core/Log.h"
#include "platform/PropertyList.h"
#include "platform/ThreadChecks.h"
#include "platform/UserDefaults.h"

#include <QAbstractTextDocumentLayout>
#include <QDragEnterEvent>
#include <QMenu>
#include <QMimeData>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QTextBlock>

#include <cmath>

namespace tbv::compose {

namespace {

// A token is this character together with the token format; neither of them alone counts as one.
constexpr QChar kObjectChar = QChar::ObjectReplacementCharacter;
constexpr int kLineScroll = 17;
constexpr int kPageScroll = 67;

// One guard for every field of the process: a resize moves and resizes other views (other fields
// among them), whose own resizes must not start another round.
bool s_autosizing = false;
// The field's timers.
enum { kCompletionTimer, kAutosizeTimer };

bool isTokenFormat(const QTextFormat &format)
{
    return format.objectType() == RecipientTokenPainter::kObjectType;
}

QTextCharFormat tokenFormat(const QVariant &object)
{
    // Starts from an empty format, so that setting it replaces whatever the character carried
    // before.
    QTextCharFormat format;
    format.setObjectType(RecipientTokenPainter::kObjectType);
    format.setProperty(RecipientTokenPainter::kObjectProperty, object);
    return format;
}

// The window grows or shrinks at its bottom edge; its top edge stays where it is.
void growWindow(QWidget *window, int growth)
{
    // Such a window has to keep filling its screen, so the field grows within it.
    if (window->isMaximized() || window->isFullScreen())
        return;
    window->resize(window->width(), window->height() + growth);
}

} // namespace

TBVVerticallyExpandingTokenField::TBVVerticallyExpandingTokenField(QWidget *parent)
    : QTextEdit(parent),
      m_completion(RecipientCompletion::sharedSources()),
      m_timers(2),
      m_painter(new RecipientTokenPainter(this)),
      m_list(nullptr)
{
    assertMainThread("widgets are made and used on the GUI thread");
    QFont f = font();
    f.setPixelSize(11);
    setFont(f);
    m_list = new RecipientCompletionList(this);
    setAcceptRichText(false);
    setTabChangesFocus(true);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(1);
    QPalette p = palette();
    p.setColor(QPalette::WindowText, QColor(170, 170, 170)); // the frame
    setPalette(p);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The vertical policy is fixed, so the layout leaves the height alone and resizeToContent()
    // alone decides it.
    setFixedHeight(kMinimumHeight);
    setAcceptDrops(true);
    // Without tracking, moves arrive only while a button is down, and mouseMoveEvent() could not
    // follow the hovered token.
    viewport()->setMouseTracking(true);
    document()->setDocumentMargin(0);
    // The layout asks this handler for the size and the drawing of every character that has the
    // token object type.
    document()->documentLayout()->registerHandler(RecipientTokenPainter::kObjectType, m_painter);
    // Runs before the signals are connected, so the first set-up does not reach the handlers.
    resetDocument();

    connect(document(), &QTextDocument::contentsChange, this, &TBVVerticallyExpandingTokenField::onContentsChange);
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            &TBVVerticallyExpandingTokenField::onDocumentSizeChanged);
    connect(this, &QTextEdit::selectionChanged, viewport(), qOverload<>(&QWidget::update));
    connect(m_list, &RecipientCompletionList::chosen, this, &TBVVerticallyExpandingTokenField::chooseCompletion);
}

TBVVerticallyExpandingTokenField::~TBVVerticallyExpandingTokenField() = default;

void TBVVerticallyExpandingTokenField::setCompletionSources(RecipientCompletion::Sources sources)
{
    m_completion = RecipientCompletion(std::move(sources));
}

void TBVVerticallyExpandingTokenField::setTimerScheduler(shell::TimerScheduler *timers)
{
    m_timers.setScheduler(timers);
}

// --- The document: tokens and typed text --------------------------------------------------------

void TBVVerticallyExpandingTokenField::resetDocument()
{
    // Clearing is a change of the contents too; without the flag it would count as typing and
    // schedule a completion.
    const QScopedValueRollback programmatic(m_programmatic, true);
    document()->clear();
    QTextCursor cursor(document());
    // Every line is as high whatever it holds (tokens, typed text, a fallback font's glyphs), so
    // that the field's height follows its number of lines.
    QTextBlockFormat block;
    block.setLineHeight(RecipientTokenPainter::kLineHeight, QTextBlockFormat::FixedHeight);
    // Set again on every reset, since clearing the document drops the block's format with its
    // text.
    cursor.setBlockFormat(block);
    cursor.setCharFormat(QTextCharFormat());
    setTextCursor(cursor);
}

// Leaves the cursor behind the last token. Callers set m_programmatic first, otherwise
// onContentsChange() would treat the tokens as typed. Values that are no token objects are
// skipped.
void TBVVerticallyExpandingTokenField::insertTokens(QTextCursor &cursor, const QVariantList &objects)
{
    for (const QVariant &object : objects)
        if (isTokenObject(object))
            cursor.insertText(QString(kObjectChar), tokenFormat(object));
    // What is typed next is text, not another token.
    cursor.setCharFormat(QTextCharFormat());
}

// Gives an invalid variant for anything that is not a token, including a negative position, so
// callers can probe positions freely and test isValid().
QVariant TBVVerticallyExpandingTokenField::objectAt(int position) const
{
    if (position < 0 || document()->characterAt(position) != kObjectChar)
        return {};
    QTextCursor cursor(document());
    cursor.setPosition(position + 1); // the format of the character before the cursor
    const QTextCharFormat format = cursor.charFormat();
    return isTokenFormat(format) ? format.property(RecipientTokenPainter::kObjectProperty) : QVariant();
}

// `position` must be that of a token. Only the character's format is replaced, so the text keeps
// its length and all other positions stay valid.
void TBVVerticallyExpandingTokenField::setObjectAt(int position, const QVariant &object)
{
    const QScopedValueRollback programmatic(m_programmatic, true);
    QTextCursor cursor(document());
    cursor.setPosition(position);
    cursor.setPosition(position + 1, QTextCursor::KeepAnchor);
    cursor.setCharFormat(tokenFormat(object));
}

// The positions come in ascending order, which textRuns() and objectValue() rely on.
QList<int> TBVVerticallyExpandingTokenField::tokenPositions() const
{
    QList<int> positions;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!isTokenFormat(fragment.charFormat()))
                continue;
            const QString text = fragment.text();
            // Neighbouring characters with the same format share one fragment, so equal tokens
            // side by side can arrive together: a fragment at 4 holding two object characters
            // gives 4 and 5.
            for (int i = 0; i < text.size(); ++i)
                if (text[i] == kObjectChar)
                    positions << fragment.position() + i;
        }
    return positions;
}

QList<TBVVerticallyExpandingTokenField::TextRun> TBVVerticallyExpandingTokenField::textRuns() const
{
    QList<TextRun> runs;
    const QList<int> tokens = tokenPositions();
    const int end = document()->characterCount() - 1; // the last character is the block's end
    int start = 0;
    // The end is added as a last stop, to close the text behind the final token. With "ab", a
    // token at 2 and "c" at 3 the stops are 2 and 4, which gives the runs 0 to 2 and 3 to 4.
    // Tokens side by side give no run between them.
    for (int position : tokens + QList<int>{end}) {
        if (position > start) {
            QTextCursor cursor(document());
            cursor.setPosition(start);
            cursor.setPosition(position, QTextCursor::KeepAnchor);
            runs << TextRun{start, position, cursor.selectedText().remove(kObjectChar)};
        }
        start = position + 1;
    }
    return runs;
}

TBVVerticallyExpandingTokenField::TextRun TBVVerticallyExpandingTokenField::runAtCursor() const
{
    const int position = textCursor().position();
    for (const TextRun &run : textRuns())
        if (run.start <= position && position <= run.end)
            return run;
    // Between two tokens or in an empty field there is no run; an empty one at the cursor spares
    // callers a special case.
    return TextRun{position, position, QString()};
}

QVariantList TBVVerticallyExpandingTokenField::objectsForText(const QString &text) const
{
    QVariantList objects;
    // One run can give several objects, one for each piece that the split returns.
    for (const QString &piece : splitAddressText(text))
        objects << representedObjectForEditingString(piece);
    return objects;
}

void TBVVerticallyExpandingTokenField::tokenizeRun(const TextRun &run)
{
    // A completion still pending would look at text that is about to be replaced. This happens for
    // a blank run as well, which otherwise stays as it is.
    m_timers.cancel(kCompletionTimer);
    hideCompletionList();
    if (run.text.trimmed().isEmpty())
        return;
    const QScopedValueRollback programmatic(m_programmatic, true);
    // Worked out before the text is removed; the look-up reads m_completionObjects, which hiding
    // the list does not clear.
    const QVariantList objects = objectsForText(run.text);
    QTextCursor cursor(document());
    // The edit block makes removing the text and inserting the tokens one undo step.
    cursor.beginEditBlock();
    cursor.setPosition(run.start);
    cursor.setPosition(run.end, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    insertTokens(cursor, objects);
    cursor.endEditBlock();
    setTextCursor(cursor);
}

void TBVVerticallyExpandingTokenField::tokenizeAllText()
{
    // With no typed text the method ends at once and leaves the cursor where it is.
    const QList<TextRun> runs = textRuns();
    if (runs.isEmpty())
        return;
    for (auto it = runs.rbegin(); it != runs.rend(); ++it) // from the end: earlier positions stay valid
        tokenizeRun(*it);
    moveCursor(QTextCursor::End);
}

bool TBVVerticallyExpandingTokenField::isInsideQuoteOrBrackets() const
{
    // Only the text from the run's start to the cursor counts. In "Doe, Ann" typed within quotes,
    // the opening quote is still unclosed at the comma, so the comma stays text.
    const TextRun run = runAtCursor();
    return compose::isInsideQuoteOrBrackets(run.text.left(textCursor().position() - run.start));
}

void TBVVerticallyExpandingTokenField::onContentsChange(int position, int removed, int added)
{
    Q_UNUSED(removed);
    if (m_programmatic)
        return;
    // Text typed right after a token takes its format; it is made plain text again, and object
    // characters that are no tokens (an input method's) go.
    {
        const QScopedValueRollback programmatic(m_programmatic, true);
        // Goes backwards, because removing a character shifts only the positions behind it, which
        // have been dealt with already.
        for (int i = position + added - 1; i >= position; --i) {
            const QChar c = document()->characterAt(i);
            QTextCursor cursor(document());
            cursor.setPosition(i);
            cursor.setPosition(i + 1, QTextCursor::KeepAnchor);
            const QTextCharFormat format = cursor.charFormat();
            if (c == kObjectChar && !isTokenFormat(format))
                cursor.removeSelectedText();
            else if (c != kObjectChar && format.hasProperty(RecipientTokenPainter::kObjectProperty))
                cursor.setCharFormat(QTextCharFormat());
        }
    }
    // Reached for deletions too, where `added` is 0 and the loop does nothing, so that the
    // suggestions follow a shortened text.
    scheduleCompletion();
}

QVariantList TBVVerticallyExpandingTokenField::objectValue() const
{
    QVariantList objects;
    const QList<TextRun> runs = textRuns();
    auto run = runs.cbegin();
    for (int position : tokenPositions()) {
        // Both lists ascend, so one pass merges them: the text in front of a token goes out before
        // it, and the loop below adds what follows the last one. Typed text is only converted for
        // the result; the document keeps it as text.
        for (; run != runs.cend() && run->start < position; ++run)
            objects << objectsForText(run->text);
        objects << objectAt(position);
    }
    for (; run != runs.cend(); ++run)
        objects << objectsForText(run->text);
    return objects;
}

void TBVVerticallyExpandingTokenField::setObjectValue(const QVariantList &objects)
{
    hideCompletionList();
    resetDocument();
    const QScopedValueRollback programmatic(m_programmatic, true);
    QTextCursor cursor(document());
    insertTokens(cursor, objects);
    setTextCursor(cursor);
    // With the flag set, onDocumentSizeChanged() does not resize, so the height catches up by
    // timer.
    performDeferedAutosize();
}

RecipientHeader TBVVerticallyExpandingTokenField::recipientHeader(const QString &host) const
{
    return compose::recipientHeader(objectValue(), host, m_completion.sources().contacts.get());
}

QString TBVVerticallyExpandingTokenField::getNormalizedAddressesForHost(const QString &host) const
{
    return recipientHeader(host).text;
}

QByteArray TBVVerticallyExpandingTokenField::serialize() const
{
    // Empty bytes mean either an empty field or a failure; only a failure is logged.
    const QVariantList value = objectValue();
    if (value.isEmpty())
        return {};
    if (!plist::isPropertyListValue(value)) {
        TBVLog("Serialization error: object could not be serialized in binary format");
        return {};
    }
    QString error;
    const QByteArray data = plist::toBinary(value, &error);
    if (data.isEmpty())
        TBVLogString(QStringLiteral("Serialization error: %1").arg(error));
    return data;
}

bool TBVVerticallyExpandingTokenField::deserializeFromData(const QByteArray &data)
{
    QString error;
    const std::optional<QVariant> value = plist::parse(data, nullptr, &error);
    // Data that cannot be used returns before the field is touched, so its contents survive. A
    // valid but empty list clears the field and counts as success.
    if (!value || value->typeId() != QMetaType::QVariantList) {
        TBVLogString(QStringLiteral("Serialization error: %1").arg(error.isEmpty() ? QStringLiteral("not a list") : error));
        return false;
    }
    QVariantList objects;
    // Entries that cannot be made into tokens are left out without failing the whole call.
    for (const QVariant &object : value->toList())
        if (const std::optional<QVariant> token = tokenObjectFrom(object))
            objects << *token;
    setObjectValue(objects);
    return true;
}

// --- Address strings -----------------------------------------------------------------------------

QVariantMap TBVVerticallyExpandingTokenField::convertAddressToRepresentedObject(const QString &address) const
{
    // An address that cannot be parsed gives an empty list, whose value(0) is invalid, and so an
    // empty map.
    return convertAddressArrayToRepresentedObjects({address}).value(0).toMap();
}

QVariantList TBVVerticallyExpandingTokenField::convertAddressArrayToRepresentedObjects(const QStringList &addresses) const
{
    QList<AddressString> parsed;
    QStringList names;
    // Addresses that cannot be parsed are dropped, so the result may be shorter than the input and
    // must not be matched with it by index.
    for (const QString &address : addresses)
        if (const std::optional<AddressString> one = parseAddressString(address)) {
            parsed << *one;
            if (!one->name.isEmpty())
                names << one->name;
        }
    // Known addresses of every name at once: one wait for the previous recipients of all of them.
    const QList<QStringList> alternates = m_completion.alternateAddressesForTokens(names);
    QVariantList objects;
    // Counts named addresses only, in step with `names`. Of three addresses with the second
    // unnamed, the third takes alternates 1, not 2.
    qsizetype named = 0;
    for (const AddressString &one : parsed)
        objects << recordForAddressString(one, one.name.isEmpty() ? QStringList() : alternates.value(named++));
    return objects;
}

void TBVVerticallyExpandingTokenField::writeRepresentedObjectsToTokenField(const QVariantList &objects, bool appendToField)
{
    QVariantList value = objects;
    // Appending rewrites the whole field: the present value is read first, in which text still
    // being typed is already converted to objects.
    if (appendToField)
        value = objectValue() + objects;
    setObjectValue(value);
}

void TBVVerticallyExpandingTokenField::addAddressArray(const QStringList &addresses, bool appendToField)
{
    writeRepresentedObjectsToTokenField(convertAddressArrayToRepresentedObjects(addresses), appendToField);
}

QStringList TBVVerticallyExpandingTokenField::alternateAddressesForToken(const QString &token) const
{
    return m_completion.alternateAddressesForToken(token);
}

// --- Completion ----------------------------------------------------------------------------------

void TBVVerticallyExpandingTokenField::scheduleCompletion()
{
    // "Complete addresses as you type" (registered on: absent means on), read as the user types
    // so that the Compose pane's change holds at once in open windows.
    const UserDefaults &defaults = UserDefaults::standard();
    const QString autoComplete = QStringLiteral("AutoComplete");
    const bool completing = !defaults.contains(autoComplete) || defaults.boolValue(autoComplete);
    // A cursor between tokens or in blank text has nothing to complete, so a pending look-up and
    // an open list go as well.
    if (!completing || runAtCursor().text.trimmed().isEmpty()) {
        m_timers.cancel(kCompletionTimer);
        hideCompletionList();
        return;
    }
    // The look-up runs from a timer after a short delay, not within the document's change signal.
    m_timers.schedule(kCompletionTimer, kCompletionDelay, false, [this] { completionTimerFired(); });
}

void TBVVerticallyExpandingTokenField::completionTimerFired()
{
    const TextRun run = runAtCursor();
    // Only the last piece in front of the cursor is looked up, not the earlier ones in the same
    // run or the text behind the cursor.
    const QStringList pieces = splitAddressText(run.text.left(textCursor().position() - run.start));
    completionsForSubstring(pieces.isEmpty() ? QString() : pieces.last());
}

QStringList TBVVerticallyExpandingTokenField::completionsForSubstring(const QString &substring)
{
    const std::optional<CompletionQuery> query = completionQueryFor(substring);
    if (!query) {
        hideCompletionList();
        return {};
    }
    // Each look-up takes a new number. An answer that comes back with an older one belongs to text
    // since changed and is ignored.
    const quint64 serial = ++m_completionSerial;
    m_entries = CompletionEntries();
    // The address book's matches are shown at once; previous recipients answer through a callback
    // and are added to the same entries, after which the list is shown again.
    m_completion.addCompletionsFromAddressBook(*query, m_entries);
    m_completionObjects = m_entries.records();
    showCompletionList();
    if (const std::shared_ptr<PreviousRecipientsQuery> previous = m_completion.sources().previous) {
        // The query is copied into the callback, because the local one may be gone by the time the
        // answer arrives.
        previous->find(query->text, this, [this, serial, q = *query](const QList<PreviousRecipient> &rows) {
            if (serial != m_completionSerial) // the user typed on, or the list was closed
                return;
            RecipientCompletion::addCompletionsFromPreviousRecipients(rows, q, m_entries);
            m_completionObjects = m_entries.records();
            showCompletionList();
        });
    }
    // Holds what is known when the call returns; answers that come later reach only the list.
    return m_entries.editingStrings();
}

// Text equal to an entry last offered, apart from case, becomes that entry's full record, even if
// it was typed out and not chosen from the list. Any other text becomes a record of an unknown
// recipient.
QVariant TBVVerticallyExpandingTokenField::representedObjectForEditingString(const QString &editing) const
{
    for (const QVariant &object : m_completionObjects) {
        QVariantMap record = object.toMap();
        if (record.value(kRecordEdit).toString().compare(editing, Qt::CaseInsensitive) == 0) {
            // The alternates are looked up for the matching entry alone and put into a copy;
            // m_completionObjects stays as it was.
            setAlternateAddresses(record, alternateAddressesForToken(record.value(kRecordToken).toString()));
            return record;
        }
    }
    return unknownRecord(editing);
}

bool TBVVerticallyExpandingTokenField::isCompletionListVisible() const
{
    return m_list->isVisible();
}

void TBVVerticallyExpandingTokenField::showCompletionList()
{
    // An empty result closes a list left open by an earlier look-up.
    if (m_completionObjects.isEmpty()) {
        m_list->hide();
        return;
    }
    m_list->setEntries(m_entries.editingStrings());
    // The list floats above the window: it closes when the window moves, resizes or goes.
    if (m_watchedWindow != window()) {
        // The field may have moved to another window since the last time; the filter must not stay
        // behind on the old one.
        if (m_watchedWindow)
            m_watchedWindow->removeEventFilter(this);
        m_watchedWindow = window();
        m_watchedWindow->installEventFilter(this);
    }
    const QRect caret = cursorRect();
    // Takes the caret's line for the vertical place but the field's left edge and width, so the
    // list stays aligned with the field while it follows the line being typed.
    const QRect anchor(viewport()->mapToGlobal(QPoint(0, caret.top())), QSize(width(), caret.height()));
    m_list->popUp(anchor, width());
}

bool TBVVerticallyExpandingTokenField::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_watchedWindow && m_list->isVisible()) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Hide:
        case QEvent::WindowDeactivate: hideCompletionList(); break;
        default: break;
        }
    }
    // The filter only watches: the event is passed on to the base class in every case.
    return QTextEdit::eventFilter(watched, event);
}

// Keeps m_completionObjects, so that tokenizeRun(), which hides the list first, can still find the
// entries that were offered.
void TBVVerticallyExpandingTokenField::hideCompletionList()
{
    ++m_completionSerial; // answers still on their way are dropped
    m_list->hide();
}

void TBVVerticallyExpandingTokenField::chooseCompletion(int row)
{
    // The list may have no current row when Return is pressed; nothing is changed then.
    if (row < 0 || row >= m_completionObjects.size())
        return;
    const QString editing = m_completionObjects[row].toMap().value(kRecordEdit).toString();
    const QVariant object = representedObjectForEditingString(editing);
    // Taken before the edit, while the cursor is still in the text that the token replaces.
    const TextRun run = runAtCursor();
    hideCompletionList();
    m_timers.cancel(kCompletionTimer);
    const QScopedValueRollback programmatic(m_programmatic, true);
    QTextCursor cursor(document());
    cursor.beginEditBlock();
    cursor.setPosition(run.start);
    cursor.setPosition(run.end, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    insertTokens(cursor, {object});
    cursor.endEditBlock();
    setTextCursor(cursor);
}

// --- Token menus ---------------------------------------------------------------------------------

QMenu *TBVVerticallyExpandingTokenField::menuForTokenAt(int position, QWidget *parent)
{
    const QVariant object = objectAt(position);
    if (!hasMenuForObject(object))
        return nullptr;
    const QVariantMap record = object.toMap();
    const QString email = record.value(kRecordEmail).toString();
    // Without known alternates the menu lists just the address in use.
    QStringList addresses = record.value(kRecordAltAddresses).toStringList();
    if (addresses.isEmpty())
        addresses << email;
    auto *menu = new QMenu(parent);
    for (const QString &address : addresses) {
        QAction *action = menu->addAction(address);
        action->setCheckable(true);
        action->setChecked(address == email);
        // The action remembers the token's position, so the menu is usable only as long as nothing
        // in front of the token changes.
        connect(action, &QAction::triggered, this, [this, position, address] { selectAlternateAddress(position, address); });
    }
    return menu;
}

void TBVVerticallyExpandingTokenField::selectAlternateAddress(int position, const QString &address)
{
    const QVariant object = objectAt(position);
    if (!isRecord(object))
        return;
    QVariantMap record = object.toMap();
    const QString oldEmail = record.value(kRecordEmail).toString();
    // A recipient shown as a bare address stays one: its full address takes the new address alone.
    // Otherwise the full address is put together again from the token's name and the new address.
    const bool bare = oldEmail == record.value(kRecordFullAddress).toString();
    record.insert(kRecordEmail, address);
    record.insert(kRecordFullAddress, bare ? address : nameWithAddress(record.value(kRecordToken).toString(), address));
    setObjectAt(position, record);
}

void TBVVerticallyExpandingTokenField::showTokenMenu(int position, const QPoint &globalPos)
{
    // The menu has the field as its parent but is deleted here once it closes; otherwise each
    // opening would leave one behind until the field goes.
    std::unique_ptr<QMenu> menu(menuForTokenAt(position, this));
    if (menu)
        menu->exec(globalPos);
}

QRect TBVVerticallyExpandingTokenField::tokenRect(int position) const
{
    const QTextBlock block = document()->findBlock(position);
    const QTextLayout *layout = block.layout();
    if (!layout)
        return {};
    // A layout counts its positions from the start of its block, not of the document.
    const int inBlock = position - block.position();
    const QTextLine line = layout->lineForTextPosition(inBlock);
    if (!line.isValid())
        return {};
    const QPointF origin = layout->position();
    // The horizontal places before and after the character are the token's two edges.
    const qreal left = line.cursorToX(inBlock);
    const qreal right = line.cursorToX(inBlock + 1);
    const QRectF rect(origin.x() + left, origin.y() + line.y(), right - left, line.height());
    // Goes from document to viewport coordinates, rounded outwards: a line at 40 with the scroll
    // bar at 17 lies at 23.
    return rect.toAlignedRect().translated(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
}

int TBVVerticallyExpandingTokenField::tokenAt(const QPoint &viewportPos) const
{
    const QPointF documentPos = viewportPos + QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value());
    const int hit = document()->documentLayout()->hitTest(documentPos, Qt::FuzzyHit);
    // The hit is the nearest place for a cursor, which for a press on a token's right half is
    // behind it. Both neighbours are tried, and the rectangle rules out presses beside the token.
    for (int position : {hit, hit - 1})
        if (objectAt(position).isValid() && tokenRect(position).contains(viewportPos))
            return position;
    return -1;
}

bool TBVVerticallyExpandingTokenField::isTokenSelected(int position) const
{
    const QTextCursor cursor = textCursor();
    // The end is exclusive: a selection from 3 to 5 holds the tokens at 3 and 4, not one at 5.
    return cursor.hasSelection() && position >= cursor.selectionStart() && position < cursor.selectionEnd();
}

// --- Keys and mouse ------------------------------------------------------------------------------

void TBVVerticallyExpandingTokenField::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    // An open list takes the keys that move in it, choose or close it; others go on as typing.
    // Return then only chooses, and returnPressed is not emitted.
    if (m_list->isVisible()) {
        switch (key) {
        case Qt::Key_Up: m_list->moveCurrentRow(-1); return;
        case Qt::Key_Down: m_list->moveCurrentRow(1); return;
        case Qt::Key_PageUp: m_list->moveCurrentRow(-RecipientCompletionList::kVisibleRows); return;
        case Qt::Key_PageDown: m_list->moveCurrentRow(RecipientCompletionList::kVisibleRows); return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Tab:
            chooseCompletion(m_list->currentRow());
            return;
        case Qt::Key_Escape: hideCompletionList(); return;
        default: break;
        }
    }
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        // A recipient field has one line of text: Return ends the recipient being typed, and is
        // the field's action (a window may send on it).
        tokenizeRun(runAtCursor());
        emit returnPressed();
        return;
    }
    // The comma ends a recipient and is not inserted, even when nothing was typed before it.
    // Within quotes or brackets it is ordinary text.
    if (event->text() == QStringLiteral(",") && !isInsideQuoteOrBrackets()) {
        tokenizeRun(runAtCursor());
        return;
    }
    QTextEdit::keyPressEvent(event);
    // Follows the base class, which has changed the text by now; the scrolling after it needs the
    // new height.
    autosizeHeight();
    scrollCursorToVisible();
}

void TBVVerticallyExpandingTokenField::focusOutEvent(QFocusEvent *event)
{
    // Done for every reason, including those for which the typed text stays as it is.
    m_timers.cancel(kCompletionTimer);
    hideCompletionList();
    // Leaving the field ends the typing; a token's menu opening, or another window coming to the
    // front, does not (the text is still there when the user comes back).
    if (event->reason() != Qt::PopupFocusReason && event->reason() != Qt::ActiveWindowFocusReason)
        tokenizeAllText();
    QTextEdit::focusOutEvent(event);
}

void TBVVerticallyExpandingTokenField::mousePressEvent(QMouseEvent *event)
{
    const int token = tokenAt(event->position().toPoint());
    // With Shift held the press goes to the base class, which extends the selection.
    if (token >= 0 && event->button() == Qt::LeftButton && !(event->modifiers() & Qt::ShiftModifier)) {
        const QRect rect = tokenRect(token);
        // The arrow is tested before the selection, so it opens the menu on a selected token too.
        if (hasMenuForObject(objectAt(token)) && RecipientTokenPainter::arrowRect(rect).contains(event->position())) {
            QTextCursor cursor(document());
            cursor.setPosition(token);
            cursor.setPosition(token + 1, QTextCursor::KeepAnchor);
            setTextCursor(cursor);
            showTokenMenu(token, viewport()->mapToGlobal(rect.bottomLeft()));
            return;
        }
        if (!isTokenSelected(token)) {
            // A click selects the whole token; a press on a selected one may start dragging it.
            QTextCursor cursor(document());
            cursor.setPosition(token);
            cursor.setPosition(token + 1, QTextCursor::KeepAnchor);
            setTextCursor(cursor);
            setFocus(Qt::MouseFocusReason);
            return;
        }
    }
    QTextEdit::mousePressEvent(event);
}

void TBVVerticallyExpandingTokenField::mouseMoveEvent(QMouseEvent *event)
{
    const int token = tokenAt(event->position().toPoint());
    // Moves within one token cause no repaint; only a change of token does.
    if (token != m_hoveredToken) {
        m_hoveredToken = token;
        viewport()->update();
    }
    QTextEdit::mouseMoveEvent(event);
}

void TBVVerticallyExpandingTokenField::leaveEvent(QEvent *event)
{
    if (m_hoveredToken >= 0) {
        m_hoveredToken = -1;
        viewport()->update();
    }
    QTextEdit::leaveEvent(event);
}

void TBVVerticallyExpandingTokenField::mouseDoubleClickEvent(QMouseEvent *event)
{
    const int token = tokenAt(event->position().toPoint());
    if (token < 0) {
        QTextEdit::mouseDoubleClickEvent(event);
        return;
    }
    // A double click opens the token for editing: it becomes its editing string again.
    const QString editing = editingStringForObject(objectAt(token));
    QTextCursor cursor(document());
    cursor.setPosition(token);
    cursor.setPosition(token + 1, QTextCursor::KeepAnchor);
    {
        // Turning a token back into text is not typing, so no completion starts until the user
        // changes it.
        const QScopedValueRollback programmatic(m_programmatic, true);
        // The empty format is given explicitly, or the text could take over the token's format
        // from its surroundings.
        cursor.insertText(editing, QTextCharFormat());
    }
    setTextCursor(cursor);
}

void TBVVerticallyExpandingTokenField::contextMenuEvent(QContextMenuEvent *event)
{
    const int token = tokenAt(event->pos());
    // Tokens without a menu of their own, and plain text, get the standard text menu.
    if (token >= 0 && hasMenuForObject(objectAt(token))) {
        showTokenMenu(token, event->globalPos());
        return;
    }
    QTextEdit::contextMenuEvent(event);
}

// --- Clipboard and drops -------------------------------------------------------------------------

bool TBVVerticallyExpandingTokenField::canInsertFromMimeData(const QMimeData *source) const
{
    return hasReadableType(source);
}

void TBVVerticallyExpandingTokenField::insertFromMimeData(const QMimeData *source)
{
    const QVariantList objects = readRepresentedObjects(
        source, [this](const QStringList &addresses) { return convertAddressArrayToRepresentedObjects(addresses); });
    // Data without addresses leaves the selection untouched, since it is removed only further
    // down.
    if (objects.isEmpty())
        return;
    {
        const QScopedValueRollback programmatic(m_programmatic, true);
        QTextCursor cursor = textCursor();
        cursor.beginEditBlock();
        cursor.removeSelectedText();
        insertTokens(cursor, objects);
        cursor.endEditBlock();
        setTextCursor(cursor);
    }
    // The insertion ran under m_programmatic, which keeps the size handler from resizing.
    performDeferedAutosize();
}

QMimeData *TBVVerticallyExpandingTokenField::createMimeDataFromSelection() const
{
    const QTextCursor selection = textCursor();
    const int start = selection.selectionStart();
    const int end = selection.selectionEnd();
    QVariantList objects;
    // Text between tokens goes along as plain strings and tokens as their objects, in document
    // order. With "ab", a token and "cd", a selection from 1 to 4 gives "b", the token and "c".
    auto addText = [&](int from, int to) {
        if (to <= from)
            return;
        QTextCursor cursor(document());
        cursor.setPosition(from);
        cursor.setPosition(to, QTextCursor::KeepAnchor);
        for (const QString &piece : splitAddressText(cursor.selectedText().remove(kObjectChar)))
            objects << piece;
    };
    int from = start;
    for (int position : tokenPositions()) {
        if (position < start || position >= end)
            continue;
        addText(from, position);
        objects << objectAt(position);
        from = position + 1;
    }
    addText(from, end);
    // The caller takes ownership, as with every override of this method.
    auto *data = new QMimeData;
    writeRepresentedObjects(objects, data);
    return data;
}

void TBVVerticallyExpandingTokenField::dragEnterEvent(QDragEnterEvent *event)
{
    dragMoveEvent(event);
}

void TBVVerticallyExpandingTokenField::dragMoveEvent(QDragMoveEvent *event)
{
    // Addresses are always copied in, and appended wherever they are dropped.
    if (!hasReadableType(event->mimeData())) {
        event->ignore();
        return;
    }
    // A copy leaves the source alone; a move would let it delete what was dragged.
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void TBVVerticallyExpandingTokenField::dropEvent(QDropEvent *event)
{
    const QMimeData *data = event->mimeData();
    const auto convert = [this](const QStringList &addresses) { return convertAddressArrayToRepresentedObjects(addresses); };
    QVariantList objects = readRepresentedObjects(data, convert);
    if (objects.isEmpty()) {
        event->ignore();
        return;
    }
    // Plain strings (the comma-separated format) become tokens of their own here.
    if (!data->hasFormat(kAddressesPboardType) && !isRecord(objects.first())) {
        QStringList strings;
        for (const QVariant &object : objects)
            strings << object.toString();
        objects = convert(strings);
    }
    // Drops go to the end of the field, unlike a paste, which goes in at the cursor.
    writeRepresentedObjectsToTokenField(objects, true);
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

// --- Height --------------------------------------------------------------------------------------

QSize TBVVerticallyExpandingTokenField::optimalSize() const
{
    // Rounded up so that the last line is not cut: a content of 35.2 and a frame of 1 give 36 + 2
    // = 38, provided a single line is no higher than 36.
    const int content = int(std::ceil(document()->size().height()));
    return QSize(width(), qMax(content, int(RecipientTokenPainter::kLineHeight)) + 2 * frameWidth());
}

void TBVVerticallyExpandingTokenField::autosizeHeight()
{
    // The resize of one field can set off that of another; while one is under way the others
    // return here.
    if (s_autosizing)
        return;
    // Showing or hiding the scroller changes the width and so the lines: size again until the
    // content's height holds.
    for (int round = 0; round < 3 && resizeToContent(); ++round) {
    }
}

bool TBVVerticallyExpandingTokenField::resizeToContent()
{
    const int old = m_fieldHeight;
    // A hidden field wants no height. The area still does not go below kMinimumHeight, so hiding
    // shrinks a tall field to that.
    const int wanted = isHidden() ? 0 : optimalSize().height();
    if (wanted == old)
        return false;
    // Stored before the early return below, so that the next call compares with the content's
    // latest height even when the area keeps its size.
    m_fieldHeight = wanted;
    // Once the content has reached the scrolling height the area keeps its size and scrolls.
    if ((wanted < old && wanted >= kScrollingHeight) || (wanted > old && old >= kScrollingHeight)) {
        viewport()->update();
        return false;
    }
    const QScopedValueRollback guard(s_autosizing, true);
    const int area = wanted >= kMaximumHeight ? kMaximumHeight : qMax(wanted, kMinimumHeight);
    // Measured against the widget's real height, which can differ from m_fieldHeight; negative
    // when the field shrinks.
    const int growth = area - height();
    // Has to come before the surroundings are adjusted, as they work out the old bottom edge from
    // the new height.
    setFixedHeight(area);
    autosizeSuperviewOfView(this, growth);
    // Below the scrolling height the area holds all of the content: no scroller takes its width.
    setVerticalScrollBarPolicy(area >= kScrollingHeight ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    // Asks autosizeHeight() for another round, because the scroll bar policy may have changed the
    // width and with it the lines.
    return true;
}

void TBVVerticallyExpandingTokenField::autosizeSuperviewOfView(QWidget *view, int growth)
{
    QWidget *super = view->parentWidget();
    // Ends the climb at a view without a parent; without growth nothing around the field has to
    // move.
    if (!super || growth == 0)
        return;
    if (super->layout()) {
        // The layouts move the views below; the window takes the growth at its bottom.
        growWindow(view->window(), growth);
        return;
    }
    // Views placed by hand: those below the view move down with the growing bottom edge, those
    // beside and above it stay.
    const int oldBottom = view->y() + view->height() - growth;
    // Only direct children move, as their own children go with them, and popups parented here are
    // windows and stay put. A view at 10 that grew by 15 to a height of 35 had its bottom at 30: a
    // sibling at 30 moves to 45, one at 10 stays.
    for (QWidget *sibling : super->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        if (sibling != view && !sibling->isWindow() && sibling->y() >= oldBottom)
            sibling->move(sibling->x(), sibling->y() + growth);
    if (super->isWindow()) {
        growWindow(super, growth);
        return;
    }
    // The parent grows by the same amount and then pushes its own neighbours down, level by level,
    // until a layout or a window takes the growth.
    super->resize(super->width(), super->height() + growth);
    autosizeSuperviewOfView(super, growth);
}

void TBVVerticallyExpandingTokenField::sizeToFit()
{
    // The width is the layout's; the height is the content's.
    autosizeHeight();
}

void TBVVerticallyExpandingTokenField::setVisible(bool visible)
{
    // Read before the base class changes the state. Equal values mean a real change: to be shown
    // while hidden, or hidden while not. isHidden() also works while the parent is not on screen
    // yet.
    const bool changed = visible == isHidden();
    QTextEdit::setVisible(visible);
    if (changed)
        autosizeHeight();
}

void TBVVerticallyExpandingTokenField::performDeferedAutosize()
{
    m_timers.schedule(kAutosizeTimer, kDeferredAutosizeDelay, false, [this] { autosizeTimerCallback(); });
}

void TBVVerticallyExpandingTokenField::autosizeTimerCallback()
{
    // Clears a pending timer in case of a direct call. The height comes next, then the cursor,
    // then the scrolling, which depends on both.
    m_timers.cancel(kAutosizeTimer);
    autosizeHeight();
    moveToEndOfDocument();
    scrollCursorToVisible();
}

void TBVVerticallyExpandingTokenField::moveToEndOfDocument()
{
    // A field without focus keeps its cursor where the user left it.
    if (!hasFocus())
        return;
    QTextCursor cursor = textCursor();
    cursor.movePosition(QTextCursor::End);
    setTextCursor(cursor);
}

void TBVVerticallyExpandingTokenField::scrollCursorToVisible()
{
    // Below the scrolling height all of the content is on view, and without focus the scroll
    // position is left alone.
    if (height() < kScrollingHeight || !hasFocus())
        return;
    ensureCursorVisible();
}

void TBVVerticallyExpandingTokenField::onDocumentSizeChanged()
{
    applyScrollSteps();
    // Fills by the field itself resize through the deferred resize.
    if (!m_programmatic)
        autosizeHeight();
}

void TBVVerticallyExpandingTokenField::resizeEvent(QResizeEvent *event)
{
    QTextEdit::resizeEvent(event);
    // The base class sets the bar's page step itself when it adjusts its scroll bars, so the
    // field's own steps are put back after it.
    applyScrollSteps();
    scrollCursorToVisible();
}

void TBVVerticallyExpandingTokenField::applyScrollSteps()
{
    verticalScrollBar()->setSingleStep(kLineScroll);
    verticalScrollBar()->setPageStep(kPageScroll);
}

} // namespace tbv::compose
