#include "platform/sound/PulseMixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/sound/SoundServer.h"

namespace {

// The bound on the wait for a connection in the scan: a missing server must not hold up
// start-up.
constexpr pa_usec_t kConnectTimeout = 400 * PA_USEC_PER_MSEC;

constexpr std::uint32_t kLineActive = 0x00000001;
constexpr std::uint32_t kCallbackTypeMask = 0x00070000;

const char* OrEmpty(const char* text) { return text ? text : ""; }

// The libpulse call that writes a port's volume or mute, by name (for its failures).
const char* SetCall(bool recording, bool volume) {
    if (recording)
        return volume ? "pa_context_set_source_volume_by_name"
                      : "pa_context_set_source_mute_by_name";
    return volume ? "pa_context_set_sink_volume_by_name" : "pa_context_set_sink_mute_by_name";
}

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

// The record and the flags of a get or set details call, before anything is looked up.
MMRESULT CheckDetailsCall(const MIXERCONTROLDETAILS* details, std::uint32_t flags,
                          std::uint32_t wanted) {
    if (!details || details->cbStruct < sizeof(MIXERCONTROLDETAILS)) return MMSYSERR_INVALPARAM;
    if ((flags & MIXER_GETCONTROLDETAILSF_QUERYMASK) != wanted) return MMSYSERR_INVALFLAG;
    return MMSYSERR_NOERROR;
}

}  // namespace

std::uint32_t TPulseMixer::RawFromVolume(pa_volume_t volume) {
    const double raw = std::nearbyint(double(volume) * 65535.0 / double(PA_VOLUME_NORM));
    return static_cast<std::uint32_t>(
        std::min(raw, double(std::numeric_limits<std::uint32_t>::max())));
}

pa_volume_t TPulseMixer::VolumeFromRaw(std::uint32_t raw) {
    const double r = std::min<double>(raw, 65535.0);
    return static_cast<pa_volume_t>(std::nearbyint(r * double(PA_VOLUME_NORM) / 65535.0));
}

TPulseMixer::TPulseMixer() : TPulseMixer(SoundServer()) {}

TPulseMixer::TPulseMixer(TPulseLoop& loop) : loop_(loop) {
    TPulseLoop::TLock lock(loop_);
    loop_.Attach(this);
    loop_.Subscribe(static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK |
                                                        PA_SUBSCRIPTION_MASK_SOURCE));
}

// What was written last still goes out; then nothing started for this mixer may answer it.
TPulseMixer::~TPulseMixer() {
    FinishWrites(callTimeout_);
    TPulseLoop::TLock lock(loop_);
    loop_.Detach(this);
}

// For the scan, the loop's lock held. A lost connection is tried again at once; the wait is
// short, so that start-up without a server is not held up.
bool TPulseMixer::Connect() { return loop_.WaitReady(kConnectTimeout); }

TPulseMixer::PortState& TPulseMixer::StateOf(bool recording, const std::string& name) {
    PortState& port = (recording ? sources_ : sinks_)[name];
    if (!port.mixer) {
        port.mixer = this;
        port.recording = recording;
        port.name = name;
    }
    return port;
}

bool TPulseMixer::Writing(const Device* device) const {
    auto writing = [](const std::map<std::string, PortState>& ports, const std::string* name) {
        for (const auto& [portName, port] : ports)
            if (port.writes > 0 && (!name || portName == *name)) return true;
        return false;
    };
    if (!device) return writing(sinks_, nullptr) || writing(sources_, nullptr);
    return writing(sinks_, &device->sink.name) ||
           (device->hasSource && writing(sources_, &device->source.name));
}

bool TPulseMixer::FinishWrites(pa_usec_t timeout) {
    TPulseLoop::TLock lock(loop_);
    return loop_.WaitFor(timeout, [&] { return !Writing(); });
}

void TPulseMixer::SetCallTimeout(pa_usec_t timeout) {
    TPulseLoop::TLock lock(loop_);
    callTimeout_ = timeout;
}

bool TPulseMixer::Wait(pa_operation* operation, const char* call) {
    return loop_.Wait(operation, callTimeout_, call);
}

