/*
 * Answers mixer calls from the public 'devices' vector, so a test sets up or changes that data
 * directly and the next call sees it. Open gives out a handle and keeps the device's index and
 * window under it in open_; the calls that take a handle find their device through that map.
 * Values are read and written through ControlOf, and each accepted write is also logged in
 * 'writes'. Because a handle stands for an index, 'devices' must not shrink or be reordered while
 * handles are open.
 */
#include "tests/support/FakeMixer.h"

#include <algorithm>
#include <cstring>

FakeMixer::FakeMixer() { SetMixerBackend(this); }

FakeMixer::~FakeMixer() {
    // Only the backend now in place is taken out. If a second fake was installed after this one,
    // destroying the first leaves the second working.
    if (&MixerBackend() == this) SetMixerBackend(nullptr);
}

FakeMixer::Device FakeMixer::Speakers(std::uint32_t left, std::uint32_t right, bool mute,
                                      std::uint32_t channels) {
    Device device;
    device.name = "Fake";
    Destination speakers;
    speakers.line.id = 0xFFFF0000;
    speakers.line.channels = channels;
    speakers.line.name = "Speakers";
    Control volume;
    volume.id = 1;
    volume.name = "Master";
    // Always two values, whatever 'channels' says: a one-channel read gets only 'left', and a read
    // of three channels gets 0 for the third.
    volume.values = {left, right};
    Control muteCtrl;
    muteCtrl.id = 2;
    muteCtrl.type = MIXERCONTROL_CONTROLTYPE_MUTE;
    // Uniform means one value stands for all channels, hence the single entry in 'values'.
    muteCtrl.flags = MIXERCONTROL_CONTROLF_UNIFORM;
    muteCtrl.name = "Master Mute";
    muteCtrl.values = {mute ? 1u : 0u};
    muteCtrl.maximum = 1;
    speakers.line.controls = {volume, muteCtrl};
    device.destinations.push_back(speakers);
    return device;
}

// Checks each destination before its sources, so with a duplicate ID the first in that order wins.
// The pointer leads into the vectors and holds only until they are changed.
FakeMixer::Line* FakeMixer::LineById(std::size_t device, std::uint32_t lineId) {
    if (device >= devices.size()) return nullptr;
    for (Destination& d : devices[device].destinations) {
        if (d.line.id == lineId) return &d.line;
        for (Line& s : d.sources)
            if (s.id == lineId) return &s;
    }
    return nullptr;
}

FakeMixer::Control* FakeMixer::ControlAt(std::size_t device, std::uint32_t controlId) {
    if (device >= devices.size()) return nullptr;
    for (Destination& d : devices[device].destinations) {
        for (Control& c : d.line.controls)
            if (c.id == controlId) return &c;
        for (Line& s : d.sources)
            for (Control& c : s.controls)
                if (c.id == controlId) return &c;
    }
    return nullptr;
}

// Null stands for an unknown handle as well as an unknown control; callers that must tell them
// apart ask IsOpen too.
FakeMixer::Control* FakeMixer::ControlOf(HMIXER mixer, std::uint32_t controlId) {
    auto it = open_.find(mixer);
    return it == open_.end() ? nullptr : ControlAt(it->second.device, controlId);
}

// The map is sorted by handle and Open's handles only grow, so the last match is the newest one
// still open. With a device open as 0x100 and 0x102 this gives 0x102, and 0x100 once that is
// closed.
HMIXER FakeMixer::HandleOf(std::size_t device) const {
    HMIXER last = 0;
    for (const auto& [handle, open] : open_)
        if (open.device == device) last = handle;
    return last;
}

// False when the handle is not open or the message cannot be posted. The ID is not looked up, so a
// test can announce a change of a control the device does not have.
bool FakeMixer::NotifyControlChange(HMIXER mixer, std::uint32_t controlId) {
    auto it = open_.find(mixer);
    return it != open_.end() &&
           PostMessageA(it->second.window, MM_MIXM_CONTROL_CHANGE, mixer, controlId);
}

bool FakeMixer::NotifyLineChange(HMIXER mixer, std::uint32_t lineId) {
    auto it = open_.find(mixer);
    return it != open_.end() && PostMessageA(it->second.window, MM_MIXM_LINE_CHANGE, mixer, lineId);
}

std::uint32_t FakeMixer::GetNumDevs() { return static_cast<std::uint32_t>(devices.size()); }

MMRESULT FakeMixer::GetDevCaps(std::uintptr_t deviceIndex, MIXERCAPSA* caps, std::uint32_t size) {
    if (deviceIndex >= devices.size()) return MMSYSERR_BADDEVICEID;
    if (!caps || size < sizeof(MIXERCAPSA)) return MMSYSERR_INVALPARAM;
    const Device& device = devices[deviceIndex];
    // The chosen failure comes after the argument checks, so a bad index or buffer still reports
    // its own error.
    if (device.capsError) return device.capsError;
    SetMixerName(caps->szPname, sizeof caps->szPname, device.name);
    caps->cDestinations = static_cast<std::uint32_t>(device.destinations.size());
    return MMSYSERR_NOERROR;
}

