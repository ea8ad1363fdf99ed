#pragma once
// What the calling thread has asked of the store so far: lets a test see that a thread, the GUI
// thread above all, reads nothing from it, also where a record held in the process-wide cache would
// have answered without a statement.
#include <QtGlobal>

namespace tbv {

// Calls of openDB, whether they opened a connection or took the thread's open one.
quint64 storeOpensOnThisThread();
// Statements run or prepared, on any connection.
quint64 statementsRunOnThisThread();

} // namespace tbv
