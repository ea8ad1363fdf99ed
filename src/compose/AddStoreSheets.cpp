/*
 * Collects a name and rich text in a window-modal sheet and hands them to a store when the sheet
 * ends with OK. Both sheet classes get their layout and button wiring from buildSheet and differ
 * in the text view, the store and what happens after adding. The static functions open the sheet
 * and return at once; the outcome comes later through finished, which each constructor connects to
 * sheetDidEnd. Because that connection is made first, a caller's own finished handler can already
 * read addedID.
 */
#include "compose/AddStoreSheets.h"

#include "compose/SnippetManager.h"
#include "compose/TokenTextView.h"
#include "models/SignatureStore.h"
#include "platform/Localized.h"
#include "platform/ThreadChecks.h"
#include "shell/Alerts.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tbv::compose {

namespace {

// A sheet must hang on a top-level window, so a widget inside one is replaced by its window. With
// no argument and no active window the result is null and the sheet has no parent.
QWidget *sheetParent(QWidget *window)
{
    return window ? window->window() : QApplication::activeWindow();
}

// Name field, text view, check box and OK / Cancel in one layout; returns the layout for extras.
QVBoxLayout *buildSheet(QDialog *sheet, const QString &title, QLineEdit *name, QTextEdit *text, QCheckBox *match)
{
    sheet->setWindowTitle(title);
    sheet->setWindowModality(Qt::WindowModal);
    // Ending the sheet also deletes it, so a pointer returned by addSignature or addSnippet must
    // not be used after that.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    auto *layout = new QVBoxLayout(sheet);
    auto *form = new QFormLayout;
    form->addRow(L("addSheetNameLabel", "Name:"), name);
    layout->addLayout(form);
    text->setMinimumSize(380, 160);
    layout->addWidget(text, 1);
    layout->addWidget(match);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, sheet);
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, sheet, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, sheet, &QDialog::reject);
    return layout;
}

} // namespace

AddSignatureSheet *AddSignatureSheet::addSignature(QWidget *window)
{
    auto *sheet = new AddSignatureSheet(sheetParent(window));
    sheet->open();
    return sheet;
}

AddSignatureSheet::AddSignatureSheet(QWidget *window)
    : QDialog(window, Qt::Sheet), m_signatureNameField(new QLineEdit(this)), m_signatureView(new StoreTextView(this)),
      m_matchMessageFontCheckbox(new QCheckBox(L("matchMessageFontCheckbox", "Use message font"), this))
{
    assertMainThread("widgets are made and used on the GUI thread");
    buildSheet(this, L("addSignatureTitle", "Add a Signature"), m_signatureNameField, m_signatureView,
               m_matchMessageFontCheckbox);
    connect(m_matchMessageFontCheckbox, &QCheckBox::toggled, this, [this] { setValueForSender(m_matchMessageFontCheckbox); });
    connect(this, &QDialog::finished, this, &AddSignatureSheet::sheetDidEnd);
}

void AddSignatureSheet::setValueForSender(QObject *sender)
{
    // Acts only on ticking: clearing the box leaves the text as it is.
    if (sender == m_matchMessageFontCheckbox && m_matchMessageFontCheckbox->isChecked())
        m_signatureView->applyMessageFont();
}

void AddSignatureSheet::sheetDidEnd(int returnCode)
{
    // Cancel gives 0 and OK gives 1, so a cancelled sheet leaves the store untouched and m_addedID
    // at 0.
    if (returnCode <= 0)
        return;
    // Applied again before storedHTML() is read, so that text changed since the box was ticked is
    // covered too.
    setValueForSender(m_matchMessageFontCheckbox);
    QString name = m_signatureNameField->text();
    const QString html = m_signatureView->storedHTML();
    // One of the two is enough: text without a name is stored as "New Signature", and a name
    // without text is stored under that name.
    if (name.isEmpty() && m_signatureView->document()->isEmpty())
        return;
    if (name.isEmpty())
        name = L("newSignatureName", "New Signature");
    if (const std::shared_ptr<SignatureStore> store = SignatureStore::signatureManager())
        m_addedID = store->addNewSignature(html.toUtf8(), name, m_matchMessageFontCheckbox->isChecked());
}

AddSnippetSheet *AddSnippetSheet::addSnippet(QWidget *window)
{
    auto *sheet = new AddSnippetSheet(sheetParent(window));
    sheet->open();
    return sheet;
}

// The sheet shares ownership of the template store from here on, so the store it will add to stays
// alive while the user types.
AddSnippetSheet::AddSnippetSheet(QWidget *window)
    : QDialog(window, Qt::Sheet), m_store(TBVSnippetManager::snippetManager()), m_snippetNameField(new QLineEdit(this)),
      m_snippetView(new TokenTextView(this)),
      m_matchMessageFontCheckbox(new QCheckBox(L("matchMessageFontCheckbox", "Use message font"), this)),
      m_tokensButton(new QPushButton(L("insertTokenButton", "Insert"), this))
{
    QVBoxLayout *layout = buildSheet(this, L("addTemplateTitle", "Add a Template"), m_snippetNameField, m_snippetView,
                                     m_matchMessageFontCheckbox);
    attachTokenMenu(m_tokensButton, m_snippetView);
    // Index 1 places the button between the name form, item 0, and the text view, which moves down
    // to 2.
    layout->insertWidget(1, m_tokensButton, 0, Qt::AlignLeft);
    connect(m_matchMessageFontCheckbox, &QCheckBox::toggled, this, [this] { setValueForSender(m_matchMessageFontCheckbox); });
    connect(this, &QDialog::finished, this, &AddSnippetSheet::sheetDidEnd);
}

AddSnippetSheet::~AddSnippetSheet() = default;

void AddSnippetSheet::setValueForSender(QObject *sender)
{
    if (sender == m_matchMessageFontCheckbox && m_matchMessageFontCheckbox->isChecked())
        m_snippetView->applyMessageFont();
}

void AddSnippetSheet::sheetDidEnd(int returnCode)
{
    if (returnCode == 0)
        return;
    // As for signatures, the font must be applied before the HTML is taken. The name goes to the
    // store as typed, with no replacement for an empty one.
    setValueForSender(m_matchMessageFontCheckbox);
    m_addedID = m_store->addNewSnippet(m_snippetView->storedHTML().toUtf8(), m_snippetNameField->text(),
                                       m_matchMessageFontCheckbox->isChecked());
    // Saved at once: otherwise the template would last only as long as the store's other users.
    QString error;
    // A failed save is only reported: m_addedID keeps the id that addNewSnippet returned.
    if (!m_store->saveToDisk(&error)) {
        shell::AlertRequest alert;
        alert.messageText = L("templateNotSavedTitle", "The template could not be saved");
        alert.informativeText = error;
        shell::Alerts::show(alert);
    }
}

} // namespace tbv::compose
