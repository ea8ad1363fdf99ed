/*
 * Lays out one message's headers as a rich text document in a read-only text edit whose fixed
 * height follows its content. A change of message, text size, search text, preference, twisty or
 * width goes through displayHeaders, which rebuilds the whole document in the modern or antique
 * layout, then shortens long paragraphs, marks search matches and sets the height, in that order.
 * Headers that are not available yet are asked for with a callback, which leads to at most one
 * redisplay per message. Callers that may have changed the height follow up with announce; a null
 * message blanks the view to height 0.
 */
#include "views/message/MessageHeadersView.h"

#include "core/WindowNotifications.h"
#include "views/message/MessagePaneConfigView.h"
#include "views/message/MessageView.h"

#include "core/ContactsStore.h"
#include "core/DateAdditions.h"
#include "core/Log.h"
#include "core/PreferenceNotifications.h"
#include "core/TBVPrefs.h"
#include "platform/Localized.h"
#include "platform/UserDefaults.h"
#include "shell/ConfigWindowController.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QLocale>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextLayout>
#include <QToolButton>

#include <cmath>
#include <memory>

namespace tbv::views {

namespace {

// The date the message says it was written: what a reader compares with the text. The time it
// arrived stands in only when the message has no date of its own.
QDateTime shownDate(const TBVMessage &m)
{
    const QDateTime sent = m.dateSent();
    // A time at or before the start of 1970 counts as no date, which also catches a stored zero.
    return sent.isValid() && sent.toSecsSinceEpoch() > 0 ? sent : m.dateReceived();
}

const QColor kBackground(240, 244, 254);
const QColor kBottomLine(128, 160, 208);
const QColor kBlueGrey(96, 128, 176);
const QColor kLabelBlue(96, 128, 192);
const QColor kDarkGrey(51, 51, 51);
const QColor kGrey(128, 128, 128);
const QColor kSearchHighlight(240, 220, 8);
// User default that keeps whether the modern style shows its full set of headers.
constexpr const char *kExpandKey = "MessagePaneExpandHeaders";

QFont systemFont(qreal size, bool heavier = false)
{
    QFont f;
    f.setPointSizeF(size);
    if (heavier)
        f.setWeight(QFont::DemiBold);
    return f;
}

QTextCharFormat charFormat(const QFont &font, const QColor &color)
{
    QTextCharFormat f;
    f.setFont(font);
    f.setForeground(color);
    return f;
}

QList<QTextOption::Tab> tabs(std::initializer_list<QTextOption::Tab> list)
{
    return QList<QTextOption::Tab>(list);
}

// Paragraphs that keep to one line, cut with an ellipsis in the middle or at the end.
constexpr int kTruncationProperty = QTextFormat::UserProperty + 1;
// Stored as a property of the paragraph's format. NoTruncation has to be 0, because intProperty
// returns 0 for a paragraph that lacks the property.
enum Truncation { NoTruncation = 0, TruncateMiddle = 1, TruncateTail = 2 };

// Cuts `count` characters out of the block's text where the truncation says and puts an ellipsis in
// their place, in the format of the text it replaces.
void cutBlock(QTextDocument *doc, int blockNumber, int mode, int count)
{
    const QTextBlock block = doc->findBlockByNumber(blockNumber);
    // length() counts the paragraph separator too, which must not be cut.
    const int length = block.length() - 1;
    // For 20 characters and a cut of 6, the middle cut starts at 7 and leaves 7 on either side;
    // the tail cut starts at 14.
    const int start = mode == TruncateMiddle ? block.position() + (length - count) / 2 : block.position() + length - count;
    QTextCursor c(doc);
    c.setPosition(start);
    c.setPosition(start + count, QTextCursor::KeepAnchor);
    const QTextCharFormat format = c.charFormat();
    // Joins the removal and the ellipsis into one undo step, so that a single undo() in
    // applyTruncation takes back a whole trial cut.
    c.beginEditBlock();
    c.insertText(QString(QChar(0x2026)), format);
    c.endEditBlock();
}

bool fitsOneLine(QTextDocument *doc, int blockNumber)
{
    const QTextBlock block = doc->findBlockByNumber(blockNumber);
    // Called for its effect: asking for the rectangle makes the layout compute this paragraph, so
    // the line count below is up to date after an edit.
    doc->documentLayout()->blockBoundingRect(block);
    return !block.layout() || block.layout()->lineCount() <= 1;
}

// A grey silhouette, the picture of a contact without one of its own.
QPixmap personPicture()
{
    QPixmap p(48, 48);
    p.fill(Qt::transparent);
    QPainter painter(&p);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(170, 176, 186));
    painter.drawEllipse(QRectF(15, 6, 18, 18));
    painter.drawRoundedRect(QRectF(8, 27, 32, 19), 9, 9);
    return p;
}

} // namespace

