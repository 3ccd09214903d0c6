#pragma once
// The mixer component: the sound card's mixer devices, their lines (items) and controls as
// an object model, the volume (0..100, keeping the left/right balance), balance and mute of
// a line, the master volume and mute, and the changes other programs make, as events.
//
// Ownership runs downward: the mixer owns its devices, a device its items and controls.
// Items and controls point back at their device and item without owning them. Everything
// runs on the thread that made the mixer.

#include <QObject>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/Component.h"
#include "platform/Exception.h"
#include "platform/shell/MessageWindow.h"
#include "platform/sound/MMMixer.h"

// A set of enumerators in which bit n stands for ordinal n.
template <typename E, typename Bits>
class TSet {
public:
    constexpr TSet() = default;
    constexpr TSet(std::initializer_list<E> members) {
        for (E e : members) bits_ |= Bit(e);
    }
    static constexpr TSet FromBits(Bits bits) {
        TSet s;
        s.bits_ = bits;
        return s;
    }
    constexpr Bits ToBits() const { return bits_; }
    constexpr bool Contains(E e) const { return (bits_ & Bit(e)) != 0; }
    constexpr bool Empty() const { return bits_ == 0; }
    constexpr TSet& Include(E e) {
        bits_ |= Bit(e);
        return *this;
    }
    constexpr TSet& Exclude(E e) {
        bits_ &= static_cast<Bits>(~Bit(e));
        return *this;
    }
    constexpr TSet operator|(TSet other) const { return FromBits(bits_ | other.bits_); }
    constexpr TSet operator&(TSet other) const { return FromBits(bits_ & other.bits_); }
    constexpr bool operator==(const TSet&) const = default;

private:
    static constexpr Bits Bit(E e) { return static_cast<Bits>(Bits(1) << static_cast<int>(e)); }
    Bits bits_ = 0;
};

enum TMixerLineType : std::uint8_t {
    ltUndefined,
    ltDigital,
    ltLine,
    ltMicrophone,
    ltSynthesizer,
    ltCompactDisk,
    ltTelephone,
    ltPcSpeaker,
    ltWaveOut,
    ltAuxiliary,
    ltAnalog,
    ltUnknown,
    dtUndefined,
    dtDigital,
    dtLine,
    dtMonitor,
    dtSpeakers,
    dtHeadphones,
    dtTelephone,
    dtWaveIn,
    dtVoiceIn,
};
constexpr int kMixerLineTypeCount = dtVoiceIn + 1;
using TMixerLineTypes = TSet<TMixerLineType, std::uint32_t>;

enum TMixerControlType : std::uint8_t {
    ctCustom,
    ctBass,
    ctEqualizer,
    ctFader,
    ctTreble,
    ctVolume,
    ctMixer,
    ctMultipleSelect,
    ctMux,
    ctSingleSelect,
    ctBooleanMeter,
    ctPeakMeter,
    ctSignedMeter,
    ctUnsignedMeter,
    ctDecibels,
    ctPercent,
    ctSigned,
    ctUnsigned,
    ctPan,
    ctQsoundPan,
    ctSlider,
    ctBoolean,
    ctButton,
    ctLoudness,
    ctMono,
    ctMute,
    ctOnOff,
    ctStereoEnh,
    ctMicroTime,
    ctMilliTime,
    ctUnknown,
};
constexpr int kMixerControlTypeCount = ctUnknown + 1;
using TMixerControlTypes = TSet<TMixerControlType, std::uint32_t>;

enum TMixerOption : std::uint8_t {
    moNoDeviceName,
    moNoLineName,
    moNoLineShortName,
    moNoControlName,
    moNoControlShortName,
    moNoTargetName,
    moNoControlBounds,
    moNoControlMetrics,
    moNoBalanceAutoUpdate,
};
using TMixerOptions = TSet<TMixerOption, std::uint16_t>;

enum TMixerCtrlFlag : std::uint8_t { cfDisabled, cfMultiple, cfUniform };
using TMixerCtrlFlags = TSet<TMixerCtrlFlag, std::uint8_t>;

// The display names, indexed by the enumerations.
extern const std::array<const char*, kMixerLineTypeCount> LineTypeNames;
extern const std::array<const char*, kMixerControlTypeCount> ControlTypeNames;

// The service's component and control type numbers as enumerators; unknown numbers give
// ltUnknown and ctUnknown.
TMixerLineType LineTypeOf(std::uint32_t componentType);
TMixerControlType ControlTypeOf(std::uint32_t controlType);

class TMixer;
class TMixerDev;
class TMixerItem;
class TMixerCtrl;

// The raw volume of a line: left then right, 65535 being full volume (a sound server's
// louder volume reads above it; writes stop there).
struct TMixerRawVolume {
    std::uint32_t Left = 0;
    std::uint32_t Right = 0;
    bool operator==(const TMixerRawVolume&) const = default;
};

