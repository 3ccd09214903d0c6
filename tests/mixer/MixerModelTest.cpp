// The mixer's model: type maps and names, the target's defaults, error messages, name
// fields and the lookups.
#include <gtest/gtest.h>

#include <cstring>

#include "mixer/Mixers.h"
#include "tests/support/FakeMixer.h"

// Builds mixer devices, items and controls by hand from filled-in records and compares what they
// report with expected tables, with no scan involved. The two type tests and the error test run
// over such tables, while the text and lookup tests trace single records through the constructors.
// The error tests share OneControl, a fixture holding one volume control on one item of one
// device. Where a device is built, a FakeMixer is created before the mixer and the device and so
// outlives them, because closing the device goes through it.
TEST(MixerTypes, LineTypeMapAndNames) {
    // The last four rows probe the edges of the two ranges: 0x0009 and 0x100B lie one past the end
    // of each, 0x0FFF one before the start of the upper one, and 0xFFFFFFFF is the largest value.
    struct Case {
        std::uint32_t component;
        TMixerLineType type;
        const char* name;
    } cases[] = {
        {0x1000, ltUndefined, "Undefined"},
        {0x1001, ltDigital, "Digital"},
        {0x1002, ltLine, "Line"},
        {0x1003, ltMicrophone, "Microphone"},
        {0x1004, ltSynthesizer, "Synthesizer"},
        {0x1005, ltCompactDisk, "CompactDisk"},
        {0x1006, ltTelephone, "Telephone"},
        {0x1007, ltPcSpeaker, "PcSpeaker"},
        {0x1008, ltWaveOut, "WaveOut"},
        {0x1009, ltAuxiliary, "Auxiliary"},
        {0x100A, ltAnalog, "Analog"},
        {0x0000, dtUndefined, "Undefined"},
        {0x0001, dtDigital, "Digital"},
        {0x0002, dtLine, "Line"},
        {0x0003, dtMonitor, "Monitor"},
        {0x0004, dtSpeakers, "Speakers"},
        {0x0005, dtHeadphones, "Headphones"},
        {0x0006, dtTelephone, "Telephone"},
        {0x0007, dtWaveIn, "WaveIn"},
        {0x0008, dtVoiceIn, "Voice"},
        {0x0009, ltUnknown, "Unknown"},
        {0x100B, ltUnknown, "Unknown"},
        {0x0FFF, ltUnknown, "Unknown"},
        {0xFFFFFFFF, ltUnknown, "Unknown"},
    };
    // The type and the name are both checked, since the name alone does not settle the type:
    // ltDigital and dtDigital both read "Digital".
    for (const Case& c : cases) {
        EXPECT_EQ(LineTypeOf(c.component), c.type) << std::hex << c.component;
        EXPECT_STREQ(LineTypeNames[LineTypeOf(c.component)], c.name) << std::hex << c.component;
    }
    // The types index LineTypeNames directly, so moving one means moving its name too. ltUnknown
    // at 11 lies below dtVoiceIn at 20, so it cannot serve as the end of the enumeration or as a
    // count.
    EXPECT_EQ(int(dtVoiceIn), 20);
    EXPECT_EQ(int(ltUnknown), 11);
}

TEST(MixerTypes, ControlTypeMapAndNames) {
    // The whole 32-bit value has to match. The last two rows are one above a known value,
    // 0x20010006 after StereoEnh and 0x00000001 after Custom, and must come out as unknown instead
    // of falling to their neighbour.
    struct Case {
        std::uint32_t value;
        TMixerControlType type;
        const char* name;
    } cases[] = {
        {0x00000000, ctCustom, "Custom"},
        {0x50030002, ctBass, "Bass"},
        {0x50030004, ctEqualizer, "Equalizer"},
        {0x50030000, ctFader, "Fader"},
        {0x50030003, ctTreble, "Treble"},
        {0x50030001, ctVolume, "Volume"},
        {0x71010001, ctMixer, "Mixer"},
        {0x71010000, ctMultipleSelect, "MultipleSelect"},
        {0x70010001, ctMux, "Mux"},
        {0x70010000, ctSingleSelect, "SingleSelect"},
        {0x10010000, ctBooleanMeter, "BooleanMeter"},
        {0x10020001, ctPeakMeter, "PeakMeter"},
        {0x10020000, ctSignedMeter, "SignedMeter"},
        {0x10030000, ctUnsignedMeter, "UnsignedMeter"},
        {0x30040000, ctDecibels, "Decibels"},
        {0x30050000, ctPercent, "Percent"},
        {0x30020000, ctSigned, "Signed"},
        {0x30030000, ctUnsigned, "Unsigned"},
        {0x40020001, ctPan, "Pan"},
        {0x40020002, ctQsoundPan, "QsoundPan"},
        {0x40020000, ctSlider, "Slider"},
        {0x20010000, ctBoolean, "Boolean"},
        {0x21010000, ctButton, "Button"},
        {0x20010004, ctLoudness, "Loudness"},
        {0x20010003, ctMono, "Mono"},
        {0x20010002, ctMute, "Mute"},
        {0x20010001, ctOnOff, "OnOff"},
        {0x20010005, ctStereoEnh, "StereoEnh"},
        {0x60030000, ctMicroTime, "MicroTime"},
        {0x61030000, ctMilliTime, "MilliTime"},
        {0x20010006, ctUnknown, "Unknow"},
        {0x00000001, ctUnknown, "Unknow"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ControlTypeOf(c.value), c.type) << std::hex << c.value;
        EXPECT_STREQ(ControlTypeNames[ControlTypeOf(c.value)], c.name) << std::hex << c.value;
    }
}

