/*
 * Composes each spoken sentence by cutting two characters at offsets 0, 3 and 6 of the display
 * text, putting them into one tag per unit and joining the tags in that order with the fixed
 * words.
 */
#include "app/Phrases.h"

namespace Phrases {
namespace {

const QString kHoursTag = QStringLiteral("<NUMK VAL=%1 COUNTER=じ'かん>");
const QString kMinutesTag = QStringLiteral("<NUMK VAL=%1 COUNTER=ふん>/");
const QString kSecondsStatementTag = QStringLiteral("<NUMK VAL=%1 COUNTER=びょー>です。");
const QString kSecondsStopTag =
    QStringLiteral("<NUMK VAL=%1 COUNTER=びょー>お'、/の'こして/しゅうりょうさせ'ました。");

QString Hours(const QString& display) { return kHoursTag.arg(display.mid(0, 2)); }
QString Minutes(const QString& display) { return kMinutesTag.arg(display.mid(3, 2)); }
// The last tag also ends the sentence, so the caller chooses it: the statement for Start() and
// Resume(), the stop wording for Stop().
QString Seconds(const QString& tag, const QString& display) { return tag.arg(display.mid(6, 2)); }

QString RemainingTime(const QString& lead, const QString& display) {
    return lead + Hours(display) + Minutes(display) + Seconds(kSecondsStatementTag, display);
}

}  // namespace

QString Start(const QString& display) {
    return RemainingTime(QStringLiteral("すたーとから、しゅうりょうまでのこり+じ'かんわ、、/"),
                         display);
}

QString Resume(const QString& display) {
    return RemainingTime(QStringLiteral("りすたーとから、しゅうりょうまでのこり+じ'かんわ、、/"),
                         display);
}

QString Stop(const QString& display) {
    return Hours(display) + Minutes(display) + Seconds(kSecondsStopTag, display);
}

QString MinuteAhead(const QString& display) {
    return QStringLiteral("ま'もなく/のこりじかんわ") + Hours(display) + Minutes(display) +
           QStringLiteral("/に'なります。");
}

QString MinuteAheadText(const QString& display) {
    // toInt() drops the leading zeros that the spoken tags keep: "01:05:00" gives 1 and 5 here,
    // but 01 and 05 in MinuteAhead().
    return QStringLiteral("まもなく残り時間は%1時間%2分になります")
        .arg(display.mid(0, 2).toInt())
        .arg(display.mid(3, 2).toInt());
}

int SecondsPart(const QString& display) { return display.mid(6, 2).toInt(); }

}  // namespace Phrases
