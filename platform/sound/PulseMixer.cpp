#include "platform/sound/PulseMixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

namespace {

// Bounds on every wait for the server: a missing server must not hold up start-up, and a
// stuck one must not freeze the window.
constexpr pa_usec_t kConnectTimeout = 400 * PA_USEC_PER_MSEC;
constexpr pa_usec_t kCallTimeout = 1000 * PA_USEC_PER_MSEC;

constexpr std::uint32_t kLineActive = 0x00000001;
constexpr std::uint32_t kCallbackTypeMask = 0x00070000;

struct Deadline {
    pa_threaded_mainloop* loop;
    bool expired = false;
};

// Waits (the loop's lock held) until 'done' holds or the time is up; false on time-out.
bool WaitFor(pa_threaded_mainloop* loop, pa_usec_t timeout, const std::function<bool()>& done) {
    if (done()) return true;
    Deadline deadline{loop};
    timeval when;
    pa_timeval_add(pa_gettimeofday(&when), timeout);
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop);
    pa_time_event* timer = api->time_new(
        api, &when,
        [](pa_mainloop_api*, pa_time_event*, const timeval*, void* userdata) {
            auto* d = static_cast<Deadline*>(userdata);
            d->expired = true;
            pa_threaded_mainloop_signal(d->loop, 0);
        },
        &deadline);
    bool ok;
    while (!(ok = done()) && !deadline.expired) pa_threaded_mainloop_wait(loop);
    api->time_free(timer);
    return ok;
}

void Signal(pa_threaded_mainloop* loop) { pa_threaded_mainloop_signal(loop, 0); }

const char* OrEmpty(const char* text) { return text ? text : ""; }

// What one sink or source query brings back.
struct PortReply {
    bool found = false;
    std::string name;
    std::string description;
    pa_cvolume volume{};
    bool mute = false;
};

template <typename Info>
void Take(PortReply* reply, const Info* info) {
    reply->found = true;
    reply->name = OrEmpty(info->name);
    reply->description = OrEmpty(info->description);
    reply->volume = info->volume;
    reply->mute = info->mute != 0;
}

struct SinkList {
    std::vector<PortReply> sinks;
};

struct SuccessReply {
    bool success = false;
};

}  // namespace

std::uint32_t TPulseMixer::RawFromVolume(pa_volume_t volume) {
    const double raw = std::nearbyint(double(volume) * 65535.0 / double(PA_VOLUME_NORM));
    return static_cast<std::uint32_t>(std::min(raw, 65535.0));
}

pa_volume_t TPulseMixer::VolumeFromRaw(std::uint32_t raw) {
    const double r = std::min<double>(raw, 65535.0);
    return static_cast<pa_volume_t>(std::nearbyint(r * double(PA_VOLUME_NORM) / 65535.0));
}

TPulseMixer::TPulseMixer() {
    loop_ = pa_threaded_mainloop_new();
    if (loop_ && pa_threaded_mainloop_start(loop_) < 0) {
        pa_threaded_mainloop_free(loop_);
        loop_ = nullptr;
    }
}

TPulseMixer::~TPulseMixer() {
    if (!loop_) return;
    pa_threaded_mainloop_lock(loop_);
    if (context_) {
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_set_subscribe_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
    }
    pa_threaded_mainloop_unlock(loop_);
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
}

// Connects, or checks the connection; the loop's lock is held. Safe to repeat: a connection
// that failed (the server went away) is dropped and tried afresh.
bool TPulseMixer::Connect() {
    if (!loop_) return false;
    if (context_ && pa_context_get_state(context_) == PA_CONTEXT_READY) return true;
    if (context_) {
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_set_subscribe_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
    }
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Zolvane");
    if (!context_) return false;
    pa_context_set_state_callback(
        context_, [](pa_context*, void* self) { Signal(static_cast<TPulseMixer*>(self)->loop_); },
        this);
    const bool ready =
        pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0 &&
        WaitFor(loop_, kConnectTimeout,
                [this] {
                    const pa_context_state_t s = pa_context_get_state(context_);
                    return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
                }) &&
        pa_context_get_state(context_) == PA_CONTEXT_READY;
    if (!ready) {
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
        return false;
    }
    pa_context_set_subscribe_callback(
        context_,
        [](pa_context*, pa_subscription_event_type_t type, std::uint32_t index, void* self) {
            static_cast<TPulseMixer*>(self)->OnSubscription(type, index);
        },
        this);
    Wait(pa_context_subscribe(context_,
                              static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK |
                                                                  PA_SUBSCRIPTION_MASK_SOURCE),
                              nullptr, nullptr));
    return true;
}