// The queries below wait, and the server may go away during a wait: each checks that the
// connection is still there before it asks.
bool TPulseMixer::QueryServer(ServerReply* server) {
    if (!loop_.Ready()) return loop_.Fail("pa_context_get_server_info");
    return Wait(pa_context_get_server_info(
                    loop_.Context(),
                    [](pa_context*, const pa_server_info* info, void* userdata) {
                        auto* reply = static_cast<TPulseMixer::ServerReply*>(userdata);
                        if (!info) return;
                        reply->sink = OrEmpty(info->default_sink_name);
                        reply->source = OrEmpty(info->default_source_name);
                    },
                    server),
                "pa_context_get_server_info");
}

void TPulseMixer::Refresh() {
    devices_.clear();
    if (!Connect()) return;

    ServerReply server;
    // A connection that has broken without our having heard of it yet fails here; once more
    // on a fresh one.
    if (!QueryServer(&server) && !(Connect() && QueryServer(&server))) return;

    SinkList list;
    if (!loop_.Ready()) return;
    if (!Wait(pa_context_get_sink_info_list(
                  loop_.Context(),
                  [](pa_context*, const pa_sink_info* info, int eol, void* userdata) {
                      if (eol != 0 || !info) return;
                      auto* sinks = static_cast<SinkList*>(userdata);
                      sinks->sinks.emplace_back(PortReply{});
                      Take(&sinks->sinks.back(), info);
                      sinks->sinks.back().volume.channels = info->channel_map.channels;
                  },
                  &list),
              "pa_context_get_sink_info_list"))
        return;

    PortReply source;
    if (!server.source.empty() && loop_.Ready())
        Wait(pa_context_get_source_info_by_name(
                 loop_.Context(), server.source.c_str(),
                 [](pa_context*, const pa_source_info* info, int eol, void* userdata) {
                     if (eol == 0 && info) Take(static_cast<PortReply*>(userdata), info);
                 },
                 &source),
             "pa_context_get_source_info_by_name");

    // The default sink comes first; the others keep the server's order.
    std::stable_partition(list.sinks.begin(), list.sinks.end(),
                          [&](const PortReply& s) { return s.name == server.sink; });
    // Writes sent before these queries were answered before them: the replies are current.
    for (const PortReply& s : list.sinks) {
        Device device;
        device.sink = {s.name, s.description, static_cast<std::uint8_t>(s.volume.channels)};
        StateOf(false, s.name).known = {s.volume, s.mute};
        devices_.push_back(device);
    }
    if (source.found && !devices_.empty()) {
        devices_[0].hasSource = true;
        devices_[0].source = {source.name, source.description,
                              static_cast<std::uint8_t>(source.volume.channels)};
        StateOf(true, source.name).known = {source.volume, source.mute};
    }
}

std::uint32_t TPulseMixer::GetNumDevs() {
    TPulseLoop::TLock lock(loop_);
    Refresh();
    return static_cast<std::uint32_t>(devices_.size());
}

MMRESULT TPulseMixer::GetDevCaps(std::uintptr_t deviceIndex, MIXERCAPSA* caps, std::uint32_t size) {
    if (!caps || size < sizeof(MIXERCAPSA)) return MMSYSERR_INVALPARAM;
    TPulseLoop::TLock lock(loop_);
    MMRESULT result = MMSYSERR_BADDEVICEID;
    if (deviceIndex < devices_.size()) {
        const Device& device = devices_[deviceIndex];
        std::memset(caps, 0, sizeof *caps);
        SetMixerName(caps->szPname, sizeof caps->szPname, device.sink.description);
        caps->cDestinations = device.hasSource ? 2 : 1;
        result = MMSYSERR_NOERROR;
    }
    return result;
}

MMRESULT TPulseMixer::Open(HMIXER* mixer, std::uint32_t deviceIndex, std::uintptr_t callback,
                           std::uintptr_t, std::uint32_t flags) {
    if (!mixer) return MMSYSERR_INVALPARAM;
    *mixer = 0;
    const std::uint32_t callbackType = flags & kCallbackTypeMask;
    if (callbackType != 0 && callbackType != CALLBACK_WINDOW) return MMSYSERR_INVALFLAG;
    TPulseLoop::TLock lock(loop_);
    if (devices_.empty()) Refresh();
    MMRESULT result = MMSYSERR_BADDEVICEID;
    if (deviceIndex < devices_.size()) {
        const HMIXER handle = nextHandle_++;
        open_[handle] = {devices_[deviceIndex], callbackType == CALLBACK_WINDOW ? callback : 0};
        *mixer = handle;
        result = MMSYSERR_NOERROR;
    }
    return result;
}

