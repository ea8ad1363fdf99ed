// The wizard's pages: their controls, laid out in code, named as the controller's outlets.
#include "views/wizard/AccountWizard.h"
#include "views/wizard/AccountWizardImportPage.h"

#include "core/AccountTypes.h"
#include "platform/Localized.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPaintEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace tbv::views {

namespace {

// The wizard's background: a light grey behind every page.
class WizardView : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    // Pages don't fill their own background, so the grey painted here shows through behind them.
    // The fill covers just event->rect(), the part Qt asked to have redrawn, which keeps small
    // updates cheap. The fraction 0.894 comes to about 228 on a 0 to 255 scale.
    void paintEvent(QPaintEvent *event) override
    {
        QPainter p(this);
        p.fillRect(event->rect(), QColor::fromRgbF(0.894f, 0.894f, 0.894f));
    }
};

// Draws a red triangle whose tip is at the left (x = 2) and whose base is at x = 12. The marks sit
// in the grid column right of the fields, so the tip points back at the field that needs
// correcting. setMark() is the caller.
QPixmap errorArrow(qreal ratio)
{
    // The bitmap is sized in device pixels while the drawing below uses logical ones. At ratio 2
    // it holds 28 x 28 pixels, at 1.25 it holds 18 x 18 (17.5 rounded), and the polygon keeps its
    // 14 x 14 coordinates in both cases. The ratio must be set before the painter is opened, or
    // the arrow would be drawn too small.
    QPixmap pixmap(QSize(14, 14) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    // A new pixmap has undefined contents, so it is cleared to transparent before the antialiased
    // edges are blended onto it.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(200, 30, 30));
    p.setPen(Qt::NoPen);
    p.drawPolygon(QPolygonF({QPointF(2, 7), QPointF(12, 1.5), QPointF(12, 12.5)}));
    return pixmap;
}

// Builds a set of radio buttons where one choice excludes the others. The tag becomes the button's
// id in the group, so checkedId() gives back the tag of the chosen cell, or -1 while none is
// checked. The group belongs to the page, and the buttons are added to the given layout in list
// order.
QButtonGroup *newMatrix(QWidget *page, const QString &name, const QList<std::pair<int, QString>> &cells, QBoxLayout *into)
{
    auto *group = new QButtonGroup(page);
    group->setObjectName(name);
    for (const auto &[tag, title] : cells) {
        auto *cell = new QRadioButton(title, page);
        // The object name joins group and tag, so the STARTTLS cell of the incoming page is called
        // m_incomingSecureConnectionType_101.
        cell->setObjectName(QStringLiteral("%1_%2").arg(name).arg(tag));
        group->addButton(cell, tag);
        into->addWidget(cell);
    }
    return group;
}

} // namespace

// Every page built in this class starts here: a heading, an optional explanation, then whatever
// the caller adds to the layout. The page is entered both in m_pages, under its identifier, and in
// the stack, so m_wizardTabView must exist before the first call. The new widget has no parent
// until addWidget() hands it to the stack.
QWidget *AccountWizard::newPage(const QString &identifier, const QString &title, const QString &explanation)
{
    auto *page = new QWidget;
    page->setObjectName(identifier);
    // The build methods cast page->layout() back to QVBoxLayout without a check, so the layout's
    // type here can't change without changing them too.
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(28, 24, 28, 20);
    layout->setSpacing(10);
    auto *heading = new QLabel(title, page);
    // The suffixes Title and Text form part of a contract: buildFinishAddPage() finds its two
    // labels by the names finishAddTitle and finishAddText.
    heading->setObjectName(identifier + QStringLiteral("Title"));
    QFont font = heading->font();
    font.setPointSizeF(font.pointSizeF() * 1.5);
    font.setBold(true);
    heading->setFont(font);
    layout->addWidget(heading);
    // With an empty explanation no label is created at all, so a later search for the Text name
    // finds nothing.
    if (!explanation.isEmpty()) {
        auto *text = new QLabel(explanation, page);
        text->setObjectName(identifier + QStringLiteral("Text"));
        text->setWordWrap(true);
        layout->addWidget(text);
    }
    m_pages.insert(identifier, page);
    m_wizardTabView->addWidget(page);
    return page;
}

QPushButton *AccountWizard::newButton(QWidget *page, const QString &name, const QString &title)
{
    auto *button = new QPushButton(title, page);
    button->setObjectName(name);
    // In a dialog Qt makes push buttons auto-default, so Enter could press whichever one has the
    // focus. Turning this off leaves the default to the buttons that are given setDefault(true).
    button->setAutoDefault(false);
    return button;
}