// Waits (the loop's lock held) for an operation to finish; false when it failed, timed out
// or the connection broke. The operation is cancelled before returning, so its callback
// never sees the caller's reply record after that.
bool TPulseMixer::Wait(pa_operation* operation) {
    if (!operation) return false;
    pa_operation_set_state_callback(
        operation,
        [](pa_operation*, void* self) { Signal(static_cast<TPulseMixer*>(self)->loop_); }, this);
    WaitFor(loop_, kCallTimeout, [&] {
        return pa_operation_get_state(operation) != PA_OPERATION_RUNNING ||
               pa_context_get_state(context_) != PA_CONTEXT_READY;
    });
    const bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
    if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) pa_operation_cancel(operation);
    pa_operation_set_state_callback(operation, nullptr, nullptr);
    pa_operation_unref(operation);
    return done;
}

bool TPulseMixer::QueryServer(ServerReply* server) {
    return Wait(pa_context_get_server_info(
        context_,
        [](pa_context*, const pa_server_info* info, void* userdata) {
            auto* reply = static_cast<TPulseMixer::ServerReply*>(userdata);
            if (!info) return;
            reply->sink = OrEmpty(info->default_sink_name);
            reply->source = OrEmpty(info->default_source_name);
        },
        server));
}

void TPulseMixer::Refresh() {
    devices_.clear();
    if (!Connect()) return;

    ServerReply server;
    // A connection that has broken without our having heard of it yet fails here; once more
    // on a fresh one.
    if (!QueryServer(&server) && !(Connect() && QueryServer(&server))) return;

    SinkList list;
    if (!Wait(pa_context_get_sink_info_list(
            context_,
            [](pa_context*, const pa_sink_info* info, int eol, void* userdata) {
                if (eol != 0 || !info) return;
                auto* sinks = static_cast<SinkList*>(userdata);
                sinks->sinks.emplace_back(PortReply{});
                Take(&sinks->sinks.back(), info);
                sinks->sinks.back().volume.channels = info->channel_map.channels;
            },
            &list)))
        return;

    PortReply source;
    if (!server.source.empty())
        Wait(pa_context_get_source_info_by_name(
            context_, server.source.c_str(),
            [](pa_context*, const pa_source_info* info, int eol, void* userdata) {
                if (eol == 0 && info) Take(static_cast<PortReply*>(userdata), info);
            },
            &source));

    // The default sink comes first; the others keep the server's order.
    std::stable_partition(list.sinks.begin(), list.sinks.end(),
                          [&](const PortReply& s) { return s.name == server.sink; });
    for (const PortReply& s : list.sinks) {
        Device device;
        device.sink = {s.name, s.description, static_cast<std::uint8_t>(s.volume.channels)};
        knownSinks_[s.name] = {s.volume, s.mute};
        devices_.push_back(device);
    }
    if (source.found && !devices_.empty()) {
        devices_[0].hasSource = true;
        devices_[0].source = {source.name, source.description,
                              static_cast<std::uint8_t>(source.volume.channels)};
        knownSources_[source.name] = {source.volume, source.mute};
    }
}

std::uint32_t TPulseMixer::GetNumDevs() {
    if (!loop_) return 0;
    pa_threaded_mainloop_lock(loop_);
    Refresh();
    const auto count = static_cast<std::uint32_t>(devices_.size());
    pa_threaded_mainloop_unlock(loop_);
    return count;
}

