#ifndef AQUESTALKDA_H
#define AQUESTALKDA_H
/*
 * AquesTalkDa: Japanese speech from phonetic text, played on the sound server.
 *
 * The text is Shift_JIS (code page 932) in our phonetic notation:
 *   - kana (hiragana, katakana, the long mark "ー", the repeat marks "ゝゞヽヾ") is what
 *     is spoken, mora by mora;
 *   - "/" and spaces part accent phrases; "'" after a mora marks the accent: the phrase is
 *     high up to that mora and low after it (its first mora low unless it is the accented
 *     one); a phrase without "'" rises after its first mora and stays high. ";" and "+"
 *     are not spoken;
 *   - "、" is a short pause and "。" the end of a sentence. A sentence falls at its end, which
 *     is also the end of the text unless the text stops at "、" (then the next text handed
 *     to the same instance goes on with it); its highs come down from phrase to phrase;
 *   - "<NUMK VAL=n COUNTER=c>" speaks the decimal number n (0 to 99999999, leading zeros
 *     allowed) as a Japanese numeral followed by the kana counter c, with the counter's
 *     sound changes (ふん, じかん); COUNTER may be left out. The tag begins an accent phrase,
 *     and kana written straight after it (です, お) belong to that phrase. A "'" in c is the
 *     phrase's accent ("'" before c: after the numeral); without one, ふん and びょう fall
 *     after the numeral's last mora (the mora before where that is ん, っ or a long vowel's
 *     second half: さ'んぷん) and じかん after じ.
 * Close vowels between voiceless consonants, and the す ending です and ます, are devoiced.
 * The speech is about as loud as a full-scale sine (-3 dBFS RMS), its peaks below -1 dBFS.
 * Anything else (kanji, digits or Latin letters outside a tag) is refused, and so is a small
 * kana that combines with no mora before it, a "ー" after no vowel, or a repeat mark with no
 * mora to repeat (AQUESTALKDA_E_NOTATION).
 *
 * Instances are 32-bit handles, 0 meaning none. Every function may be called from any
 * thread; calls on one instance are serialised inside the library.
 */

#include <stdint.h>

#if defined(AQUESTALKDA_BUILD)
#define AQUESTALKDA_API __attribute__((visibility("default")))
#else
#define AQUESTALKDA_API
#endif

/* Status codes; 0 means success. */
#define AQUESTALKDA_OK 0
#define AQUESTALKDA_E_INSTANCE 1 /* null, unknown or released instance */
#define AQUESTALKDA_E_TEXT 2     /* null text */
#define AQUESTALKDA_E_TOO_LONG 3 /* text longer than AQUESTALKDA_MAX_TEXT bytes */
#define AQUESTALKDA_E_ENCODING 4 /* text is not valid Shift_JIS */
#define AQUESTALKDA_E_NOTATION 5 /* a character the notation does not allow */
#define AQUESTALKDA_E_TAG 6      /* a malformed number tag */
#define AQUESTALKDA_E_SYNTH 7    /* the synthesiser (eSpeak NG, voice "ja") is unavailable */
#define AQUESTALKDA_E_AUDIO 8    /* the sound server could not be reached or failed */

/* Longest accepted text in bytes, without the terminating NUL. */
#define AQUESTALKDA_MAX_TEXT 65536

/* Speech rate: 100 is normal speed; values outside are clamped to this range. */
#define AQUESTALKDA_SPEED_MIN 50
#define AQUESTALKDA_SPEED_MAX 300

#ifdef __cplusplus
extern "C" {
#endif

AQUESTALKDA_API uint32_t AquesTalkDa_Create(void);
/* Creates a synthesiser instance with a worker thread of its own.
   Returns: the instance handle, or 0 when no instance could be made.
   The sound server is reached lazily: Create succeeds without one. */

AQUESTALKDA_API void AquesTalkDa_Release(uint32_t inst);
/* Stops the instance's speech, drops its queue and frees the instance: when it returns,
   the instance's thread, stream and memory are gone. 0 or an unknown handle is ignored. */

AQUESTALKDA_API int32_t AquesTalkDa_Play(uint32_t inst, const char* koe, int32_t speed, int32_t a,
                                         int32_t b, int32_t c);
/* Queues koe (NUL-terminated Shift_JIS phonetic text) to be spoken at rate speed (100 is
   normal; clamped to AQUESTALKDA_SPEED_MIN..AQUESTALKDA_SPEED_MAX). Asynchronous: returns
   at once; the instance speaks its queued texts one after another, in order, each after the
   previous one has been heard to its end. The text is copied; the caller keeps koe.
   a, b, c: reserved, pass 0.
   Returns: AQUESTALKDA_OK when queued; otherwise an error code and nothing is spoken.
   A failure of the sound server after queuing is not reported. */

AQUESTALKDA_API int32_t AquesTalkDa_PlaySync(const char* koe, int32_t speed);
/* Speaks koe at rate speed, as AquesTalkDa_Play does, without an instance, and returns when
   it has been heard to its end.
   Returns: AQUESTALKDA_OK, or an error code (nothing or not all was spoken). */

AQUESTALKDA_API void AquesTalkDa_Stop(uint32_t inst);
/* Silences the instance at once and drops its queued texts. When it returns, nothing of
   what was queued before is heard any more. 0 or an unknown handle is ignored. */

AQUESTALKDA_API int32_t AquesTalkDa_IsPlay(uint32_t inst);
/* Returns: 1 while the instance is speaking or has texts queued, else 0 (also for 0 or an
   unknown handle). */

#ifdef __cplusplus
}
#endif

#endif /* AQUESTALKDA_H */