// The name is also used as the object name, which the pages keep equal to the member that holds
// the field. Password fields differ just in their echo mode: the typed text is masked on screen,
// and text() still returns it in full.
QLineEdit *AccountWizard::newField(QWidget *page, const QString &name, bool password)
{
    auto *field = new QLineEdit(page);
    field->setObjectName(name);
    field->setMinimumWidth(260);
    if (password)
        field->setEchoMode(QLineEdit::Password);
    return field;
}

QLabel *AccountWizard::newErrorMark(QWidget *page, const QString &name)
{
    auto *mark = new QLabel(page);
    mark->setObjectName(name);
    // The mark takes up its 16 x 16 space even while it is empty, so the grid doesn't shift when
    // setMark() shows or clears the 14 x 14 arrow.
    mark->setFixedSize(16, 16);
    return mark;
}

namespace {

// Back, Cancel and Continue in a row at the bottom of a page.
void addButtonRow(QVBoxLayout *layout, QList<QWidget *> left, QList<QWidget *> right)
{
    // The stretch takes up the spare height and pushes the row to the bottom edge. Call this last
    // for a page, since a widget added to the layout afterwards would land below the buttons. A
    // second stretch inside the row keeps the left and right groups apart, and either list may be
    // empty.
    layout->addStretch(1);
    auto *row = new QHBoxLayout;
    for (QWidget *b : left)
        row->addWidget(b);
    row->addStretch(1);
    for (QWidget *b : right)
        row->addWidget(b);
    layout->addLayout(row);
}

QLabel *errorText(QWidget *page, const QString &name)
{
    auto *label = new QLabel(page);
    label->setObjectName(name);
    label->setWordWrap(true);
    // These labels show text from outside, such as a server's error message or a host name the
    // user typed. Plain text keeps Qt from reading markup in it, so an answer containing <b> is
    // shown letter for letter.
    label->setTextFormat(Qt::PlainText);
    QPalette palette = label->palette();
    // A QLabel draws its text in the WindowText colour. Changing a copy of the label's own palette
    // leaves its other colours as the theme set them.
    palette.setColor(QPalette::WindowText, QColor(170, 20, 20));
    label->setPalette(palette);
    return label;
}

// Fills one grid row: title in column 0, field in column 1 and the optional error mark in column
// 2. The field must already have a parent, because the title label is given the same one. Rows
// without a mark, such as Account Type and Security, leave column 2 empty.
void addRow(QGridLayout *grid, int row, const QString &title, QWidget *field, QLabel *mark = nullptr)
{
    auto *label = new QLabel(title, field->parentWidget());
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setBuddy(field);
    // The accessible name is the title without its colon, so "User Name:" is announced as "User
    // Name". remove() changes the string it is called on, hence the copy of the const title.
    field->setAccessibleName(QString(title).remove(QLatin1Char(':')));
    grid->addWidget(label, row, 0);
    grid->addWidget(field, row, 1);
    if (mark)
        grid->addWidget(mark, row, 2);
}


// The port field with the default port beside it.
QWidget *portBox(QWidget *page, QLineEdit *field, QLabel *&defaultField, const QString &defaultName)
{
    // newField() set a minimum width of 260, and in Qt a minimum wins over a smaller maximum. It
    // has to come down to 70 for the limit of 90 to take effect.
    field->setMinimumWidth(70);
    field->setMaximumWidth(90);
    // addRow() gives its accessible name to the box that is returned here, not to the line edit
    // inside it, so the edit needs a name of its own.
    field->setAccessibleName(L("accountWizardPortName", "Port"));
    auto *row = new QHBoxLayout;
    // Without the layout's usual margins the box lines up with the plain fields in the rows above
    // it.
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(field);
    // The label is created here and handed back through the reference argument, so the caller's
    // member is set once this returns. Its text stays empty until buildPages() fills in the
    // default port.
    defaultField = new QLabel(page);
    defaultField->setObjectName(defaultName);
    row->addWidget(new QLabel(L("accountWizardDefaultPort", "Default:"), page));
    row->addWidget(defaultField);
    row->addStretch(1);
    auto *box = new QWidget(page);
    // Setting the layout moves the widgets in it from the page to the box. They remain descendants
    // of the page, so a recursive findChild() on the page still reaches them.
    box->setLayout(row);
    return box;
}

// The secure-connection cells (tags 100 none, 101 STARTTLS, 102 SSL) with Discover and its spinner.
QWidget *securityBox(QWidget *page, const QString &prefix, QButtonGroup *&matrix, QPushButton *&discover,
                     QProgressBar *&progress)
{
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    // The prefix completes the member's name: m_incoming gives m_incomingSecureConnectionType. The
    // tags must match the kSecurity constants, because buildPages() calls
    // button(kSecurityStartTLS) and uses the result without a null check, and runServerCheck()
    // passes checkedId() on as the security setting.
    matrix = newMatrix(page, prefix + QStringLiteral("SecureConnectionType"),
                       {{100, L("securityNone", "None")}, {101, L("securityTLS", "STARTTLS")}, {102, L("securitySSL", "SSL/TLS")}},
                       row);
    discover = new QPushButton(L("localizedDiscoverString", "Discover"), page);
    discover->setObjectName(prefix + QStringLiteral("DiscoverSecureConnectionTypeButton"));
    discover->setAutoDefault(false);
    progress = new QProgressBar(page);
    progress->setObjectName(prefix + QStringLiteral("DiscoverProgressIndicator"));
    // A range from 0 to 0 turns the bar into a busy indicator that moves without showing a
    // percentage, which suits a wait of unknown length.
    progress->setRange(0, 0);
    progress->setMaximumWidth(60);
    // An explicit hide() lasts when the page itself is shown, so the bar stays out of sight until
    // some code calls show().
    progress->hide();
    row->addWidget(discover);
    row->addWidget(progress);
    row->addStretch(1);
    auto *box = new QWidget(page);
    box->setLayout(row);
    return box;
}

} // namespace

