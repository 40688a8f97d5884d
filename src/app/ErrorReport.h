#pragma once
#include <QObject>
#include <QString>

#include <exception>
#include <functional>
#include <utility>

namespace app {

// The standard error report: an error that leaves an event handler ends that
// handler, its message is shown, and the program goes on. Tests replace the
// presenter to read the message without a modal loop.
using ErrorPresenter = std::function<void(const QString &message)>;

void setErrorPresenter(ErrorPresenter presenter); // empty: the default message box
void reportError(const QString &message);
void reportCurrentException();

template <class Handler> void guarded(Handler &&handler)
{
    try {
        std::forward<Handler>(handler)();
    } catch (...) {
        reportCurrentException();
    }
}

// connect() for event handlers: the handler runs under guarded().
template <class Sender, class Signal, class Receiver, class Handler>
QMetaObject::Connection connectHandler(Sender *sender, Signal signal, Receiver *receiver,
                                       Handler handler)
{
    return QObject::connect(sender, signal, receiver, [receiver, handler](auto &&...) {
        guarded([&] { std::invoke(handler, receiver); });
    });
}

} // namespace app
