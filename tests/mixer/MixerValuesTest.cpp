// Control values: the 0..100 scale, the balance ratio, mute, the master operations, the
// generic value operations and their errors, and the change notifications.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "mixer/Mixers.h"
#include "tests/support/FakeMixer.h"

namespace {

// A mixer scanned over one fake device.
class MixerValues : public testing::Test {
protected:
    // Replaces the fake's devices and rescans, so a test may call it repeatedly. The writes are
    // cleared last, which lets each test compare the whole list with what it caused itself. A
    // failed assertion here leaves this function but not the test that called it.
    void Scan(FakeMixer::Device device) {
        fake.devices = {std::move(device)};
        mixer.Scan();
        ASSERT_NE(mixer.MasterItem(), nullptr);
        fake.writes.clear();
    }
    void Scan(std::uint32_t left, std::uint32_t right, bool mute = false) {
        Scan(FakeMixer::Speakers(left, right, mute));
    }
    // Asks the mixer each time, so a test that scans again in a loop does not hold on to an item
    // of the previous scan.
    TMixerItem* Master() { return mixer.MasterItem(); }
    // The fake's own control with ID 1, the volume. Changing it here acts like a change made by
    // another program: the mixer sees it on the next read and it does not appear in the writes.
    FakeMixer::Control& Volume() { return *fake.ControlAt(0, 1); }
    // Values of the writes, in order.
    std::vector<std::vector<std::uint32_t>> Writes() const {
        std::vector<std::vector<std::uint32_t>> out;
        for (const auto& w : fake.writes) out.push_back(w.values);
        return out;
    }
    using V = std::vector<std::vector<std::uint32_t>>;

    // Declared before the mixer and so destroyed after it: the mixer still closes its handles
    // through the fake in its destructor.
    FakeMixer fake;
    TMixer mixer;
};

// Notifications are posted, so handlers do not run inside the Notify calls. This hands out what is
// queued without starting an event loop.
void Deliver() { QCoreApplication::sendPostedEvents(); }

}  // namespace

TEST_F(MixerValues, ScaleRoundsTiesToEvenBothWays) {
    struct Case {
        int volume;
        std::uint32_t raw;
    } cases[] = {{0, 0},      {1, 655},    {10, 6554},  {30, 19660}, {50, 32768},
                 {70, 45874}, {90, 58982}, {99, 64880}, {100, 65535}};
    Scan(0, 0);
    // The raw value is volume * 65535 / 100, rounded. The multiples of 10 with an odd tens digit
    // end in .5 and show the tie rule: 10 gives 6553.5 and becomes 6554, 30 gives 19660.5 and
    // becomes 19660. Always rounding up would break 30 and 70, always down 10, 50 and 90.
    for (const Case& c : cases) {
        Master()->SetVolume(c.volume);
        EXPECT_EQ(Volume().values, (std::vector<std::uint32_t>{c.raw, c.raw})) << c.volume;
        EXPECT_EQ(Master()->GetVolume(), c.volume);
    }
}

TEST_F(MixerValues, MasterVolumeClampsAndWritesOnlyChanges) {
    Scan(0, 0);
    mixer.SetMasterVolume(50);
    mixer.SetMasterVolume(50);  // already there
    mixer.SetMasterVolume(150);
    mixer.SetMasterVolume(-5);
    // Four calls, three writes: the repeated 50 is dropped, 150 counts as 100 and -5 as 0.
    EXPECT_EQ(Writes(), (V{{32768, 32768}, {65535, 65535}, {0, 0}}));
    EXPECT_EQ(mixer.GetMasterVolume(), 0);
}

// A backend without units of its own keeps the level as raw values: every channel comes back
// as it was, written once, and not at all when it is there already.
TEST_F(MixerValues, MasterLevelComesBackAsItWasAndOnlyWhenChanged) {
    Scan(45000, 30001);
    const TMixerLevel level = mixer.GetMasterLevel();
    EXPECT_FALSE(level.Native);
    EXPECT_EQ(level.Values, (std::vector<std::uint32_t>{45000, 30001}));
    mixer.SetMasterLevel(level);
    EXPECT_TRUE(Writes().empty());
    // Both channels go to full because the ratio is still 1. Reading the level did not learn the
    // balance as GetVolume would; with a learned 30001 / 45000 the right channel would be written
    // as about 43691.
    mixer.SetMasterVolume(100);
    // Goes back as raw values and not over the 0..100 scale, where 45000 would be read as 69 and
    // return as 45219.
    mixer.SetMasterLevel(level);
    EXPECT_EQ(Writes(), (V{{65535, 65535}, {45000, 30001}}));
    mixer.SetMasterLevel({});  // nothing was read: nothing to give back
    EXPECT_EQ(Writes().size(), 2u);
}

