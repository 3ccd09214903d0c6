// Control values of the mixer: the generic value operations, raw volume, the 0..100 scale
// with its balance ratio, mute, the master operations and the change notifications.
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "mixer/Mixers.h"

namespace {

// Conversions round to the nearest integer, ties to even, from double precision.
double Round(double value) { return std::nearbyint(value); }

constexpr std::uint32_t kRawMax = 65535;
// Stands in balanceRatio_ (right over left) for a silent left channel, where the true quotient is
// not finite. It is large enough to round the left side away even at full volume: 65535 / 131071
// is just under 0.5 and becomes 0.
constexpr float kLeftSilent = 131071.0f;

// Tells whether a control type takes the given form; format is 0 for boolean, 1 for signed and 2
// for unsigned. The numeric types test !listText too, because Values passes 2 along with list text
// and would otherwise let them through.
bool Allows(TMixerControlType type, bool listText, int format) {
    switch (type) {
        case ctBass:
        case ctFader:
        case ctTreble:
        case ctVolume:
        case ctUnsignedMeter:
        case ctPercent:
        case ctUnsigned:
        case ctMicroTime:
        case ctMilliTime:
            return !listText && format == 2;
        case ctEqualizer:
            return listText || format == 2;
        case ctPeakMeter:
        case ctSignedMeter:
        case ctDecibels:
        case ctSigned:
        case ctPan:
        case ctQsoundPan:
        case ctSlider:
            return !listText && format == 1;
        case ctMixer:
        case ctMultipleSelect:
        case ctMux:
        case ctSingleSelect:
            return listText || format == 0;
        case ctBooleanMeter:
        case ctBoolean:
        case ctButton:
        case ctLoudness:
        case ctMono:
        case ctMute:
        case ctOnOff:
        case ctStereoEnh:
            return !listText && format == 0;
        case ctCustom:
        case ctUnknown:
            return false;
    }
    return false;
}

}  // namespace

// --- Value count and the generic value operations

int TMixerItem::ValueCount(TMixerCtrl* ctrl) {
    // Multiplied in 64 bits, so a huge product is capped and not wrapped. A stereo control with 4
    // items gives 2 * 4 = 8 values, a uniform one 4.
    std::int64_t count = ctrl->Flags().Contains(cfUniform) ? 1 : channels_;
    if (ctrl->Flags().Contains(cfMultiple)) count *= ctrl->MultipleItems();
    return static_cast<int>(std::min<std::int64_t>(count, std::numeric_limits<int>::max()));
}

// Fills the request for one control and returns how many values it covers. A control of another
// item is refused, because the channel count comes from this one.
int TMixerItem::InitDetails(TMixerCtrl* ctrl, MIXERCONTROLDETAILS& details) {
    if (ctrl->Item() != this) MixerCheck(MMSYSERR_INVALPARAM, true, ctrl);
    std::memset(&details, 0, sizeof details);
    details.cbStruct = sizeof details;
    details.dwControlID = ctrl->ID();
    details.cChannels = ctrl->Flags().Contains(cfUniform) ? 1 : channels_;
    if (ctrl->Flags().Contains(cfMultiple)) {
        details.cMultipleItems = ctrl->MultipleItems();
        return static_cast<int>(details.cChannels * details.cMultipleItems);
    }
    return static_cast<int>(details.cChannels);
}

// Shared path to the device for the numeric and boolean accessors and for reading list texts.
// count is in elements and may exceed what the control needs; a shorter buffer is refused, since
// the platform transfers all channels and items at once.
bool TMixerItem::Values(TMixerCtrl* ctrl, void* buffer, std::size_t count, TFormat format,
                        bool write) {
    const bool listText = format == TFormat::ListText;
    const int kind = format == TFormat::Boolean ? 0 : format == TFormat::Signed ? 1 : 2;
    if (!Allows(ctrl->CtrlType(), listText, kind)) MixerCheck(MMSYSERR_INVALPARAM, true, ctrl);
    MIXERCONTROLDETAILS details;
    const int needed = InitDetails(ctrl, details);
    if (needed < 0 || static_cast<std::size_t>(needed) > count)
        MixerCheck(MMSYSERR_INVALPARAM, true, ctrl);
    const std::size_t size = listText ? sizeof(MIXERCONTROLDETAILS_LISTTEXTA) : 4;
    // Cleared before the read, so elements the platform does not fill come back as 0.
    if (!write && count > 0) std::memset(buffer, 0, count * size);
    details.cbDetails = static_cast<std::uint32_t>(size);
    details.paDetails = buffer;
    const HMIXER handle = dev_->Handle();
    const MMRESULT result =
        write ? mixerSetControlDetails(handle, &details,
                                       MIXER_OBJECTF_HMIXER | MIXER_SETCONTROLDETAILSF_VALUE)
              : mixerGetControlDetailsA(
                    handle, &details,
                    MIXER_OBJECTF_HMIXER | (listText ? MIXER_GETCONTROLDETAILSF_LISTTEXT
                                                     : MIXER_GETCONTROLDETAILSF_VALUE));
    return MixerCheck(result, true, ctrl);
}

