#include "app/Remote.h"

#include <QCheckBox>
#include <QSignalBlocker>

#include "app/Phrases.h"
#include "app/Unit1.h"
#include "controls/Labels.h"
#include "controls/SomeBtns.h"
#include "platform/shell/Application.h"
#include "platform/shell/WinUser.h"
#include "speech/AqTalk.h"
#include "timeentry/FmtEdit.h"

namespace Remote {

void StartCountdown(TForm1& form, const QString& total) {
    Application::Guard([&] {
        if (form.TriStateBtn1->LampState() != tsOff) {
            // Running or paused: the stop a paused countdown's button makes once its box is
            // unchecked. The box is unchecked quietly: nobody asked to resume.
            {
                const QSignalBlocker quiet(form.ReStartCheckBox);
                form.ReStartCheckBox->setChecked(false);
            }
            form.TriStateBtn1->SetLampState(tsOff);
            if (form.Talk) form.Talk->Play(Phrases::Stop(form.TriStateLamp1->Caption()), 0, 0, 0);
            form.TriStateBtn1Click(form.TriStateBtn1);
        }
        form.TimeEdit1->SetTimeText(total);
        form.TriStateBtn1->click();
    });
}

void Apply(TForm1& form, const CommandLine::Request& request) {
    if (request.kind != CommandLine::Request::kRun) return;
    if (!request.start.isEmpty()) {
        StartCountdown(form, request.start);
        // Not raised, but the launcher learns that its start is complete.
        CompleteStartup(&form, request.startupId, /*activate=*/false);
        return;
    }
    // As a left click on the tray icon: shown, restored when minimised, and raised, with the
    // token of the desktop this copy runs on.
    form.BringToFront((OnWayland() ? request.activationToken : request.startupId).toUtf8());
    CompleteStartup(&form, request.startupId, /*activate=*/true);
}

State StateOf(const TForm1& form) {
    switch (form.TriStateBtn1->LampState()) {
        case tsOn:
            return State::kRunning;
        case tsBlink:
            return State::kPaused;
        default:
            return State::kIdle;
    }
}

QString StateName(State state) {
    switch (state) {
        case State::kRunning:
            return QStringLiteral("running");
        case State::kPaused:
            return QStringLiteral("paused");
        default:
            return QStringLiteral("idle");
    }
}

QString StatusTime(const TForm1& form) {
    return StateOf(form) == State::kIdle ? form.TimeEdit1->GetTimeText()
                                         : form.TriStateLamp1->Caption();
}

int StatusSeconds(const TForm1& form) {
    return StateOf(form) == State::kIdle ? form.TimeEdit1->GetSeconds() : form.RemainTime;
}

namespace {

using Request = CommandLine::Request;

// Whether a command fits the state: a pause a running countdown, a resume or stop a paused one.
bool Fits(State state, Request::Command command) {
    return state == (command == Request::kPause ? State::kRunning : State::kPaused);
}

}  // namespace

CommandLine::Reply Command(TForm1& form, Request::Command command) {
    const State state = StateOf(form);
    if (command == Request::kStatus)
        return {true, CommandLine::StatusLine(StateName(state), StatusTime(form))};
    if (command == Request::kNoCommand) return {false, {}};
    if (!Fits(state, command)) return {false, StateName(state)};
    Application::Guard([&] {
        if (command != Request::kPause) form.SetReStartQuietly(command == Request::kResume);
        form.TriStateBtn1->click();
    });
    return {};
}

}  // namespace Remote
