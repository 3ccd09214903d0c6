// The scan: which devices, lines and controls are kept, in which order, and what a failing
// device or line leaves out.
#include <gtest/gtest.h>

#include "mixer/Mixers.h"
#include "tests/support/FakeMixer.h"

namespace {

using Control = FakeMixer::Control;
using Line = FakeMixer::Line;

Control MakeControl(std::uint32_t id, std::uint32_t type, std::uint32_t flags = 0) {
    Control c;
    c.id = id;
    c.type = type;
    c.flags = flags;
    c.name = "c" + std::to_string(id);
    return c;
}

Line MakeLine(std::uint32_t id, std::uint32_t type, std::vector<Control> controls = {}) {
    Line line;
    line.id = id;
    line.componentType = type;
    line.controls = std::move(controls);
    line.name = "line" + std::to_string(id);
    return line;
}

constexpr std::uint32_t kVolume = MIXERCONTROL_CONTROLTYPE_VOLUME;
constexpr std::uint32_t kMute = MIXERCONTROL_CONTROLTYPE_MUTE;
constexpr std::uint32_t kBass = MIXERCONTROL_CONTROLTYPE_BASS;
constexpr std::uint32_t kSpeakers = MIXERLINE_COMPONENTTYPE_DST_SPEAKERS;
constexpr std::uint32_t kWaveIn = MIXERLINE_COMPONENTTYPE_DST_WAVEIN;
constexpr std::uint32_t kWaveOut = MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT;
constexpr std::uint32_t kCd = MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC;
constexpr std::uint32_t kMic = MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE;

// Wraps one destination and its sources in a device called "Card". The scan keeps the order of the
// lists given here, so the tests can work out item and control indexes from the arguments.
FakeMixer::Device OneDestination(Line destination, std::vector<Line> sources = {}) {
    FakeMixer::Device device;
    device.name = "Card";
    device.destinations.push_back({std::move(destination), std::move(sources)});
    return device;
}

}  // namespace

TEST(MixerScan, NoDevices) {
    FakeMixer fake;
    TMixer mixer;
    mixer.Scan();
    EXPECT_EQ(mixer.DevCount(), 0);
    EXPECT_EQ(mixer.FirstDev(), nullptr);
    EXPECT_EQ(mixer.MasterItem(), nullptr);
}

TEST(MixerScan, DevicesThatFailAreLeftOut) {
    FakeMixer fake;
    // Each device gets its own raw volume, 1, 2 or 3. All three round to 0 on the 0..100 scale, so
    // the raw value checked at the end is what tells the devices apart.
    fake.devices = {FakeMixer::Speakers(1, 1), FakeMixer::Speakers(2, 2),
                    FakeMixer::Speakers(3, 3)};
    // The first device fails when it is opened, the last when its capabilities are read. The one
    // between them must still be found, so a failure on one device may not end the scan.
    fake.devices[0].openError = MMSYSERR_NODRIVER;
    fake.devices[1].name = "Second";
    fake.devices[2].capsError = MMSYSERR_BADDEVICEID;
    TMixer mixer;
    mixer.Scan();
    ASSERT_EQ(mixer.DevCount(), 1);
    EXPECT_EQ(mixer.FirstDev()->Name(), "Second");
    // HandleOf counts the fake's devices, including those that fail, while FirstDev counts the
    // kept ones. Index 1 in the fake is therefore the mixer's first device.
    EXPECT_EQ(mixer.FirstDev()->Handle(), fake.HandleOf(1));
    ASSERT_NE(mixer.MasterItem(), nullptr);
    EXPECT_EQ(mixer.MasterItem()->Dev(), mixer.FirstDev());
    EXPECT_EQ(mixer.GetMasterVolume(), 0);  // raw (2, 2) on device 1
    EXPECT_EQ(fake.ControlOf(fake.HandleOf(1), 1)->values[0], 2u);
}

