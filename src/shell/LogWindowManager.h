#pragma once
// The log window: one line for every change of a background task, so the user can follow what the
// sessions and workers do. It keeps the last 50,000 lines.
#include "shell/WindowController.h"

#include "platform/NotificationCenter.h"

#include <vector>

class QPlainTextEdit;

class Task;

namespace tbv::shell {

class ControlledWindow;

class LogWindowManager : public WindowController {
    Q_OBJECT
public:
    static inline const char *kClassName = "LogWindowManager";
    static inline const char *kNibName = "LogWindow";
    static constexpr int kMaximumLines = 50000;

    explicit LogWindowManager(const QString &windowNibName = QString());
    ~LogWindowManager() override;

    // The line written for a task's label, status, value and maximum.
    static QString lineForTask(const QString &label, const QString &status, float value, float maximum);

    QString className() const override { return QLatin1String(kClassName); }
    QString windowNibName() const override { return m_nibName; }
    QWidget *window() const override;
    void initializeWithDictionary(const QVariantMap &archive) override;
    void showWindow();

    void insertText(const QString &text);
    QPlainTextEdit *logView() const { return m_logView; }

private:
    void progressDidChange(const QString &name, const ::Task *task);

    QString m_nibName;
    ControlledWindow *m_window = nullptr;
    bool m_placed = false;
    QPlainTextEdit *m_logView = nullptr;
    std::vector<ScopedObserver> m_observers;
};

} // namespace tbv::shell
