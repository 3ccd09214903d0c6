/*
 * Turns a launch's arguments into a Request, words its answers and exit codes, and packs requests
 * and replies into single lines for the running copy. Parse gives the Request; Answer ends the
 * launch for help, version and errors, while other requests can take the desktop's tokens from
 * TakeTokens and be written out by Encode. Decode reads that line back, EncodeReply and
 * DecodeReply do the same for the answer, and Finish or NoRunningCopy turns the outcome into text
 * and an exit code. Parse, Encode and Decode share kCommandVerbs, so they agree on the verbs.
 */
#include "app/CommandLine.h"

#include <QCommandLineParser>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <algorithm>
#include <cstdio>
#include <iterator>

#ifndef ZOLVANE_VERSION
// Used where the build gives no version. Whatever the build gives has to be a quoted string, since
// VersionText joins it to the literals around it.
#define ZOLVANE_VERSION "0"
#endif

namespace CommandLine {
namespace {

const QString kStartVerb = QStringLiteral("start");
const QString kShowVerb = QStringLiteral("show");
// The verbs of the commands, in the order of Request::Command; also their option names.
const QString kCommandVerbs[] = {QString(), QStringLiteral("pause"), QStringLiteral("resume"),
                                 QStringLiteral("stop"), QStringLiteral("status")};
constexpr const char* kActivationField = "activation";
constexpr const char* kStartupField = "startup";

Request Error(const QString& message) {
    Request r;
    r.kind = Request::kError;
    r.error = message;
    return r;
}

QString BadTime(const QString& text, Language language) {
    return In(language,
              "時間 \"%1\" は使えません。HH:MM:SS の形で 00:00:00 から 23:59:59 "
              "までを指定してください。",
              "The time \"%1\" cannot be used. Give it as HH:MM:SS, from 00:00:00 to "
              "23:59:59.")
        .arg(text);
}

void Print(FILE* stream, const QString& text) {
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

}  // namespace

bool IsTotalTime(const QString& text) {
    // Hours are 00 to 19 or 20 to 23: 23:59:59 passes, 24:00:00 and 9:30:00 do not. The pattern is
    // built once and kept.
    static const QRegularExpression pattern(
        QStringLiteral("^([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]$"));
    return pattern.match(text).hasMatch();
}

QString In(Language language, const char* japanese, const char* english) {
    return QString::fromUtf8(language == Language::kJapanese ? japanese : english);
}

Language MessageLanguage() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const QByteArray value = qgetenv(name);
        // An empty variable counts as unset and the next is tried; the first with a value decides.
        // With LC_MESSAGES unset and LANG=ja_JP.UTF-8, LC_ALL=C gives English and an empty LC_ALL
        // gives Japanese.
        if (!value.isEmpty())
            return value.startsWith("ja") ? Language::kJapanese : Language::kEnglish;
    }
    return Language::kEnglish;
}

