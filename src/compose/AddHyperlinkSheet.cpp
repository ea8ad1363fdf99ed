/*
 * Asks for a link address in a window-modal dialog and reports it by signal. After construction,
 * begin() loads the clipboard's text, sets the state of OK and opens the dialog without blocking;
 * accepting it emits linkChosen with the trimmed field text.
 */
#include "compose/AddHyperlinkSheet.h"

#include "platform/Localized.h"
#include "platform/ThreadChecks.h"

#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tbv::compose {

AddHyperlinkSheet::AddHyperlinkSheet(QWidget *parent)
    : QDialog(parent, Qt::Sheet), m_hyperlinkText(new QLineEdit(this))
{
    assertMainThread("widgets are made and used on the GUI thread");
    setWindowTitle(L("addLinkTitle", "Add Link"));
    setWindowModality(Qt::WindowModal);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(L("addLinkPrompt", "Enter the URL of the link:"), this));
    m_hyperlinkText->setMinimumWidth(360);
    layout->addWidget(m_hyperlinkText);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_hyperlinkOKButton = buttons->button(QDialogButtonBox::Ok);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_hyperlinkText, &QLineEdit::textChanged, this,
            [this](const QString &text) { m_hyperlinkOKButton->setEnabled(!text.trimmed().isEmpty()); });
    connect(this, &QDialog::accepted, this, [this] { emit linkChosen(url()); });
}

void AddHyperlinkSheet::begin()
{
    m_hyperlinkText->setText(QApplication::clipboard()->text());
    // setText emits textChanged only when the text differs, so an empty clipboard on a new sheet
    // would leave OK enabled without this line.
    m_hyperlinkOKButton->setEnabled(!m_hyperlinkText->text().trimmed().isEmpty());
    m_hyperlinkText->selectAll();
    m_hyperlinkText->setFocus();
    open();
}

QString AddHyperlinkSheet::url() const
{
    return m_hyperlinkText->text().trimmed();
}

} // namespace tbv::compose