TEST_F(MixerValues, MonoLineAndUniformControlWriteOneValue) {
    Scan(FakeMixer::Speakers(0, 0, false, 1));
    mixer.SetMasterVolume(50);
    EXPECT_EQ(Writes(), (V{{32768}}));
    EXPECT_EQ(mixer.GetMasterVolume(), 50);

    FakeMixer::Device uniform = FakeMixer::Speakers(0, 0);
    // The line still has two channels, but a uniform control takes one value for all of them, so
    // the write is as short as on the mono line above.
    uniform.destinations[0].line.controls[0].flags = MIXERCONTROL_CONTROLF_UNIFORM;
    Scan(uniform);
    mixer.SetMasterVolume(50);
    EXPECT_EQ(Writes(), (V{{32768}}));
}

TEST_F(MixerValues, SetBalanceAtFullVolume) {
    struct Case {
        int balance;
        float ratio;
        std::vector<std::uint32_t> raw;
    } cases[] = {{20, 0.25f, {65535, 16384}},
                 {80, 4.0f, {16384, 65535}},
                 {0, 0.0f, {65535, 0}},
                 {100, 131071.0f, {0, 65535}},
                 {50, 1.0f, {65535, 65535}}};
    // The ratio is right to left, balance / (100 - balance): 20 gives 20 / 80 = 0.25. The louder
    // channel keeps the volume and the other is scaled down, 65535 * 0.25 = 16383.75, written as
    // 16384. At 100 the division has no result, so 131071 is used; 65535 / 131071 is just under
    // 0.5 and rounds to a left value of 0.
    for (const Case& c : cases) {
        // Scans anew for each case, because the previous SetBalance has lowered one of the
        // channels.
        Scan(65535, 65535);
        Master()->SetBalance(c.balance);
        EXPECT_FLOAT_EQ(Master()->BalanceRatio(), c.ratio) << c.balance;
        EXPECT_EQ(Volume().values, c.raw) << c.balance;
        if (c.balance != 0 && c.balance != 100) {
            EXPECT_EQ(Master()->GetBalance(), c.balance);
        }
    }
}

TEST_F(MixerValues, ReadingLearnsTheBalance) {
    struct Case {
        std::uint32_t left, right;
        float startRatio;  // set before the read
        int volume;        // GetVolume
        float ratio;       // afterwards
        int setTo;
        std::vector<std::uint32_t> written;  // by SetVolume(setTo)
    } cases[] = {
        {65535, 0, 1.0f, 100, 0.0f, 50, {32768, 0}},
        {0, 40000, 1.0f, 61, 131071.0f, 100, {0, 65535}},
        // Too quiet to judge: the ratio stays.
        {1000, 1000, 0.5f, 2, 0.5f, 100, {65535, 32768}},
        // Exactly 3000 is loud enough.
        {1500, 1500, 0.5f, 2, 1.0f, 100, {65535, 65535}},
        // A change within 0.1 % of the stored ratio is rounding, not a new balance.
        {40000, 20010, 0.5f, 61, 0.5f, 100, {65535, 32768}},
        {40000, 20100, 0.5f, 61, 0.5025f, 100, {65535, 32931}},
    };
    // The volume is that of the louder channel: 40000 is 61. The two channels together must reach
    // 3000 before the ratio is learned. 20010 / 40000 = 0.50025 is within 0.1 % of 0.5 and
    // ignored, whereas 20100 / 40000 = 0.5025 is taken over and gives 65535 * 0.5025 = 32931 on
    // the right.
    for (const Case& c : cases) {
        Scan(c.left, c.right);
        Master()->SetBalanceRatio(c.startRatio);
        // GetVolume is the call that learns, so it has to come before the ratio is checked.
        // SetVolume then writes with whatever ratio is stored, which shows the learned value in
        // the raw numbers.
        EXPECT_EQ(Master()->GetVolume(), c.volume) << c.left << "," << c.right;
        EXPECT_FLOAT_EQ(Master()->BalanceRatio(), c.ratio) << c.left << "," << c.right;
        Master()->SetVolume(c.setTo);
        EXPECT_EQ(Volume().values, c.written) << c.left << "," << c.right;
    }
}

