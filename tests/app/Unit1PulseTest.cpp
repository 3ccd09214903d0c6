// The window's volume panel on a real sound server (a private pulseaudio with a null sink)
// that stops answering, as a hung sound server does (SIGSTOP).
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QEventLoop>
#include <QSlider>
#include <QTemporaryDir>
#include <QTimer>
#include <memory>
#include <string>
#include <vector>

#include "app/Unit1.h"
#include "mixer/Mixers.h"
#include "platform/shell/Application.h"
#include "platform/shell/ShellApi.h"
#include "platform/sound/MMMixer.h"
#include "platform/sound/PulseMixer.h"
#include "tests/app/SpeechLog.h"
#include "tests/support/PrivatePulse.h"
#include "timing/ThTimer.h"

namespace {

class FormPulseTest : public testing::Test, public Application::TMessageDisplay {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        ASSERT_NE(speech_.lib, nullptr) << dlerror();
        std::string why;
        pulse_ = PrivatePulse::Start(&why);
        ASSERT_TRUE(pulse_) << why;
        ASSERT_EQ(pulse_->Pactl("set-sink-volume zolvane_test 70%"), 0);
        TForm1::ExecutablePath = dir_.filePath("zolvane");
        TForm1::SpeechLibrary = QStringLiteral("AquesTalkDa.dll");
        Application::SetMessageDisplay(this);
        SetTrayHost(&tray_);
    }
    void TearDown() override {
        form_.reset();
        Application::SetMessageDisplay(nullptr);
        SetTrayHost(nullptr);
        TForm1::ExecutablePath.clear();
    }
    void ShowMessage(const QString& message) override { messages_.push_back(message); }

    TForm1& Make() {
        form_ = std::make_unique<TForm1>();
        form_->ThreadTimer1->SetInterval(0);
        return *form_;
    }
    std::string Sink(const char* what) {
        std::string out;
        EXPECT_EQ(pulse_->Pactl(std::string("get-sink-") + what + " zolvane_test", &out), 0);
        return out;
    }
    static bool Sent() {
        return dynamic_cast<TPulseMixer&>(MixerBackend()).FinishWrites(5 * PA_USEC_PER_SEC);
    }

    struct FakeTrayHost : TTrayHost {
        bool Available() override { return true; }
    } tray_;
    QTemporaryDir dir_;
    SpeechLog speech_;
    std::unique_ptr<PrivatePulse> pulse_;
    std::vector<QString> messages_;
    std::unique_ptr<TForm1> form_;
};

}  // namespace

// A Mute click and a slider step with the server stopped: no error box, the controls show
// what the user did; once the server runs again the sink follows them, and they follow the
// sink when another program changes it.
TEST_F(FormPulseTest, MuteClickAndSliderStepWhileTheServerIsStopped) {
    TForm1& f = Make();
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
