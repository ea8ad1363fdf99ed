/*
 * Provides the controls that edit the value of one rule action. Each starts from the stored value;
 * those that take a callback call it after an edit by the user, and userValue then gives the
 * result as a dictionary with one key, or nothing when no usable choice is made. The lists and
 * dialogs come from RuleEditorSources, whose functions may be unset: a list is then empty and a
 * button does nothing. The body and folder buttons also emit contentDidChange with the new
 * content, in the form the two preview labels take through their method of the same name.
 */
#include "views/rules/ActionControls.h"

#include "platform/Localized.h"
#include "shell/Alerts.h"
#include "views/rules/RuleActionEditBodyManager.h"
#include "views/rules/RuleEditorSources.h"

#include <QLocale>
#include <QMenu>
#include <QAbstractItemView>
#include <QStandardItemModel>
#include <QFileInfo>
#include <QFontMetrics>
#include <QTextDocument>
#include <QUrl>

namespace tbv::views {

namespace {

// A null value is stored as an invalid QVariant, and the pop-up's other methods know by it that
// the entry is no destination. A value that is empty but not null stays a choice. Each level of
// indentation puts two spaces before the title, so level 2 gives four.
void addEntry(QComboBox *popup, const DestinationEntry &e)
{
    if (e.separator) {
        popup->insertSeparator(popup->count());
        return;
    }
    popup->addItem(QString(e.indentation * 2, u' ') + e.title, e.value.isNull() ? QVariant() : QVariant(e.value));
    // A combo box can't disable or embolden single entries itself; the items of its standard model
    // can. With another kind of model the entry is still added, only plain and enabled.
    auto *model = qobject_cast<QStandardItemModel *>(popup->model());
    if (QStandardItem *item = model ? model->item(popup->count() - 1) : nullptr) {
        item->setEnabled(e.enabled);
        if (e.heading) {
            QFont bold = item->font();
            bold.setBold(true);
            item->setFont(bold);
        }
    }
}

// Index 0 is Sunday, while QLocale counts Monday as 1 to Sunday as 7. So 0 is turned into 7, and 1
// to 6 already fit.
QString weekdayName(int index)
{
    // The user's weekday names, from Sunday.
    return QLocale().dayName(index == 0 ? 7 : index, QLocale::LongFormat);
}

} // namespace

DestinationPopUp::DestinationPopUp(const RuleEditorSources &sources, const QString &initial, ControlChanged changed,
                                   QWidget *parent)
    : QComboBox(parent)
{
    setSizeAdjustPolicy(QComboBox::AdjustToContents);
    addEntry(this, {L("MailboxNoneSelectedString", "None Selected"), QStringLiteral(""), {}, 0, true, false, false});
    addEntry(this, {{}, {}, {}, 0, false, false, true});
    addEntry(this, {L("currentAccountString", "Same Account as Message's"), {}, {}, 0, false, true, false});
    const QList<QPair<const char *, const char *>> kinds{{"inboxVirtualFolderString", "Inbox"},
                                                         {"sentVirtualFolderString", "Sent"},
                                                         {"drafsVirtualFolderString", "Drafts"},
                                                         {"trashVirtualFolderString", "Trash"},
                                                         {"junkVirtualFolderString", "Junk"}};
    // The title is translated, but the value is the English word whatever the language, so a
    // stored rule still finds its entry after the user changes language.
    for (const auto &kind : kinds)
        addEntry(this, {L(kind.first, kind.second), QString::fromLatin1(kind.second), {}, 2, true, false, false});
    addEntry(this, {{}, {}, {}, 0, false, false, true});
    // These come after the fixed entries, and selectValue takes the first match, so an account
    // mailbox whose value is "Inbox" would lose to the fixed entry.
    if (sources.accountMailboxes)
        for (const DestinationEntry &e : sources.accountMailboxes())
            addEntry(this, e);
    if (!selectValue(initial)) {
        // A mailbox no longer offered (deleted, hidden) stays the rule's destination until the user
        // picks another: the rule is not changed by being shown.
        if (!initial.isEmpty()) {
            addEntry(this, {{}, {}, {}, 0, false, false, true});
            addEntry(this, {L("ruleMissingMailbox", "Missing: %1").replace(QLatin1String("%1"), initial), initial, {}, 0, true, false, false});
            selectValue(initial);
        } else {
            setCurrentIndex(0);
        }
    }
    // The list shows whole titles, its bold headings too, even where the pop-up itself is narrower:
    // the list's window is kept as wide as its widest title.
    int widest = view()->sizeHintForColumn(0);
    for (int i = 0; i < count(); ++i) {
        // Only headings were given a font of their own in addEntry; for the others the role is
        // unset and the list's font measures them. Bold text is wider, so measuring all in the
        // plain font would cut headings off.
        const QVariant font = itemData(i, Qt::FontRole);
        const QFontMetrics metrics(font.isValid() ? font.value<QFont>() : view()->font());
        widest = std::max(widest, metrics.horizontalAdvance(itemText(i)));
    }
    view()->setMinimumWidth(widest + 24);
    view()->window()->setMinimumWidth(widest + 48);
    connect(this, &QComboBox::activated, this, [this, changed](int index) {
        // A container that holds no messages chooses nothing.
        if (!itemData(index).isValid())
            return;
        if (changed)
            changed();
    });
}

// Entries without a value are skipped, because an invalid QVariant also reads as an empty string
// and a heading or separator would otherwise match an empty value. The current entry stays as it
// was when nothing matches.
bool DestinationPopUp::selectValue(const QString &value)
{
    for (int i = 0; i < count(); ++i)
        if (itemData(i).isValid() && itemData(i).toString() == value) {
            setCurrentIndex(i);
            return true;
        }
    return false;
}

std::optional<QVariantMap> DestinationPopUp::userValue() const
{
    // The current entry may be one that carries no value, and then the action has no destination
    // to give.
    if (!currentData().isValid())
        return std::nullopt;
    return QVariantMap{{QStringLiteral("destination"), currentData().toString()}};
}

// Whether there is a value is kept apart from the text, so that a body stored or accepted as empty
// still counts as one, while a new action has none until the editor is accepted.
BodyButton::BodyButton(const RuleEditorSources &sources, const QVariant &initial, ControlChanged changed,
                       QWidget *parent)
    : QPushButton(L("RuleEditBody", "with text..."), parent), m_sources(sources), m_changed(std::move(changed)),
      m_html(initial.toString()), m_hasValue(initial.isValid())
{
    connect(this, &QPushButton::clicked, this, &BodyButton::editBody);
}

std::optional<QVariantMap> BodyButton::userValue() const
{
    if (!m_hasValue)
        return std::nullopt;
    return QVariantMap{{QStringLiteral("body"), m_html}};
}

void BodyButton::editBody()
{
    if (!m_sources.editBody)
        return;
    const std::optional<QString> html = m_sources.editBody(this, m_html);
    if (!html)
        return; // cancelled: nothing changes
    // Both members are set before the callback runs, so that a userValue call made from it already
    // returns the new text.
    m_html = *html;
    m_hasValue = true;
    if (m_changed)
        m_changed();
    emit contentDidChange(m_html);
}

// Here an empty URL means no value, so no separate flag is needed. The stored URL is taken without
// looking at the disk: a rule whose folder is gone keeps it until another is chosen.
FolderButton::FolderButton(const RuleEditorSources &sources, const QVariant &initial, ControlChanged changed,
                           QWidget *parent)
    : QPushButton(L("RuleEditFolder", "folder..."), parent), m_sources(sources), m_changed(std::move(changed)),
      m_url(initial.toString())
{
    connect(this, &QPushButton::clicked, this, &FolderButton::editFolder);
}

std::optional<QVariantMap> FolderButton::userValue() const
{
    if (m_url.isEmpty())
        return std::nullopt;
    return QVariantMap{{QStringLiteral("folder"), m_url}};
}

void FolderButton::editFolder()
{
    if (!m_sources.chooseFolder)
        return;
    const QString url = m_sources.chooseFolder(this);
    const QUrl chosen(url);
    // Only a folder that exists is taken: the rule saves into it later, unattended.
    if (url.isEmpty() || !chosen.isLocalFile() || !QFileInfo(chosen.toLocalFile()).isDir())
        return;
    m_url = chosen.toString();
    if (m_changed)
        m_changed();
    emit contentDidChange(m_url);
}

RecipientsField::RecipientsField(const QVariant &initial, ControlChanged changed, QWidget *parent)
    : QLineEdit(initial.toString(), parent)
{
    setMinimumWidth(150);
    // Unlike textChanged, this signal leaves out text set by the program, so the callback runs for
    // the user's edits alone, at each keystroke.
    connect(this, &QLineEdit::textEdited, this, [changed] {
        if (changed)
            changed();
    });
}

SoundPopUp::SoundPopUp(const RuleEditorSources &sources, const QVariant &initial, ControlChanged changed,
                       QWidget *parent)
    : QComboBox(parent)
{
    setSizeAdjustPolicy(QComboBox::AdjustToContents);
    QStringList names = sources.sounds ? sources.sounds() : QStringList();
    const QString value = initial.toString();
    // A sound the theme no longer has stays the rule's until another is chosen.
    if (!value.isEmpty() && !names.contains(value))
        names.prepend(value);
    addItems(names);
    // With no stored sound the index is -1 and becomes 0, so the first sound shows and userValue
    // returns it. With no sounds at all the box stays at -1 and there is no value.
    setCurrentIndex(std::max(0, int(names.indexOf(value))));
    // The sources are captured by reference and used at each later choice, so they have to outlive
    // this pop-up. The callback is copied.
    connect(this, &QComboBox::activated, this, [this, &sources, changed] {
        if (sources.playSound)
            sources.playSound(currentText());
        if (changed)
            changed();
    });
}

std::optional<QVariantMap> SoundPopUp::userValue() const
{
    if (currentIndex() < 0)
        return std::nullopt;
    return QVariantMap{{QStringLiteral("sound"), currentText()}};
}

TemplatePopUp::TemplatePopUp(const RuleEditorSources &sources, const QVariant &initial, ControlChanged changed,
                             QWidget *parent)
    : QComboBox(parent)
{
    setSizeAdjustPolicy(QComboBox::AdjustToContents);
    const QList<TemplateChoice> templates = sources.templates ? sources.templates() : QList<TemplateChoice>();
    for (const TemplateChoice &t : templates)
        addItem(t.name, t.id);
    // The placeholder carries the ID 0, so the box has a current entry even without templates and
    // userValue returns 0 then.
    if (templates.isEmpty())
        addItem(L("localizedNoTemplatesString", "(No templates available)"), qint64(0));
    // An ID that is not in the list gives -1 and falls back to the first entry, whose ID is from
    // then on what userValue returns.
    setCurrentIndex(std::max(0, findData(initial.toLongLong())));
    connect(this, &QComboBox::activated, this, [changed] {
        if (changed)
            changed();
    });
}

std::optional<QVariantMap> TemplatePopUp::userValue() const
{
    return QVariantMap{{QStringLiteral("templateID"), currentData().toLongLong()}};
}

ColorPopUp::ColorPopUp(bool textColor, const QVariant &initial, ControlChanged changed, QWidget *parent)
    : QPushButton(parent), m_changed(std::move(changed))
{
    // Missing or unreadable text gives an invalid colour, which the menu is handed as it is and
    // which decides below where the value comes from.
    const QColor stored(initial.toString());
    const auto table = textColor ? shell::ColorMenu::TextColors : shell::ColorMenu::BackgroundColors;
    m_menu = new shell::ColorMenu(stored, table, this, false, this);
    setMenu(m_menu);
    // With no stored colour the menu shows its fourth colour, and that is the value.
    m_color = stored.isValid() ? stored : shell::ColorMenu::colorAt(table, m_menu->selectedIndex());
    showColor();
}

std::optional<QVariantMap> ColorPopUp::userValue() const
{
    if (!m_color.isValid())
        return std::nullopt;
    // The alpha comes first, so opaque red is written as "#FFFF0000"; the constructor reads the
    // same form back.
    return QVariantMap{{QStringLiteral("color"), m_color.name(QColor::HexArgb).toUpper()}};
}

void ColorPopUp::showColor()
{
    setIcon(QIcon(QPixmap::fromImage(shell::ColorMenu::swatch(m_color, devicePixelRatioF()))));
    // The text is that of the menu entry now selected. An index outside the menu leaves the button
    // with its swatch alone.
    const int index = m_menu->selectedIndex();
    setText(index >= 0 && index < m_menu->actions().size() ? m_menu->actions().at(index)->text() : QString());
}

void ColorPopUp::colorMenuSelectionDidChange(shell::ColorMenu *, const QColor &color)
{
    if (!color.isValid())
        return;
    // The colour is stored and shown before the callback, which may ask for userValue at once.
    m_color = color;
    showColor();
    if (m_changed)
        m_changed();
}

void ColorPopUp::colorWheelSelectionDidChange(shell::ColorMenu *menu, const QColor &color)
{
    // The entry for other colours takes on the colour just picked, both as its swatch and as its
    // data. The lookup gives null when the menu has no such entry. The choice itself then goes the
    // same way as one from the table.
    if (QAction *other = menu->actions().value(shell::ColorMenu::kOtherIndex)) {
        other->setIcon(QIcon(QPixmap::fromImage(shell::ColorMenu::swatch(color, devicePixelRatioF()))));
        other->setData(color);
    }
    colorMenuSelectionDidChange(menu, color);
}

ConfirmedField::ConfirmedField(const QVariant &initial, QWidget *parent) : QLineEdit(parent)
{
    // The field is never seen or typed in; it only carries the text set below.
    setReadOnly(true);
    setVisible(false);
    if (initial.toString().isEmpty()) {
        // Shown when the action is chosen, not when a stored rule holding the confirmation is shown.
        shell::AlertRequest alert;
        alert.informativeText = L("confirmDeleteImmediatelyActionString",
                                  "By using Delete Immediately, you will not even have a chance to look at the "
                                  "message. You might want to select Delete Message instead, which will move the "
                                  "message to the Trash folder.");
        shell::Alerts::run(alert);
    }
    // This text is fixed and not translated. As it is not empty, a field made later with it as the
    // initial value skips the warning.
    setText(QStringLiteral("Action Confirmed"));
}

DeferredDatePopUp::DeferredDatePopUp(const QVariant &initial, ControlChanged changed, QWidget *parent)
    : QPushButton(parent), m_changed(std::move(changed))
{
    auto *menu = new QMenu(this);
    auto add = [this](QMenu *m, const QString &title, int code) {
        // The code is set before the callback runs, so the callback finds the new date. The
        // constructor sets its first code directly and reports no change.
        m->addAction(title, this, [this, code] {
            setDeferredDateCode(code);
            if (m_changed)
                m_changed();
        });
    };
    add(menu, titleForCode(1), 1);
    add(menu, titleForCode(2), 2);
    QMenu *week = menu->addMenu(L("ruleDeferNextWeekday", "Next"));
    // Codes 11 to 17 stand for Sunday to Saturday, matching the index that weekdayName takes.
    for (int d = 0; d < 7; ++d)
        add(week, weekdayName(d), 11 + d);
    QMenu *month = menu->addMenu(L("ruleDeferDayOfMonthMenu", "Day of the Month"));
    for (int d = 1; d <= 31; ++d)
        add(month, QString::number(d), 100 + d);
    setMenu(menu);
    const int code = initial.toInt();
    // No stored value converts to 0, which is no code of this scheme, and becomes 1, today.
    setDeferredDateCode(code == 0 ? 1 : code);
}

// The inverse of the codes given out by the constructor's menus, so both have to change together.
// Code 14 is 14 - 11 = 3, Wednesday, and 131 is day 31 of the month. Other codes, such as 50, give
// an empty title.
QString DeferredDatePopUp::titleForCode(int code)
{
    if (code == 1)
        return L("ruleDeferToday", "Today");
    if (code == 2)
        return L("ruleDeferTomorrow", "Tomorrow");
    if (code >= 11 && code <= 17)
        return L("ruleDeferNextWeekday", "Next") + u' ' + weekdayName(code - 11);
    if (code >= 101 && code <= 131)
        return L("ruleDeferDayOfMonth", "On Day %1").replace(QLatin1String("%1"), QString::number(code - 100));
    return QString();
}

void DeferredDatePopUp::setDeferredDateCode(int code)
{
    // The code is kept even when it has no title; the button is then blank but the value is not
    // altered.
    m_code = code;
    setText(titleForCode(code));
}

DeferredTimePicker::DeferredTimePicker(const QVariant &initial, ControlChanged changed, QWidget *parent)
    : QTimeEdit(parent)
{
    setDisplayFormat(QStringLiteral("HH:mm"));
    // The time is one number, hours times 100 plus minutes: 1430 is 14:30 and 905 is 09:05. Each
    // part is bounded by itself, so 1275 becomes 12:59 and 2510 becomes 23:10. No value gives
    // 00:00.
    const int v = initial.toInt();
    setTime(QTime(qBound(0, v / 100, 23), qBound(0, v % 100, 59)));
    // Connected after the first time is set, because timeChanged also comes for changes made by
    // the program and showing a stored rule would otherwise count as an edit.
    connect(this, &QTimeEdit::timeChanged, this, [changed] {
        if (changed)
            changed();
    });
}

TextPreview::TextPreview(const QVariant &initial, QWidget *parent) : QLabel(parent)
{
    setMinimumWidth(40);
    // The width of the text is ignored in the layout, so a long body can't widen the row; the
    // label takes the room it is given and shortens its text to fit.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    contentDidChange(initial.toString());
}

void TextPreview::contentDidChange(const QString &html)
{
    QTextDocument document;
    document.setHtml(html);
    setToolTip(document.toPlainText().trimmed());
    // The unshortened preview is kept so that resizeEvent can shorten it anew. The tooltip has the
    // whole text of the body.
    m_text = RuleActionEditBodyManager::previewText(html);
    setText(fontMetrics().elidedText(m_text, Qt::ElideRight, std::max(0, width())));
}

void TextPreview::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    // Shortened from m_text and not from the text on show, which has already lost its end and
    // could not grow back when the label widens.
    setText(fontMetrics().elidedText(m_text, Qt::ElideRight, std::max(0, width())));
}

FolderPreview::FolderPreview(const QVariant &initial, QWidget *parent) : QLabel(parent)
{
    setMinimumWidth(40);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    contentDidChange(initial.toString());
}

void FolderPreview::contentDidChange(const QString &url)
{
    const QUrl u(url);
    // Anything but a local file URL, an empty one included, shows as an empty label with no
    // tooltip.
    m_path = u.isValid() && u.isLocalFile() ? u.toLocalFile() : QString();
    setToolTip(m_path);
    // The start of the path is cut, not its end, so the folder's own name stays readable: a long
    // path ends up as "…/Mail/Invoices".
    setText(fontMetrics().elidedText(m_path, Qt::ElideLeft, std::max(0, width())));
}

void FolderPreview::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    // The full path is the source again, so a wider label gets back the part that was cut.
    setText(fontMetrics().elidedText(m_path, Qt::ElideLeft, std::max(0, width())));
}

} // namespace tbv::views