// What was written to the device still goes out (the user's own volume, given back at exit).
MMRESULT TPulseMixer::Close(HMIXER mixer) {
    TPulseLoop::TLock lock(loop_);
    const OpenDevice* open = Find(mixer);
    if (!open) return MMSYSERR_INVALHANDLE;
    const Device device = open->device;
    loop_.WaitFor(callTimeout_, [&] { return !Writing(&device); });
    open_.erase(mixer);
    return MMSYSERR_NOERROR;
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
    TPulseLoop::TLock lock(loop_);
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
    return result;
}

MMRESULT TPulseMixer::GetLineControls(HMIXER mixer, MIXERLINECONTROLSA* controls,
                                      std::uint32_t flags) {
    if (!controls || controls->cbStruct < sizeof(MIXERLINECONTROLSA)) return MMSYSERR_INVALPARAM;
    if ((flags & MIXER_GETLINECONTROLSF_QUERYMASK) != MIXER_GETLINECONTROLSF_ALL)
        return MMSYSERR_INVALFLAG;
    TPulseLoop::TLock lock(loop_);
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
    return result;
}

// The volume and mute of a sink or source as last known (the loop's lock held). Without a
// connection there is nothing to go by: that fails at once, and the loop is asked to try
// again now rather than at its next retry.
bool TPulseMixer::ReadPort(const Line& line, Known* state) {
    if (!loop_.Ready()) {
        StateOf(line.recording, line.port->name).retell = true;
        loop_.Connect();
        return false;
    }
    const auto& ports = line.recording ? sources_ : sinks_;
    const auto it = ports.find(line.port->name);
    if (it == ports.end()) return false;
    *state = it->second.known;
    return true;
}

// Sends a sink's or source's volume or mute (the loop's lock held) and takes it as known at
// once: reads answer it from now on, and the server's report of it is no one else's change.
// The answer comes back in Written.
bool TPulseMixer::WritePort(const Line& line, const Known& state, bool volume) {
    PortState& port = StateOf(line.recording, line.port->name);
    if (!loop_.Ready()) {
        port.retell = true;
        loop_.Connect();
        return false;
    }
    pa_context* context = loop_.Context();
    const char* name = port.name.c_str();
    pa_operation* op;
    const char* call = SetCall(line.recording, volume);
    if (line.recording) {
        op = volume ? pa_context_set_source_volume_by_name(context, name, &state.volume,
                                                           &TPulseMixer::OnVolumeWritten, &port)
                    : pa_context_set_source_mute_by_name(context, name, state.mute,
                                                         &TPulseMixer::OnMuteWritten, &port);
    } else {
        op = volume ? pa_context_set_sink_volume_by_name(context, name, &state.volume,
                                                         &TPulseMixer::OnVolumeWritten, &port)
                    : pa_context_set_sink_mute_by_name(context, name, state.mute,
                                                       &TPulseMixer::OnMuteWritten, &port);
    }
    if (!loop_.Track(this, op, call)) {
        port.retell = true;
        return false;
    }
    ++port.writes;
    if (volume)
        port.known.volume = state.volume;
    else
        port.known.mute = state.mute;
    return true;
}

void TPulseMixer::OnVolumeWritten(pa_context*, int success, void* port) {
    auto* state = static_cast<PortState*>(port);
    state->mixer->Written(*state, success != 0, true);
}

void TPulseMixer::OnMuteWritten(pa_context*, int success, void* port) {
    auto* state = static_cast<PortState*>(port);
    state->mixer->Written(*state, success != 0, false);
}

// On the server's thread, the loop's lock held: a write is answered. After the last one the
// port is read again, and what the server holds then stands.
void TPulseMixer::Written(PortState& port, bool success, bool volume) {
    if (!success) loop_.Fail(SetCall(port.recording, volume));
    if (port.writes > 0) --port.writes;
    if (port.writes == 0) {
        ReadAgain(port.recording, port.name);
        loop_.Signal();  // FinishWrites
    }
}