MMRESULT TPulseMixer::GetDevCaps(std::uintptr_t deviceIndex, MIXERCAPSA* caps, std::uint32_t size) {
    if (!caps || size < sizeof(MIXERCAPSA)) return MMSYSERR_INVALPARAM;
    if (!loop_) return MMSYSERR_BADDEVICEID;
    pa_threaded_mainloop_lock(loop_);
    MMRESULT result = MMSYSERR_BADDEVICEID;
    if (deviceIndex < devices_.size()) {
        const Device& device = devices_[deviceIndex];
        std::memset(caps, 0, sizeof *caps);
        SetMixerName(caps->szPname, sizeof caps->szPname, device.sink.description);
        caps->cDestinations = device.hasSource ? 2 : 1;
        result = MMSYSERR_NOERROR;
    }
    pa_threaded_mainloop_unlock(loop_);
    return result;
}

MMRESULT TPulseMixer::Open(HMIXER* mixer, std::uint32_t deviceIndex, std::uintptr_t callback,
                           std::uintptr_t, std::uint32_t flags) {
    if (!mixer) return MMSYSERR_INVALPARAM;
    *mixer = 0;
    const std::uint32_t callbackType = flags & kCallbackTypeMask;
    if (callbackType != 0 && callbackType != CALLBACK_WINDOW) return MMSYSERR_INVALFLAG;
    if (!loop_) return MMSYSERR_BADDEVICEID;
    pa_threaded_mainloop_lock(loop_);
    if (devices_.empty()) Refresh();
    MMRESULT result = MMSYSERR_BADDEVICEID;
    if (deviceIndex < devices_.size()) {
        const HMIXER handle = nextHandle_++;
        open_[handle] = {devices_[deviceIndex], callbackType == CALLBACK_WINDOW ? callback : 0};
        *mixer = handle;
        result = MMSYSERR_NOERROR;
    }
    pa_threaded_mainloop_unlock(loop_);
    return result;
}

MMRESULT TPulseMixer::Close(HMIXER mixer) {
    if (!loop_) return MMSYSERR_INVALHANDLE;
    pa_threaded_mainloop_lock(loop_);
    const bool found = open_.erase(mixer) > 0;
    pa_threaded_mainloop_unlock(loop_);
    return found ? MMSYSERR_NOERROR : MMSYSERR_INVALHANDLE;
}

const TPulseMixer::OpenDevice* TPulseMixer::Find(HMIXER mixer) const {
    auto it = open_.find(mixer);
    return it == open_.end() ? nullptr : &it->second;
}

bool TPulseMixer::LineOf(const OpenDevice& open, std::uint32_t lineId, Line* line) {
    if (lineId == kSpeakersLine) {
        *line = {false, &open.device.sink};
        return true;
    }
    if (lineId == kRecordingLine && open.device.hasSource) {
        *line = {true, &open.device.source};
        return true;
    }
    return false;
}

bool TPulseMixer::ControlOf(const OpenDevice& open, std::uint32_t controlId, Line* line,
                            bool* volume) {
    switch (controlId) {
        case kSpeakersVolume:
        case kSpeakersMute:
            *volume = controlId == kSpeakersVolume;
            return LineOf(open, kSpeakersLine, line);
        case kRecordingVolume:
        case kRecordingMute:
            *volume = controlId == kRecordingVolume;
            return LineOf(open, kRecordingLine, line);
        default:
            return false;
    }
}