bool TMixerItem::GetBooleanValues(TMixerCtrl* ctrl, std::span<std::int32_t> values) {
    return Values(ctrl, values.data(), values.size(), TFormat::Boolean, false);
}

bool TMixerItem::SetBooleanValues(TMixerCtrl* ctrl, std::span<std::int32_t> values) {
    return Values(ctrl, values.data(), values.size(), TFormat::Boolean, true);
}

bool TMixerItem::GetSignedValues(TMixerCtrl* ctrl, std::span<std::int32_t> values) {
    return Values(ctrl, values.data(), values.size(), TFormat::Signed, false);
}

bool TMixerItem::SetSignedValues(TMixerCtrl* ctrl, std::span<std::int32_t> values) {
    return Values(ctrl, values.data(), values.size(), TFormat::Signed, true);
}

bool TMixerItem::GetUnsignedValues(TMixerCtrl* ctrl, std::span<std::uint32_t> values) {
    return Values(ctrl, values.data(), values.size(), TFormat::Unsigned, false);
}

bool TMixerItem::SetUnsignedValues(TMixerCtrl* ctrl, std::span<std::uint32_t> values) {
    return Values(ctrl, values.data(), values.size(), TFormat::Unsigned, true);
}

bool TMixerItem::GetListTexts(TMixerCtrl* ctrl, std::span<MIXERCONTROLDETAILS_LISTTEXTA> texts) {
    return Values(ctrl, texts.data(), texts.size(), TFormat::ListText, false);
}

bool TMixerItem::SetListTexts(TMixerCtrl* ctrl, std::span<MIXERCONTROLDETAILS_LISTTEXTA> texts) {
    if (!Allows(ctrl->CtrlType(), true, -1)) MixerCheck(MMSYSERR_INVALPARAM, true, ctrl);
    if (!texts.empty()) std::memset(texts.data(), 0, texts.size_bytes());
    return true;
}

// --- Raw volume

void TMixerItem::GetRawVolume(TMixerRawVolume& volume) {
    // Reset first: without a volume control, or for a right channel the control does not have, the
    // caller gets 0.
    volume = {};
    TMixerCtrl* ctrl = VolumeCtrl();
    if (!ctrl) return;
    const int count = ValueCount(ctrl);
    if (count <= 0) return;
    std::vector<std::uint32_t> values(count);
    GetUnsignedValues(ctrl, values);
    volume.Left = values[0];
    if (count >= 2) volume.Right = values[1];
}

void TMixerItem::SetRawVolume(const TMixerRawVolume& volume) {
    TMixerCtrl* ctrl = VolumeCtrl();
    if (!ctrl) return;
    const int count = ValueCount(ctrl);
    if (count <= 0) return;
    std::vector<std::uint32_t> values(count);
    // Channels beyond the first two keep what they have.
    if (count > 2) GetUnsignedValues(ctrl, values);
    values[0] = std::min(volume.Left, kRawMax);
    if (count >= 2) values[1] = std::min(volume.Right, kRawMax);
    SetUnsignedValues(ctrl, values);
}

// --- Volume scale and balance

void TMixerItem::VolumeToRaw(int volume, TMixerRawVolume& raw) const {
    // With volume 50, 32767.5 ties to the even 32768. At ratio 3 (balance 75) the right channel
    // gets 32768 and the left 32768 / 3, rounded to 10923.
    const auto r = static_cast<std::uint32_t>(Round(volume * double(kRawMax) / 100.0));
    if (channels_ < 2) {
        raw = {r, 0};
        return;
    }
    if (r == 0) {
        raw = {0, 0};
        return;
    }
    // The louder channel gets the whole volume.
    const double ratio = balanceRatio_;
    if (ratio > 1.0)
        raw = {static_cast<std::uint32_t>(Round(r / ratio)), r};
    else
        raw = {r, static_cast<std::uint32_t>(Round(r * ratio))};
}

