#pragma once
// Errors of the program: every failure carries a Japanese message that the window shows
// to the user as it stands.

#include <QString>
#include <exception>
#include <string>

class Exception : public std::exception {
public:
    explicit Exception(QString message);
    const QString& Message() const { return message_; }
    const char* what() const noexcept override { return utf8_.c_str(); }

private:
    QString message_;
    std::string utf8_;
};

// No periodic timer (or other system resource) could be had.
class EOutOfResources : public Exception {
public:
    using Exception::Exception;
};