// A line's volume as the device holds it, every channel, to be put back exactly: in the
// device's own units where it has them (so also above 100 %), else as raw values.
struct TMixerLevel {
    bool Native = false;
    std::vector<std::uint32_t> Values;  // empty: no volume was read
    bool operator==(const TMixerLevel&) const = default;
};

using TMixerControlChangeEvent =
    std::function<void(QObject* sender, TMixerDev* dev, TMixerItem* item, TMixerCtrl* ctrl)>;
using TMixerLineChangeEvent =
    std::function<void(QObject* sender, TMixerDev* dev, TMixerItem* item)>;

// A failed mixer operation; the message names the failure and, when known, the control.
class EMixerError : public Exception {
public:
    EMixerError(const QString& message, TMixerCtrl* ctrl, std::uint32_t errorCode);
    std::uint32_t ErrorCode() const { return errorCode_; }
    TMixerCtrl* Ctrl() const { return ctrl_; }

private:
    std::uint32_t errorCode_;
    TMixerCtrl* ctrl_;
};

// True when 'code' is MMSYSERR_NOERROR. Otherwise false, or, when 'raise' is set, throws
// EMixerError with the code's message followed by "(<control name>)" when a control is given.
bool MixerCheck(std::uint32_t code, bool raise, TMixerCtrl* ctrl);

// Which line and control types a scan keeps.
class TMixerTarget : public QObject {
    Q_OBJECT
public:
    explicit TMixerTarget(QObject* parent = nullptr) : QObject(parent) {}

    TMixerLineTypes LineType() const { return lineType_; }
    void SetLineType(TMixerLineTypes value) { lineType_ = value; }
    TMixerControlTypes ControlType() const { return controlType_; }
    void SetControlType(TMixerControlTypes value) { controlType_ = value; }

private:
    TMixerLineTypes lineType_;
    TMixerControlTypes controlType_;
};

// One control of a line.
class TMixerCtrl {
public:
    TMixerCtrl(const MIXERCONTROLA& control, TMixerOptions options);
    virtual ~TMixerCtrl() = default;
    TMixerCtrl(const TMixerCtrl&) = delete;
    TMixerCtrl& operator=(const TMixerCtrl&) = delete;

    TMixerItem* Item() const { return item_; }
    void SetItem(TMixerItem* item) { item_ = item; }
    std::uint32_t ID() const { return id_; }
    TMixerControlType CtrlType() const { return ctrlType_; }
    TMixerCtrlFlags Flags() const { return flags_; }
    std::uint32_t MultipleItems() const { return multipleItems_; }
    const QString& Name() const { return name_; }
    const QString& ShortName() const { return shortName_; }
    // Copies of the control's range and metrics, or null under moNoControlBounds /
    // moNoControlMetrics. Kept for callers; the component itself never reads them.
    const MIXERCONTROLBOUNDS* Bounds() const { return bounds_ ? &*bounds_ : nullptr; }
    const MIXERCONTROLMETRICS* Metrics() const { return metrics_ ? &*metrics_ : nullptr; }

private:
    TMixerItem* item_ = nullptr;
    std::uint32_t id_;
    TMixerControlType ctrlType_;
    TMixerCtrlFlags flags_;
    std::uint32_t multipleItems_;
    QString name_;
    QString shortName_;
    std::optional<MIXERCONTROLBOUNDS> bounds_;
    std::optional<MIXERCONTROLMETRICS> metrics_;
};

// One line of a device: a destination (Parent null) or a source of one.
class TMixerItem {
public:
    TMixerItem(TMixerDev* dev, TMixerOptions options, int destination, TMixerItem* parent,
               const MIXERLINEA& line);
    virtual ~TMixerItem() = default;
    TMixerItem(const TMixerItem&) = delete;
    TMixerItem& operator=(const TMixerItem&) = delete;

    TMixerDev* Dev() const { return dev_; }
    // Index in Dev()->Ctrls of the line's first kept control; -1 while it has none.
    int FirstCtrl() const { return firstCtrl_; }
    void SetFirstCtrl(int index) { firstCtrl_ = index; }
    std::uint8_t Channels() const { return channels_; }
    std::uint32_t LineID() const { return lineId_; }
    TMixerLineType ItemType() const { return itemType_; }
    TMixerItem* Parent() const { return parent_; }
    int Destination() const { return destination_; }
    const QString& Name() const { return name_; }
    const QString& ShortName() const { return shortName_; }
    std::uint32_t TargetType() const { return targetType_; }
    const QString& TargetName() const { return targetName_; }
    // Right to left volume: 1.0 centred, 0.0 right silent, 131071.0 left silent.
    float BalanceRatio() const { return balanceRatio_; }
    void SetBalanceRatio(float ratio) { balanceRatio_ = ratio; }