MessageHeadersView::MessageHeadersView(QWidget *parent) : QTextEdit(parent)
{
    setObjectName(QStringLiteral("messageHeadersView"));
    setAccessibleName(L("messageHeadersAccessibleName", "Message headers"));
    setReadOnly(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setAcceptDrops(false);

    m_twisty = new QToolButton(this);
    m_twisty->setObjectName(QStringLiteral("headersTwisty"));
    m_twisty->setCheckable(true);
    m_twisty->setAutoRaise(true);
    m_twisty->setFixedSize(14, 14);
    m_twisty->setAccessibleName(L("showDetailsHeaders", "Show all headers"));
    // The button ends at x 26, and the modern text starts at 30, its frame margin of 6 plus the
    // first tab stop at 24.
    m_twisty->move(12, 10);
    // Uses clicked and not toggled, so the setChecked further down, which restores the stored
    // state, does not run clickTwisty.
    connect(m_twisty, &QToolButton::clicked, this, [this] { clickTwisty(); });

    m_configButton = new QToolButton(this);
    m_configButton->setObjectName(QStringLiteral("headersConfigButton"));
    m_configButton->setAutoRaise(true);
    m_configButton->setText(QStringLiteral("\u2699"));
    m_configButton->setFixedSize(16, 16);
    m_configButton->setAccessibleName(L("messagePaneConfigButton", "Message pane settings"));
    connect(m_configButton, &QToolButton::clicked, this, [this] {
        emit configRequested();
        openConfigWindow();
    });

    m_senderPicture = new QToolButton(this);
    m_senderPicture->setObjectName(QStringLiteral("headersSenderPicture"));
    m_senderPicture->setAutoRaise(true);
    m_senderPicture->setCursor(Qt::PointingHandCursor);
    m_senderPicture->setIconSize(QSize(48, 48));
    m_senderPicture->setFixedSize(48, 48);
    connect(m_senderPicture, &QToolButton::clicked, this, [this] { openSenderContact(); });

    UserDefaults &defaults = UserDefaults::standard();
    // Without a stored choice the headers start expanded, and that choice is written at once.
    if (!defaults.contains(QLatin1String(kExpandKey)))
        defaults.setObject(QLatin1String(kExpandKey), true);
    m_twisty->setChecked(defaults.boolValue(QLatin1String(kExpandKey)));
    m_twisty->setArrowType(m_twisty->isChecked() ? Qt::DownArrow : Qt::RightArrow);

    QPointer<MessageHeadersView> self(this);
    // Also runs without a message, in which case displayHeaders just blanks the view again.
    m_fontObserver = ScopedObserver(QString::fromLatin1(kPrefsFontsColorsChangedMessageFontSize), nullptr, [self](const Notification &) {
        if (self) {
            self->displayHeaders(self->m_message);
            self->announce();
        }
    });
    m_detailObserver = ScopedObserver(QString::fromLatin1(kPrefsViewingHeaderDetailLevelChanged), nullptr, [self](const Notification &) {
        if (self && self->m_message) {
            self->displayHeaders(self->m_message);
            self->announce();
        }
    });
    blankHeaders();
}

MessageHeadersView::~MessageHeadersView()
{
    // Gone with its panel open: the window is not left dimmed.
    if (m_configWindowController && m_configWindowController->isOpen())
        configWindowClosed();
}

bool MessageHeadersView::modernStyle() const
{
    return TBVPrefs::boolForKey(QStringLiteral("ShowHeadersInModernStyle"));
}

bool MessageHeadersView::twistyOpen() const
{
    return m_twisty->isChecked();
}

// The button is checkable and has already switched when this runs, so its state is the new one to
// store and to draw.
void MessageHeadersView::clickTwisty()
{
    UserDefaults::standard().setObject(QLatin1String(kExpandKey), m_twisty->isChecked());
    m_twisty->setArrowType(m_twisty->isChecked() ? Qt::DownArrow : Qt::RightArrow);
    displayHeaders(m_message);
    announce();
}

// Creates the panel on first use. This is the one place that supplies its content, which is what
// configView's static_cast relies on.
shell::ConfigWindowController *MessageHeadersView::configWindowController()
{
    if (!m_configWindowController)
        m_configWindowController = std::make_unique<shell::ConfigWindowController>(new MessagePaneConfigView);
    return m_configWindowController.get();
}

MessagePaneConfigView *MessageHeadersView::configView()
{
    return static_cast<MessagePaneConfigView *>(configWindowController()->configView());
}

void MessageHeadersView::openConfigWindow()
{
    shell::ConfigWindowController *controller = configWindowController();
    if (controller->isOpen())
        return;
    // The panel's button sits over this view's own, at its top right corner.
    controller->setConfigImageOffset(QSizeF(1, -1));
    // The point is the view's top right corner in screen coordinates. The callbacks dim this
    // view's window content step by step and restore it on closing.
    controller->openOverWindow(this, mapToGlobal(QPoint(width() + 1, 0)), [this] { configWindowClosed(); },
                               [this](float alpha) { animateOneFrame(alpha); });
}

void MessageHeadersView::animateOneFrame(float alpha)
{
    shell::ConfigWindowController::setDisabledContentAlpha(this, alpha);
}

void MessageHeadersView::configWindowClosed()
{
    if (m_configWindowController)
        m_configWindowController->restoreWindowContent(this);
}

// Call it after displayHeaders, so that listeners to the signal or the notification find the new
// text and height.
void MessageHeadersView::announce()
{
    emit expandHeaders();
    NotificationCenter::defaultCenter().post(QLatin1String(kMessagePaneExpandHeaders), this);
}

// Forgets the message and everything derived from it, including the contact behind the picture.
// The height of 0 makes the view take no room.
void MessageHeadersView::blankHeaders()
{
    m_message.reset();
    m_senderIdentifier.clear();
    m_callbackDone = false;
    m_hasPicture = false;
    setTextInteractionFlags(Qt::NoTextInteraction);
    QPalette p = palette();
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::Window, Qt::white);
    setPalette(p);
    clear();
    m_twisty->hide();
    m_senderPicture->hide();
    m_configButton->hide();
    setFixedHeight(0);
    update();
}