float TMixerItem::RatioOf(std::uint32_t left, std::uint32_t right) const {
    // Too quiet to judge the balance: keep what is known.
    if (channels_ == 1 || double(left) + double(right) < 3000.0) return balanceRatio_;
    // The sum check above has ruled out two silent channels, so at most one side is 0 from here
    // on.
    if (left == 0) return kLeftSilent;
    if (right == 0) return 0.0f;
    return static_cast<float>(double(right) / double(left));
}

// Reads the volume and takes over a balance changed elsewhere. The tolerance is relative: a stored
// 3, written as 10923 and 32768, reads back as 2.99991, which is off by far less than 0.003, so 3
// stays. A stored 0 has no tolerance and gives way to any other ratio.
void TMixerItem::ReadVolumeAndBalance(TMixerRawVolume& volume) {
    GetRawVolume(volume);
    const float ratio = RatioOf(volume.Left, volume.Right);
    // Small differences come from rounding in the raw values; they must not creep in.
    if (std::fabs(double(balanceRatio_) - double(ratio)) > 0.001 * double(balanceRatio_))
        balanceRatio_ = ratio;
}

// Returns -1 without a volume control. Unless moNoBalanceAutoUpdate is set, the call may also
// change balanceRatio_, so it is not a pure read.
int TMixerItem::GetVolume() {
    if (!VolumeCtrl()) return -1;
    TMixerRawVolume volume;
    if (dev_->Mixer()->Options().Contains(moNoBalanceAutoUpdate))
        GetRawVolume(volume);
    else
        ReadVolumeAndBalance(volume);
    // The louder channel carries the volume, so the balance does not lower the result: 10923 and
    // 32768 give 50.0008, rounded to 50.
    const std::uint32_t loudest = std::max(volume.Left, volume.Right);
    return static_cast<int>(Round(loudest * 100.0 / double(kRawMax)));
}

void TMixerItem::SetVolume(int volume) {
    volume = std::clamp(volume, 0, 100);
    TMixerRawVolume wanted;
    VolumeToRaw(volume, wanted);
    TMixerRawVolume current;
    // Read with GetRawVolume and not ReadVolumeAndBalance: SetBalance may just have stored a new
    // ratio, which the old device values would replace.
    GetRawVolume(current);
    if (wanted != current) SetRawVolume(wanted);
}

// Reports the stored ratio without asking the device, from 0 (left) to 100 (right) with 50 in the
// middle: ratio 3 gives 100 * 3 / 4 = 75, and kLeftSilent rounds to 100.
int TMixerItem::GetBalance() {
    const double ratio = balanceRatio_;
    return static_cast<int>(Round(100.0 * ratio / (ratio + 1.0)));
}

void TMixerItem::SetBalance(int balance) {
    // Has to come before the new ratio is stored, because GetVolume may overwrite balanceRatio_
    // from the device.
    const int volume = GetVolume();
    // The ends are handled apart, as 100 would divide by zero below. In between, 75 gives 75 / 25
    // = 3.
    if (balance <= 0)
        balanceRatio_ = 0.0f;
    else if (balance >= 100)
        balanceRatio_ = kLeftSilent;
    else
        balanceRatio_ = static_cast<float>(double(balance) / double(100 - balance));
    SetVolume(volume);
}

// --- Mute

bool TMixerItem::GetMute() {
    TMixerCtrl* ctrl = MuteCtrl();
    if (!ctrl) return false;
    std::int32_t value = 0;
    GetBooleanValues(ctrl, std::span(&value, 1));
    return value != 0;
}

void TMixerItem::SetMute(bool mute) {
    TMixerCtrl* ctrl = MuteCtrl();
    if (!ctrl) return;
    std::int32_t value = 0;
    GetBooleanValues(ctrl, std::span(&value, 1));
    if ((value != 0) == mute) return;
    value = mute ? 1 : 0;
    SetBooleanValues(ctrl, std::span(&value, 1));
}

// --- Exact level