TEST_F(MixerValues, NoBalanceAutoUpdateKeepsTheRatio) {
    mixer.SetOptions({moNoBalanceAutoUpdate});
    Scan(65535, 0);
    EXPECT_EQ(mixer.GetMasterVolume(), 100);
    EXPECT_FLOAT_EQ(Master()->BalanceRatio(), 1.0f);
    // With the ratio left at 1 the silent right channel is raised to the same level as the left.
    // Without the option it would have stayed at 0, as in the first case of
    // ReadingLearnsTheBalance.
    mixer.SetMasterVolume(50);
    EXPECT_EQ(Writes(), (V{{32768, 32768}}));
}

TEST_F(MixerValues, BalanceRatioIsKeptBySetMasterVolume) {
    Scan(65535, 16384);
    // This read is what teaches the item its ratio of about 0.25; the next write uses it, 32768 on
    // the left and a quarter of that, 8192, on the right. Balance 20 is the same ratio on the
    // other scale.
    EXPECT_EQ(mixer.GetMasterVolume(), 100);
    mixer.SetMasterVolume(50);
    EXPECT_EQ(Writes(), (V{{32768, 8192}}));
    EXPECT_EQ(mixer.GetMasterVolume(), 50);
    EXPECT_EQ(Master()->GetBalance(), 20);
}

TEST_F(MixerValues, FourChannelsKeepTheRearOnes) {
    FakeMixer::Device device = FakeMixer::Speakers(0, 0, false, 4);
    device.destinations[0].line.controls[0].values = {100, 200, 300, 65535};
    Scan(device);
    const int readsBefore = fake.detailReads;
    // A raw volume holds two channels but the control takes four values, so the current ones are
    // read first and the rear two, 300 and 65535, are written back unchanged. That is the one
    // extra read. 70000 is cut to 65535.
    Master()->SetRawVolume({70000, 1234});
    EXPECT_EQ(fake.detailReads, readsBefore + 1);
    EXPECT_EQ(Writes(), (V{{65535, 1234, 300, 65535}}));
    // The volume looks at the first two channels only.
    Volume().values = {0, 0, 65535, 65535};
    EXPECT_EQ(mixer.GetMasterVolume(), 0);
}

TEST_F(MixerValues, MuteWritesOnlyAChange) {
    Scan(0, 0, false);
    EXPECT_FALSE(mixer.GetMasterMute());
    mixer.SetMasterMute(false);
    EXPECT_TRUE(fake.writes.empty());
    mixer.SetMasterMute(true);
    EXPECT_EQ(Writes(), (V{{1}}));
    EXPECT_TRUE(mixer.GetMasterMute());
    fake.ControlAt(0, 2)->values = {7};  // any non-zero value is on
    // Mute states are compared as on or off. Comparing the raw 7 with 1 would cause a needless
    // write here.
    mixer.SetMasterMute(true);
    mixer.SetMasterMute(false);
    EXPECT_EQ(Writes(), (V{{1}, {0}}));
}

