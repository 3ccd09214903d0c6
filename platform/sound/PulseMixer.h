#pragma once
// The mixer service over the desktop's sound server (PulseAudio, or PipeWire's pulse server):
// one device per sink, the default sink first. Destination 0 of a device is its speakers line
// with a volume control (one raw value 0..65535 per channel, 65535 = the sink's 100 %) and a
// mute control; the first device also has a recording destination for the default source.
// When another program changes a volume or mute, MM_MIXM_CONTROL_CHANGE is posted to the
// windows the device was opened with.
//
// Only the scan (GetNumDevs, and Open before it) and Close wait for the server, each for a
// bounded time. Values are read from what the server last reported, which its change events
// keep up to date; a write is taken as the new value at once and sent without waiting for
// the answer. While writes to a line are under way the server's reports of it are passed
// over; once they are answered the line is read again, and where the server holds something
// else (a write failed, or another program changed it meanwhile) that is the value from then
// on and is reported as a change, so that a control shows the line's real state. Without a
// server there are no devices; without a connection the value calls fail at once. The mixer
// shares the program's one connection to the server; when the server comes back after it was
// lost, the open devices' lines are read again and whatever differs is reported as a change.

#include <pulse/pulseaudio.h>

#include <map>
#include <string>
#include <vector>

#include "platform/sound/MMMixer.h"
#include "platform/sound/PulseLoop.h"

class TPulseMixer : public TMixerBackend, private TPulseLoop::TClient {
public:
    // Line and control IDs of a device.
    static constexpr std::uint32_t kSpeakersLine = 0xFFFF0000;
    static constexpr std::uint32_t kRecordingLine = 0xFFFF0001;
    static constexpr std::uint32_t kSpeakersVolume = 1;
    static constexpr std::uint32_t kSpeakersMute = 2;
    static constexpr std::uint32_t kRecordingVolume = 3;
    static constexpr std::uint32_t kRecordingMute = 4;

    // On the program's connection by default; tests may give a loop of their own.
    TPulseMixer();
    explicit TPulseMixer(TPulseLoop& loop);
    ~TPulseMixer() override;
    TPulseMixer(const TPulseMixer&) = delete;
    TPulseMixer& operator=(const TPulseMixer&) = delete;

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
    // A volume control's values are the server's own volumes, one per channel; a mute's, 0 or 1.
    MMRESULT GetNativeValues(HMIXER mixer, std::uint32_t controlId,
                             std::vector<std::uint32_t>* values) override;
    MMRESULT SetNativeValues(HMIXER mixer, std::uint32_t controlId,
                             const std::vector<std::uint32_t>& values) override;

    // Waits until the writes sent so far have been answered, the connection is lost or
    // 'timeout' passes; false on time-out. Close does the same for the device's lines, and
    // the destructor for all, so that what the program wrote last (the user's own volume,
    // given back at exit) reaches the server. Not with the loop's lock held.
    bool FinishWrites(pa_usec_t timeout);
    // How long each call waits for the server's answer (1 s unless set; tests set less): a
    // stuck server must not hold up the scan, a Close or the exit for longer.
    void SetCallTimeout(pa_usec_t timeout);

    // The raw scale: 65535 is the server's 100 %. Louder volumes read above 65535; a write
    // stops at 100 %.
    static std::uint32_t RawFromVolume(pa_volume_t volume);
    static pa_volume_t VolumeFromRaw(std::uint32_t raw);

private:
    // A sink (speakers) or source (recording) as the server names it.
    struct Port {
        std::string name;
        std::string description;
        std::uint8_t channels = 0;
    };
    struct Device {
        Port sink;
        bool hasSource = false;
        Port source;
    };
    struct OpenDevice {
        Device device;
        HWND window = 0;
    };
    // The last volume and mute the server reported for a port, or that the program wrote.
    struct Known {
        pa_cvolume volume{};
        bool mute = false;
    };
    // What is known of a port, and the writes to it still under way. The write callbacks get
    // it as their data: entries are never removed while the mixer lives.
    struct PortState {
        TPulseMixer* mixer = nullptr;
        bool recording = false;
        std::string name;
        Known known;
        unsigned writes = 0;
        // A call on the port failed for want of a connection: the control behind it may show
        // something the port does not hold, so its next report is passed on whatever it holds.
        bool retell = false;
    };
    // The line a control or line ID stands for.
    struct Line {
        bool recording;
        const Port* port;
    };

    struct ServerReply {
        std::string sink;
        std::string source;
    };

    bool Connect();
    bool QueryServer(ServerReply* server);
    bool Wait(pa_operation* operation, const char* call);
    void Refresh();
    const OpenDevice* Find(HMIXER mixer) const;
    static bool LineOf(const OpenDevice& open, std::uint32_t lineId, Line* line);
    static bool ControlOf(const OpenDevice& open, std::uint32_t controlId, Line* line,
                          bool* volume);
    PortState& StateOf(bool recording, const std::string& name);
    // Writes under way to the device's lines, or to any line for null.
    bool Writing(const Device* device = nullptr) const;
    bool ReadPort(const Line& line, Known* state);
    // A control call's target: the line, whether the control is its volume (else its mute),
    // and the port's present state.
    struct Target {
        Line line{};
        bool volume = false;
        Known state;
    };
    MMRESULT ReadTarget(HMIXER mixer, std::uint32_t controlId, const MIXERCONTROLDETAILS* details,
                        Target* target);
    bool WritePort(const Line& line, const Known& state, bool volume);

    void PulseConnected(bool again) override;
    void PulseLost() override;
    void PulseEvent(pa_subscription_event_type_t type, std::uint32_t index) override;
    void ReadAgain(bool recording, const std::string& name);
    static void OnVolumeWritten(pa_context*, int success, void* port);
    static void OnMuteWritten(pa_context*, int success, void* port);
    void Written(PortState& port, bool success, bool volume);
    static void OnSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* self);
    static void OnSourceInfo(pa_context*, const pa_source_info* info, int eol, void* self);
    void OnPortChanged(bool recording, const std::string& name, const pa_cvolume& volume,
                       bool mute);

    TPulseLoop& loop_;
    pa_usec_t callTimeout_ = 1000 * PA_USEC_PER_MSEC;
    std::vector<Device> devices_;
    std::map<HMIXER, OpenDevice> open_;
    HMIXER nextHandle_ = 1;
    std::map<std::string, PortState> sinks_;
    std::map<std::string, PortState> sources_;
};
