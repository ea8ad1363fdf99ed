#pragma once
// What stands in place of the message list and the message while no account exists: how to add one.
#include <QWidget>

namespace tbv::views {

class AccountWizardPlace : public QWidget
{
    Q_OBJECT
public:
    explicit AccountWizardPlace(QWidget *parent = nullptr);
    QString text() const;
};

} // namespace tbv::views