// The factor lasts only as long as the message: displayHeaders resets it when another one comes,
// so it has to be set after the message is shown.
void MessageHeadersView::setTextSizeMultiplier(double multiplier)
{
    m_multiplier = multiplier;
    displayHeaders(m_message);
}

void MessageHeadersView::setSearchString(const QString &string)
{
    if (string == m_searchString)
        return;
    m_searchString = string;
    displayHeaders(m_message);
}

namespace {

// The headers each style shows whatever the Viewing pane's list says.
QStringList modernHeaderKeys()
{
    return {QStringLiteral("From"), QStringLiteral("Subject"), QStringLiteral("Date"),        QStringLiteral("To"),
            QStringLiteral("Cc"),   QStringLiteral("Bcc"),     QStringLiteral("Reply-To"),    QStringLiteral("Resent-From")};
}

// Those the antique layout can show by itself; customHeaderNames leaves them out so that none
// appears twice.
QStringList antiqueHeaderKeys()
{
    return QStringList{QStringLiteral("From"), QStringLiteral("Subject"), QStringLiteral("Date"), QStringLiteral("To"),
                       QStringLiteral("Cc")}
           + MessageHeadersView::antiqueHeaderKeysArray();
}

} // namespace

// Returns nullopt while the headers are not available and an empty string when the message lacks
// this one. The map is keyed by upper-case names. The guarded pointer lets the callback arrive
// after the view is gone.
std::optional<QString> MessageHeadersView::headerText(const TBVMessagePtr &m, const QString &name)
{
    QPointer<MessageHeadersView> self(this);
    const std::optional<QVariantMap> headers = m->extractHeadersWithNotification(this, "reloadHeadersCallback", [self] {
        if (self)
            self->reloadHeadersCallback();
    });
    if (!headers)
        return std::nullopt;
    return convertAddressHeaderToString(headers->value(name.toUpper()));
}

void MessageHeadersView::displayHeaders(const TBVMessagePtr &m)
{
    if (m != m_message) {
        // Another message gets its own single redisplay from reloadHeadersCallback; showing the
        // same one again must not reopen that chance.
        m_callbackDone = false;
        m_message = m;
        m_multiplier = 0;
    }
    if (!m) {
        blankHeaders();
        return;
    }
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QPalette p = palette();
    p.setColor(QPalette::Base, kBackground);
    p.setColor(QPalette::Window, kBackground);
    setPalette(p);
    setAutoFillBackground(true);

    // Sender picture from the contacts store.
    m_hasPicture = false;
    m_senderIdentifier.clear();
    const QString email = m->senderEmail();
    // Only a non-empty, purely ASCII address is looked up in the contacts; other senders get no
    // picture.
    bool ascii = !email.isEmpty();
    for (QChar c : email)
        ascii = ascii && c.unicode() < 128;
    if (ascii) {
        const QList<ContactRecord> people = ContactsStore::shared()->peopleWithEmail(email);
        if (!people.isEmpty()) {
            QPixmap picture;
            // A known contact whose photo is missing or cannot be decoded gets the silhouette, so
            // a picture always means that there is a contact to open.
            if (people.first().photo.isEmpty() || !picture.loadFromData(people.first().photo))
                picture = personPicture();
            // Larger pictures are scaled down to the height reserved for them; smaller ones keep
            // their size.
            if (picture.height() > sSenderPicWidth)
                picture = picture.scaledToHeight(int(sSenderPicWidth), Qt::SmoothTransformation);
            m_senderPicture->setIcon(QIcon(picture));
            m_senderPicture->setIconSize(picture.size());
            m_senderPicture->setFixedSize(picture.size());
            m_senderIdentifier = people.first().uid;
            m_hasPicture = true;
        }
    }

    const qreal w = width();
    QPoint picturePos(int(w - (sNiceMargin + sSenderPicWidth)), int(sNiceMargin));
    // The right limit for text and dates: the width less both margins and, with a picture, the
    // room it takes. Both layouts use it as their right tab stop.
    qreal x = w - 2 * sNiceMargin - (m_hasPicture ? sSenderPicWidth + sNiceSpace : 0);
    // resizeEvent compares with this to tell a change of width from one of height.
    m_lastWidth = width();
    if (modernStyle()) {
        if (m_hasPicture) {
            // Picture and text limit move left by the same 8, so the gap between them stays as it
            // was.
            picturePos.rx() -= 8;
            x -= 8;
            if (!twistyOpen())
                picturePos.setY(4);
        }
        displayModernHeaders(m, x);
    } else {
        displayAntiqueHeaders(m, x);
    }
    m_senderPicture->move(picturePos);
    // The order matters: cutting changes the text, so matches are marked in what remains, and the
    // height is measured once shortened paragraphs are down to one line.
    applyTruncation();
    applySearchHighlight();
    fitHeight();
    m_twisty->setVisible(modernStyle());
    m_senderPicture->setVisible(m_hasPicture);
    m_configButton->setVisible(true);
    m_configButton->move(width() - 18, 2);
    update();
}

