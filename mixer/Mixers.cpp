// The mixer's object model: enumerations and names, text fields, lookups, errors.
#include "mixer/Mixers.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/ShiftJis.h"

// Entries stand in the order of TMixerLineType, because the ordinal is the index. Names repeat
// between sources and destinations: "Line" is both 2 (ltLine) and 14 (dtLine), so a name cannot be
// turned back into a type.
const std::array<const char*, kMixerLineTypeCount> LineTypeNames = {
    "Undefined", "Digital", "Line",      "Microphone", "Synthesizer", "CompactDisk", "Telephone",
    "PcSpeaker", "WaveOut", "Auxiliary", "Analog",     "Unknown",     "Undefined",   "Digital",
    "Line",      "Monitor", "Speakers",  "Headphones", "Telephone",   "WaveIn",      "Voice",
};

// Same order as TMixerControlType. A new enumerator needs its name at the same position; a list
// that is too short still compiles and leaves null pointers at its end.
const std::array<const char*, kMixerControlTypeCount> ControlTypeNames = {
    "Custom",      "Bass",           "Equalizer", "Fader",        "Treble",       "Volume",
    "Mixer",       "MultipleSelect", "Mux",       "SingleSelect", "BooleanMeter", "PeakMeter",
    "SignedMeter", "UnsignedMeter",  "Decibels",  "Percent",      "Signed",       "Unsigned",
    "Pan",         "QsoundPan",      "Slider",    "Boolean",      "Button",       "Loudness",
    "Mono",        "Mute",           "OnOff",     "StereoEnh",    "MicroTime",    "MilliTime",
    "Unknow",
};

// Both ranges are mapped by offset, so the enumerators must keep the order of the service's
// constants. A source number two above the first gives 0 + 2, ltLine; destination number 4 gives
// 12 + 4 = 16, dtSpeakers.
TMixerLineType LineTypeOf(std::uint32_t componentType) {
    if (componentType >= MIXERLINE_COMPONENTTYPE_SRC_UNDEFINED &&
        componentType <= MIXERLINE_COMPONENTTYPE_SRC_ANALOG)
        return static_cast<TMixerLineType>(ltUndefined + componentType -
                                           MIXERLINE_COMPONENTTYPE_SRC_UNDEFINED);
    // The number is unsigned, so destinations, which count from zero, need only an upper bound.
    if (componentType <= MIXERLINE_COMPONENTTYPE_DST_VOICEIN)
        return static_cast<TMixerLineType>(dtUndefined + componentType);
    return ltUnknown;
}

