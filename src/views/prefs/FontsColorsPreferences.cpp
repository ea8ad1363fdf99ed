/*
 * Lets the user choose font and size for four kinds of text, two switches for message text and the
 * background colour of the folder pane. The table kRows drives the font rows: the constructor
 * makes two combo boxes from each entry and names them after their setting keys. fill(),
 * controlAction() and the two lookup methods rely on those object names to get from a box to its
 * setting. A change is stored through TBVPrefs first and then announced with the notice that
 * notificationFor() finds for the key.
 */
#include "views/prefs/PreferencePanes.h"

#include "core/DesktopGui.h"
#include "core/PreferenceNotifications.h"
#include "core/TBVPrefs.h"
#include "platform/Localized.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tbv::views {

namespace {

// Font key, size key, the notification of each, and the label of the row.
struct FontRow {
    // Setting key and also the object name of the row's font box, so it must be unique among the
    // rows.
    const char *fontKey;
    // Plays the same part for the size box.
    const char *sizeKey;
    const char *fontChanged;
    const char *sizeChanged;
    // The key L() looks the row's label up with; labelText is the English text given along with
    // it.
    const char *label;
    const char *labelText;
    // True fills the font box from fixedPitchFamilies() instead of all installed families.
    bool fixedPitch;
};

// One entry is one row of the pane, in this order. The constructor, registeredPreferences() and
// notificationFor() walk the table, so a new row needs no change there; didRestoreDefaults() has
// its own list of keys.
const FontRow kRows[] = {
    {"MailboxFont", "MailboxFontSize", kPrefsFontsColorsChangedMailboxFont, kPrefsFontsColorsChangedMailboxFontSize,
     "mailboxFontLabel", "Mailbox list:", false},
    {"MessageListFont", "MessageListFontSize", kPrefsFontsColorsChangedMessageListFont,
     kPrefsFontsColorsChangedMessageListFontSize, "messageListFontLabel", "Message list:", false},
    {"MessageFont", "MessageFontSize", kPrefsFontsColorsChangedMessageFont, kPrefsFontsColorsChangedMessageFontSize,
     "messageFontLabel", "Message text:", false},
    {"PlainTextFont", "PlainTextFontSize", kPrefsFontsColorsChangedPlainTextFont, kPrefsFontsColorsChangedPlainTextFontSize,
     "plainTextFontLabel", "Plain text:", true},
};

const QString kFixedWidth = QStringLiteral("FixedWidthForPlainTextEnabled");
const QString kColorQuoted = QStringLiteral("ColorQuotedTextEnabled");
const QString kFolderPaneBgColor = QStringLiteral("folderPaneBgColor");

// The notice the setting of that key posts when it changed.
QString notificationFor(const QString &key)
{
    for (const FontRow &r : kRows) {
        if (key == QLatin1String(r.fontKey))
            return QString::fromLatin1(r.fontChanged);
        if (key == QLatin1String(r.sizeKey))
            return QString::fromLatin1(r.sizeChanged);
    }
    if (key == kFixedWidth)
        return QString::fromLatin1(kPrefsFontsColorsChangedFixedWidthForPlainText);
    if (key == kColorQuoted)
        return QString::fromLatin1(kPrefsFontsColorsChangedColorQuotedText);
    // The one key left. Q_ASSERT does nothing in release builds, where an unknown key would get
    // the folder pane's notice, so a new setting needs its own case above.
    Q_ASSERT(key == kFolderPaneBgColor);
    return QString::fromLatin1(kPrefsFontsColorsChangedFolderPaneBgColor);
}

// Works on its own copy, as the list comes by value. A plain compare would put "courier" after
// "Times", since capitals sort before small letters.
QStringList sortedCaseInsensitive(QStringList list)
{
    std::sort(list.begin(), list.end(), [](const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    return list;
}

void showColor(QPushButton *well, const QColor &color)
{
    // The property holds the actual value: chooseColor() and controlAction() read the colour back
    // from it, while the icon only displays it.
    well->setProperty("color", color);
    QPixmap swatch(40, 14);
    // An invalid colour is drawn white, but the property stays invalid.
    swatch.fill(color.isValid() ? color : QColor(Qt::white));
    well->setIcon(swatch);
    well->setIconSize(swatch.size());
}

} // namespace

// The sizes offered in each size box. fill() looks for the exact text, so an entry must look the
// way QString::number() writes it: "12", not "12.0".
const QStringList &TBVFontsColorsPreferences::sizes()
{
    static const QStringList s = {"8", "9", "10", "11", "12", "13", "14", "16", "18", "20", "24", "28", "32", "48", "64"};
    return s;
}

// Picks the families for rows marked fixedPitch, without duplicates and sorted regardless of case.
// The test is passed in, so the choice itself does not depend on QFontDatabase.
QStringList TBVFontsColorsPreferences::fixedPitchFamilies(const QStringList &families,
                                                          const std::function<bool(const QString &)> &isFixed)
{
    QStringList list;
    for (const QString &family : sortedCaseInsensitive(families))
        if (isFixed(family) && !list.contains(family))
            list << family;
    bool added = false;
    // These names are taken when they are installed even if isFixed refuses them. With Arial,
    // DejaVu Sans Mono and Osaka-Mono installed and isFixed accepting DejaVu Sans Mono alone, the
    // result is DejaVu Sans Mono, Osaka-Mono.
    for (const char *classic : {"Courier", "Monaco", "#PCMyungjo", "Osaka-Mono"}) {
        const QString name = QString::fromLatin1(classic);
        if (families.contains(name) && !list.contains(name)) {
            list << name;
            added = true;
        }
    }
    // Additions went to the end and need a new sort; without them the list is still in the order
    // of the loop above.
    return added ? sortedCaseInsensitive(list) : list;
}

TBVFontsColorsPreferences::TBVFontsColorsPreferences(QWidget *parent)
    : PreferencePane(parent),
      m_fixedWidth(new QCheckBox(L("fixedWidthForPlainText", "Use a fixed-width font for plain text messages"), this)),
      m_colorQuoted(new QCheckBox(L("colorQuotedText", "Colour quoted text"), this)),
      m_folderPaneBgColorWell(new QPushButton(this))
{
    m_fixedWidth->setObjectName(QStringLiteral("fixedWidthForPlainTextCheckButton"));
    m_colorQuoted->setObjectName(QStringLiteral("colorQuotedTextCheckButton"));
    m_folderPaneBgColorWell->setObjectName(QStringLiteral("folderPaneBgColorWell"));
    m_folderPaneBgColorWell->setAccessibleName(L("folderPaneBgColorLabel", "Mailbox list background"));
    // The families are read once here, so a font installed later does not appear until the pane is
    // built again.
    const QStringList families = sortedCaseInsensitive(QFontDatabase::families());
    const QStringList fixed = fixedPitchFamilies(families, [](const QString &f) { return QFontDatabase::isFixedPitch(f); });

    auto *grid = new QGridLayout;
    int row = 0;
    for (const FontRow &r : kRows) {
        auto *label = new QLabel(L(r.label, r.labelText), this);
        auto *font = new QComboBox(this);
        font->setObjectName(QString::fromLatin1(r.fontKey));
        font->addItems(r.fixedPitch ? fixed : families);
        font->setAccessibleName(label->text());
        auto *size = new QComboBox(this);
        size->setObjectName(QString::fromLatin1(r.sizeKey));
        size->addItems(sizes());
        size->setAccessibleName(label->text() + QStringLiteral(" size"));
        grid->addWidget(label, row, 0);
        grid->addWidget(font, row, 1);
        grid->addWidget(size, row, 2);
        m_fontPopups << font;
        m_sizeBoxes << size;
        // activated is sent for a choice by the user and not for setCurrentIndex(), so fill() can
        // set the boxes without storing values or posting notices.
        for (QComboBox *box : {font, size})
            connect(box, qOverload<int>(&QComboBox::activated), this, [this, box] { controlAction(box); });
        ++row;
    }
    // row has counted past the last font row, from 0 to 4, so the colour lands in a row of its own
    // below them.
    auto *colorLabel = new QLabel(m_folderPaneBgColorWell->accessibleName() + u':', this);
    grid->addWidget(colorLabel, row, 0);
    grid->addWidget(m_folderPaneBgColorWell, row, 1, Qt::AlignLeft);
    connect(m_folderPaneBgColorWell, &QPushButton::clicked, this, &TBVFontsColorsPreferences::chooseColor);
    grid->setColumnStretch(1, 1);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    for (QCheckBox *box : {m_fixedWidth, m_colorQuoted}) {
        layout->addWidget(box);
        sendsAction(box);
    }
    layout->addStretch(1);
    showColor(m_folderPaneBgColorWell, TBVPrefs::colorForKey(kFolderPaneBgColor));
}

// Finds the font box of a setting key by its object name; null when no row has that key.
QComboBox *TBVFontsColorsPreferences::fontPopup(const QString &key) const
{
    for (QComboBox *box : m_fontPopups)
        if (box->objectName() == key)
            return box;
    return nullptr;
}

QComboBox *TBVFontsColorsPreferences::sizeComboBox(const QString &key) const
{
    for (QComboBox *box : m_sizeBoxes)
        if (box->objectName() == key)
            return box;
    return nullptr;
}

QList<shell::PreferencePane::Registered> TBVFontsColorsPreferences::registeredPreferences() const
{
    const QVariantMap values = TBVPrefs::defaultValues();
    QList<Registered> list;
    // Gives two entries for each row, font then size, with the defaults TBVPrefs holds for them.
    for (const FontRow &r : kRows)
        for (const char *key : {r.fontKey, r.sizeKey})
            list << Registered{QString::fromLatin1(key), values.value(QString::fromLatin1(key))};
    for (const QString &key : {kFixedWidth, kColorQuoted})
        list << Registered{key, values.value(key)};
    // Stored as its text, as TBVPrefs stores colours.
    list << Registered{kFolderPaneBgColor, desktop::colorText(values.value(kFolderPaneBgColor))};
    return list;
}

void TBVFontsColorsPreferences::fill()
{
    m_fixedWidth->setChecked(TBVPrefs::boolForKey(kFixedWidth));
    m_colorQuoted->setChecked(TBVPrefs::boolForKey(kColorQuoted));
    for (QComboBox *font : m_fontPopups) {
        // A stored family that is not in the box gives -1. The box then keeps its current entry
        // and the stored name is left alone.
        const int i = font->findText(TBVPrefs::stringForKey(font->objectName()));
        if (i >= 0)
            font->setCurrentIndex(i);
    }
    for (QComboBox *size : m_sizeBoxes) {
        // QString::number() writes 12.0 as "12", which is found; 12.5 becomes "12.5", which is not
        // in sizes(), so the box stays as it was.
        const int i = size->findText(QString::number(TBVPrefs::floatForKey(size->objectName())));
        if (i >= 0)
            size->setCurrentIndex(i);
    }
    showColor(m_folderPaneBgColorWell, TBVPrefs::colorForKey(kFolderPaneBgColor));
}

void TBVFontsColorsPreferences::chooseColor()
{
    const QColor chosen = QColorDialog::getColor(m_folderPaneBgColorWell->property("color").value<QColor>(), window(),
                                                 m_folderPaneBgColorWell->accessibleName());
    // getColor() returns an invalid colour when the user cancels; nothing is stored or posted
    // then.
    if (!chosen.isValid())
        return;
    // Has to come before controlAction(), which takes the colour to store from the property set
    // here.
    showColor(m_folderPaneBgColorWell, chosen);
    controlAction(m_folderPaneBgColorWell);
}

void TBVFontsColorsPreferences::controlAction(QObject *sender)
{
    if (sender == m_fixedWidth) {
        TBVPrefs::setBool(m_fixedWidth->isChecked(), kFixedWidth);
        post(notificationFor(kFixedWidth));
    } else if (sender == m_colorQuoted) {
        TBVPrefs::setBool(m_colorQuoted->isChecked(), kColorQuoted);
        post(notificationFor(kColorQuoted));
    } else if (sender == m_folderPaneBgColorWell) {
        TBVPrefs::setColor(m_folderPaneBgColorWell->property("color").value<QColor>(), kFolderPaneBgColor);
        post(notificationFor(kFolderPaneBgColor));
    } else if (auto *box = qobject_cast<QComboBox *>(sender); box && m_fontPopups.contains(box)) {
        // One branch serves every font box, as the object name is the key. box is declared in the
        // condition and stays in scope for the size branch, where it is null if the sender is no
        // combo box.
        TBVPrefs::setString(box->currentText(), box->objectName());
        post(notificationFor(box->objectName()));
    } else if (box && m_sizeBoxes.contains(box)) {
        TBVPrefs::setFloat(box->currentText().toDouble(), box->objectName());
        post(notificationFor(box->objectName()));
    }
}

// Writes no value: it sends the notices controlAction() would post for the keys listed, so
// listeners need no separate handling of a restore.
void TBVFontsColorsPreferences::didRestoreDefaults()
{
    // The windows that show these settings take them again.
    for (const char *key : {"MessageFont", "MessageFontSize", "MailboxFont", "MailboxFontSize", "MessageListFont",
                            "MessageListFontSize", "ColorQuotedTextEnabled", "FixedWidthForPlainTextEnabled"})
        post(notificationFor(QString::fromLatin1(key)));
}

} // namespace tbv::views
