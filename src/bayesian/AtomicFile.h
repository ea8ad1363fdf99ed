#pragma once
// Whole-file replacement for the classifiers' files: the bytes go to a temporary file in the same
// folder, are flushed to disk and renamed over the old file, so a crash or a full disk never leaves
// a half-written training file behind.
#include <functional>
#include <string>
#include <string_view>

namespace tbv {

// 0 on success, else the system error number; the old file is untouched on failure.
int writeFileAtomically(const std::string &path, std::string_view bytes);

// Reads a whole file. 0 on success, else the system error number.
int readWholeFile(const std::string &path, std::string &bytes);

// Tests only: called after the temporary file is written and flushed, before the rename; returning
// false abandons the write as a crash at that point would.
void setAtomicWriteHookForTesting(std::function<bool(const std::string &tempPath)> hook);

} // namespace tbv