// Builds a subject line with the date and a sender line with the age of the message, both ending
// at the right tab stop dateAt. Only an open twisty adds the paragraphs for recipients and chosen
// headers.
void MessageHeadersView::displayModernHeaders(const TBVMessagePtr &m, qreal dateAt)
{
    const bool expanded = twistyOpen();
    const double f = textSizeMultiplier();
    QTextDocument *doc = document();
    doc->clear();
    QTextFrameFormat frame = doc->rootFrame()->frameFormat();
    frame.setLeftMargin(6);
    frame.setRightMargin(6);
    frame.setTopMargin(8);
    frame.setBottomMargin(8);
    // Must precede setFrameFormat: setting the document margin writes the root frame's margins and
    // would wipe out the four set above.
    doc->setDocumentMargin(0);
    doc->rootFrame()->setFrameFormat(frame);

    const QTextCharFormat subjectSet = charFormat(systemFont(16 * f), Qt::black);
    const QTextCharFormat dateSet = charFormat(systemFont(12 * f), kBlueGrey);
    const QTextCharFormat senderSet = charFormat(systemFont(13 * f, true), Qt::black);
    const QTextCharFormat emailSet = charFormat(systemFont(11 * f), kGrey);
    const QTextCharFormat intervalSet = charFormat(systemFont(11 * f), kBlueGrey);
    const QTextCharFormat labelSet = charFormat(systemFont(12 * f, true), Qt::black);
    const QTextCharFormat addressSet = charFormat(systemFont(12 * f), kDarkGrey);
    // Text starts at the left stop, and what follows a second tab ends flush at dateAt.
    const auto tabStops = tabs({QTextOption::Tab(24, QTextOption::LeftTab), QTextOption::Tab(dateAt, QTextOption::RightTab)});

    QTextBlockFormat top;
    top.setTabPositions(tabStops);
    top.setTopMargin(8);
    // A long subject is cut in the middle of the paragraph, which leaves its beginning and the
    // date at its end readable.
    top.setProperty(kTruncationProperty, TruncateMiddle);
    QTextBlockFormat senderLine;
    senderLine.setTabPositions(tabStops);
    senderLine.setLeftMargin(24);
    senderLine.setTextIndent(-24);
    senderLine.setTopMargin(4);
    senderLine.setProperty(kTruncationProperty, TruncateTail);
    if (expanded)
        senderLine.setBottomMargin(6);
    QTextBlockFormat recipients;
    recipients.setTabPositions(tabStops);
    recipients.setLeftMargin(40);
    // Hanging indent: the first line starts at 0 and reaches 24 through the tab, while wrapped
    // lines start at 40.
    recipients.setTextIndent(-40);
    recipients.setBottomMargin(2);

    QTextCursor c(doc);
    c.setBlockFormat(top);
    const QString subject = QStringLiteral(" \t%1  ").arg(m->subject());
    c.insertText(subject, subjectSet);
    const qreal subjectWidth = QFontMetricsF(subjectSet.font()).horizontalAdvance(subject);
    // Builds a pattern such as "%1 at %2" for the date and the time. The arg call with several
    // arguments replaces in one pass, so the inserted place markers survive.
    const QString format = QStringLiteral("%1 %2 %3").arg(QStringLiteral("%1"), L("atAsInDateAtTimeString", "at"), QStringLiteral("%2"));
    // Offers the date the room that the subject leaves: with dateAt 500 and a subject 300 wide
    // that is 500 - 24 - 300 + 20 = 196.
    const QString date = prettyDateAndTimeForDate(shownDate(*m), format, dateAt - 24 - subjectWidth + 20, dateSet.font(), true, false);
    c.insertText(QStringLiteral("\t"), subjectSet);
    c.insertText(date, dateSet);

    c.insertBlock(senderLine);
    c.insertText(QStringLiteral(" \t%1 ").arg(m->sender()), senderSet);
    // The address is added only if it says more than the name already does.
    if (expanded && m->sender() != m->senderEmail())
        c.insertText(QStringLiteral("<%1> ").arg(m->senderEmail()), emailSet);
    QString replyLine;
    const std::optional<QString> replyTo = headerText(m, QStringLiteral("Reply-To"));
    if (replyTo && !replyTo->isEmpty())
        replyLine = QStringLiteral(" (%1 %2)").arg(L("replyToString", "reply to"), *replyTo);
    const std::optional<QString> resentFrom = headerText(m, QStringLiteral("Resent-From"));
    // Appends to the reply note, so a message with both headers reads " (reply to ...) (by way of
    // ...)".
    if (resentFrom && !resentFrom->isEmpty())
        replyLine = QStringLiteral("%1 (%2 %3)").arg(replyLine, L("resentFromString", "by way of"), *resentFrom);
    // Inserts text in the normal address format and then puts the smaller grey one on the parts in
    // angle brackets. The start is taken before inserting because the cursor moves on, and the
    // ranges count from the start of the text.
    auto insertOutlined = [&](const QString &text) {
        const int start = c.position();
        c.insertText(text, addressSet);
        for (const auto &[from, to] : outlineEmailAddresses(text)) {
            QTextCursor range(doc);
            range.setPosition(start + from);
            range.setPosition(start + to, QTextCursor::KeepAnchor);
            range.mergeCharFormat(emailSet);
        }
    };
    if (!replyLine.isEmpty())
        insertOutlined(replyLine);
    c.insertText(QStringLiteral("\t"), senderSet);
    // Follows a tab to the right stop, so the age stands flush under the date.
    c.insertText(prettyInterval(shownDate(*m)), intervalSet);

    if (!expanded)
        return;
    auto recipientLine = [&](const QString &label, const QString &value) {
        c.insertBlock(recipients);
        c.insertText(QStringLiteral(" \t%1 ").arg(label), labelSet);
        insertOutlined(value);
    };
    if (!m->to().isEmpty())
        recipientLine(L("toStringModernLabel", "to"), m->to());
    if (!m->ccList().isEmpty())
        recipientLine(L("ccStringModernLabel", "cc"), m->ccList());
    const std::optional<QString> bcc = headerText(m, QStringLiteral("Bcc"));
    if (bcc && !bcc->isEmpty())
        recipientLine(L("bccString", "bcc"), *bcc);
    for (const QString &name : customHeaderNames(modernHeaderKeys())) {
        const std::optional<QString> value = headerText(m, name);
        if (value && !value->isEmpty())
            recipientLine(name, *value);
    }
}