TEST_F(MixerValues, NoMasterItemDoesNothing) {
    // Scans directly, since the fixture's Scan insists on a master item and clears the writes. The
    // check for no writes further down therefore covers this part of the test as well.
    fake.devices = {};
    mixer.Scan();
    EXPECT_EQ(mixer.GetMasterVolume(), -1);
    EXPECT_FALSE(mixer.GetMasterMute());
    mixer.SetMasterVolume(50);
    mixer.SetMasterMute(true);

    // A master line without volume and mute controls.
    FakeMixer::Device bare = FakeMixer::Speakers(0, 0);
    bare.destinations[0].line.controls[0].type = MIXERCONTROL_CONTROLTYPE_BASS;
    bare.destinations[0].line.controls[1].type = MIXERCONTROL_CONTROLTYPE_BASS;
    // Without this the line would be dropped, as the default target keeps no bass control, and
    // there would again be no master item to test.
    mixer.SetEnableInvalidItem(true);
    fake.devices = {bare};
    mixer.Scan();
    ASSERT_NE(mixer.MasterItem(), nullptr);
    EXPECT_EQ(mixer.GetMasterVolume(), -1);
    EXPECT_FALSE(mixer.GetMasterMute());
    mixer.SetMasterVolume(50);
    mixer.SetMasterMute(true);
    Master()->SetBalance(30);  // stores the ratio, writes nothing
    EXPECT_TRUE(fake.writes.empty());
    EXPECT_EQ(Master()->GetBalance(), 30);
    // Starts with values other than 0 to show that GetRawVolume sets the result even where there
    // is no volume control.
    TMixerRawVolume raw{5, 5};
    Master()->GetRawVolume(raw);
    EXPECT_EQ(raw, (TMixerRawVolume{0, 0}));
}

namespace {

// Runs 'op' and returns the mixer error it throws.
template <typename F>
std::optional<EMixerError> ErrorOf(F op) {
    // Returns a copy of the error, or nothing if 'op' succeeds. Other exceptions pass through and
    // fail the test.
    try {
        op();
    } catch (const EMixerError& e) {
        return e;
    }
    return std::nullopt;
}

}  // namespace

TEST_F(MixerValues, ValueOperationErrors) {
    FakeMixer::Device device = FakeMixer::Speakers(0, 0);
    auto& controls = device.destinations[0].line.controls;
    // A mute that is also a multiple-item control.
    controls[1].flags |= MIXERCONTROL_CONTROLF_MULTIPLE;
    // The mute now has three values, more than the single one GetMute has room for.
    controls[1].multipleItems = 3;
    FakeMixer::Destination second;
    second.line.id = 0xFFFF0001;
    second.line.componentType = MIXERLINE_COMPONENTTYPE_DST_WAVEIN;
    FakeMixer::Control recording;
    recording.id = 3;
    recording.name = "Rec";
    second.line.controls = {recording};
    device.destinations.push_back(second);
    Scan(device);
    TMixerItem* master = Master();
    TMixerCtrl* volume = master->VolumeCtrl();
    TMixerCtrl* mute = master->MuteCtrl();
    // Looked up through the device because the control belongs to the wave-in line. The master
    // item has to refuse it although both are on the same device.
    TMixerCtrl* other = mixer.FirstDev()->FindCtrlByID(3);
    std::int32_t one[1] = {};
    // Exactly the size a stereo control needs, so the case with the other line's control can fail
    // on the control alone. 'small' is one value short for the stereo volume.
    std::uint32_t two[2] = {};
    std::uint32_t small[1] = {};
    MIXERCONTROLDETAILS_LISTTEXTA texts[2];

    struct Case {
        const char* what;
        std::function<void()> op;
        std::uint32_t code;
        QString message;
        TMixerCtrl* ctrl;
    } cases[] = {
        {"wrong format", [&] { master->GetSignedValues(volume, one); }, 11,
         "無効なパラメータです(Master)", volume},
        {"boolean of a volume", [&] { master->SetBooleanValues(volume, one); }, 11,
         "無効なパラメータです(Master)", volume},
        {"list texts of a volume", [&] { master->GetListTexts(volume, texts); }, 11,
         "無効なパラメータです(Master)", volume},
        {"other line's control", [&] { master->GetUnsignedValues(other, two); }, 11,
         "無効なパラメータです(Rec)", other},
        {"buffer too small", [&] { master->GetUnsignedValues(volume, small); }, 11,
         "無効なパラメータです(Master)", volume},
        {"multiple mute, one element", [&] { master->GetMute(); }, 11,
         "無効なパラメータです(Master Mute)", mute},
        {"platform read",
         [&] {
             fake.getDetailsError = MIXERR_INVALCONTROL;
             master->GetVolume();
         },
         1025, "無効なコントロールです(Master)", volume},
        {"platform write",
         [&] {
             // SetMasterVolume compares with the current volume before it writes, so a read that
             // still failed would end the call with 1025. 40 differs from the current 0, which
             // makes it go on to the write.
             fake.getDetailsError = 0;
             fake.setDetailsError = MMSYSERR_NODRIVER;
             mixer.SetMasterVolume(40);
         },
         6, "デバイスドライバがありません(Master)", volume},
    };
    // The cases run in order and the last two leave their error set in the fake, so new ones
    // belong before them. Code 11 is MMSYSERR_INVALPARAM, found by the item's own checks; 1025 and
    // 6 are the fake's errors passed on. The message ends with the name of the control concerned.
    for (const Case& c : cases) {
        auto error = ErrorOf(c.op);
        ASSERT_TRUE(error) << c.what;
        EXPECT_EQ(error->ErrorCode(), c.code) << c.what;
        EXPECT_EQ(error->Message(), c.message) << c.what;
        EXPECT_EQ(error->Ctrl(), c.ctrl) << c.what;
    }
    // The ratio set by SetBalance stays when its write fails.
    Volume().values = {65535, 65535};
    // The fake still refuses writes from the last case. SetBalance stores 20 / 80 = 0.25 first and
    // then throws, so the new ratio stays although the device did not take it.
    EXPECT_TRUE(ErrorOf([&] { master->SetBalance(20); }));
    EXPECT_FLOAT_EQ(master->BalanceRatio(), 0.25f);
    EXPECT_TRUE(fake.writes.empty());
}