// The line and the present state of a control, checking on the way the details record the
// caller was given (none for the native values). Called with the loop's lock held.
MMRESULT TPulseMixer::ReadTarget(HMIXER mixer, std::uint32_t controlId,
                                 const MIXERCONTROLDETAILS* details, Target* target) {
    const OpenDevice* open = Find(mixer);
    if (!open) return MMSYSERR_INVALHANDLE;
    if (!ControlOf(*open, controlId, &target->line, &target->volume)) return MIXERR_INVALCONTROL;
    if (details && (details->cbDetails != 4 || !details->paDetails || details->cChannels == 0 ||
                    details->cMultipleItems != 0))
        return MMSYSERR_INVALPARAM;
    if (!ReadPort(target->line, &target->state)) return MMSYSERR_NODRIVER;
    return MMSYSERR_NOERROR;
}

MMRESULT TPulseMixer::GetControlDetails(HMIXER mixer, MIXERCONTROLDETAILS* details,
                                        std::uint32_t flags) {
    if (const MMRESULT refused = CheckDetailsCall(details, flags, MIXER_GETCONTROLDETAILSF_VALUE))
        return refused;
    TPulseLoop::TLock lock(loop_);
    Target target;
    MMRESULT result = ReadTarget(mixer, details->dwControlID, details, &target);
    if (result == MMSYSERR_NOERROR) {
        auto* values = static_cast<std::uint32_t*>(details->paDetails);
        for (std::uint32_t i = 0; i < details->cChannels; ++i) {
            if (!target.volume)
                values[i] = target.state.mute ? 1 : 0;
            else if (details->cChannels == 1)
                values[i] = RawFromVolume(pa_cvolume_max(&target.state.volume));
            else
                values[i] = i < target.state.volume.channels
                                ? RawFromVolume(target.state.volume.values[i])
                                : 0;
        }
    }
    return result;
}

MMRESULT TPulseMixer::SetControlDetails(HMIXER mixer, MIXERCONTROLDETAILS* details,
                                        std::uint32_t flags) {
    if (const MMRESULT refused = CheckDetailsCall(details, flags, MIXER_SETCONTROLDETAILSF_VALUE))
        return refused;
    TPulseLoop::TLock lock(loop_);
    Target target;
    MMRESULT result = ReadTarget(mixer, details->dwControlID, details, &target);
    if (result == MMSYSERR_NOERROR) {
        const auto* values = static_cast<const std::uint32_t*>(details->paDetails);
        if (!target.volume) {
            target.state.mute = values[0] != 0;
        } else if (details->cChannels == 1) {
            // One value for all channels keeps their balance.
            const pa_volume_t v = VolumeFromRaw(values[0]);
            if (pa_cvolume_max(&target.state.volume) == PA_VOLUME_MUTED)
                pa_cvolume_set(&target.state.volume, target.state.volume.channels, v);
            else
                pa_cvolume_scale(&target.state.volume, v);
        } else {
            const std::uint32_t n =
                std::min<std::uint32_t>(details->cChannels, target.state.volume.channels);
            for (std::uint32_t i = 0; i < n; ++i)
                target.state.volume.values[i] = VolumeFromRaw(values[i]);
        }
        if (!WritePort(target.line, target.state, target.volume)) result = MMSYSERR_NODRIVER;
    }
    return result;
}

MMRESULT TPulseMixer::GetNativeValues(HMIXER mixer, std::uint32_t controlId,
                                      std::vector<std::uint32_t>* values) {
    if (!values) return MMSYSERR_INVALPARAM;
    TPulseLoop::TLock lock(loop_);
    Target target;
    const MMRESULT result = ReadTarget(mixer, controlId, nullptr, &target);
    if (result != MMSYSERR_NOERROR) return result;
    if (target.volume)
        values->assign(target.state.volume.values,
                       target.state.volume.values + target.state.volume.channels);
    else
        values->assign(1, target.state.mute ? 1 : 0);
    return MMSYSERR_NOERROR;
}