// The extra headers of the antique style, in display order. The layout shows those that the
// message has, and reloadHeadersCallback checks the same list.
QStringList MessageHeadersView::antiqueHeaderKeysArray()
{
    return {QStringLiteral("Bcc"),         QStringLiteral("Reply-To"),        QStringLiteral("Resent-To"),
            QStringLiteral("Resent-Cc"),   QStringLiteral("Resent-From"),     QStringLiteral("X-Mail-Template"),
            QStringLiteral("Mail-Followup-To")};
}

// Returns the user's chosen headers, in their order, at a detail level above 1; an unset level
// reads as 0 and gives none. Names are trimmed and compared without case: with "Cc" in shown, the
// entries " X-Mailer ", "x-mailer" and "cc" give just "X-Mailer".
QStringList MessageHeadersView::customHeaderNames(const QStringList &shown)
{
    const UserDefaults &defaults = UserDefaults::standard();
    if (defaults.string(QStringLiteral("HeaderDetailLevel")).toInt() <= 1)
        return {};
    QStringList names;
    for (const QVariant &entry : defaults.array(QStringLiteral("PreferredHeaders"))) {
        const QString name = entry.toMap().value(QStringLiteral("headerName")).toString().trimmed();
        if (!name.isEmpty() && !shown.contains(name, Qt::CaseInsensitive) && !names.contains(name, Qt::CaseInsensitive))
            names << name;
    }
    return names;
}