// Builds the whole widget tree in one go, with m_wizardType already set because the outer layout
// and the keyring page depend on it. The order is fixed: the view, then the stack that newPage()
// adds to, then the pages, and last the starting values, which need the pages' controls.
void AccountWizard::buildPages()
{
    // The view is made without a parent, so this method settles no owner for it. The stack and the
    // pages hang below it and are deleted with it.
    m_wizardView = new WizardView;
    m_wizardView->setObjectName(QStringLiteral("accountWizard"));
    m_wizardView->setAccessibleName(L("accountWizardAccessibleName", "Add an account"));
    auto *outer = new QVBoxLayout(m_wizardView);
    m_wizardTabView = new QStackedWidget(m_wizardView);
    m_wizardTabView->setObjectName(QStringLiteral("m_wizardTabView"));
    if (m_wizardType == StartupWizard) {
        // Embedded in the main window: the pages keep a readable width in the middle.
        m_wizardTabView->setMaximumWidth(640);
        // The stretches 1, 4 and 1 give the stack about four sixths of the room until a limit is
        // reached. In a window 900 wide it gets roughly 600; at 1200 its share would be 800, so it
        // stops at 640 and the side stretches take the rest.
        m_wizardTabView->setMaximumHeight(520);
        outer->addStretch(1);
        auto *row = new QHBoxLayout;
        row->addStretch(1);
        row->addWidget(m_wizardTabView, 4);
        row->addStretch(1);
        outer->addLayout(row, 4);
        outer->addStretch(1);
    } else {
        outer->setContentsMargins(0, 0, 0, 0);
        outer->addWidget(m_wizardTabView);
    }
    // A QStackedWidget makes the first widget added its current one, so this page is in front
    // until another is selected.
    buildNoKeychainPage();
    // All four variants are built up front, whichever the wizard ends up showing. The identifier
    // alone decides what buildWelcomePage() puts on each.
    for (const char *id : {"welcomeAdd", "welcomeImport", "welcomeAddPref", "welcomeImportPref"})
        buildWelcomePage(QString::fromLatin1(id));
    buildGeneralPage();
    buildIncomingPage();
    buildOutgoingPage();
    buildFinishAddPage();
    // The import page comes from a class of its own and doesn't pass through newPage(), so the two
    // registrations newPage() would make, in m_pages and in the stack, are made by hand here.
    m_importPage = new AccountWizardImportPage(this);
    m_pages.insert(QStringLiteral("import"), m_importPage->page());
    m_wizardTabView->addWidget(m_importPage->page());
    buildFinishImportPage();
    // One cell has to be checked from the start, since checkedId() would otherwise return -1 and
    // that value would go into the server check. The remembered security values below are set to
    // the same choice, so they agree with the cells from the beginning.
    m_incomingSecureConnectionType->button(kSecurityStartTLS)->setChecked(true);
    m_outgoingSecureConnectionType->button(kSecurityStartTLS)->setChecked(true);
    m_lastIncomingSecurity = m_lastOutgoingSecurity = kSecurityStartTLS;
    // While this box is checked, runServerCheck() sends the outgoing user name and password; when
    // it is unchecked, both are sent empty.
    m_outgoingUseAuthenticationCheckBox->setChecked(true);
    // 143 is the standard IMAP port and fits the account type box, whose first entry, IMAP, is
    // selected at the start. The editable fields and the default labels beside them begin with the
    // same numbers.
    m_incomingServerPortField->setText(QStringLiteral("143"));
    m_outgoingServerPortField->setText(QStringLiteral("25"));
    m_incomingDefaultServerPortField->setText(QStringLiteral("143"));
    m_outgoingDefaultServerPortField->setText(QStringLiteral("25"));
}

