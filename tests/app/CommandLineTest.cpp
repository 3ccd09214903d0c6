// The command line: what each launch asks for and the line a later launch sends the running
// copy.
#include <gtest/gtest.h>

#include <vector>

#include "app/CommandLine.h"

namespace {

using CommandLine::Request;

// Every row of the table is one launch. A row that leaves out command and json expects a plain
// launch, and a row whose kind is not kRun leaves both unchecked.
TEST(CommandLine, ParsesEachFormOfLaunch) {
    struct Case {
        // The arguments without the program name, which is put in front when the row is run.
        QStringList args;
        Request::Kind kind;
        // Left empty for every row but the accepted times, the help and error rows included.
        QString start;
        Request::Command command = Request::kNoCommand;
        bool json = false;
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
        // Commands for the running copy: one at a time, without a time; --json with --status.
        {{"--pause"}, Request::kRun, {}, Request::kPause},
        {{"--resume"}, Request::kRun, {}, Request::kResume},
        {{"--stop"}, Request::kRun, {}, Request::kStop},
        {{"--status"}, Request::kRun, {}, Request::kStatus},
        {{"--status", "--json"}, Request::kRun, {}, Request::kStatus, true},
        {{"--json", "--status"}, Request::kRun, {}, Request::kStatus, true},
        {{"--status", "--help"}, Request::kHelp, {}},
        {{"--json"}, Request::kError, {}},
        {{"--pause", "--json"}, Request::kError, {}},
        {{"--pause", "--stop"}, Request::kError, {}},
        {{"--stop", "00:00:10"}, Request::kError, {}},
        {{"--start", "00:00:10", "--status"}, Request::kError, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        // Parse takes the whole argument list with the program's name first, so a lone time such
        // as "00:00:00" reaches it as the second entry.
        const Request r = CommandLine::Parse(QStringList{"zolvane"} + c.args);
        EXPECT_EQ(r.kind, c.kind) << r.error.toStdString();
        // Checked for failures too: "--start 00:00:10 00:00:20" must not hand back the first time
        // although it is valid by itself, and "--start 00:00:20 --help" drops its time as well.
        EXPECT_EQ(r.start, c.start);
        // An error text goes with kError and with no other kind, so a caller can rely on either
        // one.
        EXPECT_EQ(r.error.isEmpty(), c.kind != Request::kError);
        // For help, version and errors the command is left open: "--status --help" is expected as
        // kHelp, whatever command it still holds.
        if (c.kind == Request::kRun) {
            EXPECT_EQ(r.command, c.command);
            EXPECT_EQ(r.json, c.json);
        }
    }
}

// Only the offending argument is looked for, not the wording around it, so the checks hold in
// whichever language Parse answers when none is given.
TEST(CommandLine, ErrorsNameWhatWasWrong) {
    EXPECT_TRUE(CommandLine::Parse({"zolvane", "24:00:00"}).error.contains("24:00:00"));
    EXPECT_TRUE(CommandLine::Parse({"zolvane", "--bogus"}).error.contains("--bogus"));
    EXPECT_TRUE(CommandLine::Parse({"zolvane", "--start"}).error.contains("--start"));
}

TEST(CommandLine, HelpSaysWhereTheSettingsLive) {
    using CommandLine::Language;
    // Any path would do, as long as it is plain ASCII: it is printed inside the English help,
    // where every character is checked below.
    const QString ini = "/home/u/.config/zolvane/zolvane.Ini";
    struct Case {
        Language language;
        const char* start;
        const char* settings;
    } cases[] = {{Language::kJapanese, "使い方: zolvane", "設定ファイル: "},
                 {Language::kEnglish, "Usage: zolvane", "Settings file: "}};
    for (const Case& c : cases) {
        const QString help = CommandLine::HelpText(ini, c.language);
        EXPECT_TRUE(help.startsWith(QString::fromUtf8(c.start))) << help.toStdString();
        // The same parts are wanted in both languages: option names, the time pattern and the
        // status words "not running" stay untranslated, and only the label before the settings
        // path differs.
        for (const QString& part :
             {QString("--start"), QString("--pause"), QString("--resume"), QString("--stop"),
              QString("--status"), QString("--json"), QString("not running"), QString("--help"),
              QString("--version"), QString("HH:MM:SS"), QString::fromUtf8(c.settings) + ini})
            EXPECT_TRUE(help.contains(part)) << part.toStdString();
        // English has no Japanese in it: it prints as it is on a C terminal.
        if (c.language == Language::kEnglish) {
            // Looks at each UTF-16 unit, so a single full-width space or Japanese bracket left in
            // the English text fails.
            for (QChar ch : help) EXPECT_LT(ch.unicode(), 0x80) << help.toStdString();
        }
    }
    // Only the beginning is fixed, so a new version number does not break the test.
    EXPECT_TRUE(CommandLine::VersionText().startsWith("Zolvane "));
}

// As command-line programs choose: LC_ALL over LC_MESSAGES over LANG, an empty one passed
// over; Japanese for ja*, English for everything else.
TEST(CommandLine, LanguageFollowsTheLocale) {
    using CommandLine::Language;
    // A null pointer stands for a variable that is not set, "" for one that is set but empty. Both
    // must let the next variable decide.
    struct Case {
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        Language expected;
    } cases[] = {
        {nullptr, nullptr, nullptr, Language::kEnglish},
        {nullptr, nullptr, "C", Language::kEnglish},
        {nullptr, nullptr, "POSIX", Language::kEnglish},
        {nullptr, nullptr, "en_US.UTF-8", Language::kEnglish},
        {nullptr, nullptr, "ja_JP.UTF-8", Language::kJapanese},
        {nullptr, nullptr, "ja", Language::kJapanese},
        {nullptr, nullptr, "de_DE.UTF-8", Language::kEnglish},
        {nullptr, "ja_JP.UTF-8", "C", Language::kJapanese},
        {nullptr, "C", "ja_JP.UTF-8", Language::kEnglish},
        {"C", "ja_JP.UTF-8", "ja_JP.UTF-8", Language::kEnglish},
        {"ja_JP.eucJP", "C", "C", Language::kJapanese},
        {"", "", "ja_JP.UTF-8", Language::kJapanese},
    };
    // In the order of the fields of Case; the loops below pair names, values and saved contents by
    // index.
    const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    QByteArray saved[3];
    // The environment belongs to the whole process, so the tester's own locale is kept here and
    // put back at the end.
    for (int i = 0; i < 3; ++i) saved[i] = qgetenv(names[i]);
    for (const Case& c : cases) {
        const char* values[] = {c.lcAll, c.lcMessages, c.lang};
        std::string trace;
        for (int i = 0; i < 3; ++i) {
            // All three are written or removed in each round, so nothing of the row before is
            // left. With LC_ALL unset, LC_MESSAGES "C" and LANG "ja_JP.UTF-8", the second decides
            // and the answer is English.
            if (values[i])
                qputenv(names[i], values[i]);
            else
                qunsetenv(names[i]);
            trace += std::string(names[i]) + "=" + (values[i] ? values[i] : "(unset)") + " ";
        }
        // EXPECT rather than ASSERT: a failure must not leave the function before the environment
        // is restored.
        EXPECT_EQ(CommandLine::MessageLanguage(), c.expected) << trace;
    }
    for (int i = 0; i < 3; ++i) {
        // qgetenv gives a null array for an unset variable and an empty one for a variable set to
        // "". isNull tells them apart, where isEmpty would not.
        if (saved[i].isNull())
            qunsetenv(names[i]);
        else
            qputenv(names[i], saved[i]);
    }
}

TEST(CommandLine, ErrorsInEitherLanguage) {
    using CommandLine::Language;
    // The language is passed in, so neither check depends on the environment the tests run in.
    EXPECT_TRUE(CommandLine::Parse({"zolvane", "--bogus"}, Language::kEnglish)
                    .error.startsWith("unknown option: --bogus"));
    EXPECT_TRUE(CommandLine::Parse({"zolvane", "--bogus"}, Language::kJapanese)
                    .error.startsWith(QString::fromUtf8("知らないオプションです")));
}

// Encode and Decode are checked as a pair over whole requests, then one encoded line is fixed and
// malformed lines are refused.
TEST(CommandLine, RequestsTravelAsOneLine) {
    Request start;
    start.start = "00:00:20";
    // The order matters further down: 0 is a plain launch, 1 a start, and then each command comes
    // twice, first bare and then with a token.
    std::vector<Request> requests = {Request{}, start};
    for (Request::Command c :
         {Request::kPause, Request::kResume, Request::kStop, Request::kStatus}) {
        Request command;
        command.command = c;
        requests.push_back(command);
        // The space in the token has to come back intact, although a stray word after a command,
        // as in "pause x", is refused below.
        command.activationToken = "a b";
        requests.push_back(command);
    }
    for (const Request& r : requests) EXPECT_EQ(CommandLine::Decode(CommandLine::Encode(r)), r);
    // Entry 2 is the bare pause; without a token the line is the command's word and nothing more.
    EXPECT_EQ(CommandLine::Encode(requests[2]), "pause");
    // Decode is strict: lower case only, one plain space rather than a tab, a time within the day,
    // nothing after it. "json" is no request of its own, as it only shapes the output of a status.
    for (const char* junk :
         {"", "start", "start ", "start 24:00:00", "start 00:00:20 x", "show x", "SHOW",
          "start\t00:00:20", "rm -rf /", "pause x", "status 00:00:20", "PAUSE", "json"})
        EXPECT_EQ(CommandLine::Decode(junk).kind, Request::kError) << junk;
}

TEST(CommandLine, RepliesTravelAsOneLine) {
    using CommandLine::Reply;
    // Covers both outcomes with and without text, one text holding a space and one outside ASCII.
    for (const Reply& r : {Reply{}, Reply{true, "running 00:04:37"},
                           Reply{false, "カウントダウンは動いていません。"}, Reply{false, {}}}) {
        const QString line = CommandLine::EncodeReply(r);
        // A line break within the reply would end it early for a reader that takes one line.
        EXPECT_FALSE(line.contains('\n'));
        // Filled with the opposite outcome and a foreign text, so the comparison passes only if
        // DecodeReply sets both fields, the empty text included.
        Reply back{!r.done, "x"};
        EXPECT_TRUE(CommandLine::DecodeReply(line, &back)) << line.toStdString();
        EXPECT_EQ(back, r);
    }
    // What a copy of an earlier version answers.
    Reply old;
    // A bare "ok" without any text is still accepted and equals a default Reply.
    EXPECT_TRUE(CommandLine::DecodeReply("ok", &old));
    EXPECT_EQ(old, Reply{});
    // "ok a b" is refused although a reply's text may itself hold a space, as "running 00:04:37"
    // does above.
    for (const char* junk : {"", "error", "ok a b", "okay", "no\tx"})
        EXPECT_FALSE(CommandLine::DecodeReply(junk, &old)) << junk;
}

// An empty answer from Misfit means that the command fits the state; otherwise it is the reason to
// show.
TEST(CommandLine, CommandsThatDoNotFitTheStateSayWhyInEitherLanguage) {
    using CommandLine::Language;
    for (Language language : {Language::kJapanese, Language::kEnglish})
        for (Request::Command command : {Request::kPause, Request::kResume, Request::kStop})
            for (const char* state : {"idle", "running", "paused"}) {
                // Of the nine pairs three fit: pause while running, resume while paused and stop
                // while paused. Stopping a running countdown is a misfit, since it has to be
                // paused first.
                const bool fits =
                    QString(state) == (command == Request::kPause ? "running" : "paused");
                EXPECT_EQ(CommandLine::Misfit(command, state, language).isEmpty(), fits)
                    << command << state;
            }
    EXPECT_EQ(CommandLine::Misfit(Request::kPause, "paused", Language::kEnglish),
              "The countdown is paused already.");
}

TEST(CommandLine, StatusAsAJsonObject) {
    // The objects are compared as text, so the order of the keys and the absence of spaces count
    // too.
    struct Case {
        const char* line;
        const char* json;
    } cases[] = {
        {"running 00:04:37", R"({"seconds":277,"state":"running","time":"00:04:37"})"},
        {"paused 23:59:59", R"({"seconds":86399,"state":"paused","time":"23:59:59"})"},
        {"idle 00:05:00", R"({"seconds":300,"state":"idle","time":"00:05:00"})"},
        {"not running", R"({"state":"not running"})"},
    };
    // The seconds are worked out from the time: 00:04:37 is 4 * 60 + 37 = 277, and 23:59:59 is
    // 86399. "not running" has no time, so only the state is written.
    for (const Case& c : cases) EXPECT_EQ(CommandLine::StatusJson(c.line), c.json) << c.line;
}

}  // namespace