// Control type numbers are not consecutive, so they are looked up in a table instead of being
// computed by offset as line types are.
TMixerControlType ControlTypeOf(std::uint32_t controlType) {
    static constexpr std::pair<std::uint32_t, TMixerControlType> kMap[] = {
        {MIXERCONTROL_CONTROLTYPE_CUSTOM, ctCustom},
        {MIXERCONTROL_CONTROLTYPE_BASS, ctBass},
        {MIXERCONTROL_CONTROLTYPE_EQUALIZER, ctEqualizer},
        {MIXERCONTROL_CONTROLTYPE_FADER, ctFader},
        {MIXERCONTROL_CONTROLTYPE_TREBLE, ctTreble},
        {MIXERCONTROL_CONTROLTYPE_VOLUME, ctVolume},
        {MIXERCONTROL_CONTROLTYPE_MIXER, ctMixer},
        {MIXERCONTROL_CONTROLTYPE_MULTIPLESELECT, ctMultipleSelect},
        {MIXERCONTROL_CONTROLTYPE_MUX, ctMux},
        {MIXERCONTROL_CONTROLTYPE_SINGLESELECT, ctSingleSelect},
        {MIXERCONTROL_CONTROLTYPE_BOOLEANMETER, ctBooleanMeter},
        {MIXERCONTROL_CONTROLTYPE_PEAKMETER, ctPeakMeter},
        {MIXERCONTROL_CONTROLTYPE_SIGNEDMETER, ctSignedMeter},
        {MIXERCONTROL_CONTROLTYPE_UNSIGNEDMETER, ctUnsignedMeter},
        {MIXERCONTROL_CONTROLTYPE_DECIBELS, ctDecibels},
        {MIXERCONTROL_CONTROLTYPE_PERCENT, ctPercent},
        {MIXERCONTROL_CONTROLTYPE_SIGNED, ctSigned},
        {MIXERCONTROL_CONTROLTYPE_UNSIGNED, ctUnsigned},
        {MIXERCONTROL_CONTROLTYPE_PAN, ctPan},
        {MIXERCONTROL_CONTROLTYPE_QSOUNDPAN, ctQsoundPan},
        {MIXERCONTROL_CONTROLTYPE_SLIDER, ctSlider},
        {MIXERCONTROL_CONTROLTYPE_BOOLEAN, ctBoolean},
        {MIXERCONTROL_CONTROLTYPE_BUTTON, ctButton},
        {MIXERCONTROL_CONTROLTYPE_LOUDNESS, ctLoudness},
        {MIXERCONTROL_CONTROLTYPE_MONO, ctMono},
        {MIXERCONTROL_CONTROLTYPE_MUTE, ctMute},
        {MIXERCONTROL_CONTROLTYPE_ONOFF, ctOnOff},
        {MIXERCONTROL_CONTROLTYPE_STEREOENH, ctStereoEnh},
        {MIXERCONTROL_CONTROLTYPE_MICROTIME, ctMicroTime},
        {MIXERCONTROL_CONTROLTYPE_MILLITIME, ctMilliTime},
    };
    for (const auto& [value, type] : kMap)
        if (value == controlType) return type;
    return ctUnknown;
}

namespace {

// A name field of a line or control: it ends at the first zero byte or fills the field. A
// driver may have cut the name inside a double-byte character; a lead byte left at the end
// is dropped, judged by reading the text from its start (trail bytes can look like leads).
QString LineText(const char* field, std::size_t size) {
    // The length is bounded by the field size because a name that fills the field has no zero byte
    // after it.
    std::string text(field, ::strnlen(field, size));
    std::size_t i = 0;
    while (i < text.size()) {
        if (IsSjisLeadByte(static_cast<unsigned char>(text[i]))) {
            // A lead byte in last place has lost its trail byte. Removing it keeps half a
            // character out of the conversion.
            if (i + 1 == text.size()) {
                text.pop_back();
                break;
            }
            // Stepping over the pair keeps its trail byte from being tested as a lead. For the
            // bytes 83 83, one whole character, i goes from 0 to 2 and nothing is dropped; looking
            // at the last byte alone would cut it.
            i += 2;
        } else {
            ++i;
        }
    }
    return QString::fromStdString(SjisToUtf8(text));
}

// The device name: up to the first zero byte, as the driver gave it.
QString DeviceText(const char* field, std::size_t size) {
    return QString::fromStdString(SjisToUtf8(std::string(field, ::strnlen(field, size))));
}

// A code without a text of its own is shown by number, so 99 gives the unknown-error text followed
// by 99.
QString CodeMessage(std::uint32_t code) {
    switch (code) {
        case MMSYSERR_BADDEVICEID:
            return QStringLiteral("デバイスIDは不正です");
        case MMSYSERR_INVALHANDLE:
            return QStringLiteral("無効なハンドルです");
        case MMSYSERR_NODRIVER:
            return QStringLiteral("デバイスドライバがありません");
        case MMSYSERR_NOMEM:
            return QStringLiteral("メモリを割り当てられないかメモリをロックできません");
        case MMSYSERR_INVALFLAG:
            return QStringLiteral("無効なフラグです");
        case MMSYSERR_INVALPARAM:
            return QStringLiteral("無効なパラメータです");
        case MIXERR_INVALLINE:
            return QStringLiteral("無効なラインです");
        case MIXERR_INVALCONTROL:
            return QStringLiteral("無効なコントロールです");
        default:
            return QStringLiteral("不明なエラー:") + QString::number(code);
    }
}

}  // namespace