QWidget *AccountWizard::buildNoKeychainPage()
{
    QWidget *page = newPage(QStringLiteral("noKeychain"), L("accountWizardNoKeychainTitle", "Passwords Cannot Be Saved"),
                            L("accountWizardNoKeychainText",
                              "Tamblevor Mail keeps passwords only in your desktop's keyring, and no keyring answers in "
                              "this session."));
    auto *layout = static_cast<QVBoxLayout *>(page->layout());
    // The reason label is created empty and placed between the page's explanation and the two
    // paragraphs of advice. Its text is plain and can be selected with the mouse, so the user can
    // copy it.
    m_noKeychainTabReasonField = new QLabel(page);
    m_noKeychainTabReasonField->setObjectName(QStringLiteral("m_noKeychainTabReasonField"));
    m_noKeychainTabReasonField->setWordWrap(true);
    m_noKeychainTabReasonField->setTextFormat(Qt::PlainText);
    m_noKeychainTabReasonField->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_noKeychainTabReasonField);
    for (const QString &text :
         {L("accountWizardNoKeychainGoOn",
            "You can set up your account anyway. The password you type is used until you quit; after that, "
            "Tamblevor Mail asks you for it whenever a server needs it."),
          L("accountWizardNoKeychainHowTo",
            "To have passwords remembered, run a keyring that offers the Secret Service in your desktop session, "
            "such as GNOME Keyring (package gnome-keyring) or KeePassXC with its Secret Service integration "
            "turned on. Then choose Check Again, or start Tamblevor Mail again.")}) {
        auto *label = new QLabel(text, page);
        label->setWordWrap(true);
        layout->addWidget(label);
    }
    m_noKeychainTabCheckAgainButton = newButton(page, QStringLiteral("m_noKeychainTabCheckAgainButton"),
                                                L("accountWizardCheckAgain", "Check Again"));
    m_noKeychainTabContinueButton = newButton(page, QStringLiteral("m_noKeychainTabContinueButton"),
                                              L("accountWizardContinueWithoutKeychain", "Continue Without Keyring"));
    m_noKeychainTabContinueButton->setDefault(true);
    QList<QWidget *> right{m_noKeychainTabContinueButton};
    // Cancel exists just in the preferences wizard. For other wizard types
    // m_noKeychainTabCancelButton is not assigned here, so code using it must allow for that.
    // prepend() puts Cancel to the left of Continue.
    if (m_wizardType == PrefsWizard) {
        m_noKeychainTabCancelButton = newButton(page, QStringLiteral("m_noKeychainTabCancelButton"), L("localizedCancelString", "Cancel"));
        right.prepend(m_noKeychainTabCancelButton);
    }
    addButtonRow(layout, {m_noKeychainTabCheckAgainButton}, right);
    return page;
}

