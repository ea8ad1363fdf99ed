/*
 * Passes model code's log calls, arguments unchanged, on to TBVLog.
 */
#pragma once
#include "core/Log.h"
#define TBV_MODEL_LOG(...) TBVLog(__VA_ARGS__)
