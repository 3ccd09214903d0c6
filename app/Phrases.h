#pragma once
// Everything the program says: the phonetic texts handed to the speech library, and the
// rule that puts the remaining time into them. The numbers are cut from the display text
// "hh:mm:ss" as they stand, leading zeros included.

#include <QString>

namespace Phrases {

// Fixed phrases.
inline const QString kPause =
    QStringLiteral("いち'じ/ていし'/しま'した。/りすたーと、/ちぇっく/ぼっくすの、");
inline const QString kUncheckToEnd =
    QStringLiteral("ちぇっく/おはずすと、/しゅー/りょー、/できます");
inline const QString kCheckToResume = QStringLiteral("ちぇっく/おいれると、/りすたーと、/できます");
inline const QString kFinalWarning = QStringLiteral("ま';もなく/しゅうりょうします");
inline const QString kEnd = QStringLiteral("しゅうりょう/しまし'た。/おつかれさまで'した。");

// Phrases composed from the display text.
QString Start(const QString& display);
QString Resume(const QString& display);
QString Stop(const QString& display);
QString MinuteAhead(const QString& display);

// What a screen reader is told at the minute ahead and the final warning: the same news as
// the speech, in plain text.
QString MinuteAheadText(const QString& display);
inline const QString kFinalWarningText = QStringLiteral("まもなく終了します");
// The end phrase as the desktop's notification writes it.
inline const QString kEndText = QStringLiteral("終了しました。お疲れさまでした。");

// The seconds part of the display (characters 7-8) as a number.
int SecondsPart(const QString& display);

}  // namespace Phrases
