#pragma once
#include <QObject>
#include <QString>

#include <exception>
#include <functional>
#include <utility>

class QWidget;

namespace app {

// Shows one error message; tests set one to read the message without a modal loop.
using ErrorPresenter = std::function<void(const QString &message)>;

// The standard error report of one window (or of the application object): an
// error that leaves an event handler ends that handler, its message is shown,
// and the program goes on.
class ErrorReport {
public:
    // window: the parent of the message box; none: the active window.
    explicit ErrorReport(QWidget *window = nullptr) : window_(window) {}

    ErrorPresenter Presenter; // empty: a message box

    void show(const QString &message) const;
    void showCurrentException() const;

    template <class Handler> void guarded(Handler &&handler) const
    {
        try {
            std::forward<Handler>(handler)();
        } catch (...) {
            showCurrentException();
        }
    }

private:
    QWidget *window_;
};

// connect() for event handlers: the handler runs under the receiver's own
// error report (its member Errors).
template <class Sender, class Signal, class Receiver, class Handler>
QMetaObject::Connection connectHandler(Sender *sender, Signal signal, Receiver *receiver,
                                       Handler handler)
{
    return QObject::connect(sender, signal, receiver, [receiver, handler](auto &&...) {
        receiver->Errors.guarded([&] { std::invoke(handler, receiver); });
    });
}

} // namespace app
