/*
 * Turns queued scripts into sound: Play stamps a script with the current generation and wakes Run,
 * which hands it to SpeakScript for synthesis and playback. Cancelling rests on one counter: Stop
 * and Shutdown raise generation_, and a text whose stamp no longer matches counts as cancelled.
 * mutex_ guards queue_, busy_, quit_ and current_, and is released while speaking or touching the
 * stream.
 */
#include "aquestalkda/Voice.h"

#include <pthread.h>

#include <algorithm>

#include "aquestalkda/AquesTalkDa.h"
#include "aquestalkda/Synth.h"

namespace aqtda {

int SpeakScript(PulseOut& out, const Script& script, int speed,
                const PulseOut::Cancelled& cancelled, Melody* melody) {
    Melody own;
    if (!melody) melody = &own;
    Synth& synth = Synth::Instance();
    if (!synth.Ready()) return AQUESTALKDA_E_SYNTH;
    const int rate = synth.SampleRate();
    speed = std::clamp(speed, AQUESTALKDA_SPEED_MIN, AQUESTALKDA_SPEED_MAX);
    std::vector<int16_t> pcm;
    for (const Phrase& phrase : script) {
        pcm.clear();
        if (!phrase.kana.empty() &&
            !synth.Speak(phrase.kana, speed, pcm, cancelled, nullptr, melody, phrase.sentenceEnd)) {
            return cancelled() ? AQUESTALKDA_OK : AQUESTALKDA_E_SYNTH;
        }
        // Pauses shrink and grow with the speech rate.
        const auto pause =
            static_cast<size_t>(static_cast<int64_t>(phrase.pauseMs) * rate / 10 / speed);
        // At speed 100 a pause keeps its length: 200 ms at 8000 Hz is 1600 samples, and 800 at
        // speed 200.
        pcm.resize(pcm.size() + pause, 0);
        if (pcm.empty()) continue;
        if (!out.Open(rate, cancelled) || !out.Write(pcm.data(), pcm.size(), cancelled)) {
            return cancelled() ? AQUESTALKDA_OK : AQUESTALKDA_E_AUDIO;
        }
    }
    if (out.IsOpen() && !out.Drain(cancelled))
        return cancelled() ? AQUESTALKDA_OK : AQUESTALKDA_E_AUDIO;
    return AQUESTALKDA_OK;
}

// worker_ is declared last, so the members Run uses exist before the thread starts.
Voice::Voice() : worker_(&Voice::Run, this) {}

Voice::~Voice() { Shutdown(); }

int Voice::Play(Script script, int speed) {
    {
        std::lock_guard lock(mutex_);
        if (quit_) return AQUESTALKDA_E_INSTANCE;
        // The stamp is read under the mutex Stop holds to raise it, so a racing script is either
        // dropped with the queue or plays.
        queue_.push_back(Utterance{std::move(script), speed, generation_.load()});
    }
    wake_.notify_one();
    return AQUESTALKDA_OK;
}

void Voice::Stop() {
    std::unique_lock lock(mutex_);
    queue_.clear();
    const uint64_t stopped = ++generation_;
    lock.unlock();
    out_.Interrupt();
    lock.lock();
    // If a text of generation 4 is playing, Stop makes 5 and waits for an idle worker or a text
    // stamped 5 or later. Without the second test, new texts could prolong the wait.
    idle_.wait(lock, [&] { return !busy_ || current_ >= stopped; });
}

bool Voice::IsPlaying() const {
    std::lock_guard lock(mutex_);
    return busy_ || !queue_.empty();
}

void Voice::Shutdown() {
    {
        std::lock_guard lock(mutex_);
        if (quit_ && !worker_.joinable()) return;
        quit_ = true;
        queue_.clear();
        ++generation_;
    }
    wake_.notify_one();
    out_.Interrupt();
    // A thread cannot join itself, so a call from the worker skips this.
    if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
}

void Voice::Run() {
    pthread_setname_np(pthread_self(), "speech");
    // Warm up while nobody waits: the server is reached. eSpeak loads its Japanese data at
    // the first phrase (some 10 ms), so that a program that has not spoken yet does not hold
    // it (about 2 MiB).
    const uint64_t start = generation_.load();
    const auto quitting = [this, start] { return generation_.load() != start; };
    out_.Connect(quitting);

    for (;;) {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return quit_ || !queue_.empty(); });
        if (quit_) break;
        Utterance item = std::move(queue_.front());
        queue_.pop_front();
        busy_ = true;
        current_ = item.generation;
        lock.unlock();

        const auto cancelled = [this, g = item.generation] { return generation_.load() != g; };
        SpeakScript(out_, item.script, item.speed, cancelled, &melody_);
        if (cancelled()) melody_.Restart();  // what follows a Stop starts afresh

        lock.lock();
        // A cancelled text closes the stream even when new texts wait. busy_ stays true meanwhile,
        // which holds Stop back until Close is done.
        if (queue_.empty() || cancelled()) {
            // Nothing follows at once: give the stream back so that an idle voice wakes no one.
            lock.unlock();
            out_.Close();
            lock.lock();
        }
        busy_ = false;
        lock.unlock();
        idle_.notify_all();
    }
    out_.Close();
    std::lock_guard lock(mutex_);
    busy_ = false;
    idle_.notify_all();
}

}  // namespace aqtda
