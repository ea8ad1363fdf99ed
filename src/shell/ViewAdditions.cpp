#include "shell/ViewAdditions.h"

#include <QComboBox>

namespace tbv::shell {

void sizeToReallyFit(QComboBox *popUp)
{
    if (!popUp)
        return;
    popUp->adjustSize();
    const int width = popUp->fontMetrics().horizontalAdvance(popUp->currentText()) + 58;
    popUp->setGeometry(popUp->x(), popUp->y(), width, popUp->height());
}

} // namespace tbv::shell