Request Parse(const QStringList& arguments, Language language) {
    QCommandLineParser parser;
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("help"));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("version"));
    const QCommandLineOption start({QStringLiteral("s"), kStartVerb}, QStringLiteral("start"),
                                   QStringLiteral("HH:MM:SS"));
    const QCommandLineOption json(QStringLiteral("json"), QStringLiteral("json"));
    parser.addOptions({help, version, start, json});
    for (const QString& verb : kCommandVerbs)
        if (!verb.isEmpty()) parser.addOption(QCommandLineOption(verb, verb));
    parser.addPositionalArgument(QStringLiteral("HH:MM:SS"), QStringLiteral("start"));
    // parse() only reports a failure, where process() would print a message and exit by itself; so
    // the wording and the exit code stay with Answer.
    if (!parser.parse(arguments)) {
        if (!parser.unknownOptionNames().isEmpty()) {
            // Only the first unknown option is named. The parser gives bare names, so the dashes
            // are put back: x becomes -x, foo becomes --foo.
            const QString name = parser.unknownOptionNames().constFirst();
            return Error(In(language, "知らないオプションです: %1%2", "unknown option: %1%2")
                             .arg(name.size() == 1 ? "-" : "--", name));
        }
        // No unknown option, yet a failure: if --start was among the arguments, its time is
        // missing. The raw list is searched as well, so the message does not hang on whether the
        // parser counts an option without its value as set.
        if (parser.isSet(start) || arguments.contains(QStringLiteral("--start")) ||
            arguments.contains(QStringLiteral("-s")))
            return Error(In(language, "--start には時間 (HH:MM:SS) を続けてください。",
                            "--start needs a time (HH:MM:SS) after it."));
        return Error(parser.errorText());
    }
    Request r;
    // Help wins over version, and both win over the checks that follow, so --help with a bad time
    // still prints the help.
    if (parser.isSet(help)) {
        r.kind = Request::kHelp;
        return r;
    }
    if (parser.isSet(version)) {
        r.kind = Request::kVersion;
        return r;
    }
    // --start and the bare argument mean the same, so their values are pooled: --start 00:05:00
    // 00:03:00 makes two times and is refused.
    QStringList times = parser.values(start) + parser.positionalArguments();
    if (times.size() > 1)
        return Error(In(language, "時間は一つだけ指定してください。", "Give one time only."));
    if (times.size() == 1) {
        if (!IsTotalTime(times.constFirst())) return Error(BadTime(times.constFirst(), language));
        r.start = times.constFirst();
    }
    int commands = 0;
    for (int c = Request::kPause; c <= Request::kStatus; ++c)
        if (parser.isSet(kCommandVerbs[c])) {
            r.command = Request::Command(c);
            ++commands;
        }
    // A start time counts as one more command: --pause 00:05:00 gives 1 + 1 = 2 and is refused,
    // while a plain launch gives 0 and passes.
    if (commands + (r.start.isEmpty() ? 0 : 1) > 1)
        return Error(In(language,
                        "--start, --pause, --resume, --stop, --status はどれか一つだけ"
                        "指定してください。",
                        "Give one of --start, --pause, --resume, --stop and --status only."));
    if (parser.isSet(json) && r.command != Request::kStatus)
        return Error(
            In(language, "--json は --status と一緒に使います。", "--json goes with --status."));
    r.json = parser.isSet(json);
    return r;
}

Request Parse(int argc, char** argv, Language language) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    return Parse(arguments, language);
}

// Both wordings hold one %1, for the settings file, and state the exit codes that Fail and
// NoRunningCopy return; a change to those codes has to be made in both languages here.
QString HelpText(const QString& settingsFile, Language language) {
    return In(language,
              "使い方: zolvane [オプション] [HH:MM:SS]\n"
              "\n"
              "残り時間を日本語で知らせるカウントダウンタイマーです。\n"
              "\n"
              "オプション:\n"
              "  -s, --start HH:MM:SS  トータル時間を設定し、カウントダウンを始めます\n"
              "  HH:MM:SS              --start と同じです (00:00:00 から 23:59:59 まで)\n"
              "  --pause               動作中のカウントダウンを一時停止します\n"
              "  --resume              一時停止中のカウントダウンを再開します\n"
              "  --stop                一時停止中のカウントダウンを停止します\n"
              "  --status [--json]     状態を一行で表示します: running 00:04:37,\n"
              "                        paused 00:04:37, idle 00:05:00 (トータル時間),\n"
              "                        not running (終了ステータス 3)\n"
              "  -h, --help            この説明を表示して終了します\n"
              "  -v, --version         バージョンを表示して終了します\n"
              "\n"
              "すでに起動しているときは、そのウィンドウを前面に表示します。\n"
              "--start を付けると、そちらのカウントダウンを始めます (動作中のものは停止します)。\n"
              "--pause, --resume, --stop, --status は起動中のものに働き、新しく起動はしません。\n"
              "状態に合わないときは何も変えず、理由を表示して終了ステータス 1 で終わります。\n"
              "\n"
              "設定ファイル: %1\n",
              "Usage: zolvane [OPTION] [HH:MM:SS]\n"
              "\n"
              "A countdown timer that tells the time left in Japanese.\n"
              "\n"
              "Options:\n"
              "  -s, --start HH:MM:SS  set the total time and start the countdown\n"
              "  HH:MM:SS              the same as --start (00:00:00 to 23:59:59)\n"
              "  --pause               pause the running countdown\n"
              "  --resume              resume the paused countdown\n"
              "  --stop                stop the paused countdown\n"
              "  --status [--json]     print the state in one line: running 00:04:37,\n"
              "                        paused 00:04:37, idle 00:05:00 (the total time),\n"
              "                        not running (exit status 3)\n"
              "  -h, --help            print this help and exit\n"
              "  -v, --version         print the version and exit\n"
              "\n"
              "When a copy is already running, its window comes to the front; with --start,\n"
              "that copy starts the countdown (stopping the one that runs).\n"
              "--pause, --resume, --stop and --status act on the running copy and start none;\n"
              "one that does not fit its state changes nothing, says why and exits with 1.\n"
              "\n"
              "Settings file: %1\n")
        .arg(settingsFile);
}

