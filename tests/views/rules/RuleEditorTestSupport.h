/*
 * Builds a scratch world for a rule editor test and takes it down again. SetUp installs
 * folder-based services, a defaults file and an alert handler as process-wide state, and open()
 * hands the defaults and the current sources to the editor. Rules travel through the file at
 * rulePath(): writeRules() puts them there and ruleFile() reads back what is stored. TearDown
 * undoes the global state in a set order, so the next test starts without it.
 */
#pragma once
// The rule editor over a private data folder and defaults file, with fixed accounts, groups,
// mailboxes, templates and sounds, and panels answered by the test.
#include "core/ApplicationServices.h"
#include "filters/TBVRuleManager.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"
#include "shell/Alerts.h"
#include "views/rules/RuleActionView.h"
#include "views/rules/RuleEditor.h"
#include "views/rules/RuleEditorSources.h"
#include "views/rules/RuleEditorView.h"
#include "views/rules/RuleFilterView.h"

#include "support/FileBytes.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QTemporaryDir>

#include <memory>

namespace tbvtest {

inline tbv::views::RuleEditorSources fakeSources()
{
    using namespace tbv::views;
    RuleEditorSources s;
    s.accountNames = [] { return QStringList{QStringLiteral("Work"), QStringLiteral("Home")}; };
    s.groupNames = [] { return QStringList{QStringLiteral("Family"), QStringLiteral("Team")}; };
    s.tagNames = [] { return QStringList{QStringLiteral("Urgent"), QStringLiteral("Paid")}; };
    s.accountMailboxes = [] {
        QList<DestinationEntry> e;
        // The heading is disabled and carries no value, while the mailbox below it has a URL, so
        // the list holds both a label and a real destination.
        DestinationEntry heading;
        heading.title = QStringLiteral("Work");
        heading.enabled = false;
        heading.heading = true;
        e << heading;
        DestinationEntry invoices;
        invoices.title = QStringLiteral("Invoices");
        invoices.value = QStringLiteral("imap://me@mail.example/Invoices");
        invoices.indentation = 2;
        e << invoices;
        return e;
    };
    s.templates = [] {
        return QList<TemplateChoice>{{3, QStringLiteral("Thanks")}, {5, QStringLiteral("Away")}};
    };
    s.sounds = [] { return QStringList{QStringLiteral("bell"), QStringLiteral("message-new-instant")}; };
    s.playSound = [](const QString &) {};
    s.chooseFolder = [](QWidget *) { return QString(); };
    s.editBody = [](QWidget *, const QString &) { return std::optional<QString>(); };
    return s;
}

class RuleEditorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here leaves SetUp and skips the test body, but TearDown still runs.
        ASSERT_TRUE(dir.isValid());
        services = std::make_unique<tbv::FolderApplicationServices>(dir.path());
        tbv::ApplicationServices::setInstance(services.get());
        defaults = std::make_unique<tbv::UserDefaults>(dir.filePath(QStringLiteral("defaults.plist")));
        sources = fakeSources();
        // The handler captures this fixture, so it must be removed before the fixture dies. It
        // reads alertAnswer at the time of the alert, which lets a test change the answer midway.
        tbv::shell::Alerts::setHandlerForTesting([this](const tbv::shell::AlertRequest &r) {
            alerts << r;
            return alertAnswer;
        });
    }
    void TearDown() override
    {
        // The editor is cancelled and pending events are run first, while the services and the
        // alert handler are still in place.
        if (tbv::views::RuleEditor *editor = tbv::views::RuleEditor::instance())
            editor->cancel();
        QApplication::processEvents();
        tbv::TBVRuleManager::releaseRuleManager();
        tbv::shell::Alerts::setHandlerForTesting({});
        tbv::ApplicationServices::setInstance(nullptr);
    }

    tbv::views::RuleEditor *open()
    {
        tbv::views::RuleEditor::Options options;
        options.defaults = defaults.get();
        options.sources = sources;
        return tbv::views::RuleEditor::showEditor(options);
    }
    QString rulePath() const { return dir.filePath(tbv::TBVRuleManager::kFileName); }
    QVariantMap ruleFile() const
    {
        // Text that does not parse gives an empty map, so a test then sees missing keys.
        return tbv::plist::parse(readFileBytes(rulePath())).value_or(QVariant()).toMap();
    }
    void writeRules(const QVariantList &rules, qint64 modifyCount = 4)
    {
        ASSERT_TRUE(writeFileBytes(rulePath(), tbv::plist::toXml(QVariantMap{
                                                   {"version", 1}, {"modifyCount", modifyCount},
                                                   {"modifyDate", "2026-12-01 10:00:00 +0100"}, {"rules", rules}})));
    }

    // Declared first and so destroyed last, after the services and defaults whose paths lie inside
    // it.
    QTemporaryDir dir;
    std::unique_ptr<tbv::FolderApplicationServices> services;
    std::unique_ptr<tbv::UserDefaults> defaults;
    tbv::views::RuleEditorSources sources;
    QList<tbv::shell::AlertRequest> alerts;
    int alertAnswer = tbv::shell::AlertDefaultReturn;
};


} // namespace tbvtest