TEST(MixerTypes, TargetDefaultsAndOptionBits) {
    TMixer mixer;
    // The default masks are pinned as raw numbers: bits 2, 4, 5, 8, 16 and 19 for the lines, bits
    // 5 and 25 for the controls. A change in the order of the types can show up here.
    EXPECT_EQ(mixer.Target()->LineType().ToBits(), 0x00090134u);
    EXPECT_EQ(mixer.Target()->ControlType().ToBits(), 0x02000020u);
    EXPECT_TRUE(mixer.AutoScan());
    EXPECT_FALSE(mixer.EnableInvalidItem());
    EXPECT_TRUE(mixer.Options().Empty());
    EXPECT_EQ(TMixerOptions{moNoBalanceAutoUpdate}.ToBits(), 0x100);
    // A target made on its own starts with both sets empty, so the defaults above belong to the
    // mixer's target and not to the class.
    TMixerTarget fresh;
    EXPECT_TRUE(fresh.LineType().Empty());
    EXPECT_TRUE(fresh.ControlType().Empty());
}

namespace {

// One control as the scan would make it, on a bare item of a bare device.
struct OneControl {
    // The order matters: the item is added to the device, and the control needs the item it
    // belongs to. The same options go to all three, so moNoControlName given here reaches the
    // control's constructor.
    explicit OneControl(const char* name, TMixerOptions options = {}) {
        MIXERCAPSA caps{};
        dev = std::make_unique<TMixerDev>(&mixer, options, caps, 0);
        MIXERLINEA line{};
        line.cChannels = 2;
        item = dev->AddItem(line, nullptr, 0, options);
        MIXERCONTROLA c{};
        c.dwControlType = MIXERCONTROL_CONTROLTYPE_VOLUME;
        std::strncpy(c.szName, name, sizeof c.szName);
        // A new item reports -1 as its first control, so without this link the item would not know
        // of the control the device has just added.
        item->SetFirstCtrl(dev->AddCtrl(c, options, item));
        ctrl = dev->GetCtrl(0);
    }
    FakeMixer fake;  // the device's close goes here, not to the sound server
    TMixer mixer;
    // Members are destroyed in reverse order, so the device goes before the mixer whose address it
    // was given, and before the fake that takes its close. Keep these three in this order.
    std::unique_ptr<TMixerDev> dev;
    // This pointer and the next are borrowed from the device and not deleted here; they are of use
    // only while dev lives.
    TMixerItem* item;
    TMixerCtrl* ctrl;
};

}  // namespace

TEST(MixerErrors, MessagesByCode) {
    OneControl master("Master");
    // Codes without a text of their own give the number in decimal, read as unsigned: 0xFFFFFFFF
    // ends in 4294967295, not -1.
    struct Case {
        std::uint32_t code;
        const char* text;
    } cases[] = {
        {2, "デバイスIDは不正です"},
        {5, "無効なハンドルです"},
        {6, "デバイスドライバがありません"},
        {7, "メモリを割り当てられないかメモリをロックできません"},
        {10, "無効なフラグです"},
        {11, "無効なパラメータです"},
        {1024, "無効なラインです"},
        {1025, "無効なコントロールです"},
        {1026, "不明なエラー:1026"},
        {1, "不明なエラー:1"},
        {0xFFFFFFFF, "不明なエラー:4294967295"},
    };
    for (const Case& c : cases) {
        // Each code is tried without a control and with one. Code 2 gives the bare message for
        // null and the same message followed by "(Master)" for the fixture's control.
        for (TMixerCtrl* ctrl : {static_cast<TMixerCtrl*>(nullptr), master.ctrl}) {
            try {
                MixerCheck(c.code, true, ctrl);
                ADD_FAILURE() << "no error for " << c.code;
            } catch (const EMixerError& e) {
                const QString expected =
                    QString::fromUtf8(c.text) + (ctrl ? QStringLiteral("(Master)") : QString());
                EXPECT_EQ(e.Message(), expected);
                EXPECT_EQ(e.ErrorCode(), c.code);
                EXPECT_EQ(e.Ctrl(), ctrl);
                EXPECT_STREQ(e.what(), expected.toUtf8().constData());
            }
        }
        // With the second argument false the same codes are reported by the return value, with no
        // exception.
        EXPECT_FALSE(MixerCheck(c.code, false, master.ctrl));
    }
    // Zero is success: even with throwing asked for, the call returns true.
    EXPECT_TRUE(MixerCheck(0, true, master.ctrl));
}