// The control is only borrowed from its device. A handler that keeps the error must not follow
// Ctrl() once the device has been cleared or freed.
EMixerError::EMixerError(const QString& message, TMixerCtrl* ctrl, std::uint32_t errorCode)
    : Exception(message), errorCode_(errorCode), ctrl_(ctrl) {}

// With 'raise' off the code itself is lost to the caller, who learns only that the call failed. A
// null control is allowed and just leaves the name out of the message.
bool MixerCheck(std::uint32_t code, bool raise, TMixerCtrl* ctrl) {
    if (code == MMSYSERR_NOERROR) return true;
    if (!raise) return false;
    QString message = CodeMessage(code);
    if (ctrl) message += QStringLiteral("(") + ctrl->Name() + QStringLiteral(")");
    throw EMixerError(message, ctrl, code);
}

// --- TMixerCtrl

TMixerCtrl::TMixerCtrl(const MIXERCONTROLA& control, TMixerOptions options)
    : id_(control.dwControlID),
      ctrlType_(ControlTypeOf(control.dwControlType)),
      multipleItems_(control.cMultipleItems) {
    // item_ is still null after construction; CreateCtrl sets it. The service's flag bits are
    // translated one by one, and bits other than these three are ignored.
    if (control.fdwControl & MIXERCONTROL_CONTROLF_DISABLED) flags_.Include(cfDisabled);
    if (control.fdwControl & MIXERCONTROL_CONTROLF_MULTIPLE) flags_.Include(cfMultiple);
    if (control.fdwControl & MIXERCONTROL_CONTROLF_UNIFORM) flags_.Include(cfUniform);
    if (!options.Contains(moNoControlName)) name_ = LineText(control.szName, sizeof control.szName);
    if (!options.Contains(moNoControlShortName))
        shortName_ = LineText(control.szShortName, sizeof control.szShortName);
    // The range and metrics are copied by value, so the caller's record may go away afterwards.
    // When an option skips them the optional stays empty and the accessor returns null.
    if (!options.Contains(moNoControlBounds)) bounds_ = control.Bounds;
    if (!options.Contains(moNoControlMetrics)) metrics_ = control.Metrics;
}

// --- TMixerItem (model)

TMixerItem::TMixerItem(TMixerDev* dev, TMixerOptions options, int destination, TMixerItem* parent,
                       const MIXERLINEA& line)
    : dev_(dev),
      channels_(static_cast<std::uint8_t>(line.cChannels & 0xFF)),
      lineId_(line.dwLineID),
      itemType_(LineTypeOf(line.dwComponentType)),
      parent_(parent),
      destination_(destination),
      targetType_(line.Target.dwType) {
    // Options leave out only texts, which then stay empty. The line ID, type and destination are
    // always stored, since the lookups depend on them.
    if (!options.Contains(moNoLineName)) name_ = LineText(line.szName, sizeof line.szName);
    if (!options.Contains(moNoLineShortName))
        shortName_ = LineText(line.szShortName, sizeof line.szShortName);
    if (!options.Contains(moNoTargetName))
        targetName_ = LineText(line.Target.szPname, sizeof line.Target.szPname);
}

// The parent is followed here, so a destination line has to live as long as its source lines.
TMixerLineType TMixerItem::DestType() const { return parent_ ? parent_->ItemType() : itemType_; }