TEST(MixerScan, DestinationBeforeItsSourcesWithConsecutiveControls) {
    FakeMixer fake;
    // Kept controls go into one list per device, in item order: 1 for the speakers, 2 and 3 for
    // wave-out, 5 and 6 for the CD. The items therefore start at 0, 1 and 3. Bass control 9 and
    // the microphone's control 4 take no place in the list, otherwise every later FirstCtrl would
    // shift.
    fake.devices = {
        OneDestination(MakeLine(10, kSpeakers, {MakeControl(1, kVolume), MakeControl(9, kBass)}),
                       {MakeLine(11, kWaveOut, {MakeControl(2, kVolume), MakeControl(3, kMute)}),
                        MakeLine(12, kMic, {MakeControl(4, kVolume)}),
                        MakeLine(13, kCd, {MakeControl(5, kMute), MakeControl(6, kVolume)})})};
    TMixer mixer;
    mixer.Scan();
    TMixerDev* dev = mixer.FirstDev();
    ASSERT_NE(dev, nullptr);
    ASSERT_EQ(dev->ItemCount(), 3);  // the microphone never becomes an item
    TMixerItem* speakers = dev->GetItem(0);
    TMixerItem* wave = dev->GetItem(1);
    TMixerItem* cd = dev->GetItem(2);
    EXPECT_EQ(speakers->ItemType(), dtSpeakers);
    EXPECT_TRUE(speakers->IsDestination());
    EXPECT_EQ(speakers->FirstCtrl(), 0);
    EXPECT_EQ(wave->ItemType(), ltWaveOut);
    EXPECT_EQ(wave->Parent(), speakers);
    EXPECT_EQ(wave->Destination(), 0);
    EXPECT_EQ(wave->FirstCtrl(), 1);
    EXPECT_EQ(cd->Parent(), speakers);
    EXPECT_EQ(cd->FirstCtrl(), 3);
    EXPECT_EQ(dev->CtrlCount(), 5);  // the bass control is not kept
    EXPECT_EQ(dev->FindCtrlByID(9), nullptr);
    EXPECT_EQ(speakers->VolumeCtrl()->ID(), 1u);
    // The next entries in the device's list are wave-out's, among them mute 3. A lookup that ran
    // past the speakers' own single control would return that one instead of null.
    EXPECT_EQ(speakers->MuteCtrl(), nullptr);
    EXPECT_EQ(wave->VolumeCtrl()->ID(), 2u);
    EXPECT_EQ(wave->MuteCtrl()->ID(), 3u);
    EXPECT_EQ(wave->VolumeCtrl()->Item(), wave);
    // The walk stops at the next item's controls.
    EXPECT_EQ(cd->VolumeCtrl()->ID(), 6u);
    // The CD lists its mute before its volume, so the lookup has to go by type and not by
    // position.
    EXPECT_EQ(cd->MuteCtrl()->ID(), 5u);
    EXPECT_EQ(cd->FindCtrl({ctVolume}, 2), nullptr);
    EXPECT_EQ(mixer.MasterItem(), speakers);
}

TEST(MixerScan, MuteControlsBecomeUniform) {
    FakeMixer fake;
    fake.devices = {FakeMixer::Speakers(0, 0)};
    // Takes all flags from the fake's mute control, so the uniform flag found after the scan can
    // only have been added by the scan itself.
    fake.devices[0].destinations[0].line.controls[1].flags = 0;
    TMixer mixer;
    mixer.Scan();
    TMixerCtrl* mute = mixer.MasterItem()->MuteCtrl();
    ASSERT_NE(mute, nullptr);
    EXPECT_TRUE(mute->Flags().Contains(cfUniform));
    EXPECT_FALSE(mixer.MasterItem()->VolumeCtrl()->Flags().Contains(cfUniform));
    // Uniform means one value for all channels: the mute has a single value although the line is
    // stereo, while the volume control keeps one value per channel.
    EXPECT_EQ(mixer.MasterItem()->ValueCount(mute), 1);
}

