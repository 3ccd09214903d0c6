#pragma once
// The sound card mixer service: devices with destination lines (speakers, recording), their
// source lines and the controls of each line (volume, mute, ...), read and written as
// arrays of 32-bit values. The free functions dispatch to the current backend: the desktop's
// sound server by default, a fake in tests. Name fields are fixed-size and hold Shift_JIS.
//
// Records carry their size in cbStruct; the pointer-free ones have the sizes below on every
// build, the two that hold a pointer are larger on a 64-bit build.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/MMResult.h"
#include "platform/shell/MessageWindow.h"

// An open mixer device; 0 is never a valid handle.
using HMIXER = std::uintptr_t;

// Result codes of the mixer; the shared ones are in MMResult.h.
constexpr MMRESULT MIXERR_INVALLINE = 1024;
constexpr MMRESULT MIXERR_INVALCONTROL = 1025;
constexpr MMRESULT MIXERR_INVALVALUE = 1026;

// Notifications posted to the window given to mixerOpen: wParam is the mixer handle,
// lParam the line or control ID.
constexpr std::uint32_t MM_MIXM_LINE_CHANGE = 0x3D0;
constexpr std::uint32_t MM_MIXM_CONTROL_CHANGE = 0x3D1;

// mixerOpen flags.
constexpr std::uint32_t CALLBACK_WINDOW = 0x00010000;

// Object and query flags.
constexpr std::uint32_t MIXER_OBJECTF_HMIXER = 0x80000000;
constexpr std::uint32_t MIXER_GETLINEINFOF_DESTINATION = 0x0;
constexpr std::uint32_t MIXER_GETLINEINFOF_SOURCE = 0x1;
constexpr std::uint32_t MIXER_GETLINEINFOF_QUERYMASK = 0xF;
constexpr std::uint32_t MIXER_GETLINECONTROLSF_ALL = 0x0;
constexpr std::uint32_t MIXER_GETLINECONTROLSF_QUERYMASK = 0xF;
constexpr std::uint32_t MIXER_GETCONTROLDETAILSF_VALUE = 0x0;
constexpr std::uint32_t MIXER_GETCONTROLDETAILSF_LISTTEXT = 0x1;
constexpr std::uint32_t MIXER_GETCONTROLDETAILSF_QUERYMASK = 0xF;
constexpr std::uint32_t MIXER_SETCONTROLDETAILSF_VALUE = 0x0;

// Line component types.
constexpr std::uint32_t MIXERLINE_COMPONENTTYPE_DST_UNDEFINED = 0x0000;
constexpr std::uint32_t MIXERLINE_COMPONENTTYPE_DST_DIGITAL = 0x0001;
constexpr std::uint32_t MIXERLINE_COMPONENTTYPE_DST_LINE = 0x0002;
constexpr std::uint32_t MIXERLINE_COMPONENTTYPE_DST_MONITOR = 0x0003;
constexpr std::uint32_t MIXERLINE_COMPONENTTYPE_DST_SPEAKERS = 0x0004;
constexpr std::uint32_t MIXERLINE_COMPONENTTYPE_DST_HEADPHONES = 0x0005;
constexpr std::uint32_t MIXERLINE_COMPONENTTYPE_DST_TELEPHONE = 0x0006;
constexpr std::uint32_t MIXERLINE_COMPONENTTYPE_DST_WAVEIN = 0x0007;
constexpr std::uint32_t MIXERLINE_COMPONENTTYPE_DST_VOICEIN = 0x0008;
constexpr std::uint32_t MIXERLINE_COMPONENTTYPE_SRC_UNDEFINED = 0x1000;
constexpr std::uint32_t MIXERLINE_COMPONENTTYPE_SRC_DIGITAL = 0x1001;
constexpr std::uint32_t MIXERLINE_COMPONENTTYPE_SRC_LINE = 0x1002;
constexpr std::uint32_t MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE = 0x1003;
constexpr std::uint32_t MIXERLINE_COMPONENTTYPE_SRC_SYNTHESIZER = 0x1004;
constexpr std::uint32_t MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC = 0x1005;
constexpr std::uint32_t MIXERLINE_COMPONENTTYPE_SRC_TELEPHONE = 0x1006;
constexpr std::uint32_t MIXERLINE_COMPONENTTYPE_SRC_PCSPEAKER = 0x1007;
constexpr std::uint32_t MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT = 0x1008;
constexpr std::uint32_t MIXERLINE_COMPONENTTYPE_SRC_AUXILIARY = 0x1009;
constexpr std::uint32_t MIXERLINE_COMPONENTTYPE_SRC_ANALOG = 0x100A;