TEST(MixerErrors, ControlWithoutNameGivesEmptyParentheses) {
    // The parentheses depend on there being a control, not on its having a name, so an empty name
    // still leaves "()".
    OneControl nameless("Master", {moNoControlName});
    try {
        MixerCheck(11, true, nameless.ctrl);
        FAIL();
    } catch (const EMixerError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("無効なパラメータです()"));
    }
}

TEST(MixerText, NameFieldsDropACutDoubleByteCharacter) {
    FakeMixer fake;
    TMixer mixer;
    MIXERCAPSA caps{};
    // The device name keeps a trailing lead byte: no check there.
    std::memset(caps.szPname, 'D', sizeof caps.szPname);
    // All the bytes are now filled and no terminator is left, so the name has to end at the
    // field's size.
    caps.szPname[31] = '\x82';
    TMixerDev dev(&mixer, {}, caps, 0);
    EXPECT_EQ(dev.Name().size(), 31);  // the broken byte does not decode

    // The bytes must be paired from the start of the field. In "\x88\x9F" the last byte could
    // itself be a lead byte, and a look at that byte alone would cut a whole character; in
    // "\x88\x9F\x88" the first two pair up and only the third is left over.
    struct Case {
        std::string field;     // bytes of the 64-byte name field
        std::string expected;  // UTF-8
    } cases[] = {
        // 63 'A' then a lead byte: the lead byte goes.
        {std::string(63, 'A') + "\x82", std::string(63, 'A')},
        // 62 'A' then a whole character: kept.
        {std::string(62, 'A') + "\x82\xA0", std::string(62, 'A') + "\xE3\x81\x82"},
        // A whole character whose trail byte is in the lead range, then a cut one.
        {"\x88\x9F\x88", "\xE4\xBA\x9C"},
        // The same whole character alone is kept.
        {"\x88\x9F", "\xE4\xBA\x9C"},
        {"Master", "Master"},
    };
    for (const Case& c : cases) {
        MIXERCONTROLA control{};
        // Copied as bytes and not as a string, so a 64-byte case fills the field with no
        // terminator, while shorter ones end at the zeros already there.
        std::memcpy(control.szName, c.field.data(),
                    std::min(c.field.size(), sizeof control.szName));
        // The short field takes only the front of a long case, 16 of 64 bytes. The loop compares
        // the long name alone; the short one has its own check below.
        std::memcpy(control.szShortName, c.field.data(),
                    std::min(c.field.size(), sizeof control.szShortName));
        TMixerCtrl ctrl(control, {});
        EXPECT_EQ(ctrl.Name().toStdString(), c.expected);
    }
    // The short name field is full at 16 bytes: the 16th byte, a lead byte, goes.
    MIXERCONTROLA control{};
    std::memset(control.szShortName, 'S', 15);
    control.szShortName[15] = '\x82';
    EXPECT_EQ(TMixerCtrl(control, {}).ShortName(), QString(15, 'S'));
}

