#pragma once
// A full disk without touching the machine's own: a small tmpfs mounted over a folder inside a
// private mount namespace, so that the mount is seen by the code under test and by nothing else.
// Needs root (the tests run as root); without it the callers skip.
//
// For a body without threads of its own, a forked child:
//   const int code = tbvtest::runOnSmallDisk(dir.path(), "64k", [&] { ...; return 0; });
//   if (code == tbvtest::kNoSmallDisk)
//       GTEST_SKIP() << "no tmpfs could be mounted";
//   EXPECT_EQ(code, 0) << "what each code means";
//
// For a test with threads, windows or the web engine (which a fork would not carry along), the
// test program again, in a new process with its own mount namespace:
//   TEST_F(Suite, Case) {
//       TBV_IN_PRIVATE_MOUNTS();      // returns in the parent after checking the child's result
//       const tbvtest::SmallDisk disk(folder, "8m");
//       ASSERT_TRUE(disk.mounted());
//       ...                           // stop what keeps files open there before disk goes
//   }
#include <QString>

#include <functional>

namespace tbvtest {

// The answer of runOnSmallDisk when no tmpfs could be mounted (not root, no namespaces).
inline constexpr int kNoSmallDisk = 99;

// Runs body in a forked child whose private mount namespace has a tmpfs of size (mount's "size="
// text: "64k", "8m") over folder; body's answer is the child's exit code, which is returned (128 +
// the signal when it died of one).
int runOnSmallDisk(const QString &folder, const char *size, const std::function<int()> &body);

// Fills the file system holding folder with the file folder/filler until a write fails; returns its
// path (removing it gives the room back).
QString fillDisk(const QString &folder);

enum class PrivateMounts { Child, Parent, Unavailable };
// The child (re-run of the current test in its own mount namespace) is told Child and runs the
// body; the parent is told Parent once it has checked the child's result, or Unavailable.
PrivateMounts enterPrivateMounts();
// In that child: a tmpfs of size over folder (made when missing), holding a copy of what folder
// held, until this object goes.
class SmallDisk {
public:
    SmallDisk(const QString &folder, const char *size);
    ~SmallDisk();
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;
    bool mounted() const { return m_mounted; }

private:
    QString m_folder;
    bool m_mounted = false;
};

} // namespace tbvtest

#define TBV_IN_PRIVATE_MOUNTS()                                                                          \
    do {                                                                                                \
        const ::tbvtest::PrivateMounts where = ::tbvtest::enterPrivateMounts();                         \
        if (where == ::tbvtest::PrivateMounts::Unavailable)                                             \
            GTEST_SKIP() << "a private mount namespace needs root and unshare";                         \
        if (where == ::tbvtest::PrivateMounts::Parent)                                                  \
            return;                                                                                     \
    } while (0)