// Line target types.
constexpr std::uint32_t MIXERLINE_TARGETTYPE_UNDEFINED = 0;
constexpr std::uint32_t MIXERLINE_TARGETTYPE_WAVEOUT = 1;
constexpr std::uint32_t MIXERLINE_TARGETTYPE_WAVEIN = 2;

// Control types.
constexpr std::uint32_t MIXERCONTROL_CONTROLTYPE_CUSTOM = 0x00000000;
constexpr std::uint32_t MIXERCONTROL_CONTROLTYPE_BOOLEANMETER = 0x10010000;
constexpr std::uint32_t MIXERCONTROL_CONTROLTYPE_SIGNEDMETER = 0x10020000;
constexpr std::uint32_t MIXERCONTROL_CONTROLTYPE_PEAKMETER = 0x10020001;
constexpr std::uint32_t MIXERCONTROL_CONTROLTYPE_UNSIGNEDMETER = 0x10030000;
constexpr std::uint32_t MIXERCONTROL_CONTROLTYPE_BOOLEAN = 0x20010000;
constexpr std::uint32_t MIXERCONTROL_CONTROLTYPE_ONOFF = 0x20010001;
constexpr std::uint32_t MIXERCONTROL_CONTROLTYPE_MUTE = 0x20010002;
constexpr std::uint32_t MIXERCONTROL_CONTROLTYPE_MONO = 0x20010003;
constexpr std::uint32_t MIXERCONTROL_CONTROLTYPE_LOUDNESS = 0x20010004;
constexpr std::uint32_t MIXERCONTROL_CONTROLTYPE_STEREOENH = 0x20010005;
constexpr std::uint32_t MIXERCONTROL_CONTROLTYPE_BUTTON = 0x21010000;
constexpr std::uint32_t MIXERCONTROL_CONTROLTYPE_DECIBELS = 0x30040000;
constexpr std::uint32_t MIXERCONTROL_CONTROLTYPE_SIGNED = 0x30020000;
constexpr std::uint32_t MIXERCONTROL_CONTROLTYPE_UNSIGNED = 0x30030000;
constexpr std::uint32_t MIXERCONTROL_CONTROLTYPE_PERCENT = 0x30050000;
constexpr std::uint32_t MIXERCONTROL_CONTROLTYPE_SLIDER = 0x40020000;
constexpr std::uint32_t MIXERCONTROL_CONTROLTYPE_PAN = 0x40020001;
constexpr std::uint32_t MIXERCONTROL_CONTROLTYPE_QSOUNDPAN = 0x40020002;
constexpr std::uint32_t MIXERCONTROL_CONTROLTYPE_FADER = 0x50030000;
constexpr std::uint32_t MIXERCONTROL_CONTROLTYPE_VOLUME = 0x50030001;
constexpr std::uint32_t MIXERCONTROL_CONTROLTYPE_BASS = 0x50030002;
constexpr std::uint32_t MIXERCONTROL_CONTROLTYPE_TREBLE = 0x50030003;
constexpr std::uint32_t MIXERCONTROL_CONTROLTYPE_EQUALIZER = 0x50030004;
constexpr std::uint32_t MIXERCONTROL_CONTROLTYPE_SINGLESELECT = 0x70010000;
constexpr std::uint32_t MIXERCONTROL_CONTROLTYPE_MUX = 0x70010001;
constexpr std::uint32_t MIXERCONTROL_CONTROLTYPE_MULTIPLESELECT = 0x71010000;
constexpr std::uint32_t MIXERCONTROL_CONTROLTYPE_MIXER = 0x71010001;
constexpr std::uint32_t MIXERCONTROL_CONTROLTYPE_MICROTIME = 0x60030000;
constexpr std::uint32_t MIXERCONTROL_CONTROLTYPE_MILLITIME = 0x61030000;