// Sets labels and values in two columns, so the widest label has to be known before the first line
// is written. From, Subject and Date are always there; the others only when they have something to
// show.
void MessageHeadersView::displayAntiqueHeaders(const TBVMessagePtr &m, qreal eolAt)
{
    const double f = textSizeMultiplier();
    QTextDocument *doc = document();
    doc->clear();
    QTextFrameFormat frame = doc->rootFrame()->frameFormat();
    frame.setLeftMargin(6);
    frame.setRightMargin(6);
    frame.setTopMargin(4);
    frame.setBottomMargin(4);
    doc->setDocumentMargin(0);
    doc->rootFrame()->setFrameFormat(frame);

    QPointer<MessageHeadersView> self(this);
    // Without headers yet, the lines from the message itself are still laid out, and the callback
    // brings the extra ones later.
    const std::optional<QVariantMap> headers = m->extractHeadersWithNotification(this, "reloadHeadersCallback", [self] {
        if (self)
            self->reloadHeadersCallback();
    });
    const qreal fs = TBVPrefs::floatForKey(QStringLiteral("MessageFontSize")) * f;
    const QFont regular = systemFont(fs);
    const QFont bold = systemFont(fs, true);
    const QFontMetricsF boldMetrics(bold);

    const QString fromLabel = L("fromString", "From"), subjectLabel = L("subjectString", "Subject"),
                  dateLabel = L("dateString", "Date"), toLabel = L("toStringAntiqueLabel", "To"),
                  ccLabel = L("ccStringAntiqueLabel", "Cc");
    // Measured in the bold font the labels are drawn in, and only over labels that will appear, so
    // an absent long header does not push the values to the right.
    qreal labelWidth = 0;
    auto widen = [&](const QString &label) { labelWidth = std::max(labelWidth, boldMetrics.horizontalAdvance(label)); };
    widen(dateLabel);
    widen(fromLabel);
    widen(subjectLabel);
    if (!m->to().isEmpty())
        widen(toLabel);
    if (!m->ccList().isEmpty())
        widen(ccLabel);
    const QStringList custom = customHeaderNames(antiqueHeaderKeys());
    if (headers)
        for (const QString &key : antiqueHeaderKeysArray() + custom)
            if (headers->contains(key.toUpper()))
                widen(key);

    // With a label width of 60 and a font size of 12, labels end flush at 72 and values start at
    // 76.
    const qreal valuesAt = labelWidth + fs + 4;
    const auto tabStops = tabs({QTextOption::Tab(labelWidth + fs, QTextOption::RightTab), QTextOption::Tab(valuesAt, QTextOption::LeftTab),
                                QTextOption::Tab(eolAt, QTextOption::RightTab)});
    QTextBlockFormat line;
    line.setTabPositions(tabStops);
    line.setBottomMargin(2);
    QTextBlockFormat wrapped = line;
    wrapped.setLeftMargin(valuesAt);
    // The negative indent puts the first line back at 0 for its label, while wrapped lines stay in
    // the value column.
    wrapped.setTextIndent(-valuesAt);
    QTextBlockFormat bounded = wrapped;
    // Makes long values wrap before the sender picture: a width of 600 and a limit of 520 give a
    // margin of 80. It is held at 0 or more.
    bounded.setRightMargin(std::max<qreal>(0, width() - eolAt));
    QTextBlockFormat fromLine = line;
    fromLine.setRightMargin(std::max<qreal>(0, width() - eolAt));
    fromLine.setProperty(kTruncationProperty, TruncateTail);
    QTextBlockFormat extraLine = line;
    // Extra headers can be very long, so each is cut to one line instead of wrapping as To and Cc
    // do.
    extraLine.setProperty(kTruncationProperty, TruncateTail);

    const QTextCharFormat labelSet = charFormat(bold, kLabelBlue);
    const QTextCharFormat regularBlack = charFormat(regular, Qt::black);
    const QTextCharFormat boldBlack = charFormat(bold, Qt::black);
    const QTextCharFormat valueGrey = charFormat(regular, kDarkGrey);

    QTextCursor c(doc);
    c.setBlockFormat(fromLine);
    // The first tab moves the label to its right-aligned stop, the second goes on to the value
    // column.
    c.insertText(QStringLiteral(" \t%1: \t").arg(fromLabel), labelSet);
    const QString sender = m->sender() == m->senderEmail() ? m->sender() : QStringLiteral("%1 <%2> ").arg(m->sender(), m->senderEmail());
    c.insertText(QStringLiteral("%1  ").arg(sender), regularBlack);
    c.insertBlock(bounded);
    c.insertText(QStringLiteral(" \t%1: \t").arg(subjectLabel), labelSet);
    c.insertText(m->subject(), boldBlack);
    c.insertBlock(bounded);
    c.insertText(QStringLiteral(" \t%1: \t").arg(dateLabel), labelSet);
    c.insertText(QLocale().toString(shownDate(*m).toLocalTime(), QLocale::LongFormat), regularBlack);
    auto valueLine = [&](const QString &label, const QString &value, const QTextBlockFormat &format) {
        c.insertBlock(format);
        c.insertText(QStringLiteral(" \t%1: \t").arg(label), labelSet);
        c.insertText(value, valueGrey);
    };
    if (!m->to().isEmpty())
        valueLine(toLabel, m->to(), wrapped);
    if (!m->ccList().isEmpty())
        valueLine(ccLabel, m->ccList(), wrapped);
    // Walks the same list in the same order as the width measurement above; the two have to stay
    // alike for the column to fit.
    if (headers)
        for (const QString &key : antiqueHeaderKeysArray() + custom)
            if (headers->contains(key.toUpper()))
                valueLine(key, convertAddressHeaderToString(headers->value(key.toUpper())), extraLine);
}

