#pragma once
// The running send or save of a compose document: its command and the progress it reports. Shared
// by the files that make up ComposeDocument: sending and saving start it, finishCommand() ends it,
// and the document's destructor ends what still runs. Main thread only, like the document.
#include "compose/ComposeDocument.h"
#include "core/Task.h"
#include "platform/NotificationCenter.h"
#include "shell/CertificateTrust.h"

#include <QString>

#include <memory>

namespace tbv::compose {

struct ComposeDocument::Sending {
    tbv::Ref<TaskCommand> command;
    tbv::Ref<Task> task;
    std::unique_ptr<ScopedObserver> progress;
    QString serverAddress;
    shell::CertificateTrust::Answers answersAtStart; // about the server's certificate, when the send began
};

} // namespace tbv::compose