QWidget *AccountWizard::buildWelcomePage(const QString &id)
{
    // The prefix test is true for both welcomeImport and welcomeImportPref. The branches below
    // need exact comparisons instead, because welcomeAddPref also begins with welcomeAdd.
    const bool import = id.startsWith(QLatin1String("welcomeImport"));
    QWidget *page = newPage(id, L("accountWizardWelcomeTitle", "Welcome to Tamblevor Mail"),
                            import ? L("accountWizardWelcomeImportText",
                                       "Mail accounts of other mail programs were found on this computer. You can import "
                                       "them, or set up a new account by hand.")
                                   : L("accountWizardWelcomeAddText",
                                       "To get started, set up your mail account. You need your e-mail address, your "
                                       "password and the names of your mail servers."));
    auto *layout = static_cast<QVBoxLayout *>(page->layout());
    if (id == QLatin1String("welcomeAdd")) {
        m_welcomeAddTabNextButton = newButton(page, QStringLiteral("m_welcomeAddTabNextButton"), L("localizedContinueString", "Continue"));
        m_welcomeAddTabNextButton->setDefault(true);
        addButtonRow(layout, {}, {m_welcomeAddTabNextButton});
    } else if (id == QLatin1String("welcomeImport")) {
        m_welcomeImportTabAddButton = newButton(page, QStringLiteral("m_welcomeImportTabAddButton"), L("accountWizardAddAccount", "Add Account..."));
        m_welcomeImportTabImportButton = newButton(page, QStringLiteral("m_welcomeImportTabImportButton"), L("accountWizardImportAccounts", "Import..."));
        m_welcomeImportTabProgressIndicator = new QProgressBar(page);
        m_welcomeImportTabProgressIndicator->setObjectName(QStringLiteral("m_welcomeImportTabProgressIndicator"));
        m_welcomeImportTabProgressIndicator->setRange(0, 0);
        m_welcomeImportTabProgressIndicator->setMaximumWidth(120);
        m_welcomeImportTabProgressIndicator->hide();
        addButtonRow(layout, {m_welcomeImportTabProgressIndicator}, {m_welcomeImportTabAddButton, m_welcomeImportTabImportButton});
    } else {
        // Both Pref pages share this branch. They offer a choice of cells with a single Continue
        // button, where the other two pages have a button for each action.
        auto *choices = new QVBoxLayout;
        QList<std::pair<int, QString>> cells{{100, L("accountWizardNewAccountCell", "Add a new mail account")},
                                             {101, L("accountWizardOutgoingOnlyCell", "Add an outgoing (SMTP) server only")}};
        // Tag 102 exists just on the import variant, so code that asks the other matrix for
        // button(102) gets null.
        if (import)
            cells.append({102, L("accountWizardImportCell", "Import accounts from other mail programs")});
        QButtonGroup *matrix = newMatrix(page, import ? QStringLiteral("m_welcomeImportPrefIncomingOutgoingImportMatrix")
                                                      : QStringLiteral("m_welcomeAddPrefIncomingOutgoingMatrix"),
                                         cells, choices);
        // Checking the first cell means that Continue finds a valid choice even if the user
        // touches nothing.
        matrix->button(100)->setChecked(true);
        layout->addLayout(choices);
        QPushButton *cancel = newButton(page, import ? QStringLiteral("m_welcomeImportPrefTabCancelButton")
                                                     : QStringLiteral("m_welcomeAddPrefTabCancelButton"),
                                        L("localizedCancelString", "Cancel"));
        QPushButton *next = newButton(page, import ? QStringLiteral("m_welcomeImportPrefTabContinueButton")
                                                   : QStringLiteral("m_welcomeAddPrefTabContinueButton"),
                                      L("localizedContinueString", "Continue"));
        addButtonRow(layout, {}, {cancel, next});
        // The controls were built in local variables because the two pages keep them in separate
        // members. This is where each set goes to its own, so building one page doesn't overwrite
        // the pointers of the other.
        if (import) {
            m_welcomeImportPrefIncomingOutgoingImportMatrix = matrix;
            m_welcomeImportPrefTabCancelButton = cancel;
            m_welcomeImportPrefTabContinueButton = next;
        } else {
            m_welcomeAddPrefIncomingOutgoingMatrix = matrix;
            m_welcomeAddPrefTabCancelButton = cancel;
            m_welcomeAddPrefTabContinueButton = next;
        }
    }
    return page;
}

QWidget *AccountWizard::buildGeneralPage()
{
    QWidget *page = newPage(QStringLiteral("generalAccountInfo"), L("accountWizardGeneralTitle", "Your Account"),
                            L("accountWizardGeneralText", "Give the account a name, and tell us your name and e-mail address."));
    auto *layout = static_cast<QVBoxLayout *>(page->layout());
    auto *grid = new QGridLayout;
    m_generalTabAccountNameField = newField(page, QStringLiteral("m_generalTabAccountNameField"));
    m_generalTabFullNameField = newField(page, QStringLiteral("m_generalTabFullNameField"));
    m_generalTabEmailAddressField = newField(page, QStringLiteral("m_generalTabEmailAddressField"));
    m_generalTabAccountNameErrorImageView = newErrorMark(page, QStringLiteral("m_generalTabAccountNameErrorImageView"));
    m_generalTabFullNameErrorImageView = newErrorMark(page, QStringLiteral("m_generalTabFullNameErrorImageView"));
    m_generalTabEmailAddressErrorImageView = newErrorMark(page, QStringLiteral("m_generalTabEmailAddressErrorImageView"));
    addRow(grid, 0, L("accountWizardAccountName", "Account Name:"), m_generalTabAccountNameField, m_generalTabAccountNameErrorImageView);
    addRow(grid, 1, L("accountWizardFullName", "Full Name:"), m_generalTabFullNameField, m_generalTabFullNameErrorImageView);
    addRow(grid, 2, L("accountWizardEmailAddress", "E-mail Address:"), m_generalTabEmailAddressField, m_generalTabEmailAddressErrorImageView);
    layout->addLayout(grid);
    // One text line below the grid serves all three fields, while the marks beside them show which
    // field is meant.
    m_generalTabErorTextField = errorText(page, QStringLiteral("m_generalTabErorTextField"));
    layout->addWidget(m_generalTabErorTextField);
    m_generalTabBackButton = newButton(page, QStringLiteral("m_generalTabBackButton"), L("localizedBackString", "Go Back"));
    m_generalTabCancelButton = newButton(page, QStringLiteral("m_generalTabCancelButton"), L("localizedCancelString", "Cancel"));
    m_generalTabContinueButton = newButton(page, QStringLiteral("m_generalTabContinueButton"), L("localizedContinueString", "Continue"));
    addButtonRow(layout, {m_generalTabBackButton}, {m_generalTabCancelButton, m_generalTabContinueButton});
    return page;
}