// Relies on a line's controls standing next to each other in the device's list, beginning at
// firstCtrl_. With firstCtrl_ 5 and three controls, offset 1 looks at 6 and 7 and stops at 8,
// which belongs to another line or lies past the end.
TMixerCtrl* TMixerItem::FindCtrl(TMixerControlTypes types, int offset) const {
    if (!HasControls()) return nullptr;
    for (int i = firstCtrl_ + offset; i >= 0 && i < dev_->CtrlCount(); ++i) {
        TMixerCtrl* ctrl = dev_->GetCtrl(i);
        // The first control of another line ends the search, so controls must be added line by
        // line; one added later, behind another line's, would not be found.
        if (ctrl->Item() != this) break;
        if (types.Contains(ctrl->CtrlType())) return ctrl;
    }
    return nullptr;
}

// --- TMixerDev

TMixerDev::TMixerDev(TMixer* mixer, TMixerOptions options, const MIXERCAPSA& caps, HMIXER handle)
    : mixer_(mixer), handle_(handle) {
    // The device takes over the handle along with the name; its destructor closes it, so nobody
    // else may.
    if (!options.Contains(moNoDeviceName)) name_ = DeviceText(caps.szPname, sizeof caps.szPname);
}

TMixerDev::~TMixerDev() {
    // Called from the destructor, this runs TMixerDev's own Clear even if a derived class
    // overrides it; such a class must free its extras in its own destructor.
    Clear();
    mixerClose(handle_);
}

// Leaves the handle open, so the device can be filled again. Every item and control pointer handed
// out earlier is invalid afterwards.
void TMixerDev::Clear() {
    items_.clear();
    ctrls_.clear();
}

TMixerItem* TMixerDev::GetItem(int index) const {
    return index >= 0 && index < ItemCount() ? items_[index].get() : nullptr;
}

TMixerCtrl* TMixerDev::GetCtrl(int index) const {
    return index >= 0 && index < CtrlCount() ? ctrls_[index].get() : nullptr;
}

// Several lines can share a type. Passing the index of the last hit plus one finds the next; a
// negative start counts as 0.
TMixerItem* TMixerDev::FindItem(TMixerLineType type, int start) const {
    for (int i = std::max(start, 0); i < ItemCount(); ++i)
        if (items_[i]->ItemType() == type) return items_[i].get();
    return nullptr;
}

TMixerItem* TMixerDev::FindItemByID(std::uint32_t lineId) const {
    for (const auto& item : items_)
        if (item->LineID() == lineId) return item.get();
    return nullptr;
}

TMixerCtrl* TMixerDev::FindCtrlByID(std::uint32_t controlId) const {
    for (const auto& ctrl : ctrls_)
        if (ctrl->ID() == controlId) return ctrl.get();
    return nullptr;
}

// Compares addresses only and never follows the pointer, so null or an item of another device
// simply gives -1.
int TMixerDev::IndexOfItem(const TMixerItem* item) const {
    for (int i = 0; i < ItemCount(); ++i)
        if (items_[i].get() == item) return i;
    return -1;
}

// Later items move down one place: after removing index 2, the old item 3 is at 2, so a loop that
// removes must not advance. Controls stay in place because the other lines' FirstCtrl values are
// indices into that list. The removed line's controls still point at it, and that pointer must no
// longer be followed.
int TMixerDev::RemoveItem(TMixerItem* item) {
    const int index = IndexOfItem(item);
    if (index < 0) return -1;
    items_.erase(items_.begin() + index);
    return index;
}

TMixerItem* TMixerDev::AddItem(const MIXERLINEA& line, TMixerItem* parent, int destination,
                               TMixerOptions options) {
    // Made through the mixer's virtual factory, so a derived mixer can supply its own item class.
    // The item is complete before the list changes; if making it throws, the list is as before.
    std::unique_ptr<TMixerItem> item = mixer_->CreateItem(this, line, parent, destination, options);
    if (items_.size() == items_.capacity()) items_.reserve(items_.size() + 4);
    items_.push_back(std::move(item));
    // The pointer stays valid while the list grows, because growing moves only the owning pointers
    // and not the items.
    return items_.back().get();
}