void MessageHeadersView::applyTruncation()
{
    QTextDocument *doc = document();
    // Line breaks depend on this width, so it is set before a paragraph is tested. The widget's
    // width stands in while the viewport has none.
    doc->setTextWidth(viewport()->width() > 0 ? viewport()->width() : width());
    // Each trial cut is undone, so the paragraph keeps its own formats exactly.
    const bool undo = doc->isUndoRedoEnabled();
    // undo() works only while this is on; the previous setting is put back at the end.
    doc->setUndoRedoEnabled(true);
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        const int mode = block.blockFormat().intProperty(kTruncationProperty);
        const int number = block.blockNumber();
        if (mode == NoTruncation || fitsOneLine(doc, number))
            continue;
        // The fewest characters whose cut keeps the paragraph on one line.
        int low = 1, high = block.length() - 1;
        // Halves the range, relying on a longer cut fitting whenever a shorter one does. For 100
        // characters that fit from a cut of 30, the trials are 50, 25, 38, 32, 29, 31 and 30.
        while (low < high) {
            const int mid = (low + high) / 2;
            cutBlock(doc, number, mode, mid);
            const bool fits = fitsOneLine(doc, number);
            doc->undo();
            if (fits)
                high = mid;
            else
                low = mid + 1;
        }
        // This cut stays. If no trial fitted, low has reached the full length and only the
        // ellipsis remains.
        cutBlock(doc, number, mode, low);
        // The document was edited since the block was fetched, so the loop goes on from a fresh
        // one; the number still fits because cuts stay within a paragraph.
        block = doc->findBlockByNumber(number);
    }
    doc->setUndoRedoEnabled(undo);
}

// Each search goes on behind the last match until find returns a null cursor. Merging adds only a
// background, so fonts and line breaks stay as they were.
void MessageHeadersView::applySearchHighlight()
{
    if (m_searchString.isEmpty())
        return;
    QTextCharFormat highlight;
    highlight.setBackground(kSearchHighlight);
    QTextCursor found(document());
    while (true) {
        found = document()->find(m_searchString, found);
        if (found.isNull())
            break;
        found.mergeCharFormat(highlight);
    }
}

// Searches the displayed text with the same calls as applySearchHighlight, so it counts what is
// marked; words lost to an ellipsis are not included.
int MessageHeadersView::searchMatchCount() const
{
    if (m_searchString.isEmpty() || !m_message)
        return 0;
    int count = 0;
    for (QTextCursor found(document()); !(found = document()->find(m_searchString, found)).isNull();)
        ++count;
    return count;
}

int MessageHeadersView::preferredHeight() const
{
    if (!m_message)
        return 0;
    QTextDocument *doc = document();
    doc->setTextWidth(viewport()->width() > 0 ? viewport()->width() : width());
    // Rounded up, so a text 61.2 high gets 62 pixels and its last row is not clipped.
    return int(std::ceil(doc->size().height()));
}

void MessageHeadersView::fitHeight()
{
    const int h = preferredHeight();
    setFixedHeight(h);
}

// Runs once the missing headers have arrived and redraws only if they add something to the present
// layout.
void MessageHeadersView::reloadHeadersCallback()
{
    if (m_callbackDone || !m_message)
        return;
    // Set before the redisplay, which asks for the headers again; a further callback for this
    // message then ends at the check above.
    m_callbackDone = true;
    const std::optional<QVariantMap> headers = m_message->extractHeaders();
    if (!headers)
        return;
    auto present = [&](const QString &name) {
        const QVariant v = headers->value(name.toUpper());
        if (!v.isValid() || v.isNull())
            return false;
        // An empty string counts as absent, while an address map or list counts as present
        // whatever it holds.
        return v.typeId() != QMetaType::QString || !v.toString().isEmpty();
    };
    bool changed = false;
    if (modernStyle()) {
        // Only headers the current state would show count: Bcc and the chosen ones need an open
        // twisty. To and Cc come from the message itself and need no check.
        changed = present(QStringLiteral("Reply-To")) || (twistyOpen() && present(QStringLiteral("Bcc")))
                  || present(QStringLiteral("Resent-From"));
        if (twistyOpen())
            for (const QString &key : customHeaderNames(modernHeaderKeys()))
                changed = changed || present(key);
    } else {
        for (const QString &key : antiqueHeaderKeysArray() + customHeaderNames(antiqueHeaderKeys()))
            changed = changed || present(key);
    }
    if (!changed)
        return;
    ++m_callbackRedisplays;
    displayHeaders(m_message);
    announce();
}

