#pragma once
// The main window made for a test: its program folder a temporary one, its speech going to
// the recorder beside the test executable, its messages collected instead of shown in boxes,
// on a desktop with a tray host unless a test takes it away.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QString>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "app/Unit1.h"
#include "platform/shell/Application.h"
#include "platform/shell/ShellApi.h"
#include "tests/app/Silence.h"
#include "tests/app/SpeechLog.h"
#include "timing/ThTimer.h"

class FormHarness : public testing::Test, public Application::TMessageDisplay {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        ASSERT_NE(speech_.lib, nullptr) << dlerror();
        speech_.clear();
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

    void ShowMessage(const QString& message) override {
        messages_.push_back(message);
        // Once: the display that went does not come back.
        if (std::function<void()> run = std::exchange(onMessage_, nullptr)) run();
    }

    TForm1& Make() {
        form_ = std::make_unique<TForm1>();
        // Ticks are driven by the test: the timer is switched on and off as usual, but never
        // fires by itself.
        form_->ThreadTimer1->SetInterval(0);
        return *form_;
    }
    // Made and shown: once the window is up, its volume and mute reach the mixer.
    TForm1& MakeUp() {
        TForm1& f = Make();
        f.show();
        EXPECT_TRUE(QTest::qWaitFor([&] { return f.MixerTakenOver(); }, 5000));
        return f;
    }

    struct FakeTrayHost : TTrayHost {
        bool available = true;
        bool Available() override { return available; }
    } tray_;
    QTemporaryDir dir_;
    SpeechLog speech_;
    std::vector<QString> messages_;
    std::function<void()> onMessage_;  // runs inside the next box, as its event loop would
    std::unique_ptr<TForm1> form_;
};