// Only stores the control. The caller has to pass the returned index of a line's first control to
// SetFirstCtrl; until then FindCtrl finds nothing on that line.
int TMixerDev::AddCtrl(const MIXERCONTROLA& control, TMixerOptions options, TMixerItem* item) {
    std::unique_ptr<TMixerCtrl> ctrl = mixer_->CreateCtrl(item, control, options);
    if (ctrls_.size() == ctrls_.capacity()) ctrls_.reserve(ctrls_.size() + 8);
    ctrls_.push_back(std::move(ctrl));
    return CtrlCount() - 1;
}

// --- TMixer (life cycle and lookups)

TMixer::TMixer(QObject* owner) : TComponent(owner), target_(std::make_unique<TMixerTarget>()) {
    // The default selection for a scan. MasterItem looks for dtSpeakers, so a target without that
    // type can leave the mixer without a master line.
    target_->SetControlType({ctVolume, ctMute});
    target_->SetLineType({ltLine, ltSynthesizer, ltCompactDisk, ltWaveOut, dtSpeakers, dtWaveIn});
}

TMixer::~TMixer() {
    Destroying();
    // Devices are freed before the window they report to is destroyed. Left to the member
    // destructors, they would close only after it was gone.
    ClearDevs();
    target_.reset();
    if (notifyWnd_) DeallocateHWnd(notifyWnd_);
}

void TMixer::Loaded() {
    TComponent::Loaded();
    if (!IsDesigning() && autoScan_) Scan();
}

// The bound comes from the virtual GetDevCount, while devs_ is indexed directly. An override that
// reports more devices than devs_ holds must override this and GetFirstDev as well.
TMixerDev* TMixer::GetDev(int index) const {
    return index >= 0 && index < GetDevCount() ? devs_[index].get() : nullptr;
}

TMixerDev* TMixer::GetFirstDev() const { return GetDevCount() > 0 ? devs_[0].get() : nullptr; }

int TMixer::GetDevCount() const { return static_cast<int>(devs_.size()); }

// Entries are tested for null because AddDev stores whatever an overridden CreateDev returns.
TMixerDev* TMixer::FindDev(HMIXER handle) const {
    for (const auto& dev : devs_)
        if (dev && dev->Handle() == handle) return dev.get();
    return nullptr;
}

TMixerItem* TMixer::MasterItem() const {
    TMixerDev* dev = FirstDev();
    return dev ? dev->FindItem(dtSpeakers, 0) : nullptr;
}

// Freeing a device also closes its handle, so all device, item and control pointers and handles
// taken from the mixer end here.
void TMixer::ClearDevs() { devs_.clear(); }

// Ownership of the open handle passes to the new device; the caller must not close it afterwards.
TMixerDev* TMixer::AddDev(HMIXER handle, const MIXERCAPSA& caps, TMixerOptions options) {
    devs_.push_back(CreateDev(handle, caps, options));
    return devs_.back().get();
}

std::unique_ptr<TMixerDev> TMixer::CreateDev(HMIXER handle, const MIXERCAPSA& caps,
                                             TMixerOptions options) {
    return std::make_unique<TMixerDev>(this, options, caps, handle);
}

std::unique_ptr<TMixerItem> TMixer::CreateItem(TMixerDev* dev, const MIXERLINEA& line,
                                               TMixerItem* parent, int destination,
                                               TMixerOptions options) {
    return std::make_unique<TMixerItem>(dev, options, destination, parent, line);
}

// The control's constructor does not take the line, so it is set here. An override must do the
// same: FindCtrl stops at a control whose Item is not the line being searched.
std::unique_ptr<TMixerCtrl> TMixer::CreateCtrl(TMixerItem* item, const MIXERCONTROLA& control,
                                               TMixerOptions options) {
    auto ctrl = std::make_unique<TMixerCtrl>(control, options);
    ctrl->SetItem(item);
    return ctrl;
}
