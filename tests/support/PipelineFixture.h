#pragma once
// A store test that starts the pipeline itself: fake sessions, a recording stage wherever the test
// gives none, no start delay and no pause between items; the manager goes after each test.
#include "support/PipelineFakes.h"
#include "support/StoreFixture.h"

#include "mailmanager/MailManager.h"

#include <array>
#include <functional>
#include <map>
#include <memory>

namespace tbv::test {

class PipelineStoreTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        // Rows of earlier tests must not be found by this test's recovery checks.
        db->DirectStatement("update messages set queue=40");
    }
    void TearDown() override
    {
        MailManager::uninstall();
        StoreTest::TearDown();
    }

    // Installs the pipeline with the given stages by queue index (0 junk ... 4 auto-filing) and a
    // recording stage, kept in `stages`, at every other index; `more` adjusts the options last.
    std::shared_ptr<MailManager> startPipeline(const std::map<int, std::shared_ptr<PipelineStage>> &given = {},
                                               const std::function<void(MailManager::Options &)> &more = {})
    {
        MailManager::Options options;
        options.sessions = sessions;
        for (int i = 0; i < 5; ++i) {
            if (const auto it = given.find(i); it != given.end()) {
                options.stages[i] = it->second;
            } else {
                stages[i] = std::make_shared<RecordingStage>();
                options.stages[i] = stages[i];
            }
        }
        options.startDelayUnitMs = 0;
        options.itemPauseMs = 0;
        if (more)
            more(options);
        return MailManager::install(options);
    }

    // A new message row waiting in a queue.
    tbv::Ref<SQLMessage> rowInQueue(qint64 mailbox, int queue, const QString &subject, quint32 flags = 0,
                                    const QString &from = QStringLiteral("a@example.org"))
    {
        tbv::Ref<SQLMessage> m = newMessage(mailbox, from, subject, flags);
        m->updateQueue(queue, db);
        m->saveToDB(db);
        return m;
    }

    std::shared_ptr<FakePipelineSessions> sessions = std::make_shared<FakePipelineSessions>();
    std::array<std::shared_ptr<RecordingStage>, 5> stages;
};

} // namespace tbv::test
