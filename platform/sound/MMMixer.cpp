/*
 * Forwards the mixer calls to one replaceable backend, which is looked up anew on every call.
 * Handles are passed through untouched, so one opened before a change of backend goes to the new
 * backend afterwards. Until a backend is set, the PulseAudio one serves the calls.
 */
#include "platform/sound/MMMixer.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "platform/ShiftJis.h"
#include "platform/sound/PulseMixer.h"

namespace {

std::atomic<TMixerBackend*> chosen{nullptr};

TMixerBackend& PulseBackend() {
    // Made on first use, so that a program that never touches the mixer never connects. It
    // takes the sound server's connection while it is made, so that it goes first at exit.
    static TPulseMixer server;
    return server;
}

}  // namespace

// Default for backends without native values: the output vector is left as it was.
MMRESULT TMixerBackend::GetNativeValues(HMIXER, std::uint32_t, std::vector<std::uint32_t>*) {
    return MMSYSERR_NOTSUPPORTED;
}

MMRESULT TMixerBackend::SetNativeValues(HMIXER, std::uint32_t, const std::vector<std::uint32_t>&) {
    return MMSYSERR_NOTSUPPORTED;
}

// Returns the previous pointer, null if none was set, so that a caller can restore it. Null
// selects the PulseAudio backend again; the replaced backend is not deleted.
TMixerBackend* SetMixerBackend(TMixerBackend* backend) { return chosen.exchange(backend); }

TMixerBackend& MixerBackend() {
    // Read once, so the test and the dereference see the same pointer even if another thread swaps
    // it.
    TMixerBackend* backend = chosen;
    return backend ? *backend : PulseBackend();
}

std::uint32_t mixerGetNumDevs() { return MixerBackend().GetNumDevs(); }

MMRESULT mixerGetDevCapsA(std::uintptr_t deviceIndex, MIXERCAPSA* caps, std::uint32_t size) {
    return MixerBackend().GetDevCaps(deviceIndex, caps, size);
}

MMRESULT mixerOpen(HMIXER* mixer, std::uint32_t deviceIndex, std::uintptr_t callback,
                   std::uintptr_t instance, std::uint32_t flags) {
    return MixerBackend().Open(mixer, deviceIndex, callback, instance, flags);
}

MMRESULT mixerClose(HMIXER mixer) { return MixerBackend().Close(mixer); }

MMRESULT mixerGetLineInfoA(HMIXER mixer, MIXERLINEA* line, std::uint32_t flags) {
    return MixerBackend().GetLineInfo(mixer, line, flags);
}

MMRESULT mixerGetLineControlsA(HMIXER mixer, MIXERLINECONTROLSA* controls, std::uint32_t flags) {
    return MixerBackend().GetLineControls(mixer, controls, flags);
}

MMRESULT mixerGetControlDetailsA(HMIXER mixer, MIXERCONTROLDETAILS* details, std::uint32_t flags) {
    return MixerBackend().GetControlDetails(mixer, details, flags);
}

MMRESULT mixerSetControlDetails(HMIXER mixer, MIXERCONTROLDETAILS* details, std::uint32_t flags) {
    return MixerBackend().SetControlDetails(mixer, details, flags);
}

// Cuts the name at a character boundary and keeps a terminating zero. With size 4 and a one-byte
// character followed by two double-byte ones, end goes 1, 3, then stops because 5 exceeds 3: three
// bytes are copied and the fourth stays zero.
void SetMixerName(char* field, std::size_t size, std::string_view utf8) {
    std::memset(field, 0, size);
    if (size == 0) return;
    const std::string sjis = Utf8ToSjis(utf8);
    std::size_t end = 0;
    while (end < sjis.size()) {
        // A lead byte at the very end has no partner and counts as one byte, which keeps end
        // within the string.
        const std::size_t step =
            IsSjisLeadByte(static_cast<unsigned char>(sjis[end])) && end + 1 < sjis.size() ? 2 : 1;
        if (end + step > size - 1) break;
        end += step;
    }
    std::memcpy(field, sjis.data(), end);
}