void MessageHeadersView::openSenderContact()
{
    // The identifier was stored by displayHeaders together with the picture, and the button is
    // visible only when there is one.
    const ContactsShowResult shown = ContactsStore::shared()->show(m_senderIdentifier);
    if (!shown.shown)
        TBVLog("The sender's contact cannot be shown: %s", qPrintable(shown.error));
}

// Accepts a string, one address map, a list of strings or a list of maps; other types, including
// the invalid value of an absent header, give an empty string. A map with COMMENT "A" and ADDRESS
// "a" becomes "A <a>".
QString MessageHeadersView::convertAddressHeaderToString(const QVariant &value)
{
    const auto addressOf = [](const QVariantMap &map) {
        return std::make_pair(map.value(QStringLiteral("COMMENT")).toString(), map.value(QStringLiteral("ADDRESS")).toString());
    };
    if (value.typeId() == QMetaType::QString)
        return value.toString();
    if (value.typeId() == QMetaType::QVariantMap) {
        const auto [comment, address] = addressOf(value.toMap());
        QString text = comment;
        if (!address.isEmpty())
            text += (text.isEmpty() ? QString() : QStringLiteral(" ")) + QStringLiteral("<%1>").arg(address);
        return text;
    }
    if (value.typeId() != QMetaType::QVariantList && value.typeId() != QMetaType::QStringList)
        return QString();
    const QVariantList list = value.toList();
    if (list.isEmpty())
        return QString();
    // The first element decides how the whole list is read.
    if (list.first().typeId() != QMetaType::QVariantMap) {
        if (list.first().typeId() != QMetaType::QString)
            return QString();
        QStringList parts;
        for (const QVariant &v : list)
            parts << v.toString();
        return parts.join(QStringLiteral(", "));
    }
    QString text;
    for (const QVariant &v : list) {
        const auto [comment, address] = addressOf(v.toMap());
        if (!text.isEmpty())
            text += QLatin1Char(',');
        if (!comment.isEmpty())
            text += (text.isEmpty() ? QString() : QStringLiteral(" ")) + comment;
        if (!address.isEmpty())
            text += (text.isEmpty() ? QString() : QStringLiteral(" ")) + QStringLiteral("<%1>").arg(address);
    }
    return text;
}

// Returns start and end offsets, end exclusive, of the bracketed address closing each
// comma-separated piece. "A <a>, B <b>" gives {2, 5} and {9, 12}.
QList<QPair<int, int>> MessageHeadersView::outlineEmailAddresses(const QString &text)
{
    QList<QPair<int, int>> ranges;
    int s = 0;
    for (const QString &piece : text.split(QLatin1Char(','))) {
        int end = -1;
        if (piece.endsWith(QLatin1Char('>')))
            end = int(piece.size());
        else if (piece.endsWith(QLatin1String(">)")))
            end = int(piece.size()) - 1;
        const int start = end < 0 ? -1 : int(piece.lastIndexOf(QLatin1Char('<')));
        if (start >= 0)
            ranges.append({s + start, s + end});
        // One more than the piece, for the comma that split removed.
        s += int(piece.size()) + 1;
    }
    return ranges;
}

// Redisplays only when the width differs from the last layout. displayHeaders sets the height and
// so causes resize events itself; without the check these would lay everything out again.
void MessageHeadersView::resizeEvent(QResizeEvent *event)
{
    QTextEdit::resizeEvent(event);
    // The date and the truncations follow the width.
    if (m_message && width() != m_lastWidth) {
        const int before = height();
        displayHeaders(m_message);
        if (height() != before)
            announce();
    }
}

// Hands keys to the nearest enclosing message view for scrolling, except copy and select all,
// which work on the text here. Without such a parent the text edit handles them all.
void MessageHeadersView::keyPressEvent(QKeyEvent *event)
{
    for (QWidget *w = parentWidget(); w; w = w->parentWidget())
        if (auto *view = qobject_cast<MessageView *>(w)) {
            if (event->matches(QKeySequence::Copy) || event->matches(QKeySequence::SelectAll))
                break;
            view->scrollWithKey(event);
            return;
        }
    QTextEdit::keyPressEvent(event);
}

void MessageHeadersView::paintEvent(QPaintEvent *event)
{
    QTextEdit::paintEvent(event);
    if (!m_message)
        return;
    // Painted after the text and on the viewport, where a text edit does its drawing, so the line
    // lies on top along the bottom edge.
    QPainter painter(viewport());
    painter.fillRect(QRect(0, viewport()->height() - 1, viewport()->width(), 1), kBottomLine);
}

} // namespace tbv::views
