#include "views/main/AccountWizardPlace.h"

#include "platform/Localized.h"
#include "views/folders/FolderPaneController.h"
#include "views/folders/FolderPaneView.h"

#include <QLabel>
#include <QVBoxLayout>

namespace tbv::views {

AccountWizardPlace::AccountWizardPlace(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("accountWizard"));
    setAccessibleName(L("accountWizardAccessibleName", "Add an account"));
    auto *layout = new QVBoxLayout(this);
    auto *label = new QLabel(FolderPaneController::noAccountHint(), this);
    label->setObjectName(QStringLiteral("accountWizardText"));
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setAccessibleName(label->text());
    layout->addStretch(1);
    layout->addWidget(label);
    layout->addStretch(1);
}

QString AccountWizardPlace::text() const
{
    const auto *label = findChild<QLabel *>(QStringLiteral("accountWizardText"));
    return label ? label->text() : QString();
}

} // namespace tbv::views
