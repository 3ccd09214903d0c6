#pragma once
// One synthesiser instance: a queue of texts and a worker thread that speaks them in order,
// each to its end, on a playback stream of its own.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

#include "aquestalkda/Notation.h"
#include "aquestalkda/Prosody.h"
#include "aquestalkda/PulseOut.h"

namespace aqtda {

// Synthesises 'script' phrase by phrase at 'speed' and plays it on 'out' (opened as needed),
// pauses included, then waits until it has been heard. Returns an AQUESTALKDA_* status;
// AQUESTALKDA_OK also when cancelled. The melody goes on from 'melody' (a fresh sentence when
// null) and is left where the script ends, so that a text ending at "、" goes on in the next.
int SpeakScript(PulseOut& out, const Script& script, int speed,
                const PulseOut::Cancelled& cancelled, Melody* melody = nullptr);

class Voice {
public:
    Voice();
    ~Voice();
    Voice(const Voice&) = delete;
    Voice& operator=(const Voice&) = delete;

    // Queues a script; AQUESTALKDA_E_INSTANCE after Shutdown.
    int Play(Script script, int speed);
    // Silences the current text and drops the queue; returns once the stream is closed.
    void Stop();
    bool IsPlaying() const;
    // Stops and ends the worker; the voice takes no more texts.
    void Shutdown();

private:
    struct Utterance {
        Script script;
        int speed;
        uint64_t generation;
    };

    void Run();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<Utterance> queue_;
    bool busy_ = false;
    bool quit_ = false;
    uint64_t current_ = 0;  // generation of the text being spoken
    // Bumped by Stop: every text queued under an older generation is cancelled.
    std::atomic<uint64_t> generation_{0};
    PulseOut out_;
    Melody melody_;  // the worker's alone
    std::thread worker_;
};

}  // namespace aqtda