MMRESULT TPulseMixer::GetLineInfo(HMIXER mixer, MIXERLINEA* line, std::uint32_t flags) {
    if (!line || line->cbStruct < sizeof(MIXERLINEA)) return MMSYSERR_INVALPARAM;
    const std::uint32_t query = flags & MIXER_GETLINEINFOF_QUERYMASK;
    if (query != MIXER_GETLINEINFOF_DESTINATION && query != MIXER_GETLINEINFOF_SOURCE)
        return MMSYSERR_INVALFLAG;
    if (!loop_) return MMSYSERR_INVALHANDLE;
    pa_threaded_mainloop_lock(loop_);
    MMRESULT result = MIXERR_INVALLINE;
    const OpenDevice* open = Find(mixer);
    Line which{};
    if (!open) {
        result = MMSYSERR_INVALHANDLE;
    } else if (query == MIXER_GETLINEINFOF_DESTINATION && line->dwDestination <= 1 &&
               LineOf(*open, line->dwDestination == 0 ? kSpeakersLine : kRecordingLine, &which)) {
        // No source lines: the streams of other programs are not the program's to mix.
        const std::uint32_t destination = line->dwDestination;
        std::memset(line, 0, sizeof *line);
        line->cbStruct = sizeof *line;
        line->dwDestination = destination;
        line->dwLineID = which.recording ? kRecordingLine : kSpeakersLine;
        line->fdwLine = kLineActive;
        line->dwComponentType = which.recording ? MIXERLINE_COMPONENTTYPE_DST_WAVEIN
                                                : MIXERLINE_COMPONENTTYPE_DST_SPEAKERS;
        line->cChannels = which.port->channels;
        line->cControls = 2;
        SetMixerName(line->szShortName, sizeof line->szShortName,
                     which.recording ? "Recording" : "Speakers");
        SetMixerName(line->szName, sizeof line->szName, which.port->description);
        line->Target.dwType =
            which.recording ? MIXERLINE_TARGETTYPE_WAVEIN : MIXERLINE_TARGETTYPE_WAVEOUT;
        SetMixerName(line->Target.szPname, sizeof line->Target.szPname, which.port->description);
        result = MMSYSERR_NOERROR;
    }
    pa_threaded_mainloop_unlock(loop_);
    return result;
}

MMRESULT TPulseMixer::GetLineControls(HMIXER mixer, MIXERLINECONTROLSA* controls,
                                      std::uint32_t flags) {
    if (!controls || controls->cbStruct < sizeof(MIXERLINECONTROLSA)) return MMSYSERR_INVALPARAM;
    if ((flags & MIXER_GETLINECONTROLSF_QUERYMASK) != MIXER_GETLINECONTROLSF_ALL)
        return MMSYSERR_INVALFLAG;
    if (!loop_) return MMSYSERR_INVALHANDLE;
    pa_threaded_mainloop_lock(loop_);
    MMRESULT result = MMSYSERR_NOERROR;
    const OpenDevice* open = Find(mixer);
    Line which{};
    if (!open) {
        result = MMSYSERR_INVALHANDLE;
    } else if (!LineOf(*open, controls->dwLineID, &which)) {
        result = MIXERR_INVALLINE;
    } else if (controls->cControls != 2 || controls->cbmxctrl < sizeof(MIXERCONTROLA) ||
               !controls->pamxctrl) {
        result = MMSYSERR_INVALPARAM;
    } else {
        auto* bytes = reinterpret_cast<unsigned char*>(controls->pamxctrl);
        for (int i = 0; i < 2; ++i) {
            MIXERCONTROLA c{};
            c.cbStruct = sizeof c;
            const bool volume = i == 0;
            if (which.recording)
                c.dwControlID = volume ? kRecordingVolume : kRecordingMute;
            else
                c.dwControlID = volume ? kSpeakersVolume : kSpeakersMute;
            c.dwControlType =
                volume ? MIXERCONTROL_CONTROLTYPE_VOLUME : MIXERCONTROL_CONTROLTYPE_MUTE;
            c.fdwControl = volume ? 0 : MIXERCONTROL_CONTROLF_UNIFORM;
            const char* line = which.recording ? "Recording" : "Master";
            SetMixerName(c.szName, sizeof c.szName,
                         std::string(line) + (volume ? " Volume" : " Mute"));
            SetMixerName(c.szShortName, sizeof c.szShortName, volume ? "Volume" : "Mute");
            c.Bounds.dwMinimum = 0;
            c.Bounds.dwMaximum = volume ? 65535 : 1;
            c.Metrics.cSteps = volume ? 65536 : 0;
            std::memcpy(bytes + i * controls->cbmxctrl, &c, sizeof c);
        }
    }
    pa_threaded_mainloop_unlock(loop_);
    return result;
}

