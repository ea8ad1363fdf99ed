#pragma once
// The preference panes that keep simple settings in the user defaults and announce each change with
// its own notification (object: the pane): General, Compose, Fonts & Colors, Viewing, the message
// analyser, Junk Mail and Rules. Controls are named after the settings they show, so that tests and
// assistive technology find them. Main thread only.
#include "shell/PreferencesWindow.h"

#include <QVariantList>

#include <functional>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QDialog;
class QLabel;
class QPushButton;
class QRadioButton;
class QTableWidget;

namespace tbv::views {

class MailtoHandler;

// Every pane of the window, in toolbar order, with the compose windows' panes (signatures,
// templates) after Compose; the composition root registers them with the window.
QList<shell::PreferencePaneInfo> preferencePanes(const QList<shell::PreferencePaneInfo> &composePanes = {});

class TBVGeneralPreferences : public shell::PreferencePane {
    Q_OBJECT
public:
    explicit TBVGeneralPreferences(QWidget *parent = nullptr);
    QList<Registered> registeredPreferences() const override;
    void fill() override;
    void controlAction(QObject *sender) override;
    QButtonGroup *preferredLayout() const { return m_preferredLayout; }

private:
    QButtonGroup *m_preferredLayout;
};

class TBVComposePreferences : public shell::PreferencePane {
    Q_OBJECT
public:
    // handler: the desktop's mailto handler (null: the real one, over xdg-mime).
    explicit TBVComposePreferences(QWidget *parent = nullptr, MailtoHandler *handler = nullptr);
    ~TBVComposePreferences() override;
    QList<Registered> registeredPreferences() const override;
    void fill() override;
    void controlAction(QObject *sender) override;

    QCheckBox *spellCheckButton() const { return m_spellCheckButton; }
    QCheckBox *addressOnSendButton() const { return m_addressOnSendButton; }
    QCheckBox *autoCompleteButton() const { return m_autoCompleteButton; }
    QCheckBox *showImagesFullscreenCheckbox() const { return m_showImagesFullscreenCheckbox; }
    QButtonGroup *cursorPlacementMatrix() const { return m_cursorPlacementMatrix; }
    QLabel *defaultEmailerName() const { return m_defaultEmailerName; }
    QPushButton *makeDefautEmailerButton() const { return m_makeDefautEmailerButton; }
    // Shows the desktop's mailto handler and what the button offers.
    void showDefaultEmailer();

private:
    QCheckBox *m_spellCheckButton, *m_addressOnSendButton, *m_autoCompleteButton, *m_showImagesFullscreenCheckbox;
    QButtonGroup *m_cursorPlacementMatrix;
    QLabel *m_defaultEmailerIcon, *m_defaultEmailerName;
    QPushButton *m_makeDefautEmailerButton;
    MailtoHandler *m_handler;
    bool m_ownsHandler;
};

class TBVFontsColorsPreferences : public shell::PreferencePane {
    Q_OBJECT
public:
    explicit TBVFontsColorsPreferences(QWidget *parent = nullptr);
    QList<Registered> registeredPreferences() const override;
    void fill() override;
    void controlAction(QObject *sender) override;
    void didRestoreDefaults() override;

    // The fixed-pitch families of the list, with the classic names added when installed.
    static QStringList fixedPitchFamilies(const QStringList &families, const std::function<bool(const QString &)> &isFixed);
    static const QStringList &sizes();

    QCheckBox *fixedWidthForPlainTextCheckButton() const { return m_fixedWidth; }
    QCheckBox *colorQuotedTextCheckButton() const { return m_colorQuoted; }
    QComboBox *fontPopup(const QString &key) const;
    QComboBox *sizeComboBox(const QString &key) const;
    QPushButton *folderPaneBgColorWell() const { return m_folderPaneBgColorWell; }

private:
    void chooseColor();

    QCheckBox *m_fixedWidth, *m_colorQuoted;
    QList<QComboBox *> m_fontPopups, m_sizeBoxes;
    QPushButton *m_folderPaneBgColorWell;
};

class TBVViewingPreferences : public shell::PreferencePane {
    Q_OBJECT
public:
    explicit TBVViewingPreferences(QWidget *parent = nullptr);
    QList<Registered> registeredPreferences() const override;
    void fill() override;
    void controlAction(QObject *sender) override;

    QCheckBox *boldUnreadMessagesCheckbox() const { return m_boldUnread; }
    QCheckBox *displayRemoteImagesInHTMLMessagesCheckbox() const { return m_remoteImages; }
    QCheckBox *displayTokensForEmailAddressesCheckbox() const { return m_tokens; }
    QCheckBox *showImagesFullscreenCheckbox() const { return m_fullscreen; }
    QComboBox *headerDetailPopup() const { return m_headerDetailPopup; }
    QDialog *editHeaderDetailListSheet() const { return m_sheet; }
    QTableWidget *headerDetailListTableView() const { return m_headerDetailListTableView; }

    // The header list sheet: opened on the pane's window; ended with Save (positive) or Cancel.
    void editHeaderDetailList();
    void sheetDidEnd(int returnCode);

private:
    QCheckBox *m_boldUnread, *m_remoteImages, *m_tokens, *m_fullscreen;
    QComboBox *m_headerDetailPopup;
    QDialog *m_sheet = nullptr;
    QTableWidget *m_headerDetailListTableView = nullptr;
    QVariantList m_cancelBufferArray;
};

// The message analyser pane ("brain" and "autofiler") and the button to its folder sheet.
class TBVBrainPreferences : public shell::PreferencePane {
    Q_OBJECT
public:
    explicit TBVBrainPreferences(QWidget *parent = nullptr);
    void fill() override;
    void controlAction(QObject *sender) override;

    QCheckBox *enableContentAnalyzerCheckbox() const { return m_enableContentAnalyzerCheckbox; }
    QCheckBox *enableAutoFilingAnalyzerCheckbox() const { return m_enableAutoFilingAnalyzerCheckbox; }
    QPushButton *excludeMailboxesButton() const { return m_excludeMailboxesButton; }

private:
    void updateExcludeButton();

    QCheckBox *m_enableContentAnalyzerCheckbox, *m_enableAutoFilingAnalyzerCheckbox;
    QPushButton *m_excludeMailboxesButton;
};

class TBVJunkMailPreferences : public shell::PreferencePane {
    Q_OBJECT
public:
    explicit TBVJunkMailPreferences(QWidget *parent = nullptr);
    void fill() override;
    void controlAction(QObject *sender) override;

    QCheckBox *enableJunkAnalyzerCheckbox() const { return m_enableJunkAnalyzerCheckbox; }
    QButtonGroup *junkMailModeMatrix() const { return m_junkMailModeMatrix; }

private:
    QCheckBox *m_enableJunkAnalyzerCheckbox;
    QButtonGroup *m_junkMailModeMatrix;
};

// Rules are edited in the rule editor (Window > Rules); the pane says so.
class TBVRulesPreferences : public shell::PreferencePane {
    Q_OBJECT
public:
    explicit TBVRulesPreferences(QWidget *parent = nullptr);
    void controlAction(QObject *sender) override;
};

// One entry of a dictionary default ("brain", "autofiler", "spamfilter"): stored in a copy of the
// dictionary (none: empty), written at once, and announced with {"changedValueKey": entry, entry: value}.
void setDictionaryPreference(shell::PreferencePane &pane, const QString &key, const QString &entry,
                             const QVariant &value, const QString &notification);

} // namespace tbv::views