// Control flags.
constexpr std::uint32_t MIXERCONTROL_CONTROLF_UNIFORM = 0x00000001;
constexpr std::uint32_t MIXERCONTROL_CONTROLF_MULTIPLE = 0x00000002;
constexpr std::uint32_t MIXERCONTROL_CONTROLF_DISABLED = 0x80000000;

// Name field sizes in bytes (the text ends at the first zero byte or fills the field).
constexpr std::size_t MAXPNAMELEN = 32;
constexpr std::size_t MIXER_SHORT_NAME_CHARS = 16;
constexpr std::size_t MIXER_LONG_NAME_CHARS = 64;

struct MIXERCAPSA {
    std::uint16_t wMid;
    std::uint16_t wPid;
    std::uint32_t vDriverVersion;
    char szPname[MAXPNAMELEN];
    std::uint32_t fdwSupport;
    std::uint32_t cDestinations;
};

struct MIXERLINETARGETA {
    std::uint32_t dwType;
    std::uint32_t dwDeviceID;
    std::uint16_t wMid;
    std::uint16_t wPid;
    std::uint32_t vDriverVersion;
    char szPname[MAXPNAMELEN];
};

struct MIXERLINEA {
    std::uint32_t cbStruct;
    std::uint32_t dwDestination;
    std::uint32_t dwSource;
    std::uint32_t dwLineID;
    std::uint32_t fdwLine;
    std::uint32_t dwUser;
    std::uint32_t dwComponentType;
    std::uint32_t cChannels;
    std::uint32_t cConnections;
    std::uint32_t cControls;
    char szShortName[MIXER_SHORT_NAME_CHARS];
    char szName[MIXER_LONG_NAME_CHARS];
    MIXERLINETARGETA Target;
};

// A control's range; signed controls read the first two words as signed numbers.
struct MIXERCONTROLBOUNDS {
    std::uint32_t dwMinimum;
    std::uint32_t dwMaximum;
    std::uint32_t dwReserved[4];
};

struct MIXERCONTROLMETRICS {
    std::uint32_t cSteps;
    std::uint32_t cbCustomData;
    std::uint32_t dwReserved[4];
};

struct MIXERCONTROLA {
    std::uint32_t cbStruct;
    std::uint32_t dwControlID;
    std::uint32_t dwControlType;
    std::uint32_t fdwControl;
    std::uint32_t cMultipleItems;
    char szShortName[MIXER_SHORT_NAME_CHARS];
    char szName[MIXER_LONG_NAME_CHARS];
    MIXERCONTROLBOUNDS Bounds;
    MIXERCONTROLMETRICS Metrics;
};

struct MIXERLINECONTROLSA {
    std::uint32_t cbStruct;
    std::uint32_t dwLineID;
    std::uint32_t dwControlID;  // or the control type, for queries by type
    std::uint32_t cControls;
    std::uint32_t cbmxctrl;
    MIXERCONTROLA* pamxctrl;
};

struct MIXERCONTROLDETAILS {
    std::uint32_t cbStruct;
    std::uint32_t dwControlID;
    std::uint32_t cChannels;
    std::uint32_t cMultipleItems;
    std::uint32_t cbDetails;
    void* paDetails;
};

struct MIXERCONTROLDETAILS_UNSIGNED {
    std::uint32_t dwValue;
};
struct MIXERCONTROLDETAILS_SIGNED {
    std::int32_t lValue;
};
struct MIXERCONTROLDETAILS_BOOLEAN {
    std::int32_t fValue;
};
struct MIXERCONTROLDETAILS_LISTTEXTA {
    std::uint32_t dwParam1;
    std::uint32_t dwParam2;
    char szName[MIXER_LONG_NAME_CHARS];
};