MMRESULT FakeMixer::Open(HMIXER* mixer, std::uint32_t deviceIndex, std::uintptr_t callback,
                         std::uintptr_t, std::uint32_t flags) {
    if (!mixer) return MMSYSERR_INVALPARAM;
    if (deviceIndex >= devices.size()) return MMSYSERR_BADDEVICEID;
    // Fails before a handle is made: *mixer keeps its old value and OpenCount does not change.
    if (devices[deviceIndex].openError) return devices[deviceIndex].openError;
    *mixer = next_++;
    // 'callback' is a window only with CALLBACK_WINDOW; otherwise 0 is kept. Handle numbers are
    // not used again, so a closed handle stays invalid.
    open_[*mixer] = {deviceIndex, (flags & CALLBACK_WINDOW) ? callback : 0};
    return MMSYSERR_NOERROR;
}

MMRESULT FakeMixer::Close(HMIXER mixer) {
    return open_.erase(mixer) ? MMSYSERR_NOERROR : MMSYSERR_INVALHANDLE;
}

namespace {

void Fill(MIXERLINEA* out, const FakeMixer::Line& line, std::uint32_t destination,
          std::uint32_t source, std::uint32_t connections) {
    // Wipes the caller's request as well, so the destination and source indexes come in by value
    // and are written back below.
    std::memset(out, 0, sizeof *out);
    out->cbStruct = sizeof *out;
    out->dwDestination = destination;
    out->dwSource = source;
    out->dwLineID = line.id;
    out->dwComponentType = line.componentType;
    out->cChannels = line.channels;
    out->cConnections = connections;
    out->cControls = static_cast<std::uint32_t>(line.controls.size());
    SetMixerName(out->szShortName, sizeof out->szShortName, line.shortName);
    SetMixerName(out->szName, sizeof out->szName, line.name);
    out->Target.dwType = line.targetType;
    SetMixerName(out->Target.szPname, sizeof out->Target.szPname, line.targetName);
}

}  // namespace

MMRESULT FakeMixer::GetLineInfo(HMIXER mixer, MIXERLINEA* line, std::uint32_t flags) {
    auto it = open_.find(mixer);
    if (it == open_.end()) return MMSYSERR_INVALHANDLE;
    if (!line || line->cbStruct != sizeof(MIXERLINEA)) return MMSYSERR_INVALPARAM;
    Device& device = devices[it->second.device];
    const std::uint32_t d = line->dwDestination;
    // Both kinds of query start from dwDestination, as a source is numbered within its
    // destination. With two sources there, dwSource 0 and 1 are found and 2 gives
    // MIXERR_INVALLINE.
    if (d >= device.destinations.size()) return MIXERR_INVALLINE;
    Destination& destination = device.destinations[d];
    switch (flags & MIXER_GETLINEINFOF_QUERYMASK) {
        case MIXER_GETLINEINFOF_DESTINATION:
            // The error belongs to one line, so a destination can fail while its sources still
            // read well.
            if (destination.line.lineInfoError) return destination.line.lineInfoError;
            Fill(line, destination.line, d, 0,
                 static_cast<std::uint32_t>(destination.sources.size()));
            return MMSYSERR_NOERROR;
        case MIXER_GETLINEINFOF_SOURCE: {
            const std::uint32_t s = line->dwSource;
            if (s >= destination.sources.size()) return MIXERR_INVALLINE;
            if (destination.sources[s].lineInfoError) return destination.sources[s].lineInfoError;
            Fill(line, destination.sources[s], d, s, 0);
            return MMSYSERR_NOERROR;
        }
        default:
            return MMSYSERR_INVALFLAG;
    }
}

