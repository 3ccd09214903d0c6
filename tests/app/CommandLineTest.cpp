// The command line: what each launch asks for and the line a later launch sends the running
// copy.
#include <gtest/gtest.h>

#include "app/CommandLine.h"

namespace {

using CommandLine::Request;

TEST(CommandLine, ParsesEachFormOfLaunch) {
    struct Case {
        QStringList args;
        Request::Kind kind;
        QString start;
    } cases[] = {
        {{}, Request::kRun, {}},
        {{"--start", "00:00:20"}, Request::kRun, "00:00:20"},
        {{"--start=01:02:03"}, Request::kRun, "01:02:03"},
        {{"-s", "23:59:59"}, Request::kRun, "23:59:59"},
        {{"00:00:00"}, Request::kRun, "00:00:00"},
        {{"12:34:56"}, Request::kRun, "12:34:56"},
        {{"--help"}, Request::kHelp, {}},
        {{"-h"}, Request::kHelp, {}},
        {{"--version"}, Request::kVersion, {}},
        {{"-v"}, Request::kVersion, {}},
        {{"--start", "00:00:20", "--help"}, Request::kHelp, {}},
        // Times the time entry cannot hold, or that are not "hh:mm:ss".
        {{"24:00:00"}, Request::kError, {}},
        {{"--start", "00:60:00"}, Request::kError, {}},
        {{"00:00:60"}, Request::kError, {}},
        {{"1:02:03"}, Request::kError, {}},
        {{"00:00"}, Request::kError, {}},
        {{"00:00:00:00"}, Request::kError, {}},
        {{"ab:cd:ef"}, Request::kError, {}},
        {{"０１:００:００"}, Request::kError, {}},  // full-width digits
        {{" 00:00:10"}, Request::kError, {}},
        {{""}, Request::kError, {}},
        {{"--start"}, Request::kError, {}},
        {{"--start", "00:00:10", "00:00:20"}, Request::kError, {}},
        {{"00:00:10", "00:00:20"}, Request::kError, {}},
        {{"--bogus"}, Request::kError, {}},
        {{"-x"}, Request::kError, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const Request r = CommandLine::Parse(QStringList{"zolvane"} + c.args);
        EXPECT_EQ(r.kind, c.kind) << r.error.toStdString();
        EXPECT_EQ(r.start, c.start);
        EXPECT_EQ(r.error.isEmpty(), c.kind != Request::kError);
    }
}

TEST(CommandLine, ErrorsNameWhatWasWrong) {
    EXPECT_TRUE(CommandLine::Parse({"zolvane", "24:00:00"}).error.contains("24:00:00"));
    EXPECT_TRUE(CommandLine::Parse({"zolvane", "--bogus"}).error.contains("--bogus"));
    EXPECT_TRUE(CommandLine::Parse({"zolvane", "--start"}).error.contains("--start"));
}

TEST(CommandLine, HelpSaysWhereTheSettingsLive) {
    const QString help = CommandLine::HelpText("/home/u/.config/zolvane/zolvane.Ini");
    EXPECT_TRUE(help.startsWith("使い方: zolvane"));
    for (const char* part : {"--start", "--help", "--version", "HH:MM:SS",
                             "設定ファイル: /home/u/.config/zolvane/zolvane.Ini"})
        EXPECT_TRUE(help.contains(QString::fromUtf8(part))) << part;
    EXPECT_TRUE(CommandLine::VersionText().startsWith("Zolvane "));
}

TEST(CommandLine, RequestsTravelAsOneLine) {
    Request start;
    start.start = "00:00:20";
    for (const Request& r : {Request{}, start})
        EXPECT_EQ(CommandLine::Decode(CommandLine::Encode(r)), r);
    for (const char* junk : {"", "start", "start ", "start 24:00:00", "start 00:00:20 x", "show x",
                             "SHOW", "start\t00:00:20", "rm -rf /"})
        EXPECT_EQ(CommandLine::Decode(junk).kind, Request::kError) << junk;
}

}  // namespace