QWidget *AccountWizard::buildIncomingPage()
{
    QWidget *page = newPage(QStringLiteral("incoming"), L("accountWizardIncomingTitle", "Incoming Mail Server"),
                            L("accountWizardIncomingText", "Where your mail is kept, and how you log in."));
    auto *layout = static_cast<QVBoxLayout *>(page->layout());
    auto *grid = new QGridLayout;
    m_incomingTabAccountTypeButton = new QComboBox(page);
    m_incomingTabAccountTypeButton->setObjectName(QStringLiteral("m_incomingTabAccountTypeButton"));
    // The account type is stored as the item's data, so it can be read with currentData() and
    // doesn't depend on the order of the entries. The first item added to an empty box becomes the
    // current one, here IMAP.
    m_incomingTabAccountTypeButton->addItem(L("accountTypeIMAP", "IMAP"), int(kAccountTypeIMAP));
    m_incomingTabAccountTypeButton->addItem(L("accountTypePOP", "POP"), int(kAccountTypePOP));
    m_incomingTabUserNameField = newField(page, QStringLiteral("m_incomingTabUserNameField"));
    m_incomingTabPasswordField = newField(page, QStringLiteral("m_incomingTabPasswordField"), true);
    m_incomingTabServerAddressField = newField(page, QStringLiteral("m_incomingTabServerAddressField"));
    m_incomingServerPortField = newField(page, QStringLiteral("m_incomingServerPortField"));
    m_incomingTabUserNameErrorImageView = newErrorMark(page, QStringLiteral("m_incomingTabUserNameErrorImageView"));
    m_incomingTabPasswordErrorImageView = newErrorMark(page, QStringLiteral("m_incomingTabPasswordErrorImageView"));
    m_incomingTabServerAddressErrorImageView = newErrorMark(page, QStringLiteral("m_incomingTabServerAddressErrorImageView"));
    m_incomingTabPortErrorImageView = newErrorMark(page, QStringLiteral("m_incomingTabPortErrorImageView"));
    addRow(grid, 0, L("accountWizardAccountType", "Account Type:"), m_incomingTabAccountTypeButton);
    addRow(grid, 1, L("accountWizardIncomingServer", "Incoming Mail Server:"), m_incomingTabServerAddressField, m_incomingTabServerAddressErrorImageView);
    addRow(grid, 2, L("accountWizardUserName", "User Name:"), m_incomingTabUserNameField, m_incomingTabUserNameErrorImageView);
    addRow(grid, 3, L("accountWizardPassword", "Password:"), m_incomingTabPasswordField, m_incomingTabPasswordErrorImageView);
    // portBox() wraps the existing port field and sets m_incomingDefaultServerPortField through
    // its reference argument, so that label doesn't exist before this call.
    addRow(grid, 4, L("accountWizardPort", "Port:"),
           portBox(page, m_incomingServerPortField, m_incomingDefaultServerPortField, QStringLiteral("m_incomingDefaultServerPortField")),
           m_incomingTabPortErrorImageView);
    addRow(grid, 5, L("accountWizardSecurity", "Security:"),
           securityBox(page, QStringLiteral("m_incoming"), m_incomingSecureConnectionType,
                       m_incomingDiscoverSecureConnectionTypeButton, m_incomingDiscoverProgressIndicator));
    layout->addLayout(grid);
    m_incomingTabCheckSettingsCheckbox = new QCheckBox(L("accountWizardCheckSettings", "Check settings"), page);
    m_incomingTabCheckSettingsCheckbox->setObjectName(QStringLiteral("m_incomingTabCheckSettingsCheckbox"));
    m_incomingTabCheckSettingsCheckbox->hide(); // kept for the layout's outlets; the check always runs
    m_incomingTabErorTextField = errorText(page, QStringLiteral("m_incomingTabErorTextField"));
    layout->addWidget(m_incomingTabErorTextField);
    m_incomingTabBackButton = newButton(page, QStringLiteral("m_incomingTabBackButton"), L("localizedBackString", "Go Back"));
    m_incomingTabCancelButton = newButton(page, QStringLiteral("m_incomingTabCancelButton"), L("localizedCancelString", "Cancel"));
    m_incomingTabContinueButton = newButton(page, QStringLiteral("m_incomingTabContinueButton"), L("localizedContinueString", "Continue"));
    addButtonRow(layout, {m_incomingTabBackButton}, {m_incomingTabCancelButton, m_incomingTabContinueButton});
    return page;
}

