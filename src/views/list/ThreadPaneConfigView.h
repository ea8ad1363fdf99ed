#pragma once
// The message list's settings panel: which columns the current style shows, how many summary lines,
// the summary font size, and whether the content is summarised. Each control writes its default and
// posts the notice the list answers.
#include "shell/ConfigWindowController.h"

#include <vector>

class QCheckBox;
class QComboBox;
class QSlider;
class QVBoxLayout;

namespace tbv::views {

class ThreadPaneConfigView : public shell::ConfigView
{
    Q_OBJECT
public:
    explicit ThreadPaneConfigView(QWidget *parent = nullptr);
    ~ThreadPaneConfigView() override;

    // Rows again from the current style's column set, and the other controls from the defaults.
    void update();
    void setVisible(bool visible) override;

    QList<QCheckBox *> columnBoxes() const;
    QSlider *linesSlider() const { return m_lines; }
    QComboBox *fontSizePopUp() const { return m_fontSize; }
    QCheckBox *summaryServicesBox() const { return m_summaryServices; }

private:
    void setValueForSender(QObject *sender);
    void setHiddenState(bool hidden);

    QVBoxLayout *m_columns = nullptr;
    QSlider *m_lines = nullptr;
    QComboBox *m_fontSize = nullptr;
    QCheckBox *m_summaryServices = nullptr;
    std::vector<quint64> m_observers;
};

} // namespace tbv::views