static_assert(sizeof(MIXERCAPSA) == 48);
static_assert(sizeof(MIXERLINEA) == 168);
static_assert(sizeof(MIXERCONTROLA) == 148);
static_assert(sizeof(MIXERCONTROLDETAILS_UNSIGNED) == 4);
static_assert(sizeof(MIXERCONTROLDETAILS_LISTTEXTA) == 72);

// What a mixer implementation provides; the free functions below forward to the current one.
// Every operation returns MMSYSERR_NOERROR or an error code and never throws. A write may
// succeed once it is sent, before the device has it: reads give the written value from then
// on, and a device that ends up holding something else reports that as a control change.
class TMixerBackend {
public:
    virtual ~TMixerBackend() = default;
    virtual std::uint32_t GetNumDevs() = 0;
    virtual MMRESULT GetDevCaps(std::uintptr_t deviceIndex, MIXERCAPSA* caps,
                                std::uint32_t size) = 0;
    // 'callback' is a window (HWND) when flags hold CALLBACK_WINDOW.
    virtual MMRESULT Open(HMIXER* mixer, std::uint32_t deviceIndex, std::uintptr_t callback,
                          std::uintptr_t instance, std::uint32_t flags) = 0;
    virtual MMRESULT Close(HMIXER mixer) = 0;
    virtual MMRESULT GetLineInfo(HMIXER mixer, MIXERLINEA* line, std::uint32_t flags) = 0;
    virtual MMRESULT GetLineControls(HMIXER mixer, MIXERLINECONTROLSA* controls,
                                     std::uint32_t flags) = 0;
    virtual MMRESULT GetControlDetails(HMIXER mixer, MIXERCONTROLDETAILS* details,
                                       std::uint32_t flags) = 0;
    virtual MMRESULT SetControlDetails(HMIXER mixer, MIXERCONTROLDETAILS* details,
                                       std::uint32_t flags) = 0;
    // A control's values in the device's own units, exactly as it holds them: the value
    // records stop at 65535, a sound server's volume does not. For putting the user's own
    // setting back as it was. A backend without units of its own says MMSYSERR_NOTSUPPORTED.
    virtual MMRESULT GetNativeValues(HMIXER mixer, std::uint32_t controlId,
                                     std::vector<std::uint32_t>* values);
    virtual MMRESULT SetNativeValues(HMIXER mixer, std::uint32_t controlId,
                                     const std::vector<std::uint32_t>& values);
};

// Puts 'backend' in place (null: the sound server) and returns the one it replaces (null for
// the sound server). Not owned.
TMixerBackend* SetMixerBackend(TMixerBackend* backend);
// The backend the free functions use now.
TMixerBackend& MixerBackend();

std::uint32_t mixerGetNumDevs();
MMRESULT mixerGetDevCapsA(std::uintptr_t deviceIndex, MIXERCAPSA* caps, std::uint32_t size);
MMRESULT mixerOpen(HMIXER* mixer, std::uint32_t deviceIndex, std::uintptr_t callback,
                   std::uintptr_t instance, std::uint32_t flags);
MMRESULT mixerClose(HMIXER mixer);
MMRESULT mixerGetLineInfoA(HMIXER mixer, MIXERLINEA* line, std::uint32_t flags);
MMRESULT mixerGetLineControlsA(HMIXER mixer, MIXERLINECONTROLSA* controls, std::uint32_t flags);
MMRESULT mixerGetControlDetailsA(HMIXER mixer, MIXERCONTROLDETAILS* details, std::uint32_t flags);
MMRESULT mixerSetControlDetails(HMIXER mixer, MIXERCONTROLDETAILS* details, std::uint32_t flags);

// Fills a name field with UTF-8 text in Shift_JIS, cut on a character boundary so that a
// terminating zero byte always fits; the rest of the field is zeroed.
void SetMixerName(char* field, std::size_t size, std::string_view utf8);