QWidget *AccountWizard::buildOutgoingPage()
{
    QWidget *page = newPage(QStringLiteral("outgoing"), L("accountWizardOutgoingTitle", "Outgoing Mail Server"),
                            L("accountWizardOutgoingText", "The server your mail is sent through."));
    auto *layout = static_cast<QVBoxLayout *>(page->layout());
    auto *grid = new QGridLayout;
    // runServerCheck() reads the outgoing server's settings straight from these controls when the
    // check starts, while the incoming ones come from m_tempMailAccount. The address and user name
    // are trimmed there; the password is passed on exactly as typed.
    m_outgoingTabServerAddressField = newField(page, QStringLiteral("m_outgoingTabServerAddressField"));
    m_outgoingUseAuthenticationCheckBox = new QCheckBox(L("accountWizardUseAuthentication", "Use Authentication"), page);
    m_outgoingUseAuthenticationCheckBox->setObjectName(QStringLiteral("m_outgoingUseAuthenticationCheckBox"));
    m_outgoingTabUserNameField = newField(page, QStringLiteral("m_outgoingTabUserNameField"));
    m_outgoingTabPasswordField = newField(page, QStringLiteral("m_outgoingTabPasswordField"), true);
    m_outgoingServerPortField = newField(page, QStringLiteral("m_outgoingServerPortField"));
    m_outgoingTabUserNameErrorImageView = newErrorMark(page, QStringLiteral("m_outgoingTabUserNameErrorImageView"));
    m_outgoingTabPasswordErrorImageView = newErrorMark(page, QStringLiteral("m_outgoingTabPasswordErrorImageView"));
    m_outgoingTabServerAddressErrorImageView = newErrorMark(page, QStringLiteral("m_outgoingTabServerAddressErrorImageView"));
    m_outgoingTabPortErrorImageView = newErrorMark(page, QStringLiteral("m_outgoingTabPortErrorImageView"));
    addRow(grid, 0, L("accountWizardOutgoingServer", "Outgoing Mail Server:"), m_outgoingTabServerAddressField, m_outgoingTabServerAddressErrorImageView);
    // The check box carries its own title, so it goes straight into column 1 instead of through
    // addRow(). It takes row 1, which is why the rows after it continue at 2.
    grid->addWidget(m_outgoingUseAuthenticationCheckBox, 1, 1);
    addRow(grid, 2, L("accountWizardUserName", "User Name:"), m_outgoingTabUserNameField, m_outgoingTabUserNameErrorImageView);
    addRow(grid, 3, L("accountWizardPassword", "Password:"), m_outgoingTabPasswordField, m_outgoingTabPasswordErrorImageView);
    addRow(grid, 4, L("accountWizardPort", "Port:"),
           portBox(page, m_outgoingServerPortField, m_outgoingDefaultServerPortField, QStringLiteral("m_outgoingDefaultServerPortField")),
           m_outgoingTabPortErrorImageView);
    // The spinner made here has a second use: checkServersThenAdd() shows it, and disables
    // Discover, while the servers are being asked. endServerCheck() undoes both.
    addRow(grid, 5, L("accountWizardSecurity", "Security:"),
           securityBox(page, QStringLiteral("m_outgoing"), m_outgoingSecureConnectionType,
                       m_outgoingDiscoverSecureConnectionTypeButton, m_outgoingDiscoverProgressIndicator));
    layout->addLayout(grid);
    m_outgoingTabCheckSettingsCheckbox = new QCheckBox(L("accountWizardCheckSettings", "Check settings"), page);
    m_outgoingTabCheckSettingsCheckbox->setObjectName(QStringLiteral("m_outgoingTabCheckSettingsCheckbox"));
    m_outgoingTabCheckSettingsCheckbox->hide();
    // This line shows progress as well as errors. runServerCheck() writes "Logging in to..." here
    // even for the incoming server, but if that server refuses, the line is cleared and the reason
    // appears on the incoming page.
    m_outgoingTabErorTextField = errorText(page, QStringLiteral("m_outgoingTabErorTextField"));
    layout->addWidget(m_outgoingTabErorTextField);
    m_outgoingTabBackButton = newButton(page, QStringLiteral("m_outgoingTabBackButton"), L("localizedBackString", "Go Back"));
    // Cancel is enabled again right after the page is disabled for a server check, so the user can
    // leave while an answer is pending.
    m_outgoingTabCancelButton = newButton(page, QStringLiteral("m_outgoingTabCancelButton"), L("localizedCancelString", "Cancel"));
    m_outgoingTabContinueButton = newButton(page, QStringLiteral("m_outgoingTabContinueButton"), L("localizedCreateString", "Create"));
    addButtonRow(layout, {m_outgoingTabBackButton}, {m_outgoingTabCancelButton, m_outgoingTabContinueButton});
    return page;
}