TEST_F(MixerValues, ValueCountsAndOtherFormats) {
    FakeMixer::Device device = FakeMixer::Speakers(0, 0);
    auto& controls = device.destinations[0].line.controls;
    FakeMixer::Control mux;
    mux.id = 5;
    mux.type = MIXERCONTROL_CONTROLTYPE_MUX;
    // Uniform and multiple together: one channel times two items gives two values. The volume
    // control reaches the same count with two channels of one value each.
    mux.flags = MIXERCONTROL_CONTROLF_UNIFORM | MIXERCONTROL_CONTROLF_MULTIPLE;
    mux.multipleItems = 2;
    mux.values = {0, 1};
    FakeMixer::Control pan;
    pan.id = 6;
    pan.type = MIXERCONTROL_CONTROLTYPE_PAN;
    // The fake holds unsigned values; the signed read must give the same bits back as -100.
    pan.values = {static_cast<std::uint32_t>(-100), 100};
    controls.push_back(mux);
    controls.push_back(pan);
    // The list replaces the default one, so volume and mute have to be named again next to the two
    // added types.
    mixer.Target()->SetControlType({ctVolume, ctMute, ctMux, ctPan});
    Scan(device);
    TMixerItem* master = Master();
    TMixerCtrl* muxCtrl = mixer.FirstDev()->FindCtrlByID(5);
    TMixerCtrl* panCtrl = mixer.FirstDev()->FindCtrlByID(6);
    EXPECT_EQ(master->ValueCount(master->VolumeCtrl()), 2);
    EXPECT_EQ(master->ValueCount(muxCtrl), 2);

    MIXERCONTROLDETAILS details;
    EXPECT_EQ(master->InitDetails(muxCtrl, details), 2);
    EXPECT_EQ(details.cChannels, 1u);
    EXPECT_EQ(details.cMultipleItems, 2u);
    EXPECT_EQ(details.dwControlID, 5u);

    std::int32_t selected[3] = {9, 9, 9};
    EXPECT_TRUE(master->GetBooleanValues(muxCtrl, selected));
    EXPECT_EQ(selected[0], 0);
    EXPECT_EQ(selected[1], 1);
    EXPECT_EQ(selected[2], 0);  // the whole buffer is cleared first
    std::int32_t signedValues[2];
    EXPECT_TRUE(master->GetSignedValues(panCtrl, signedValues));
    EXPECT_EQ(signedValues[0], -100);

    MIXERCONTROLDETAILS_LISTTEXTA texts[2];
    EXPECT_TRUE(master->GetListTexts(muxCtrl, texts));
    EXPECT_STREQ(texts[1].szName, "Item 1");
    // Reports success but sends nothing to the device and empties the caller's buffer, so texts
    // still needed must be copied before the call. A control that is not a list, such as the pan,
    // throws instead.
    EXPECT_TRUE(master->SetListTexts(muxCtrl, texts));
    EXPECT_EQ(texts[1].szName[0], 0);
    EXPECT_TRUE(fake.writes.empty());
    EXPECT_TRUE(ErrorOf([&] { master->SetListTexts(panCtrl, texts); }));
}