    // The destination type: the parent's type for a source line.
    virtual TMixerLineType DestType() const;
    bool HasControls() const { return firstCtrl_ >= 0; }
    bool IsDestination() const { return parent_ == nullptr; }
    // The first control of this line at 'offset' or later whose type is in 'types'.
    TMixerCtrl* FindCtrl(TMixerControlTypes types, int offset = 0) const;
    TMixerCtrl* VolumeCtrl() const { return FindCtrl({ctVolume}); }
    TMixerCtrl* MuteCtrl() const { return FindCtrl({ctMute}); }
    bool HasVolume() const { return VolumeCtrl() != nullptr; }
    bool HasMute() const { return MuteCtrl() != nullptr; }

    // The values of the volume control; (0, 0) without one.
    virtual void GetRawVolume(TMixerRawVolume& volume);
    virtual void SetRawVolume(const TMixerRawVolume& volume);
    // 0..100, or -1 without a volume control. Reading learns the balance (unless
    // moNoBalanceAutoUpdate); writing spreads the volume by it and writes only a change.
    virtual int GetVolume();
    virtual void SetVolume(int volume);
    virtual bool GetMute();
    virtual void SetMute(bool mute);
    // The volume control's values exactly as held; an empty level without one. Putting a
    // level back writes only when it differs from what the device holds.
    TMixerLevel GetLevel();
    void SetLevel(const TMixerLevel& level);
    // 0 (left only) .. 50 (centred) .. 100 (right only).
    virtual int GetBalance();
    virtual void SetBalance(int balance);

    // How many values the control has on this line.
    virtual int ValueCount(TMixerCtrl* ctrl);
    // Read or write the control's values; the buffer must hold ValueCount values. They
    // return true; a failure throws EMixerError.
    virtual bool GetBooleanValues(TMixerCtrl* ctrl, std::span<std::int32_t> values);
    virtual bool SetBooleanValues(TMixerCtrl* ctrl, std::span<std::int32_t> values);
    virtual bool GetSignedValues(TMixerCtrl* ctrl, std::span<std::int32_t> values);
    virtual bool SetSignedValues(TMixerCtrl* ctrl, std::span<std::int32_t> values);
    virtual bool GetUnsignedValues(TMixerCtrl* ctrl, std::span<std::uint32_t> values);
    virtual bool SetUnsignedValues(TMixerCtrl* ctrl, std::span<std::uint32_t> values);
    virtual bool GetListTexts(TMixerCtrl* ctrl, std::span<MIXERCONTROLDETAILS_LISTTEXTA> texts);
    // Checks the format and clears the buffer; list texts are never written to the device.
    virtual bool SetListTexts(TMixerCtrl* ctrl, std::span<MIXERCONTROLDETAILS_LISTTEXTA> texts);

    // Fills the details header for the control; returns its value count.
    int InitDetails(TMixerCtrl* ctrl, MIXERCONTROLDETAILS& details);
    void ReadVolumeAndBalance(TMixerRawVolume& volume);
    float RatioOf(std::uint32_t left, std::uint32_t right) const;
    void VolumeToRaw(int volume, TMixerRawVolume& raw) const;

private:
    enum class TFormat { Boolean, Signed, Unsigned, ListText };
    bool Values(TMixerCtrl* ctrl, void* buffer, std::size_t count, TFormat format, bool write);

    TMixerDev* dev_;
    int firstCtrl_ = -1;
    std::uint8_t channels_;
    std::uint32_t lineId_;
    TMixerLineType itemType_;
    TMixerItem* parent_;
    int destination_;
    QString name_;
    QString shortName_;
    std::uint32_t targetType_;
    QString targetName_;
    float balanceRatio_ = 1.0f;
};

// One opened mixer device with its kept lines and controls.
class TMixerDev {
public:
    TMixerDev(TMixer* mixer, TMixerOptions options, const MIXERCAPSA& caps, HMIXER handle);
    // Frees the items and controls, then closes the handle.
    virtual ~TMixerDev();
    TMixerDev(const TMixerDev&) = delete;
    TMixerDev& operator=(const TMixerDev&) = delete;

    TMixer* Mixer() const { return mixer_; }
    const QString& Name() const { return name_; }
    HMIXER Handle() const { return handle_; }
    int ItemCount() const { return static_cast<int>(items_.size()); }
    int CtrlCount() const { return static_cast<int>(ctrls_.size()); }
    // Null for an index outside the list.
    virtual TMixerItem* GetItem(int index) const;
    TMixerCtrl* GetCtrl(int index) const;
    virtual void Clear();

