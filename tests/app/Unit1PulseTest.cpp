// The window's volume panel on a real sound server (a private pulseaudio with a null sink)
// that stops answering, as a hung sound server does (SIGSTOP).
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QEventLoop>
#include <QSlider>
#include <QTimer>
#include <memory>
#include <string>

#include "mixer/Mixers.h"
#include "platform/sound/MMMixer.h"
#include "platform/sound/PulseMixer.h"
#include "tests/app/FormHarness.h"
#include "tests/support/PrivatePulse.h"

namespace {

class FormPulseTest : public FormHarness {
protected:
    void SetUp() override {
        FormHarness::SetUp();
        if (HasFatalFailure()) return;
        std::string why;
        pulse_ = PrivatePulse::Start(&why);
        ASSERT_TRUE(pulse_) << why;
        ASSERT_EQ(pulse_->Pactl("set-sink-volume zolvane_test 70%"), 0);
    }
    std::string Sink(const char* what) {
        std::string out;
        EXPECT_EQ(pulse_->Pactl(std::string("get-sink-") + what + " zolvane_test", &out), 0);
        return out;
    }
    static bool Sent() {
        return dynamic_cast<TPulseMixer&>(MixerBackend()).FinishWrites(5 * PA_USEC_PER_SEC);
    }

    std::unique_ptr<PrivatePulse> pulse_;
};

}  // namespace

// A Mute click and a slider step with the server stopped: no error box, the controls show
// what the user did; once the server runs again the sink follows them, and they follow the
// sink when another program changes it.
TEST_F(FormPulseTest, MuteClickAndSliderStepWhileTheServerIsStopped) {
    TForm1& f = MakeUp();
    ASSERT_NE(f.Mixer->MasterItem(), nullptr);
    ASSERT_TRUE(Sent());  // the start-up's own writes
    ASSERT_TRUE(messages_.empty()) << messages_.front().toStdString();
    const int volume = f.TrackBarVolume->value();
    ASSERT_FALSE(f.CheckBoxMute->isChecked());

    pulse_->Pause();
    f.CheckBoxMute->click();
    f.TrackBarVolume->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_TRUE(messages_.empty()) << messages_.front().toStdString();
    EXPECT_TRUE(f.CheckBoxMute->isChecked());
    EXPECT_EQ(f.CheckBoxMute->toolTip(), "チェックを外すと音声告知します");
    EXPECT_EQ(f.TrackBarVolume->value(), volume + 1);

    pulse_->Resume();
    ASSERT_TRUE(Sent());
    EXPECT_NE(Sink("mute").find("yes"), std::string::npos);
    EXPECT_NE(Sink("volume").find(" " + std::to_string(volume + 1) + "% "), std::string::npos)
        << Sink("volume");

    // Another program unmutes; whatever our writes gave rise to would come before it.
    QEventLoop wait;
    QObject::connect(f.CheckBoxMute, &QCheckBox::toggled, &wait, &QEventLoop::quit);
    QTimer::singleShot(5000, &wait, &QEventLoop::quit);
    ASSERT_EQ(pulse_->Pactl("set-sink-mute zolvane_test 0"), 0);
    wait.exec();
    EXPECT_FALSE(f.CheckBoxMute->isChecked());
    EXPECT_EQ(f.TrackBarVolume->value(), volume + 1);
    EXPECT_TRUE(messages_.empty());
}