TMixerLevel TMixerItem::GetLevel() {
    TMixerCtrl* ctrl = VolumeCtrl();
    if (!ctrl) return {};
    TMixerLevel level;
    // The backend's own values come first; only MMSYSERR_NOTSUPPORTED leads quietly to the raw
    // mixer values, while other errors go through MixerCheck. Native records which scale the
    // numbers use, so that SetLevel sends them back the same way.
    const MMRESULT result =
        MixerBackend().GetNativeValues(dev_->Handle(), ctrl->ID(), &level.Values);
    if (result == MMSYSERR_NOERROR) {
        level.Native = true;
        return level;
    }
    if (result != MMSYSERR_NOTSUPPORTED) MixerCheck(result, true, ctrl);
    level.Values.assign(static_cast<std::size_t>(ValueCount(ctrl)), 0);
    if (!level.Values.empty()) GetUnsignedValues(ctrl, level.Values);
    return level;
}

// Puts back a level taken with GetLevel, without rounding to percent or touching the stored
// balance ratio. An empty level, as GetLevel returns without a volume control, is ignored.
void TMixerItem::SetLevel(const TMixerLevel& level) {
    TMixerCtrl* ctrl = VolumeCtrl();
    if (!ctrl || level.Values.empty() || GetLevel() == level) return;
    if (level.Native) {
        MixerCheck(MixerBackend().SetNativeValues(dev_->Handle(), ctrl->ID(), level.Values), true,
                   ctrl);
        return;
    }
    std::vector<std::uint32_t> values = level.Values;
    SetUnsignedValues(ctrl, values);
}

// --- Master operations

int TMixer::GetMasterVolume() {
    // Without a master item the getters answer -1, false or an empty level, and the setters do
    // nothing.
    TMixerItem* master = MasterItem();
    return master ? master->GetVolume() : -1;
}

void TMixer::SetMasterVolume(int volume) {
    if (TMixerItem* master = MasterItem()) master->SetVolume(volume);
}

bool TMixer::GetMasterMute() {
    TMixerItem* master = MasterItem();
    return master ? master->GetMute() : false;
}

void TMixer::SetMasterMute(bool mute) {
    if (TMixerItem* master = MasterItem()) master->SetMute(mute);
}

TMixerLevel TMixer::GetMasterLevel() {
    TMixerItem* master = MasterItem();
    return master ? master->GetLevel() : TMixerLevel{};
}

void TMixer::SetMasterLevel(const TMixerLevel& level) {
    if (TMixerItem* master = MasterItem()) master->SetLevel(level);
}

// --- Change notification

HWND TMixer::GetNotifyWnd() {
    // Created on first use and then kept; Scan hands it to mixerOpen as the callback window. The
    // handler captures this, so the window must not deliver messages once the mixer is gone.
    if (!notifyWnd_) notifyWnd_ = AllocateHWnd([this](TMessage& message) { WndProc(message); });
    return notifyWnd_;
}

void TMixer::WndProc(TMessage& message) {
    // Both mixer messages carry the device handle in WParam and the line or control ID in LParam.
    switch (message.Msg) {
        case MM_MIXM_LINE_CHANGE:
            DoLineChange(message.WParam, static_cast<std::uint32_t>(message.LParam));
            message.Result = 0;
            break;
        case MM_MIXM_CONTROL_CHANGE:
            DoControlChange(message.WParam, static_cast<std::uint32_t>(message.LParam));
            message.Result = 0;
            break;
        default:
            message.Result = CallWindowProcA(&DefWindowProcA, notifyWnd_, message.Msg,
                                             message.WParam, message.LParam);
    }
}

// Passes a change on only if a handler is set and the device, control and item are all known here.
// Controls the scan left out are therefore dropped without an event.
void TMixer::DoControlChange(HMIXER handle, std::uint32_t controlId) {
    if (!onControlChange_) return;
    TMixerDev* dev = FindDev(handle);
    if (!dev) return;
    TMixerCtrl* ctrl = dev->FindCtrlByID(controlId);
    if (!ctrl) return;
    TMixerItem* item = ctrl->Item();
    if (!item) return;
    onControlChange_(this, dev, item, ctrl);
}

void TMixer::DoLineChange(HMIXER handle, std::uint32_t lineId) {
    if (!onLineChange_) return;
    TMixerDev* dev = FindDev(handle);
    if (!dev) return;
    TMixerItem* item = dev->FindItemByID(lineId);
    if (!item) return;
    onLineChange_(this, dev, item);
}