    TMixerItem* FindItem(TMixerLineType type, int start = 0) const;
    TMixerItem* FindItemByID(std::uint32_t lineId) const;
    TMixerCtrl* FindCtrlByID(std::uint32_t controlId) const;
    int IndexOfItem(const TMixerItem* item) const;
    // Frees the item and closes the gap; its controls stay. -1 when it is not in the list.
    int RemoveItem(TMixerItem* item);
    TMixerItem* AddItem(const MIXERLINEA& line, TMixerItem* parent, int destination,
                        TMixerOptions options);
    // Returns the index the control was stored at.
    int AddCtrl(const MIXERCONTROLA& control, TMixerOptions options, TMixerItem* item);

private:
    TMixer* mixer_;
    QString name_;
    HMIXER handle_;
    std::vector<std::unique_ptr<TMixerItem>> items_;
    std::vector<std::unique_ptr<TMixerCtrl>> ctrls_;
};

class TMixer : public TComponent {
    Q_OBJECT
    Q_PROPERTY(bool AutoScan READ AutoScan WRITE SetAutoScan)
    Q_PROPERTY(bool EnableInvalidItem READ EnableInvalidItem WRITE SetEnableInvalidItem)
public:
    explicit TMixer(QObject* owner = nullptr);
    ~TMixer() override;

    bool AutoScan() const { return autoScan_; }
    void SetAutoScan(bool value) { autoScan_ = value; }
    bool EnableInvalidItem() const { return enableInvalidItem_; }
    void SetEnableInvalidItem(bool value) { enableInvalidItem_ = value; }
    TMixerTarget* Target() const { return target_.get(); }
    TMixerOptions Options() const { return options_; }
    void SetOptions(TMixerOptions value) { options_ = value; }
    const TMixerControlChangeEvent& OnControlChange() const { return onControlChange_; }
    void SetOnControlChange(TMixerControlChangeEvent handler) {
        onControlChange_ = std::move(handler);
    }
    const TMixerLineChangeEvent& OnLineChange() const { return onLineChange_; }
    void SetOnLineChange(TMixerLineChangeEvent handler) { onLineChange_ = std::move(handler); }

    // Scans when loaded, unless designing or AutoScan is off.
    void Loaded() override;

    virtual TMixerDev* GetDev(int index) const;
    virtual TMixerDev* GetFirstDev() const;
    virtual int GetDevCount() const;
    TMixerDev* Devs(int index) const { return GetDev(index); }
    TMixerDev* FirstDev() const { return GetFirstDev(); }
    int DevCount() const { return GetDevCount(); }
    TMixerDev* FindDev(HMIXER handle) const;
    // The first device's speakers line, looked up afresh on every call; null without one.
    TMixerItem* MasterItem() const;

    // -1 without a master line or volume control; the setters then do nothing.
    int GetMasterVolume();
    void SetMasterVolume(int volume);
    bool GetMasterMute();
    void SetMasterMute(bool mute);
    // The master line's volume exactly as held, for giving the user's own back at exit;
    // empty, and nothing written, without a master line or volume control.
    TMixerLevel GetMasterLevel();
    void SetMasterLevel(const TMixerLevel& level);

    // Rebuilds the model from the mixer devices; never throws for a device that fails.
    virtual void Scan();
    void ClearDevs();

    // The hidden window the devices report their changes to; made on first use.
    virtual HWND GetNotifyWnd();
    void WndProc(TMessage& message);

    virtual TMixerDev* AddDev(HMIXER handle, const MIXERCAPSA& caps, TMixerOptions options);
    virtual void DoControlChange(HMIXER handle, std::uint32_t controlId);
    virtual void DoLineChange(HMIXER handle, std::uint32_t lineId);
    virtual std::unique_ptr<TMixerItem> CreateItem(TMixerDev* dev, const MIXERLINEA& line,
                                                   TMixerItem* parent, int destination,
                                                   TMixerOptions options);
    virtual std::unique_ptr<TMixerDev> CreateDev(HMIXER handle, const MIXERCAPSA& caps,
                                                 TMixerOptions options);
    virtual std::unique_ptr<TMixerCtrl> CreateCtrl(TMixerItem* item, const MIXERCONTROLA& control,
                                                   TMixerOptions options);

private:
    void ScanDestination(TMixerDev* dev, std::uint32_t destination, std::uint32_t sourceCount);

    bool autoScan_ = true;
    bool enableInvalidItem_ = false;
    HWND notifyWnd_ = 0;
    TMixerControlChangeEvent onControlChange_;
    TMixerLineChangeEvent onLineChange_;
    std::unique_ptr<TMixerTarget> target_;
    TMixerOptions options_;
    std::vector<std::unique_ptr<TMixerDev>> devs_;
};
