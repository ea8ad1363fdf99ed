// The Disk layer over a temporary tree mounted as volume "Vol". Every case that creates, renames or
// removes runs confined (see support/ConfinedRun.h).
#include "importers/kerrowpost/DiskVolumes.h"
#include "importers/macfiles/ForkLocator.h"
#include "support/ConfinedRun.h"

#include <QDir>
#include <QFile>
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace Disk;

// Each instance mounts one folder under the confined root as "Vol" in the process-wide
// VolumeTable. The tests build it right after TBV_CONFINED() and let its destructor empty the
// table again.
struct Vol {
    std::string root;
    explicit Vol(bool readOnly = false)
    {
        root = (tbvtest::confinedRoot() + "/vol").toStdString();
        QDir().mkpath(QString::fromStdString(root));
        // EXPECT rather than ASSERT, because a fatal assertion returns from its function and gtest
        // does not allow that in a constructor. A failed mount is recorded and the test runs on.
        EXPECT_NE(VolumeTable::instance().mount("Vol", root, readOnly), 0);
    }
    // Drops every mounted volume, not just "Vol", so a volume that a test mounts itself, such as
    // "Other" in CopyAndMove, needs no cleanup of its own.
    ~Vol() { VolumeTable::instance().unmountAll(); }
    // Takes "/" paths relative to the volume root, unlike the ":" paths of the Disk layer. The
    // helpers built on it go straight to the host, so set-up and checks do not depend on the code
    // under test.
    std::string host(const std::string &rel) const { return root + "/" + rel; }
    void mkdir(const std::string &rel) const { QDir().mkpath(QString::fromStdString(host(rel))); }
    // Replaces the content of an existing file, since WriteOnly truncates. The parent folder must
    // exist; a failed open ends only this helper, not the calling test.
    void write(const std::string &rel, const std::string &bytes) const
    {
        QFile f(QString::fromStdString(host(rel)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes.data(), qint64(bytes.size()));
    }
    // access() follows symbolic links, so a link whose target is gone counts as absent.
    bool exists(const std::string &rel) const { return ::access(host(rel).c_str(), F_OK) == 0; }
};

// Uses lstat, so a link reports its own mode. A path that cannot be read gives 0, which cannot
// match the 0700, 0600 or 0740 expected by the callers.
mode_t modeOf(const std::string &path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

} // namespace

TEST(DiskLayer, PathsResolveLazily)
{
    TBV_CONFINED();
    Vol vol;
    vol.mkdir("A");
    // Only A is on disk, so "B:C" stays behind as the unresolved rest. Name, Parent and GetPath
    // must still work from that text.
    Directory d("Vol:A:B:C");
    EXPECT_EQ(d.SubPath(), "B:C");
    EXPECT_FALSE(d.Exists());
    EXPECT_EQ(d.Name(), "C");
    EXPECT_EQ(d.Parent().SubPath(), "B");
    EXPECT_EQ(d.GetPath(), "Vol:A:B:C");
    // The same object must notice the new folders: Exists looks again and uses up the unresolved
    // rest, while the full path stays as it was.
    vol.mkdir("A/B/C"); // made by someone else
    EXPECT_TRUE(d.Exists());
    EXPECT_EQ(d.SubPath(), "");
    EXPECT_EQ(d.GetPath(), "Vol:A:B:C");
    EXPECT_EQ(d.Parent().GetPath(), "Vol:A:B");

    // A "/" in a classic name is ":" on disk; names are Mac OS Roman (0x8E is é).
    vol.mkdir("x:y");
    // The host name holds é as the two UTF-8 bytes C3 A9, the Disk path as the single byte 8E.
    // Name() has to hand back the one-byte form.
    vol.mkdir("Caf\xC3\xA9");
    EXPECT_TRUE(Directory("Vol:x/y").Exists());
    EXPECT_TRUE(Directory("Vol:Caf\x8E").Exists());
    EXPECT_EQ(Directory("Vol:Caf\x8E").Name(), "Caf\x8E");

    // A path on a volume that is not mounted keeps its text, and Create(0) reports false instead
    // of throwing.
    Directory unknown("Nowhere:A");
    EXPECT_FALSE(unknown.Exists());
    EXPECT_EQ(unknown.GetPath(), "Nowhere:A");
    EXPECT_FALSE(unknown.Create(0));
    EXPECT_EQ(Directory().GetPath(), "");
    EXPECT_FALSE(Directory());
}

TEST(DiskLayer, PathsStayOnTheirVolume)
{
    TBV_CONFINED();
    Vol vol;
    vol.mkdir("A/B");
    const std::string outside = (tbvtest::confinedRoot() + "/outside").toStdString();
    QDir().mkpath(QString::fromStdString(outside + "/secret"));
    // Two links that differ only in where they lead: "out" leaves the volume root and must not be
    // followed, "inside" stays below it and must work.
    ASSERT_EQ(::symlink(outside.c_str(), vol.host("A/out").c_str()), 0);
    ASSERT_EQ(::symlink(vol.host("A/B").c_str(), vol.host("A/inside").c_str()), 0);

    // Empty, "." and ".." components are refused, not interpreted. On the host, A/../A and
    // A/out/secret would both be found, so a plain translation of ":" to "/" would fail these
    // cases.
    const struct {
        const char *path;
        bool exists;
    } cases[] = {
        {"Vol:A:B", true},         {"Vol:A::B", false}, {"Vol:A:..:A", false}, {"Vol:A:.", false},
        {"Vol:A:out:secret", false}, {"Vol:A:inside", true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Directory(c.path).Exists(), c.exists) << c.path;
    // Exists only answers false for a malformed path, but Create throws bad_path even with flags
    // 0, which for a plain name clash returns false.
    EXPECT_THROW(Directory("Vol:A::B").Create(0), bad_path);
    EXPECT_THROW(Directory("Vol:A:..").Create(0), bad_path);
    // The explicit length 3 keeps the zero byte in the name; without it the string would end at
    // "a", a valid name.
    EXPECT_THROW(Directory("Vol:A").CreateFile(std::string("a\0b", 3), 0), bad_path);
    EXPECT_FALSE(QDir(QString::fromStdString(outside)).exists(QStringLiteral("B")));

    // Removing the folder removes the link, never what it points to.
    Directory a("Vol:A");
    a.Destroy();
    EXPECT_FALSE(vol.exists("A"));
    EXPECT_TRUE(QDir(QString::fromStdString(outside + "/secret")).exists());
    Directory top("Vol");
    top.Destroy(); // a volume's top level is never removed
    EXPECT_TRUE(QDir(QString::fromStdString(vol.root)).exists());
}

TEST(DiskLayer, CreateWithClashFlags)
{
    TBV_CONFINED();
    Vol vol;
    vol.mkdir("E");
    // Flag 0 reports a clash through the return value, flag 1 turns the same clash into an
    // exception.
    EXPECT_FALSE(Directory("Vol:E").Create(0));
    EXPECT_THROW(Directory("Vol:E").Create(1), name_clash);
    Directory unique("Vol:E");
    // With flag 2 the object itself takes on the name that was found, so it refers to the new
    // folder and no longer to "Vol:E".
    EXPECT_TRUE(unique.Create(2));
    EXPECT_EQ(unique.Name().size(), 31u);
    EXPECT_EQ(unique.Name().substr(0, 2), "E0");
    // Flags 8 and 4 both return true for a folder that exists; only this marker file shows whether
    // the old folder was kept or replaced.
    vol.write("E/keep", "x");
    Directory kept("Vol:E");
    EXPECT_TRUE(kept.Create(8));
    EXPECT_TRUE(vol.exists("E/keep"));
    Directory replaced("Vol:E");
    EXPECT_TRUE(replaced.Create(4));
    EXPECT_FALSE(vol.exists("E/keep"));

    // A name of 63 bytes is the longest accepted. One more must raise bad_path for folders, for
    // files and on renaming, whatever the flags.
    const std::string n63(63, 'n'), n64(64, 'n');
    EXPECT_TRUE(Directory("Vol:" + n63).Create(0));
    EXPECT_THROW(Directory("Vol:" + n64).Create(0), bad_path);
    File f("Vol:" + n63 + ":f");
    EXPECT_TRUE(f.Create(0));
    EXPECT_TRUE(f.Rename(n63, 0));
    EXPECT_THROW(f.Rename(n64, 0), bad_path);
    EXPECT_THROW(File("Vol:" + n64).Create(0), bad_path);

    // Files: 0 refuses a clash, 8 keeps, 2 makes a unique name, 4 replaces.
    vol.write("file.txt", "old");
    EXPECT_FALSE(File("Vol:file.txt").Create(0));
    EXPECT_THROW(File("Vol:file.txt").Create(1), name_clash);
    EXPECT_TRUE(File("Vol:file.txt").Create(8));
    File uniqueFile("Vol:file.txt");
    EXPECT_TRUE(uniqueFile.Create(2));
    EXPECT_EQ(uniqueFile.Name().size(), 31u);
    EXPECT_EQ(uniqueFile.Name().substr(uniqueFile.Name().size() - 4), ".txt");
    EXPECT_TRUE(File("Vol:file.txt").Create(4));
    // Looks past the Disk layer: the three bytes of "old" must be gone after Create(4).
    QFile replacedFile(QString::fromStdString(vol.host("file.txt")));
    ASSERT_TRUE(replacedFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(replacedFile.size(), 0);

    // CreateDir makes every level; a failure deeper down removes the levels it made.
    Directory base("Vol");
    // Flags 9 are 8 + 1: levels that are there already are kept, and a failure throws.
    EXPECT_TRUE(base.CreateDir("X:Y:Z", 9).Exists());
    vol.mkdir("P");
    // P was there before the call and has to survive. Q can only come from the call, and the
    // 64-byte name below it is refused, so Q must not be left behind.
    EXPECT_THROW(base.CreateDir("P:Q:" + n64, 9), bad_path);
    EXPECT_TRUE(vol.exists("P"));
    EXPECT_FALSE(vol.exists("P/Q"));
}

TEST(DiskLayer, MadeFoldersAndFilesArePrivate)
{
    TBV_CONFINED();
    Vol vol;
    vol.mkdir("shared");
    // The parent is open to everybody with the sticky bit set, like a shared temporary folder. The
    // modes of new entries must not follow from it.
    ASSERT_EQ(::chmod(vol.host("shared").c_str(), 01777), 0);
    Directory d("Vol:shared:mine");
    ASSERT_TRUE(d.Create(0));
    EXPECT_EQ(modeOf(vol.host("shared/mine")), 0700u);
    File f("Vol:shared:file");
    ASSERT_TRUE(f.Create(0));
    EXPECT_EQ(modeOf(vol.host("shared/file")), 0600u);
    // The access word maps onto the mode bits.
    Permissions p = d.GetPermissions();
    // The low byte holds the owner's rights, the next the group's, the third everyone else's. For
    // 0x000207 below, 07 gives the owner 7, 02 gives the group read, which is 4 in a mode, and 00
    // gives others nothing: 0740.
    EXPECT_EQ(p.accessRights & 0xFFFFFF, 0x07u);
    p.accessRights = 0x000207;
    EXPECT_TRUE(d.SetPermissions(p));
    EXPECT_EQ(modeOf(vol.host("shared/mine")), 0740u);
}

TEST(DiskLayer, ReadOnlyVolumeRefusesChanges)
{
    TBV_CONFINED();
    // The read-only mark binds the Disk layer alone, so the host-side helpers can still fill the
    // tree.
    Vol vol(true);
    vol.mkdir("A");
    vol.write("A/f", "x");
    EXPECT_FALSE(Directory("Vol:A:B").Create(0));
    EXPECT_THROW(Directory("Vol:A:B").Create(1), Disk::exception);
    EXPECT_FALSE(File("Vol:A:g").Create(0));
    File f("Vol:A:f");
    EXPECT_FALSE(f.Rename("h", 0));
    EXPECT_FALSE(f.Destroy());
    // Opening for writing fails quietly: the Writer is constructed but not open, and fopen gives a
    // null pointer.
    Writer w(f, kDataFork);
    EXPECT_FALSE(w.IsOpen());
    EXPECT_EQ(Disk::fopen(f, "w"), nullptr);
    EXPECT_TRUE(vol.exists("A/f"));
    EXPECT_FALSE(vol.exists("A/B"));
}

TEST(DiskLayer, IterationFlagsAndAliases)
{
    TBV_CONFINED();
    Vol vol;
    vol.mkdir("D/sub");
    vol.mkdir("D/.hiddendir");
    vol.write("D/visible", "v");
    vol.write("D/.invisible", "i");
    vol.write("D/flagged", "f");
    tbv::macfiles::FinderInfo info{};
    // Bytes 8 and 9 of the Finder information hold the flags in big-endian order, so 0x40 here is
    // the bit 0x4000.
    info[8] = 0x40; // invisible
    ASSERT_TRUE(tbv::macfiles::ForkLocator::writeFinderInfo(vol.host("D/flagged"), info));
    ASSERT_EQ(::symlink(vol.host("D/sub").c_str(), vol.host("D/link").c_str()), 0);
    ASSERT_EQ(::symlink("/etc", vol.host("D/escape").c_str()), 0);

    // Collects paths until the iterator yields an object that tests false. A followed link is
    // listed under the path of its target.
    auto names = [](const Directory &d, int flags) {
        std::vector<std::string> out;
        for (Iterator it = d.Iterate(flags); *it; ++it)
            out.push_back((*it).GetPath());
        return out;
    };
    const Directory d("Vol:D");
    // Bit 1 selects files, bit 2 folders and bit 4 adds invisible files; hidden folders come
    // without it. "Vol:D:sub" appears twice, once for itself and once through the link.
    EXPECT_EQ(names(d, 3), (std::vector<std::string>{"Vol:D:.hiddendir", "Vol:D:sub", "Vol:D:sub", "Vol:D:visible"}));
    EXPECT_EQ(names(d, 7), (std::vector<std::string>{"Vol:D:.hiddendir", "Vol:D:.invisible", "Vol:D:flagged",
                                                     "Vol:D:sub", "Vol:D:sub", "Vol:D:visible"}));
    // With folders alone the link adds no second "Vol:D:sub", although it does when files are
    // asked for too.
    EXPECT_EQ(names(d, 2), (std::vector<std::string>{"Vol:D:.hiddendir", "Vol:D:sub"}));
    // Without following aliases the link is a file of its own; the escaping one is never followed.
    Directory plain = d;
    plain.SetFollowAliases(false);
    EXPECT_EQ(names(plain, 1), (std::vector<std::string>{"Vol:D:escape", "Vol:D:link", "Vol:D:visible"}));
}

TEST(DiskLayer, RandomizedNames)
{
    const std::string a = randomize_name("a.txt");
    EXPECT_EQ(a.size(), 31u);
    EXPECT_EQ(a.substr(0, 6), "a.txt0");
    // The filler goes between base and extension: 27 characters, then ".txt", make 31. The shorter
    // "a.txt" above gets its filler after the whole name instead.
    const std::string r = randomize_name("report.txt");
    EXPECT_EQ(r.substr(0, 7), "report0");
    EXPECT_EQ(r.substr(27), ".txt");
    // Thirteen characters are too many to keep whole: the first ten stay, then the filler starts.
    EXPECT_EQ(randomize_name("Message Index").substr(0, 11), "Message In0");
    EXPECT_EQ(randomize_name("").substr(0, 1), "0");
    EXPECT_EQ(randomize_name("").size(), 31u);
}

TEST(DiskLayer, MacDatesFollowTheZoneOfTheirDate)
{
    const char *old = std::getenv("TZ");
    // Copied before setenv, which may invalidate the text that getenv returned. The pointer itself
    // still tells an unset TZ from an empty one.
    const std::string saved = old ? old : "";
    // This zone has different winter and summer offsets, so a conversion with one fixed offset, or
    // with today's, fails one of the two dates.
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    // Seconds from the start of 1904 to the start of 1970: 24107 days of 86400 seconds.
    constexpr int64_t k1904 = 2082844800;
    const time_t winter = 1579089600; // 2020-01-15 12:00 UTC, CET (+1)
    const time_t summer = 1594814400; // 2020-07-15 12:00 UTC, CEST (+2)
    // Mac times count local seconds: 1579089600 + 3600 + 2082844800 = 3661938000, which still fits
    // into 32 unsigned bits.
    EXPECT_EQ(UnixToMacTime(winter), uint32_t(winter + 3600 + k1904));
    EXPECT_EQ(UnixToMacTime(summer), uint32_t(summer + 7200 + k1904));
    EXPECT_EQ(MacToUnixTime(UnixToMacTime(winter)), winter);
    EXPECT_EQ(MacToUnixTime(UnixToMacTime(summer)), summer);
    // Either side of the spring change (2020-03-29 01:00 UTC).
    for (time_t t : {time_t(1585443600 - 60), time_t(1585443600 + 60)})
        EXPECT_EQ(MacToUnixTime(UnixToMacTime(t)), t);
    // The zone belongs to the whole process; left changed, it would reach the tests that run
    // afterwards.
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(DiskLayer, StreamsAndTypes)
{
    TBV_CONFINED();
    Vol vol;
    vol.write("data.bin", std::string(100, 'd'));
    File f("Vol:data.bin");
    {
        // A stream on a file that does not exist does not throw; it stays closed and acts as if
        // empty.
        Reader r(File("Vol:missing"), kDataFork);
        char b[4];
        EXPECT_FALSE(r.IsOpen());
        EXPECT_EQ(r.Read(b, 4), 0u);
        EXPECT_EQ(r.Size(), 0u);
    }
    {
        Reader r(f, kDataFork);
        char buffer[256];
        EXPECT_EQ(r.Read(buffer, 256), 100u);
        EXPECT_EQ(r.Read(buffer, 256), 0u);
    }
    EXPECT_EQ(f.Size(), 100u); // no resource fork
    {
        // The file has no resource fork yet, so opening it this way has to make one. The block
        // closes the stream before Size() adds both forks: 100 + 4.
        ReaderWriter rw(f, kResourceFork);
        ASSERT_TRUE(rw.IsOpen());
        EXPECT_EQ(rw.Write("fork", 4), 4u);
    }
    EXPECT_EQ(f.Size(), 104u);
    {
        // Resize returns the resulting length. Only the data fork is cut, so the total becomes 3 +
        // 4 = 7.
        Writer w(f, kDataFork);
        EXPECT_EQ(w.Resize(0), 0u);
        EXPECT_EQ(w.Write("new", 3), 3u);
    }
    EXPECT_EQ(f.Size(), 7u);

    // A leading dot makes the whole text an extension, even with a second dot in it, and a slash
    // makes it a MIME type.
    const struct {
        const char *text;
        const char *base, *extension, *mime;
    } parsed[] = {{"report.txt", "report", ".txt", ""}, {".txt", "", ".txt", ""}, {"text/plain", "", "", "text/plain"},
                  {".a.b", "", ".a.b", ""}};
    for (const auto &c : parsed) {
        const FileType t(c.text);
        EXPECT_EQ(t.mBase, c.base) << c.text;
        EXPECT_EQ(t.mExtension, c.extension) << c.text;
        EXPECT_EQ(t.mMime, c.mime) << c.text;
    }
    // Packs four characters with the first in the top byte, so "TEXT" is 0x54455854. The uint8_t
    // casts keep bytes above 0x7F from being sign-extended.
    auto code = [](const char *s) { return uint32_t(uint8_t(s[0])) << 24 | uint8_t(s[1]) << 16 | uint8_t(s[2]) << 8 | uint8_t(s[3]); };
    // The comparison yields a grade, not a bool: 2 for equal types with one creator left at 0, and
    // 0 for different types even if the creators agree.
    EXPECT_EQ((FileType(code("TEXT"), code("ttxt")) == FileType(code("TEXT"), 0)), 2);
    EXPECT_EQ((FileType(code("TEXT"), code("ttxt")) == FileType(code("PICT"), code("ttxt"))), 0);
    // The creator can decide the result: TEXT becomes .rtf with MSWD but .txt with none. A pair
    // without a match leaves both fields empty.
    const struct {
        const char *type, *creator;
        const char *extension, *mime;
    } resolved[] = {{"MAIL", "QnLP", ".krp", "application/kerrowpost"}, {"TEXT", "MSWD", ".rtf", "application/rtf"},
                    {"TEXT", nullptr, ".txt", "text/plain"}, {"PREF", "QnLP", "", ""},
                    {"PDF ", "CARO", ".pdf", "application/pdf"}};
    for (const auto &c : resolved) {
        FileType t(code(c.type), c.creator ? code(c.creator) : 0);
        t.Resolve();
        EXPECT_EQ(t.mExtension, c.extension) << c.type;
        EXPECT_EQ(t.mMime, c.mime) << c.type;
    }
    f.SetFileType(FileType(code("PREF"), code("QnLP")), 0);
    EXPECT_EQ(f.GetFileType().mType, code("PREF"));
    EXPECT_EQ(f.GetFileType().mCreator, code("QnLP"));
}

TEST(DiskLayer, CopyAndMove)
{
    TBV_CONFINED();
    Vol vol;
    vol.mkdir("src");
    vol.mkdir("dst");
    vol.write("src/big", std::string(20000, 'b'));
    File big("Vol:src:big");
    {
        Writer w(big, kResourceFork);
        w.Write("rsrc", 4);
    }
    big.SetFileType(FileType(0x54455854, 0x74747874), 0); // TEXT ttxt
    // A copy must carry both forks, 20000 + 4 bytes, and the type and creator codes.
    File copy = big.CopyToDir(Directory("Vol:dst"), 0);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy.Size(), 20004u);
    EXPECT_EQ(copy.GetFileType().mCreator, 0x74747874u);

    vol.write("dst/other", "keep me");
    File target("Vol:dst:other");
    EXPECT_FALSE(big.CopyToPos(Object("Vol:dst:other"), 0));
    // Flag 8 counts as success without copying: the result names the file already there, which
    // keeps its 7 bytes.
    EXPECT_EQ(big.CopyToPos(Object("Vol:dst:other"), 8).GetPath(), "Vol:dst:other");
    EXPECT_EQ(target.Size(), 7u);
    EXPECT_TRUE(big.CopyToPos(Object("Vol:dst:other"), 4));
    EXPECT_EQ(target.Size(), 20004u);

    // Moves into a folder that holds the name already.
    auto moving = [&](int flags) {
        // Both files are written afresh for each flag. Their sizes differ, 6 and 8 bytes, so a
        // size check can tell which one ended up in dst.
        vol.write("src/m", "source");
        vol.write("dst/m", "existing");
        File m("Vol:src:m");
        const bool ok = m.MoveToDir(Directory("Vol:dst"), flags);
        return std::make_pair(ok, m);
    };
    auto [failed, f0] = moving(0);
    EXPECT_FALSE(failed);
    EXPECT_TRUE(vol.exists("src/m"));
    // Keeping the existing file still completes the move: the source is deleted and the object now
    // refers to the file in dst.
    auto [kept, f8] = moving(8);
    EXPECT_TRUE(kept);
    EXPECT_FALSE(vol.exists("src/m"));
    EXPECT_EQ(f8.GetPath(), "Vol:dst:m");
    auto [unique, f2] = moving(2);
    EXPECT_TRUE(unique);
    EXPECT_EQ(f2.Name().size(), 31u);
    auto [replaced, f4] = moving(4);
    EXPECT_TRUE(replaced);
    EXPECT_EQ(File("Vol:dst:m").Size(), 6u);

    // MoveToPos onto a taken name goes back where it was.
    vol.write("src/back", "b");
    vol.write("dst/taken", "t");
    File back("Vol:src:back");
    EXPECT_FALSE(back.MoveToPos(Object("Vol:dst:taken"), 0));
    EXPECT_TRUE(vol.exists("src/back"));

    // A folder copy leaves invisible files out; a move to another volume keeps them.
    vol.mkdir("tree/inner");
    vol.write("tree/inner/file", "f");
    vol.write("tree/.hidden", "h");
    Directory copied = Directory("Vol:tree").CopyToDir(Directory("Vol:dst"), 0);
    EXPECT_TRUE(copied.Exists());
    EXPECT_TRUE(vol.exists("dst/tree/inner/file"));
    EXPECT_FALSE(vol.exists("dst/tree/.hidden"));
    const std::string other = (tbvtest::confinedRoot() + "/other").toStdString();
    QDir().mkpath(QString::fromStdString(other));
    // Both folders lie under the confined root, but separate mounts make this a move between
    // volumes.
    ASSERT_NE(VolumeTable::instance().mount("Other", other, false), 0);
    Directory tree("Vol:tree");
    EXPECT_TRUE(tree.MoveToDir(Directory("Other"), 0));
    EXPECT_TRUE(QFile::exists(QString::fromStdString(other + "/tree/.hidden")));
    EXPECT_FALSE(vol.exists("tree"));
}