QString VersionText() { return QStringLiteral("Zolvane " ZOLVANE_VERSION "\n"); }

int Answer(const Request& request, const QString& settingsFile, Language language) {
    switch (request.kind) {
        case Request::kHelp:
            Print(stdout, HelpText(settingsFile, language));
            return 0;
        case Request::kVersion:
            Print(stdout, VersionText());
            return 0;
        case Request::kError:
            Print(stderr, In(language, "zolvane: %1\n詳しくは zolvane --help を見てください。\n",
                             "zolvane: %1\nTry zolvane --help for more.\n")
                              .arg(request.error));
            // 2 for a refused command line stays apart from the 1 of Fail and the 3 of
            // NoRunningCopy.
            return 2;
        case Request::kRun:
            break;
    }
    return 0;
}

void Warn(const QString& message) {
    for (const QString& line : message.split('\n', Qt::SkipEmptyParts))
        Print(stderr, QStringLiteral("zolvane: %1\n").arg(line));
}

int Fail(const QString& message) {
    Warn(message);
    return 1;
}

void TakeTokens(Request& request) {
    // An unset variable gives an empty string, which Encode then leaves out of the line.
    request.activationToken = qEnvironmentVariable("XDG_ACTIVATION_TOKEN");
    request.startupId = qEnvironmentVariable("DESKTOP_STARTUP_ID");
}

QString Encode(const Request& request) {
    // A command comes before a start time, and Parse never lets both through. With neither, the
    // verb is "show". The kind, json and error members are not sent.
    QString line = request.command != Request::kNoCommand ? kCommandVerbs[request.command]
                   : request.start.isEmpty()              ? kShowVerb
                                                          : kStartVerb + ' ' + request.start;
    // Percent-encoding turns spaces and non-ASCII bytes into plain ASCII, so a value stays one
    // word when Decode splits the line at spaces: "a b" travels as a%20b.
    const auto field = [&line](const char* name, const QString& value) {
        if (!value.isEmpty())
            line += QStringLiteral(" %1=%2").arg(
                QLatin1String(name), QString::fromLatin1(value.toUtf8().toPercentEncoding()));
    };
    field(kActivationField, request.activationToken);
    field(kStartupField, request.startupId);
    return line;
}

Request Decode(const QString& line) {
    QStringList words = line.split(' ');
    Request r;
    qsizetype fields = 1;
    // The search starts past the empty entry of kNoCommand; otherwise an empty line, whose first
    // word is empty, would count as a command.
    const QString* verb =
        std::find(std::begin(kCommandVerbs) + 1, std::end(kCommandVerbs), words.constFirst());
    if (verb != std::end(kCommandVerbs)) {
        // The position in the array is the enum value: "resume" sits at index 2, which is kResume.
        r.command = Request::Command(verb - std::begin(kCommandVerbs));
    } else if (words.constFirst() == kShowVerb) {
    } else if (words.constFirst() == kStartVerb && words.size() > 1 && IsTotalTime(words[1])) {
        r.start = words[1];
        fields = 2;
    } else {
        return Error(QStringLiteral("bad request"));
    }
    for (qsizetype i = fields; i < words.size(); ++i) {
        const qsizetype equals = words[i].indexOf('=');
        // A field needs a name of at least one character before its first '='. A word without one,
        // such as the empty word a double space leaves, makes the whole line unreadable.
        if (equals <= 0) return Error(QStringLiteral("bad request"));
        const QString name = words[i].left(equals);
        const QString value =
            QString::fromUtf8(QByteArray::fromPercentEncoding(words[i].mid(equals + 1).toLatin1()));
        if (name == QLatin1String(kActivationField)) r.activationToken = value;
        if (name == QLatin1String(kStartupField)) r.startupId = value;
    }
    return r;
}