TEST(MixerText, OptionsLeaveNamesBoundsAndMetricsOut) {
    MIXERLINEA line{};
    std::strcpy(line.szName, "Line");
    std::strcpy(line.szShortName, "L");
    std::strcpy(line.Target.szPname, "Card");
    line.dwLineID = 7;
    line.cChannels = 0x102;  // only the low 8 bits count
    line.Target.dwType = MIXERLINE_TARGETTYPE_WAVEOUT;
    MIXERCONTROLA control{};
    std::strcpy(control.szName, "Volume");
    std::strcpy(control.szShortName, "Vol");
    control.Bounds.dwMaximum = 65535;
    control.Metrics.cSteps = 31;
    // 0x100 is none of the three named flags and must be dropped: the resulting set holds three
    // members and its bits are 1 + 2 + 4 = 7.
    control.fdwControl = MIXERCONTROL_CONTROLF_DISABLED | MIXERCONTROL_CONTROLF_MULTIPLE |
                         MIXERCONTROL_CONTROLF_UNIFORM | 0x100;

    TMixerItem full(nullptr, {}, 3, nullptr, line);
    EXPECT_EQ(full.Name(), "Line");
    EXPECT_EQ(full.ShortName(), "L");
    EXPECT_EQ(full.TargetName(), "Card");
    EXPECT_EQ(full.Channels(), 2);
    EXPECT_EQ(full.LineID(), 7u);
    EXPECT_EQ(full.Destination(), 3);
    EXPECT_EQ(full.TargetType(), MIXERLINE_TARGETTYPE_WAVEOUT);
    // -1 stands for no control, since 0 is the index of a real one.
    EXPECT_EQ(full.FirstCtrl(), -1);
    EXPECT_FLOAT_EQ(full.BalanceRatio(), 1.0f);
    TMixerItem bare(nullptr, {moNoLineName, moNoLineShortName, moNoTargetName}, 0, nullptr, line);
    EXPECT_TRUE(bare.Name().isEmpty() && bare.ShortName().isEmpty() && bare.TargetName().isEmpty());

    TMixerCtrl ctrl(control, {});
    EXPECT_EQ(ctrl.Flags(), (TMixerCtrlFlags{cfDisabled, cfMultiple, cfUniform}));
    EXPECT_EQ(ctrl.Flags().ToBits(), 7);
    ASSERT_NE(ctrl.Bounds(), nullptr);
    EXPECT_EQ(ctrl.Bounds()->dwMaximum, 65535u);
    ASSERT_NE(ctrl.Metrics(), nullptr);
    EXPECT_EQ(ctrl.Metrics()->cSteps, 31u);
    TMixerCtrl stripped(
        control, {moNoControlName, moNoControlShortName, moNoControlBounds, moNoControlMetrics});
    EXPECT_TRUE(stripped.Name().isEmpty() && stripped.ShortName().isEmpty());
    // Left-out bounds and metrics are null pointers, not zeroed records, so a caller has to test
    // them before reading a member.
    EXPECT_EQ(stripped.Bounds(), nullptr);
    EXPECT_EQ(stripped.Metrics(), nullptr);
}

TEST(MixerLookups, OutOfRangeAndMissingGiveNothing) {
    FakeMixer fake;
    TMixer mixer;
    EXPECT_EQ(mixer.DevCount(), 0);
    EXPECT_EQ(mixer.FirstDev(), nullptr);
    EXPECT_EQ(mixer.MasterItem(), nullptr);
    EXPECT_EQ(mixer.Devs(0), nullptr);
    EXPECT_EQ(mixer.Devs(-1), nullptr);

    MIXERCAPSA caps{};
    TMixerDev dev(&mixer, {}, caps, 0);
    MIXERLINEA line{};
    line.dwLineID = 5;
    line.dwComponentType = MIXERLINE_COMPONENTTYPE_DST_SPEAKERS;
    TMixerItem* a = dev.AddItem(line, nullptr, 0, {});
    // The same record is refilled for the second item, so each item must hold its own values for
    // the lookups below to tell them apart.
    line.dwLineID = 6;
    line.dwComponentType = MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT;
    // The first item is passed as this one's destination, which is where DestType gets dtSpeakers,
    // although the line's own component is a source.
    TMixerItem* b = dev.AddItem(line, a, 0, {});
    EXPECT_EQ(dev.GetItem(dev.ItemCount()), nullptr);
    EXPECT_EQ(dev.GetItem(-1), nullptr);
    EXPECT_EQ(dev.FindItemByID(6), b);
    EXPECT_EQ(dev.FindItemByID(9), nullptr);
    EXPECT_EQ(dev.FindItem(ltWaveOut, 0), b);
    // The second argument counts matches from 0: there is one speakers item, so asking for number
    // 1 finds nothing.
    EXPECT_EQ(dev.FindItem(dtSpeakers, 1), nullptr);
    EXPECT_EQ(b->DestType(), dtSpeakers);
    EXPECT_FALSE(b->IsDestination());
    EXPECT_EQ(b->VolumeCtrl(), nullptr);

    // It has the same device and line ID 6 as b but was not added to the list. Removal goes by the
    // object itself; a match by ID would take out b.
    TMixerItem stranger(&dev, {}, 0, nullptr, line);
    EXPECT_EQ(dev.RemoveItem(&stranger), -1);
    EXPECT_EQ(dev.ItemCount(), 2);
    // The result is the index the item had. The items after it move down, so b goes from 1 to 0
    // and an index kept from before no longer fits.
    EXPECT_EQ(dev.RemoveItem(a), 0);
    EXPECT_EQ(dev.ItemCount(), 1);
    EXPECT_EQ(dev.GetItem(0), b);
}
