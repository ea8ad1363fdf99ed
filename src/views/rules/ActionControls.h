#pragma once
// The parameter controls of the action rows: each gives the keys it contributes to the row's action
// dictionary, in the rule file's plain values (a mailbox URL or kind, the reply text as HTML,
// colours as "#AARRGGBB", a folder as a file URL, date codes and times as numbers). A control that
// has nothing to say leaves the stored value in place.
//
// Threads: main thread only.
#include "shell/ColorMenu.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimeEdit>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace tbv::views {

struct RuleEditorSources;

class ActionControl {
public:
    virtual ~ActionControl() = default;
    virtual std::optional<QVariantMap> userValue() const = 0;
};

// Every control reports its changes through this callback (the row's change report).
using ControlChanged = std::function<void()>;

class DestinationPopUp : public QComboBox, public ActionControl {
    Q_OBJECT
public:
    DestinationPopUp(const RuleEditorSources &sources, const QString &initial, ControlChanged changed, QWidget *parent);
    std::optional<QVariantMap> userValue() const override;
    // Selects the entry of that value; false when there is none.
    bool selectValue(const QString &value);
};

class BodyButton : public QPushButton, public ActionControl {
    Q_OBJECT
public:
    BodyButton(const RuleEditorSources &sources, const QVariant &initial, ControlChanged changed, QWidget *parent);
    std::optional<QVariantMap> userValue() const override;
    QString html() const { return m_html; }
    void editBody();
signals:
    void contentDidChange(const QString &value);

private:
    const RuleEditorSources &m_sources;
    ControlChanged m_changed;
    QString m_html;
    bool m_hasValue = false;
};

class FolderButton : public QPushButton, public ActionControl {
    Q_OBJECT
public:
    FolderButton(const RuleEditorSources &sources, const QVariant &initial, ControlChanged changed, QWidget *parent);
    std::optional<QVariantMap> userValue() const override;
    void editFolder();
signals:
    void contentDidChange(const QString &value);

private:
    const RuleEditorSources &m_sources;
    ControlChanged m_changed;
    QString m_url;
};

class RecipientsField : public QLineEdit, public ActionControl {
    Q_OBJECT
public:
    RecipientsField(const QVariant &initial, ControlChanged changed, QWidget *parent);
    std::optional<QVariantMap> userValue() const override { return QVariantMap{{QStringLiteral("recipients"), text()}}; }
};

class SoundPopUp : public QComboBox, public ActionControl {
    Q_OBJECT
public:
    SoundPopUp(const RuleEditorSources &sources, const QVariant &initial, ControlChanged changed, QWidget *parent);
    std::optional<QVariantMap> userValue() const override;
};

class TemplatePopUp : public QComboBox, public ActionControl {
    Q_OBJECT
public:
    TemplatePopUp(const RuleEditorSources &sources, const QVariant &initial, ControlChanged changed, QWidget *parent);
    std::optional<QVariantMap> userValue() const override;
};

class ColorPopUp : public QPushButton, public ActionControl, public shell::ColorMenuDelegate {
    Q_OBJECT
public:
    ColorPopUp(bool textColor, const QVariant &initial, ControlChanged changed, QWidget *parent);
    std::optional<QVariantMap> userValue() const override;
    QColor color() const { return m_color; }
    shell::ColorMenu *colorMenu() const { return m_menu; }
    void colorMenuSelectionDidChange(shell::ColorMenu *menu, const QColor &color) override;
    void colorWheelSelectionDidChange(shell::ColorMenu *menu, const QColor &color) override;
    void resetColor(shell::ColorMenu *) override {}

private:
    void showColor();
    ControlChanged m_changed;
    QColor m_color;
    shell::ColorMenu *m_menu;
};

// Holds the confirmation that the user has seen the warning of "Delete Immediately".
class ConfirmedField : public QLineEdit, public ActionControl {
    Q_OBJECT
public:
    ConfirmedField(const QVariant &initial, QWidget *parent);
    std::optional<QVariantMap> userValue() const override { return QVariantMap{{QStringLiteral("confirmed"), text()}}; }
};

// The day a deferred message comes back: 1 today, 2 tomorrow, 11-17 the next Sunday to Saturday,
// 101-131 that day of the month.
class DeferredDatePopUp : public QPushButton, public ActionControl {
    Q_OBJECT
public:
    DeferredDatePopUp(const QVariant &initial, ControlChanged changed, QWidget *parent);
    std::optional<QVariantMap> userValue() const override { return QVariantMap{{QStringLiteral("deferredDate"), m_code}}; }
    int code() const { return m_code; }
    void setDeferredDateCode(int code);
    // What the pop-up shows for a code.
    static QString titleForCode(int code);

private:
    ControlChanged m_changed;
    int m_code = 1;
};

class DeferredTimePicker : public QTimeEdit, public ActionControl {
    Q_OBJECT
public:
    DeferredTimePicker(const QVariant &initial, ControlChanged changed, QWidget *parent);
    std::optional<QVariantMap> userValue() const override
    {
        return QVariantMap{{QStringLiteral("deferredTime"), time().hour() * 100 + time().minute()}};
    }
};

// Read-only previews of the reply text and of the chosen folder.
class TextPreview : public QLabel {
    Q_OBJECT
public:
    TextPreview(const QVariant &initial, QWidget *parent);
    void contentDidChange(const QString &html);
    QString shownText() const { return m_text; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QString m_text;
};

class FolderPreview : public QLabel {
    Q_OBJECT
public:
    FolderPreview(const QVariant &initial, QWidget *parent);
    void contentDidChange(const QString &url);
    QString shownPath() const { return m_path; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QString m_path;
};

} // namespace tbv::views
