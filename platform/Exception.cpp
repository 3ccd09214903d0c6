/*
 * Keeps the message twice, so what() can return a lasting UTF-8 pointer.
 */
#include "platform/Exception.h"

#include <utility>

Exception::Exception(QString message)
    : message_(std::move(message)), utf8_(message_.toStdString()) {}
