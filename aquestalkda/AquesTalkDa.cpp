// The C entry points: a table of instances by handle, and the text checks made before
// anything is queued.

#include "aquestalkda/AquesTalkDa.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "aquestalkda/Notation.h"
#include "aquestalkda/Synth.h"
#include "aquestalkda/Voice.h"

namespace {

using aqtda::Voice;

// Handles are numbers of our own, never addresses, so a stale or made-up one is recognised.
class Instances {
public:
    // The synthesiser is made first so that it is destroyed last, after the instances.
    Instances() { aqtda::Synth::Instance(); }

    ~Instances() {
        // The library is being unloaded with instances still alive: end their threads
        // before their code goes away.
        std::map<uint32_t, std::shared_ptr<Voice>> left;
        {
            std::lock_guard lock(mutex_);
            left.swap(voices_);
        }
        for (auto& [handle, voice] : left) voice->Shutdown();
    }

    uint32_t Add(std::shared_ptr<Voice> voice) {
        std::lock_guard lock(mutex_);
        do {
            ++next_;
        } while (next_ == 0 || voices_.count(next_) > 0);
        voices_.emplace(next_, std::move(voice));
        return next_;
    }

    std::shared_ptr<Voice> Find(uint32_t handle) {
        std::lock_guard lock(mutex_);
        const auto it = voices_.find(handle);
        return it == voices_.end() ? nullptr : it->second;
    }

    std::shared_ptr<Voice> Take(uint32_t handle) {
        std::lock_guard lock(mutex_);
        const auto it = voices_.find(handle);
        if (it == voices_.end()) return nullptr;
        std::shared_ptr<Voice> voice = std::move(it->second);
        voices_.erase(it);
        return voice;
    }

private:
    std::mutex mutex_;
    std::map<uint32_t, std::shared_ptr<Voice>> voices_;
    uint32_t next_ = 0;
};

Instances& AllInstances() {
    static Instances instances;
    return instances;
}

// Checks and reads a caller's text.
int Read(const char* koe, aqtda::Script& script) {
    if (!koe) return AQUESTALKDA_E_TEXT;
    const size_t length = strnlen(koe, AQUESTALKDA_MAX_TEXT + 1);
    return aqtda::ReadNotation(std::string_view(koe, length), script);
}

}  // namespace

extern "C" {

uint32_t AquesTalkDa_Create(void) {
    try {
        return AllInstances().Add(std::make_shared<Voice>());
    } catch (...) {
        return 0;
    }
}

void AquesTalkDa_Release(uint32_t inst) {
    if (std::shared_ptr<Voice> voice = AllInstances().Take(inst)) voice->Shutdown();
}

int32_t AquesTalkDa_Play(uint32_t inst, const char* koe, int32_t speed, int32_t, int32_t, int32_t) {
    try {
        std::shared_ptr<Voice> voice = AllInstances().Find(inst);
        if (!voice) return AQUESTALKDA_E_INSTANCE;
        aqtda::Script script;
        if (const int status = Read(koe, script); status != AQUESTALKDA_OK) return status;
        return voice->Play(std::move(script), speed);
    } catch (...) {
        return AQUESTALKDA_E_SYNTH;
    }
}

int32_t AquesTalkDa_PlaySync(const char* koe, int32_t speed) {
    try {
        aqtda::Script script;
        if (const int status = Read(koe, script); status != AQUESTALKDA_OK) return status;
        aqtda::PulseOut out;
        const int status = aqtda::SpeakScript(out, script, speed, [] { return false; });
        out.Close();
        return status;
    } catch (...) {
        return AQUESTALKDA_E_SYNTH;
    }
}

void AquesTalkDa_Stop(uint32_t inst) {
    if (std::shared_ptr<Voice> voice = AllInstances().Find(inst)) voice->Stop();
}

int32_t AquesTalkDa_IsPlay(uint32_t inst) {
    std::shared_ptr<Voice> voice = AllInstances().Find(inst);
    return voice && voice->IsPlaying() ? 1 : 0;
}

}  // extern "C"
