#include "platform/shell/Application.h"

#include <QApplication>
#include <QMessageBox>

#include "platform/Exception.h"

namespace Application {
namespace {
TMessageDisplay* display = nullptr;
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
    if (display) {
        display->ShowMessage(message);
        return;
    }
    QMessageBox::critical(nullptr, Title(), message);
}

TMessageDisplay* SetMessageDisplay(TMessageDisplay* replacement) {
    TMessageDisplay* previous = display;
    display = replacement;
    return previous;
}

}  // namespace Application