MMRESULT TPulseMixer::SetNativeValues(HMIXER mixer, std::uint32_t controlId,
                                      const std::vector<std::uint32_t>& values) {
    TPulseLoop::TLock lock(loop_);
    Target target;
    const MMRESULT result = ReadTarget(mixer, controlId, nullptr, &target);
    if (result != MMSYSERR_NOERROR) return result;
    if (target.volume) {
        if (values.size() != target.state.volume.channels) return MMSYSERR_INVALPARAM;
        for (std::size_t i = 0; i < values.size(); ++i) target.state.volume.values[i] = values[i];
        if (!pa_cvolume_valid(&target.state.volume)) return MMSYSERR_INVALPARAM;
    } else {
        if (values.size() != 1) return MMSYSERR_INVALPARAM;
        target.state.mute = values[0] != 0;
    }
    return WritePort(target.line, target.state, target.volume) ? MMSYSERR_NOERROR
                                                               : MMSYSERR_NODRIVER;
}

// On the server's thread, the loop's lock held: the connection has gone, and with it every
// write under way; none of them will be answered.
void TPulseMixer::PulseLost() {
    for (auto* ports : {&sinks_, &sources_})
        for (auto& [name, port] : *ports) port.writes = 0;
    loop_.Signal();  // FinishWrites
}

// On the server's thread, the loop's lock held: the server is back after it was lost. What
// it holds now may differ from what was last known; the devices' lines are read again, and
// the replies go the way of any change.
void TPulseMixer::PulseConnected(bool again) {
    if (!again) return;
    for (const auto& [handle, open] : open_) {
        ReadAgain(false, open.device.sink.name);
        if (open.device.hasSource) ReadAgain(true, open.device.source.name);
    }
}

void TPulseMixer::ReadAgain(bool recording, const std::string& name) {
    pa_context* context = loop_.Context();
    if (!context) return;
    pa_operation* op = recording ? pa_context_get_source_info_by_name(
                                       context, name.c_str(), &TPulseMixer::OnSourceInfo, this)
                                 : pa_context_get_sink_info_by_name(context, name.c_str(),
                                                                    &TPulseMixer::OnSinkInfo, this);
    loop_.Track(
        this, op,
        recording ? "pa_context_get_source_info_by_name" : "pa_context_get_sink_info_by_name");
}

// On the server's thread, the loop's lock held.
void TPulseMixer::PulseEvent(pa_subscription_event_type_t type, std::uint32_t index) {
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (kind == PA_SUBSCRIPTION_EVENT_REMOVE) return;
    pa_context* context = loop_.Context();
    pa_operation* op = nullptr;
    const char* call = nullptr;
    if (facility == PA_SUBSCRIPTION_EVENT_SINK) {
        call = "pa_context_get_sink_info_by_index";
        op = pa_context_get_sink_info_by_index(context, index, &TPulseMixer::OnSinkInfo, this);
    } else if (facility == PA_SUBSCRIPTION_EVENT_SOURCE) {
        call = "pa_context_get_source_info_by_index";
        op = pa_context_get_source_info_by_index(context, index, &TPulseMixer::OnSourceInfo, this);
    }
    if (call) loop_.Track(this, op, call);
}

void TPulseMixer::OnSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* self) {
    if (eol == 0 && info)
        static_cast<TPulseMixer*>(self)->OnPortChanged(false, OrEmpty(info->name), info->volume,
                                                       info->mute);
}

void TPulseMixer::OnSourceInfo(pa_context*, const pa_source_info* info, int eol, void* self) {
    if (eol == 0 && info)
        static_cast<TPulseMixer*>(self)->OnPortChanged(true, OrEmpty(info->name), info->volume,
                                                       info->mute);
}

// The server reports a sink or source; stream starts and stops come here too, so only a
// volume or mute that differs from the last one known is passed on. While our own writes to
// it are under way, a report may be older than them: it is passed over, and the port is read
// again once they are answered.
void TPulseMixer::OnPortChanged(bool recording, const std::string& name, const pa_cvolume& volume,
                                bool mute) {
    auto& ports = recording ? sources_ : sinks_;
    const bool isNew = ports.find(name) == ports.end();
    PortState& port = StateOf(recording, name);
    if (isNew) {
        port.known = {volume, mute};
        return;
    }
    if (port.writes > 0) return;
    const bool retell = port.retell;
    const bool volumeChanged = retell || !pa_cvolume_equal(&port.known.volume, &volume);
    const bool muteChanged = retell || port.known.mute != mute;
    port.known = {volume, mute};
    port.retell = false;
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
