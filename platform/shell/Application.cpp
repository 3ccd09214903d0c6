#include "platform/shell/Application.h"

#include <QApplication>
#include <QMessageBox>

#include "platform/Exception.h"

namespace Application {
namespace {
MessageHook& Hook() {
    static MessageHook hook;
    return hook;
}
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

void ShowMessage(const QString& message) {
    if (Hook()) {
        Hook()(message);
        return;
    }
    QMessageBox::critical(nullptr, Title(), message);
}

void SetMessageHook(MessageHook hook) { Hook() = std::move(hook); }

}  // namespace Application