MMRESULT FakeMixer::GetLineControls(HMIXER mixer, MIXERLINECONTROLSA* controls,
                                    std::uint32_t flags) {
    auto it = open_.find(mixer);
    if (it == open_.end()) return MMSYSERR_INVALHANDLE;
    if (!controls || controls->cbStruct != sizeof(MIXERLINECONTROLSA)) return MMSYSERR_INVALPARAM;
    if ((flags & MIXER_GETLINECONTROLSF_QUERYMASK) != MIXER_GETLINECONTROLSF_ALL)
        return MMSYSERR_INVALFLAG;
    Line* line = LineById(it->second.device, controls->dwLineID);
    if (!line) return MIXERR_INVALLINE;
    if (line->controlsError) return line->controlsError;
    // The caller must ask for exactly the number of controls GetLineInfo reported in cControls; a
    // smaller or larger array is refused.
    if (controls->cControls != line->controls.size() ||
        controls->cbmxctrl != sizeof(MIXERCONTROLA) || !controls->pamxctrl)
        return MMSYSERR_INVALPARAM;
    for (std::size_t i = 0; i < line->controls.size(); ++i) {
        const Control& c = line->controls[i];
        MIXERCONTROLA& out = controls->pamxctrl[i];
        // Each entry is checked just before it is filled, so a bad size in the third one returns
        // an error with the first two already written.
        if (out.cbStruct != sizeof(MIXERCONTROLA)) return MMSYSERR_INVALPARAM;
        std::memset(&out, 0, sizeof out);
        out.cbStruct = sizeof out;
        out.dwControlID = c.id;
        out.dwControlType = c.type;
        out.fdwControl = c.flags;
        out.cMultipleItems = c.multipleItems;
        // Raw bytes are copied unchanged and cut at the field's size. A name that fills the field
        // has no ending zero; a shorter one is ended by the memset above.
        if (!c.rawName.empty())
            std::memcpy(out.szName, c.rawName.data(),
                        std::min(c.rawName.size(), sizeof out.szName));
        else
            SetMixerName(out.szName, sizeof out.szName, c.name);
        SetMixerName(out.szShortName, sizeof out.szShortName, c.shortName);
        out.Bounds.dwMinimum = c.minimum;
        out.Bounds.dwMaximum = c.maximum;
        // Both ends count: 0 to 65535 gives 65536 steps, and a mute's 0 to 1 gives 2.
        out.Metrics.cSteps = c.maximum - c.minimum + 1;
    }
    return MMSYSERR_NOERROR;
}

MMRESULT FakeMixer::GetControlDetails(HMIXER mixer, MIXERCONTROLDETAILS* details,
                                      std::uint32_t flags) {
    // Counted before any check, so failed reads are included.
    ++detailReads;
    if (getDetailsError) return getDetailsError;
    if (!details || details->cbStruct != sizeof(MIXERCONTROLDETAILS) || !details->paDetails)
        return MMSYSERR_INVALPARAM;
    Control* c = ControlOf(mixer, details->dwControlID);
    // Asked before 'c' is tested, since a closed handle makes 'c' null too and would otherwise be
    // reported as a bad control.
    if (!IsOpen(mixer)) return MMSYSERR_INVALHANDLE;
    if (!c) return MIXERR_INVALCONTROL;
    // A cMultipleItems of 0 marks a control without items, which still has one value per channel.
    // Two channels give 2 x 1 = 2 values, and with 3 items 2 x 3 = 6; paDetails must have room for
    // them all.
    const std::uint32_t items = details->cMultipleItems ? details->cMultipleItems : 1;
    const std::uint32_t count = details->cChannels * items;
    if ((flags & MIXER_GETCONTROLDETAILSF_QUERYMASK) == MIXER_GETCONTROLDETAILSF_LISTTEXT) {
        if (details->cbDetails != sizeof(MIXERCONTROLDETAILS_LISTTEXTA)) return MMSYSERR_INVALPARAM;
        auto* texts = static_cast<MIXERCONTROLDETAILS_LISTTEXTA*>(details->paDetails);
        // The numbering runs on across channels: two channels of 3 items get "Item 0" to "Item 5".
        for (std::uint32_t i = 0; i < count; ++i) {
            texts[i].dwParam1 = i;
            SetMixerName(texts[i].szName, sizeof texts[i].szName, "Item " + std::to_string(i));
        }
        return MMSYSERR_NOERROR;
    }
    if (details->cbDetails != 4) return MMSYSERR_INVALPARAM;
    auto* values = static_cast<std::uint32_t*>(details->paDetails);
    for (std::uint32_t i = 0; i < count; ++i) values[i] = i < c->values.size() ? c->values[i] : 0;
    return MMSYSERR_NOERROR;
}

MMRESULT FakeMixer::SetControlDetails(HMIXER mixer, MIXERCONTROLDETAILS* details,
                                      std::uint32_t flags) {
    // Returns before anything is stored, so a forced failure leaves neither a new value nor an
    // entry in 'writes'.
    if (setDetailsError) return setDetailsError;
    if ((flags & MIXER_GETCONTROLDETAILSF_QUERYMASK) != MIXER_SETCONTROLDETAILSF_VALUE)
        return MMSYSERR_INVALFLAG;
    if (!details || details->cbStruct != sizeof(MIXERCONTROLDETAILS) || !details->paDetails ||
        details->cbDetails != 4)
        return MMSYSERR_INVALPARAM;
    Control* c = ControlOf(mixer, details->dwControlID);
    if (!IsOpen(mixer)) return MMSYSERR_INVALHANDLE;
    if (!c) return MIXERR_INVALCONTROL;
    const std::uint32_t items = details->cMultipleItems ? details->cMultipleItems : 1;
    const auto* values = static_cast<const std::uint32_t*>(details->paDetails);
    std::vector<std::uint32_t> written(values, values + details->cChannels * items);
    // Replaces the whole list. Writing 50 for one channel over {100, 200} leaves {50}, and a later
    // two-channel read gives 50 and 0. Values are not held to the control's minimum and maximum,
    // and no message is posted: a test calls NotifyControlChange itself.
    c->values = written;
    writes.push_back({mixer, details->dwControlID, written});
    return MMSYSERR_NOERROR;
}