TEST(MixerScan, LinesWithoutKeptControls) {
    // A speakers line without controls whose sources have neither volume nor mute.
    auto device = [] {
        // None of these lines has a control the default target keeps: wave-out offers just bass,
        // the CD nothing, and the microphone's volume does not count because its line type is not
        // wanted. With no control of its own and no kept source, the destination goes as well.
        return OneDestination(MakeLine(10, kSpeakers),
                              {MakeLine(11, kWaveOut, {MakeControl(1, kBass)}), MakeLine(12, kCd),
                               MakeLine(13, kMic, {MakeControl(2, kVolume)})});
    };
    {
        FakeMixer fake;
        fake.devices = {device()};
        TMixer mixer;
        mixer.Scan();
        ASSERT_EQ(mixer.DevCount(), 1);  // the device stays, with nothing on it
        EXPECT_EQ(mixer.FirstDev()->ItemCount(), 0);
        EXPECT_EQ(mixer.MasterItem(), nullptr);
        // -1 means that there is no volume to read, as opposed to 0, which is a real, silent
        // level.
        EXPECT_EQ(mixer.GetMasterVolume(), -1);
    }
    {
        FakeMixer fake;
        fake.devices = {device()};
        TMixer mixer;
        // Has to be set before Scan, which decides what is kept. It lets in lines without kept
        // controls, but does not widen the line types, so the microphone stays out here too.
        mixer.SetEnableInvalidItem(true);
        mixer.Scan();
        TMixerDev* dev = mixer.FirstDev();
        ASSERT_EQ(dev->ItemCount(), 3);  // speakers, wave-out, CD; never the microphone
        EXPECT_EQ(dev->GetItem(1)->LineID(), 11u);
        EXPECT_EQ(dev->GetItem(2)->LineID(), 12u);
        EXPECT_EQ(dev->GetItem(2)->Parent(), dev->GetItem(0));
        ASSERT_NE(mixer.MasterItem(), nullptr);
        EXPECT_EQ(mixer.MasterItem(), dev->GetItem(0));
        EXPECT_FALSE(mixer.MasterItem()->HasVolume());
    }
}

TEST(MixerScan, DestinationKeptForItsSources) {
    FakeMixer fake;
    fake.devices = {OneDestination(MakeLine(10, kSpeakers),
                                   {MakeLine(11, kWaveOut, {MakeControl(1, kVolume)})})};
    TMixer mixer;
    mixer.Scan();
    // Wave-out has a volume control and needs its destination as parent, so the speakers line is
    // kept without controls of its own. It is then the master item, yet master volume and mute
    // answer as if there were none: -1 and false.
    ASSERT_EQ(mixer.FirstDev()->ItemCount(), 2);
    EXPECT_FALSE(mixer.MasterItem()->HasControls());
    EXPECT_EQ(mixer.GetMasterVolume(), -1);
    EXPECT_FALSE(mixer.GetMasterMute());
}

TEST(MixerScan, LineFailures) {
    FakeMixer fake;
    FakeMixer::Device device = OneDestination(MakeLine(10, kSpeakers, {MakeControl(1, kVolume)}),
                                              {MakeLine(11, kWaveOut, {MakeControl(2, kVolume)}),
                                               MakeLine(12, kCd, {MakeControl(3, kVolume)})});
    // The failures differ in reach. A source whose line cannot be read is skipped and the next
    // source is still tried, whereas a failed control list costs the line its controls but not its
    // place.
    device.destinations[0].sources[0].lineInfoError = MIXERR_INVALLINE;
    device.destinations[0].sources[1].controlsError = MMSYSERR_NOMEM;
    // A second destination whose line cannot be read ends the device; a third is not tried.
    device.destinations.push_back({MakeLine(20, kWaveIn, {MakeControl(4, kVolume)}), {}});
    device.destinations[1].line.lineInfoError = MMSYSERR_INVALPARAM;
    // This line is readable and has a volume control, so it would become an item if the scan went
    // on after the failed destination. That is why its absence below proves the stop.
    device.destinations.push_back({MakeLine(30, kWaveIn, {MakeControl(5, kVolume)}), {}});
    fake.devices = {device};
    TMixer mixer;
    mixer.Scan();
    TMixerDev* dev = mixer.FirstDev();
    ASSERT_EQ(dev->ItemCount(), 2);
    EXPECT_EQ(dev->GetItem(0)->LineID(), 10u);
    // The CD line stays without controls: its control list could not be read.
    EXPECT_EQ(dev->GetItem(1)->LineID(), 12u);
    EXPECT_FALSE(dev->GetItem(1)->HasControls());
    EXPECT_EQ(dev->FindItemByID(30), nullptr);
}

