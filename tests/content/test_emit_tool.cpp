// tbvtool emit on message files as people name them: messages without a body, files that are no
// message, and parts that do not exist.
#include "support/ToolRun.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

// Message files are written to a temporary directory, tbvtool is run on them, and its exit status,
// output and error text are checked. Each test owns a QTemporaryDir that must outlive its runs,
// since the files vanish with it; put fills it and returns the path to pass on the command line.
// Success means status 0 with the expected text in the output, and refusal means status 1 with a
// reason in the error text.
QString put(const QTemporaryDir &dir, const char *name, const QByteArray &bytes)
{
    const QString path = dir.filePath(QString::fromLatin1(name));
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return path;
}

} // namespace

TEST(EmitTool, AMessageWithoutBodyIsEmittedWithAnEmptyOne)
{
    QTemporaryDir dir;
    const struct {
        const char *name;
        QByteArray bytes;
    } cases[] = {
        {"no-blank-line.eml", "From: a@example.com\nSubject: headers only\n"},
        {"no-final-newline.eml", "From: a@example.com\nSubject: headers only"},
        {"blank-line-no-body.eml", "From: a@example.com\r\nSubject: headers only\r\n\r\n"},
    };
    // The three files end their header differently: after a complete line, in the middle of a
    // line, and with the blank line that normally starts a body. All must give status 0 in each of
    // the three runs. The subject is the only place where "headers only" occurs, so finding it
    // shows that the header was still read.
    for (const auto &c : cases) {
        const QString path = put(dir, c.name, c.bytes);
        ToolRun r = runTbvtool({"emit", "--format", "2", path});
        ASSERT_EQ(r.status, 0) << c.name << ": " << r.err.toStdString();
        EXPECT_TRUE(r.out.contains("headers only")) << c.name << ": " << r.out.toStdString();
        r = runTbvtool({"emit", "--format", "4", path});
        EXPECT_EQ(r.status, 0) << c.name << ": " << r.err.toStdString();
        // With no --format the output is HTML, which the check for the tag below relies on.
        r = runTbvtool({"emit", path});
        EXPECT_EQ(r.status, 0) << c.name << ": " << r.err.toStdString();
        EXPECT_TRUE(r.out.contains("<HTML>")) << c.name << ": " << r.out.toStdString();
    }
}

TEST(EmitTool, WhatIsNoMessageIsRefusedWithTheReason)
{
    QTemporaryDir dir;
    QByteArray binary;
    // 37 is odd, so the 100 values are all different: 11, 48, 85, 122 and so on. Zero is not among
    // them, which is why a NUL is put in at index 3 by hand.
    for (int i = 0; i < 100; ++i)
        binary += char((i * 37 + 11) % 256);
    binary[3] = '\0';
    QByteArray nulInHeader("From: a@example.com\nX-Bad: a");
    // The NUL is appended as a single char because a QByteArray built from a C string stops at the
    // first NUL and would lose the rest.
    nulInHeader += '\0';
    nulInHeader += "b\n\nbody\n";
    const struct {
        QString path;
        const char *reason;
    } cases[] = {
        {dir.path(), "not a regular file"},
        {QStringLiteral("/dev/null"), "not a regular file"},
        {dir.filePath(QStringLiteral("missing.eml")), "no such file"},
        {put(dir, "empty.eml", QByteArray()), "empty"},
        {put(dir, "random.bin", binary), "not a message"},
        {put(dir, "nul-in-header.eml", nulInHeader), "not a message (its header holds NUL bytes)"},
    };
    for (const auto &c : cases) {
        const ToolRun r = runTbvtool({"emit", c.path});
        EXPECT_EQ(r.status, 1) << c.path.toStdString();
        // The path has to stand directly before the reason, but more may follow it, so "not a
        // message" also matches a longer explanation.
        EXPECT_TRUE(r.err.contains(c.path + QStringLiteral(": ") + QLatin1String(c.reason)))
            << c.path.toStdString() << "\n" << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << c.path.toStdString();
    }
}

TEST(EmitTool, OnlyPartsTheMessageHasCanBeAskedFor)
{
    QTemporaryDir dir;
    const QString single = put(dir, "single.eml", "From: a@example.com\nSubject: one\n\nthe only text\n");
    const QString multi = put(dir, "multi.eml",
                              "From: a@example.com\nSubject: two\nMIME-Version: 1.0\n"
                              "Content-Type: multipart/mixed; boundary=\"b\"\n\n"
                              "--b\nContent-Type: text/plain\n\nfirst text\n"
                              "--b\nContent-Type: message/rfc822\n\n"
                              "From: c@example.com\nSubject: inner\nContent-Type: multipart/alternative; boundary=\"c\"\n\n"
                              "--c\nContent-Type: text/plain\n\ninner plain\n--c\nContent-Type: text/html\n\n<p>inner html</p>\n--c--\n"
                              "--b--\n");
    // The body of a message that is not multipart is part 1. In the other file part 2 is an
    // enclosed message, and the children of its multipart body are numbered directly below it, 2.1
    // and 2.2, with no level in between. Part 1 there is plain text and has nothing below it, so
    // 1.1 is refused like 3 and 99.
    const struct {
        QString file;
        const char *part;
        bool exists;
        const char *text;
    } cases[] = {
        {single, "1", true, "the only text"}, {single, "2", false, nullptr},
        {multi, "1", true, "first text"},     {multi, "2.1", true, "inner plain"},
        {multi, "2.2", true, "inner html"},   {multi, "3", false, nullptr},
        {multi, "99", false, nullptr},        {multi, "1.1", false, nullptr},
    };
    for (const auto &c : cases) {
        const ToolRun r = runTbvtool({"emit", "--format", "4", "--part", c.part, c.file});
        const std::string what = c.file.toStdString() + " part " + c.part;
        // The text pointer is null for parts that do not exist, so it may be read in this branch
        // only.
        if (c.exists) {
            EXPECT_EQ(r.status, 0) << what << "\n" << r.err.toStdString();
            EXPECT_TRUE(r.out.contains(QLatin1String(c.text))) << what << "\n" << r.out.toStdString();
        } else {
            EXPECT_EQ(r.status, 1) << what;
            EXPECT_TRUE(r.err.contains(QStringLiteral("has no part %1").arg(QLatin1String(c.part)))) << what << "\n"
                                                                                                      << r.err.toStdString();
        }
    }
}
