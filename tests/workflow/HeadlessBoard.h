#pragma once
// A workflow driven as a command line drives it: no window, its own timer, the
// log and the request's end collected.
#include "flow/Workflow.h"
#include "hid/THidDevice.h"
#include "hid/THidDevices.h"

#include <QStringList>
#include <QTimer>

#include <memory>
#include <optional>
#include <string>

namespace workflowtest {

// One board's connection as a driver without a window holds it.
class Board : public flow::WorkflowView {
public:
    Board(std::shared_ptr<hid::platform::Backend> backend, const std::string &serial)
        : devices(std::move(backend)), workflow(devices, device, *this)
    {
        workflow.Listed = [serial](std::uint16_t, const std::string &listed) { return listed == serial; };
        workflow.Sleep = {}; // a wait would hold up the other board as well
        workflow.OnDeviceDescribed = [this] { described = true; };
        workflow.OnRequestEnded = [this](flow::RequestEnd end) { ended = end; };
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [this] { workflow.tick(); });
    }
    void Log(const QString &line) override { log.append(line); }
    void SetTimerEnabled(bool enabled) override { enabled ? timer.start() : timer.stop(); }

    hid::THidDevices devices;
    hid::THidDevice device;
    QTimer timer;
    flow::Workflow workflow;
    bool described = false;
    std::optional<flow::RequestEnd> ended;
    QStringList log;
};

} // namespace workflowtest
