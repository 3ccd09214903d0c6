// The mixer scan: opens every mixer device and keeps the lines and controls the target asks
// for. A platform failure never escapes; it only leaves something out.
#include <cstring>
#include <vector>

#include "mixer/Mixers.h"

namespace {

constexpr std::uint32_t kDestinationQuery = MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_DESTINATION;
constexpr std::uint32_t kSourceQuery = MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_SOURCE;
constexpr std::uint32_t kAllControlsQuery = MIXER_OBJECTF_HMIXER | MIXER_GETLINECONTROLSF_ALL;

}  // namespace

void TMixer::Scan() {
    ClearDevs();
    const HWND wnd = GetNotifyWnd();
    const std::uint32_t openFlags = wnd ? CALLBACK_WINDOW : 0;
    const auto count = static_cast<std::int64_t>(static_cast<std::int32_t>(mixerGetNumDevs()));
    for (std::int64_t index = 0; index < count; ++index) {
        MIXERCAPSA caps;
        std::memset(&caps, 0, sizeof caps);
        if (!MixerCheck(mixerGetDevCapsA(static_cast<std::uintptr_t>(index), &caps, sizeof caps),
                        false, nullptr))
            continue;
        HMIXER handle = 0;
        if (!MixerCheck(mixerOpen(&handle, static_cast<std::uint32_t>(index), wnd, 0, openFlags),
                        false, nullptr))
            continue;
        TMixerDev* dev = AddDev(handle, caps, options_);
        for (std::uint32_t d = 0; d < caps.cDestinations; ++d) {
            MIXERLINEA line;
            std::memset(&line, 0, sizeof line);
            line.cbStruct = sizeof line;
            line.dwDestination = d;
            // A destination that cannot be read ends this device.
            if (!MixerCheck(mixerGetLineInfoA(dev->Handle(), &line, kDestinationQuery), false,
                            nullptr))
                break;
            if (!target_->LineType().Contains(LineTypeOf(line.dwComponentType))) continue;
            ScanDestination(dev, d, line.cConnections);
        }
    }
}

// The destination line d itself (source -1) and its source lines.
void TMixer::ScanDestination(TMixerDev* dev, std::uint32_t d, std::uint32_t sourceCount) {
    const auto connections = static_cast<std::int64_t>(sourceCount);
    TMixerItem* parent = nullptr;
    int kept = 0;

    for (std::int64_t s = -1; s < connections; ++s) {
        MIXERLINEA line;
        std::memset(&line, 0, sizeof line);
        line.cbStruct = sizeof line;
        line.dwDestination = d;
        line.dwSource = s < 0 ? 0 : static_cast<std::uint32_t>(s);
        if (!MixerCheck(
                mixerGetLineInfoA(dev->Handle(), &line, s < 0 ? kDestinationQuery : kSourceQuery),
                false, nullptr))
            continue;
        if (!target_->LineType().Contains(LineTypeOf(line.dwComponentType))) continue;
        if (s >= 0 && !enableInvalidItem_ && line.cControls == 0) continue;

        TMixerItem* item = dev->AddItem(line, parent, static_cast<int>(d), options_);
        if (s < 0) parent = item;

        if (line.cControls > 0) {
            std::vector<MIXERCONTROLA> controls(line.cControls);
            for (MIXERCONTROLA& c : controls) {
                std::memset(&c, 0, sizeof c);
                c.cbStruct = sizeof c;
            }
            MIXERLINECONTROLSA query;
            std::memset(&query, 0, sizeof query);
            query.cbStruct = sizeof query;
            query.dwLineID = line.dwLineID;
            query.cControls = line.cControls;
            query.cbmxctrl = sizeof(MIXERCONTROLA);
            query.pamxctrl = controls.data();
            if (!MixerCheck(mixerGetLineControlsA(dev->Handle(), &query, kAllControlsQuery), false,
                            nullptr))
                continue;  // the line keeps no controls and does not count as kept
            for (MIXERCONTROLA& c : controls) {
                if (!target_->ControlType().Contains(ControlTypeOf(c.dwControlType))) continue;
                // Mute is one switch for all channels, whatever the driver says.
                if (c.dwControlType == MIXERCONTROL_CONTROLTYPE_MUTE)
                    c.fdwControl |= MIXERCONTROL_CONTROLF_UNIFORM;
                const int index = dev->AddCtrl(c, options_, item);
                if (item->FirstCtrl() == -1) item->SetFirstCtrl(index);
            }
        }

        if (item->IsDestination()) continue;
        if (enableInvalidItem_ || item->HasControls())
            ++kept;
        else
            dev->RemoveItem(item);
    }

    if (!enableInvalidItem_ && parent && !parent->HasControls() && kept == 0) {
        // Sources whose controls could not be read may still point at the destination:
        // they go with it, so that no item is left with a freed parent.
        for (int i = dev->ItemCount() - 1; i >= 0; --i) {
            TMixerItem* item = dev->GetItem(i);
            if (item->Parent() == parent) dev->RemoveItem(item);
        }
        dev->RemoveItem(parent);
    }
}
