#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

// Failures travel as exceptions that carry a message text. Handlers either
// catch them and show their own box, or let them escape to the one guard of
// TForm1 that shows the default error display.
class Exception : public std::exception {
public:
    explicit Exception(QString message)
        : Message(std::move(message)), utf8_(Message.toUtf8()) {}

    const char* what() const noexcept override { return utf8_.constData(); }

    QString Message;

private:
    QByteArray utf8_;
};

// Text that cannot be read as a number or a date.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// An index or a character position outside its range.
class ERangeError : public Exception {
public:
    using Exception::Exception;
};

// A file that cannot be read or written.
class EFileError : public Exception {
public:
    using Exception::Exception;
};

// The message text of any exception, for the error display.
inline QString ExceptionMessage(const std::exception& e)
{
    if (const auto* own = dynamic_cast<const Exception*>(&e))
        return own->Message;
    return QString::fromUtf8(e.what());
}