QWidget *AccountWizard::buildFinishAddPage()
{
    QWidget *page = newPage(QStringLiteral("finishAdd"), L("accountWizardFinishAddTitle", "Account Added"),
                            L("accountWizardFinishAddText", "Your account is set up. Its mail is being fetched now."));
    auto *layout = static_cast<QVBoxLayout *>(page->layout());
    // newPage() returns just the page, so its two labels are looked up by the names it gave them.
    // The second exists because the explanation passed above is not empty.
    m_finishAddTabTitle = page->findChild<QLabel *>(QStringLiteral("finishAddTitle"));
    m_finishAddTabText = page->findChild<QLabel *>(QStringLiteral("finishAddText"));
    m_finishAddTabPasswordNote = new QLabel(L("accountWizardPasswordUntilQuit",
                                              "Without a keyring its password is kept only until you quit; after the "
                                              "next start you are asked for it when a server needs it."),
                                            page);
    m_finishAddTabPasswordNote->setObjectName(QStringLiteral("m_finishAddTabPasswordNote"));
    m_finishAddTabPasswordNote->setWordWrap(true);
    // Hidden by default, as the note applies just when no keyring holds the password.
    m_finishAddTabPasswordNote->hide();
    layout->addWidget(m_finishAddTabPasswordNote);
    m_finishAddTabAddButton = newButton(page, QStringLiteral("m_finishAddTabAddButton"), L("accountWizardAddAnother", "Add Another Account"));
    m_finishAddTabFinishButton = newButton(page, QStringLiteral("m_finishAddTabFinishButton"), L("localizedDoneString", "Done"));
    m_finishAddTabFinishButton->setDefault(true);
    addButtonRow(layout, {m_finishAddTabAddButton}, {m_finishAddTabFinishButton});
    return page;
}

// An outgoing server set up alone fetches no mail: the last page says what was added.
void AccountWizard::showFinishAddFor(bool mailAccount)
{
    // The labels come from a lookup by name, which yields null when nothing matches. In that case
    // the page keeps the text it has.
    if (!m_finishAddTabTitle || !m_finishAddTabText)
        return;
    // Both cases set the full text, including the one the page was built with. Add Another Account
    // can lead to a second round, and the labels may still hold the wording for an outgoing server
    // from the first.
    m_finishAddTabTitle->setText(mailAccount ? L("accountWizardFinishAddTitle", "Account Added")
                               : L("accountWizardFinishAddServerTitle", "Outgoing Server Added"));
    m_finishAddTabText->setText(mailAccount
                                    ? L("accountWizardFinishAddText", "Your account is set up. Its mail is being fetched now.")
                                    : L("accountWizardFinishAddServerText",
                                        "Your outgoing mail server is set up. Messages can be sent through it now."));
}

QWidget *AccountWizard::buildFinishImportPage()
{
    QWidget *page = newPage(QStringLiteral("finishImport"), L("accountWizardFinishImportTitle", "Import Finished"),
                            L("accountWizardFinishImportText", "The selected accounts were imported."));
    auto *layout = static_cast<QVBoxLayout *>(page->layout());
    m_finishImportTabAddButton = newButton(page, QStringLiteral("m_finishImportTabAddButton"), L("accountWizardAddAccount", "Add Account..."));
    m_finishImportTabImportButton = newButton(page, QStringLiteral("m_finishImportTabImportButton"), L("accountWizardImportMore", "Import More..."));
    m_finishImportTabFinishButton = newButton(page, QStringLiteral("m_finishImportTabFinishButton"), L("localizedDoneString", "Done"));
    // The buttons that carry on with more accounts stand on the left, and Done stands alone on the
    // right, as on the finishAdd page.
    addButtonRow(layout, {m_finishImportTabAddButton, m_finishImportTabImportButton}, {m_finishImportTabFinishButton});
    return page;
}

// Shows or removes the error arrow beside a field. The arrow is drawn anew for the pixel ratio the
// mark has at that moment, so it is sharp on a high-density screen. The tooltip changes along with
// it: an empty string removes the hint once the field is accepted.
void AccountWizard::setMark(QLabel *mark, bool failed)
{
    if (failed)
        mark->setPixmap(errorArrow(mark->devicePixelRatioF()));
    else
        mark->clear();
    mark->setToolTip(failed ? L("accountWizardFieldError", "Please correct this field") : QString());
}

} // namespace tbv::views