// Reads the current volume and mute of a sink or source (the loop's lock held).
bool TPulseMixer::ReadPort(const Line& line, Known* state) {
    if (!Connect()) return false;
    PortReply reply;
    pa_operation* op;
    if (line.recording)
        op = pa_context_get_source_info_by_name(
            context_, line.port->name.c_str(),
            [](pa_context*, const pa_source_info* info, int eol, void* userdata) {
                if (eol == 0 && info) Take(static_cast<PortReply*>(userdata), info);
            },
            &reply);
    else
        op = pa_context_get_sink_info_by_name(
            context_, line.port->name.c_str(),
            [](pa_context*, const pa_sink_info* info, int eol, void* userdata) {
                if (eol == 0 && info) Take(static_cast<PortReply*>(userdata), info);
            },
            &reply);
    if (!Wait(op) || !reply.found) return false;
    *state = {reply.volume, reply.mute};
    return true;
}

// Writes a sink's or source's volume or mute (the loop's lock held). What we write is taken
// as known first, so that the server's report of it is not passed on as someone else's change.
bool TPulseMixer::WritePort(const Line& line, const Known& state, bool volume) {
    auto& known = line.recording ? knownSources_ : knownSinks_;
    const auto before = known.find(line.port->name);
    const bool hadBefore = before != known.end();
    const Known old = hadBefore ? before->second : Known{};
    Known& entry = known[line.port->name];
    if (volume)
        entry.volume = state.volume;
    else
        entry.mute = state.mute;

    SuccessReply reply;
    const pa_context_success_cb_t done = [](pa_context*, int success, void* userdata) {
        static_cast<SuccessReply*>(userdata)->success = success != 0;
    };
    const char* name = line.port->name.c_str();
    pa_operation* op;
    if (line.recording)
        op = volume
                 ? pa_context_set_source_volume_by_name(context_, name, &state.volume, done, &reply)
                 : pa_context_set_source_mute_by_name(context_, name, state.mute, done, &reply);
    else
        op = volume
                 ? pa_context_set_sink_volume_by_name(context_, name, &state.volume, done, &reply)
                 : pa_context_set_sink_mute_by_name(context_, name, state.mute, done, &reply);
    const bool ok = Wait(op) && reply.success;
    if (!ok) {
        if (hadBefore)
            known[line.port->name] = old;
        else
            known.erase(line.port->name);
    }
    return ok;
}

// The line and the present state of the control a details record names, checking the
// record on the way. Called with the loop's lock held.
MMRESULT TPulseMixer::ReadDetailsTarget(HMIXER mixer, const MIXERCONTROLDETAILS& details,
                                        Line* which, bool* volume, Known* state) {
    const OpenDevice* open = Find(mixer);
    if (!open) return MMSYSERR_INVALHANDLE;
    if (!ControlOf(*open, details.dwControlID, which, volume)) return MIXERR_INVALCONTROL;
    if (details.cbDetails != 4 || !details.paDetails || details.cChannels == 0 ||
        details.cMultipleItems != 0)
        return MMSYSERR_INVALPARAM;
    if (!ReadPort(*which, state)) return MMSYSERR_NODRIVER;
    return MMSYSERR_NOERROR;
}

MMRESULT TPulseMixer::GetControlDetails(HMIXER mixer, MIXERCONTROLDETAILS* details,
                                        std::uint32_t flags) {
    if (!details || details->cbStruct < sizeof(MIXERCONTROLDETAILS)) return MMSYSERR_INVALPARAM;
    if ((flags & MIXER_GETCONTROLDETAILSF_QUERYMASK) != MIXER_GETCONTROLDETAILSF_VALUE)
        return MMSYSERR_INVALFLAG;
    if (!loop_) return MMSYSERR_INVALHANDLE;
    pa_threaded_mainloop_lock(loop_);
    Line which{};
    bool volume = false;
    Known state;
    MMRESULT result = ReadDetailsTarget(mixer, *details, &which, &volume, &state);
    if (result == MMSYSERR_NOERROR) {
        auto* values = static_cast<std::uint32_t*>(details->paDetails);
        for (std::uint32_t i = 0; i < details->cChannels; ++i) {
            if (!volume)
                values[i] = state.mute ? 1 : 0;
            else if (details->cChannels == 1)
                values[i] = RawFromVolume(pa_cvolume_max(&state.volume));
            else
                values[i] = i < state.volume.channels ? RawFromVolume(state.volume.values[i]) : 0;
        }
    }
    pa_threaded_mainloop_unlock(loop_);
    return result;
}

