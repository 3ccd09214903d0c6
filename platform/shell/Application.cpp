/*
 * Sends each message to one of three outlets: a display put in place, the standard error stream
 * once the program is ending, or a modal box. The two variables below carry that choice between
 * calls, without a lock.
 */
#include "platform/shell/Application.h"

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <cstdio>

#include "platform/Exception.h"

namespace Application {
namespace {
TMessageDisplay* display = nullptr;
// Once true it stays true.
bool terminated = false;
}  // namespace

QString Title() { return QApplication::applicationDisplayName(); }

void SetTitle(const QString& title) {
    QApplication::setApplicationName(title);
    QApplication::setApplicationDisplayName(title);
}

void ShowException(const std::exception& error) {
    if (const auto* e = dynamic_cast<const Exception*>(&error))
        ShowMessage(e->Message());
    else
        ShowMessage(QString::fromUtf8(error.what()));
}

void Terminate() {
    // Set before the dialogs are rejected, so that an error shown while one closes opens no new
    // box.
    terminated = true;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(widget);
        if (dialog && dialog->isVisible() && dialog->isModal()) dialog->reject();
    }
    QCoreApplication::quit();
}

void TerminateNow() { terminated = true; }

bool Terminated() { return terminated; }

void ShowMessage(const QString& message) {
    // Asked before the flag, so a display in place gets messages even after Terminate.
    if (display) {
        display->ShowMessage(message);
        return;
    }
    if (terminated) {
        std::fprintf(stderr, "%s: %s\n", Title().toUtf8().constData(),
                     message.toUtf8().constData());
        return;
    }
    QMessageBox::critical(nullptr, Title(), message);
}

TMessageDisplay* SetMessageDisplay(TMessageDisplay* replacement) {
    // Nothing here deletes a display: it must stay alive until another replaces it.
    TMessageDisplay* previous = display;
    display = replacement;
    return previous;
}

}  // namespace Application
