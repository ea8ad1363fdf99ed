#pragma once
// Log lines of the classifiers. They go to the application's log through a sink that the
// application installs; without one they go to Qt's message handler.
#include <functional>
#include <string>

using BayesianLogSink = std::function<void(const std::string &line)>;
void setBayesianLogSink(BayesianLogSink sink);
void bayesianLog(const char *format, ...) __attribute__((format(printf, 1, 2)));