MMRESULT TPulseMixer::SetControlDetails(HMIXER mixer, MIXERCONTROLDETAILS* details,
                                        std::uint32_t flags) {
    if (!details || details->cbStruct < sizeof(MIXERCONTROLDETAILS)) return MMSYSERR_INVALPARAM;
    if ((flags & MIXER_GETCONTROLDETAILSF_QUERYMASK) != MIXER_SETCONTROLDETAILSF_VALUE)
        return MMSYSERR_INVALFLAG;
    if (!loop_) return MMSYSERR_INVALHANDLE;
    pa_threaded_mainloop_lock(loop_);
    Line which{};
    bool volume = false;
    Known state;
    MMRESULT result = ReadDetailsTarget(mixer, *details, &which, &volume, &state);
    if (result == MMSYSERR_NOERROR) {
        const auto* values = static_cast<const std::uint32_t*>(details->paDetails);
        if (!volume) {
            state.mute = values[0] != 0;
        } else if (details->cChannels == 1) {
            // One value for all channels keeps their balance.
            const pa_volume_t v = VolumeFromRaw(values[0]);
            if (pa_cvolume_max(&state.volume) == PA_VOLUME_MUTED)
                pa_cvolume_set(&state.volume, state.volume.channels, v);
            else
                pa_cvolume_scale(&state.volume, v);
        } else {
            const std::uint32_t n =
                std::min<std::uint32_t>(details->cChannels, state.volume.channels);
            for (std::uint32_t i = 0; i < n; ++i) state.volume.values[i] = VolumeFromRaw(values[i]);
        }
        if (!WritePort(which, state, volume)) result = MMSYSERR_NODRIVER;
    }
    pa_threaded_mainloop_unlock(loop_);
    return result;
}

// On the server's thread, the loop's lock held.
void TPulseMixer::OnSubscription(pa_subscription_event_type_t type, std::uint32_t index) {
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (kind == PA_SUBSCRIPTION_EVENT_REMOVE) return;
    pa_operation* op = nullptr;
    if (facility == PA_SUBSCRIPTION_EVENT_SINK)
        op = pa_context_get_sink_info_by_index(
            context_, index,
            [](pa_context*, const pa_sink_info* info, int eol, void* self) {
                if (eol == 0 && info)
                    static_cast<TPulseMixer*>(self)->OnPortChanged(false, OrEmpty(info->name),
                                                                   info->volume, info->mute);
            },
            this);
    else if (facility == PA_SUBSCRIPTION_EVENT_SOURCE)
        op = pa_context_get_source_info_by_index(
            context_, index,
            [](pa_context*, const pa_source_info* info, int eol, void* self) {
                if (eol == 0 && info)
                    static_cast<TPulseMixer*>(self)->OnPortChanged(true, OrEmpty(info->name),
                                                                   info->volume, info->mute);
            },
            this);
    if (op) pa_operation_unref(op);
}

// The server reports a sink or source; stream starts and stops come here too, so only a
// volume or mute that differs from the last one known is passed on.
void TPulseMixer::OnPortChanged(bool recording, const std::string& name, const pa_cvolume& volume,
                                bool mute) {
    auto& known = recording ? knownSources_ : knownSinks_;
    auto it = known.find(name);
    if (it == known.end()) {
        known[name] = {volume, mute};
        return;
    }
    const bool volumeChanged = !pa_cvolume_equal(&it->second.volume, &volume);
    const bool muteChanged = it->second.mute != mute;
    it->second = {volume, mute};
    if (!volumeChanged && !muteChanged) return;
    for (const auto& [handle, open] : open_) {
        if (!open.window) continue;
        if (recording ? !(open.device.hasSource && open.device.source.name == name)
                      : open.device.sink.name != name)
            continue;
        if (volumeChanged)
            PostMessageA(open.window, MM_MIXM_CONTROL_CHANGE, handle,
                         recording ? kRecordingVolume : kSpeakersVolume);
        if (muteChanged)
            PostMessageA(open.window, MM_MIXM_CONTROL_CHANGE, handle,
                         recording ? kRecordingMute : kSpeakersMute);
    }
}