TEST_F(MixerValues, ControlChangeReachesTheHandler) {
    FakeMixer::Device device = FakeMixer::Speakers(0, 0);
    FakeMixer::Control bass;
    bass.id = 7;
    // The device knows this control but the scan does not keep it, so a change to it arrives with
    // an ID the mixer cannot find.
    bass.type = MIXERCONTROL_CONTROLTYPE_BASS;
    device.destinations[0].line.controls.push_back(bass);
    Scan(device);
    const HMIXER handle = mixer.FirstDev()->Handle();

    // No handler: nothing happens.
    EXPECT_TRUE(fake.NotifyControlChange(handle, 2));
    Deliver();

    struct Event {
        QObject* sender;
        TMixerDev* dev;
        TMixerItem* item;
        TMixerCtrl* ctrl;
    };
    std::vector<Event> events;
    mixer.SetOnControlChange(
        [&](QObject* sender, TMixerDev* dev, TMixerItem* item, TMixerCtrl* ctrl) {
            events.push_back({sender, dev, item, ctrl});
            // The handler may use the component again.
            mixer.GetMasterVolume();
            mixer.GetMasterMute();
        });
    // The ignored notifications are queued ahead of the good one and delivered together with it. A
    // single event at the end thus shows that they were skipped and did not stop the one behind
    // them.
    fake.NotifyControlChange(handle, 7);         // not kept
    fake.NotifyControlChange(handle, 99);        // unknown
    fake.NotifyControlChange(handle + 1000, 2);  // unknown handle: not open, not posted
    fake.NotifyLineChange(handle, 0xFFFF0000);   // no line handler
    fake.NotifyControlChange(handle, 2);
    Deliver();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].sender, &mixer);
    EXPECT_EQ(events[0].dev, mixer.FirstDev());
    EXPECT_EQ(events[0].item, mixer.MasterItem());
    EXPECT_EQ(events[0].ctrl, mixer.MasterItem()->MuteCtrl());

    // A handle of no device of this mixer, delivered straight to the window procedure.
    TMessage message{MM_MIXM_CONTROL_CHANGE, handle + 1, 2, 5};
    mixer.WndProc(message);
    EXPECT_EQ(events.size(), 1u);
    EXPECT_EQ(message.Result, 0);
    TMessage other{0x0010, 0, 0, 5};
    mixer.WndProc(other);
    EXPECT_EQ(other.Result, 0);
}

TEST_F(MixerValues, LineChangeAndNoEventsAfterDestruction) {
    Scan(0, 0);
    const HMIXER handle = mixer.FirstDev()->Handle();
    std::vector<TMixerItem*> lines;
    mixer.SetOnLineChange([&](QObject*, TMixerDev*, TMixerItem* item) { lines.push_back(item); });
    fake.NotifyLineChange(handle, 0xFFFF0000);
    // No line has this ID, so the handler is called for the first notification alone.
    fake.NotifyLineChange(handle, 0x1234);
    Deliver();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], mixer.MasterItem());

    // A notification still queued when its mixer goes away is dropped.
    int events = 0;
    auto doomed = std::make_unique<TMixer>();
    doomed->Scan();
    doomed->SetOnControlChange([&](QObject*, TMixerDev*, TMixerItem*, TMixerCtrl*) { ++events; });
    const HMIXER doomedHandle = doomed->FirstDev()->Handle();
    // Taken while the mixer exists, to post to its window after it is gone.
    const HWND wnd = doomed->GetNotifyWnd();
    EXPECT_TRUE(fake.NotifyControlChange(doomedHandle, 1));
    // The order matters: the notification is queued before the mixer goes and delivered after. A
    // late call of the handler would show in 'events'.
    doomed.reset();
    EXPECT_FALSE(PostMessageA(wnd, MM_MIXM_CONTROL_CHANGE, doomedHandle, 1));
    Deliver();
    EXPECT_EQ(events, 0);
}