TEST(MixerScan, NoSourceIsLeftWithARemovedParent) {
    // The destination has no controls, its only source's control list cannot be read:
    // nothing counts as kept, so the destination goes, and its source with it.
    FakeMixer fake;
    FakeMixer::Device device = OneDestination(MakeLine(10, kSpeakers),
                                              {MakeLine(11, kWaveOut, {MakeControl(1, kVolume)})});
    // In LineFailures a source with the same error stays, because its destination has a volume
    // control and is kept for that. Here the destination has nothing of its own, and an item
    // without readable controls is no reason to keep it.
    device.destinations[0].sources[0].controlsError = MMSYSERR_NOMEM;
    // A good destination after the removed pair shows that the removal takes out those two items
    // and does not end the device.
    device.destinations.push_back({MakeLine(20, kWaveIn, {MakeControl(2, kVolume)}), {}});
    fake.devices = {device};
    TMixer mixer;
    mixer.Scan();
    TMixerDev* dev = mixer.FirstDev();
    ASSERT_EQ(dev->ItemCount(), 1);
    EXPECT_EQ(dev->GetItem(0)->LineID(), 20u);
    for (int i = 0; i < dev->ItemCount(); ++i) {
        TMixerItem* parent = dev->GetItem(i)->Parent();
        // An item without a parent passes. Any other parent must still be in the device's list, or
        // it would point to an item the scan has removed.
        if (parent) {
            EXPECT_GE(dev->IndexOfItem(parent), 0);
        }
    }
}

TEST(MixerScan, RescanClosesTheOldHandlesAndLifeCycle) {
    FakeMixer fake;
    fake.devices = {FakeMixer::Speakers(0, 0), FakeMixer::Speakers(0, 0)};
    {
        TMixer mixer;
        mixer.BeginLoading();
        mixer.SetAutoScan(false);
        // Loaded ends the loading state and scans, but not when AutoScan is off or, as with the
        // second mixer, in design mode.
        mixer.Loaded();
        EXPECT_EQ(mixer.DevCount(), 0);
        EXPECT_FALSE(mixer.IsLoading());

        TMixer designed;
        designed.SetDesigning(true);
        designed.Loaded();
        EXPECT_EQ(designed.DevCount(), 0);

        mixer.SetAutoScan(true);
        mixer.Loaded();
        EXPECT_EQ(mixer.DevCount(), 2);
        // The handle is kept from before the rescan, because afterwards FirstDev returns the newly
        // opened device.
        const HMIXER first = mixer.FirstDev()->Handle();
        mixer.Scan();
        EXPECT_EQ(mixer.DevCount(), 2);
        EXPECT_FALSE(fake.IsOpen(first));
        // Two open handles and not four: the rescan closed the old pair before or while opening
        // the new one. The count of 0 after the block shows that the destructor closes the rest.
        EXPECT_EQ(fake.OpenCount(), 2u);
    }
    EXPECT_EQ(fake.OpenCount(), 0u);
}

TEST(MixerScan, TargetDecidesWhatIsKept) {
    FakeMixer fake;
    fake.devices = {
        OneDestination(MakeLine(10, kSpeakers, {MakeControl(1, kVolume), MakeControl(2, kBass)}),
                       {MakeLine(11, kMic, {MakeControl(3, kVolume)})})};
    TMixer mixer;
    // The target replaces the default choice, so the result is reversed: the microphone's type is
    // now allowed and the volume controls are dropped. All three settings are read during Scan and
    // must come before it.
    mixer.Target()->SetLineType({dtSpeakers, ltMicrophone});
    mixer.Target()->SetControlType({ctBass});
    mixer.SetOptions({moNoLineName});
    mixer.Scan();
    TMixerDev* dev = mixer.FirstDev();
    ASSERT_EQ(dev->ItemCount(), 1);  // the microphone has no bass control
    ASSERT_EQ(dev->CtrlCount(), 1);
    EXPECT_EQ(dev->GetCtrl(0)->CtrlType(), ctBass);
    // MakeLine named this line "line10"; moNoLineName keeps the scan from taking the name over.
    EXPECT_TRUE(dev->GetItem(0)->Name().isEmpty());
}
