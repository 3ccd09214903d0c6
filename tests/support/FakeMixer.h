#pragma once
// An in-memory mixer for tests: devices with destinations, sources and controls of any type,
// flags, channel count and value. Any kind of call can be made to fail with a chosen code,
// every write is recorded, and change notifications are posted on demand to the window a
// device was opened with. Making one puts it in the sound server's place (SetMixerBackend);
// its destructor puts the sound server back.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/sound/MMMixer.h"

class FakeMixer : public TMixerBackend {
public:
    struct Control {
        std::uint32_t id = 0;
        std::uint32_t type = MIXERCONTROL_CONTROLTYPE_VOLUME;
        std::uint32_t flags = 0;  // MIXERCONTROL_CONTROLF_*
        std::uint32_t multipleItems = 0;
        std::string name;     // UTF-8, or raw bytes when rawName is set
        std::string rawName;  // exact bytes of the 64-byte name field (may fill it)
        std::string shortName;
        // Current values (channels x items as the control has them); missing ones read 0.
        std::vector<std::uint32_t> values;
        std::uint32_t minimum = 0;
        std::uint32_t maximum = 65535;
    };
    struct Line {
        std::uint32_t id = 0;
        std::uint32_t componentType = MIXERLINE_COMPONENTTYPE_DST_SPEAKERS;
        std::uint32_t channels = 2;
        std::string name;
        std::string shortName;
        std::uint32_t targetType = MIXERLINE_TARGETTYPE_WAVEOUT;
        std::string targetName;
        std::vector<Control> controls;
        // Reading this line, or its control list, fails with this code when set.
        MMRESULT lineInfoError = MMSYSERR_NOERROR;
        MMRESULT controlsError = MMSYSERR_NOERROR;
    };
    struct Destination {
        Line line;
        std::vector<Line> sources;
    };
    struct Device {
        std::string name;
        std::vector<Destination> destinations;
        MMRESULT capsError = MMSYSERR_NOERROR;
        MMRESULT openError = MMSYSERR_NOERROR;
    };
    // One call of SetControlDetails: the control and the values written.
    struct Write {
        HMIXER mixer;
        std::uint32_t controlId;
        std::vector<std::uint32_t> values;
    };

    FakeMixer();
    ~FakeMixer() override;
    FakeMixer(const FakeMixer&) = delete;
    FakeMixer& operator=(const FakeMixer&) = delete;

    std::vector<Device> devices;
    // Value reads and writes fail with these codes when set.
    MMRESULT getDetailsError = MMSYSERR_NOERROR;
    MMRESULT setDetailsError = MMSYSERR_NOERROR;
    std::vector<Write> writes;
    int detailReads = 0;

    // A device with a stereo speakers destination holding a volume (ID 1) and a mute (ID 2)
    // control, the given volume values and mute state.
    static Device Speakers(std::uint32_t left, std::uint32_t right, bool mute = false,
                           std::uint32_t channels = 2);

    // The control with this ID on an opened device, or null.
    Control* ControlOf(HMIXER mixer, std::uint32_t controlId);
    // The control with this ID on device 'device' (index in 'devices'), or null.
    Control* ControlAt(std::size_t device, std::uint32_t controlId);
    // The handle the given device was opened with last (0 when not open).
    HMIXER HandleOf(std::size_t device) const;
    bool IsOpen(HMIXER mixer) const { return open_.count(mixer) > 0; }
    std::size_t OpenCount() const { return open_.size(); }
    // Posts a change notification to the window the device was opened with.
    bool NotifyControlChange(HMIXER mixer, std::uint32_t controlId);
    bool NotifyLineChange(HMIXER mixer, std::uint32_t lineId);

    std::uint32_t GetNumDevs() override;
    MMRESULT GetDevCaps(std::uintptr_t deviceIndex, MIXERCAPSA* caps, std::uint32_t size) override;
    MMRESULT Open(HMIXER* mixer, std::uint32_t deviceIndex, std::uintptr_t callback,
                  std::uintptr_t instance, std::uint32_t flags) override;
    MMRESULT Close(HMIXER mixer) override;
    MMRESULT GetLineInfo(HMIXER mixer, MIXERLINEA* line, std::uint32_t flags) override;
    MMRESULT GetLineControls(HMIXER mixer, MIXERLINECONTROLSA* controls,
                             std::uint32_t flags) override;
    MMRESULT GetControlDetails(HMIXER mixer, MIXERCONTROLDETAILS* details,
                               std::uint32_t flags) override;
    MMRESULT SetControlDetails(HMIXER mixer, MIXERCONTROLDETAILS* details,
                               std::uint32_t flags) override;

private:
    struct OpenDevice {
        std::size_t device;
        HWND window;
    };
    Line* LineById(std::size_t device, std::uint32_t lineId);
    std::map<HMIXER, OpenDevice> open_;
    HMIXER next_ = 0x100;
};