QString EncodeReply(const Reply& reply) {
    QString line = reply.done ? QStringLiteral("ok") : QStringLiteral("no");
    // A refusal gets its space even with no text; DecodeReply reads what follows it as an empty
    // text.
    if (!reply.text.isEmpty() || !reply.done)
        line += ' ' + QString::fromLatin1(reply.text.toUtf8().toPercentEncoding());
    return line;
}

bool DecodeReply(const QString& line, Reply* reply) {
    // Without a space indexOf gives -1, and left(-1) returns the whole line, so a bare "ok" is
    // read as the verb.
    const qsizetype space = line.indexOf(' ');
    const QString verb = line.left(space);
    if (verb != QLatin1String("ok") && verb != QLatin1String("no")) return false;
    const QString text = space < 0 ? QString() : line.mid(space + 1);
    // Encoded text holds no space, so a second one means a line EncodeReply did not write. The
    // reply is not touched before this point, so a false return leaves it as it was.
    if (text.contains(' ')) return false;
    reply->done = verb == QLatin1String("ok");
    reply->text = QString::fromUtf8(QByteArray::fromPercentEncoding(text.toLatin1()));
    return true;
}

QString StatusLine(const QString& state, const QString& time) { return state + ' ' + time; }

QString StatusJson(const QString& statusLine) {
    QJsonObject status;
    const QStringList words = statusLine.split(' ');
    // A line that is not a state followed by a valid time is reported as not running, with neither
    // time nor seconds.
    if (statusLine == kNotRunning || words.size() != 2 || !IsTotalTime(words[1])) {
        status[QStringLiteral("state")] = kNotRunning;
    } else {
        const QStringList hms = words[1].split(':');
        status[QStringLiteral("state")] = words[0];
        status[QStringLiteral("time")] = words[1];
        // "running 00:04:37" gives 0 * 3600 + 4 * 60 + 37 = 277 seconds.
        status[QStringLiteral("seconds")] =
            hms[0].toInt() * 3600 + hms[1].toInt() * 60 + hms[2].toInt();
    }
    return QString::fromUtf8(QJsonDocument(status).toJson(QJsonDocument::Compact));
}

QString Misfit(Request::Command command, const QString& state, Language language) {
    const bool idle = state != QLatin1String("running") && state != QLatin1String("paused");
    if (idle) return In(language, "カウントダウンは動いていません。", "No countdown is on.");
    if (command == Request::kPause && state == QLatin1String("paused"))
        return In(language, "カウントダウンはすでに一時停止しています。",
                  "The countdown is paused already.");
    // Resume and stop both need a paused countdown, so a running one has to be paused before
    // --stop fits.
    if (command != Request::kPause && state == QLatin1String("running"))
        return In(language, "カウントダウンは一時停止していません (動作中です)。",
                  "The countdown is not paused (it is running).");
    return {};
}

int Finish(const Request& request, const Reply& reply, Language language) {
    if (!reply.done) return Fail(Misfit(request.command, reply.text, language));
    if (request.command == Request::kStatus)
        Print(stdout, (request.json ? StatusJson(reply.text) : reply.text) + '\n');
    return 0;
}

int NoRunningCopy(const Request& request, Language language) {
    if (request.command == Request::kStatus) {
        Print(stdout, (request.json ? StatusJson(kNotRunning) : kNotRunning) + '\n');
        // A missing copy is a proper answer to --status and goes to stdout, with 3 to tell it from
        // a failure; for the other commands it is an error.
        return 3;
    }
    return Fail(In(language, "Zolvane は起動していません。", "Zolvane is not running."));
}

}  // namespace CommandLine
