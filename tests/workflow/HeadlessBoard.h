#pragma once
// A workflow driven as a command line drives it: no window, the log and the
// run's result collected.
#include "flow/Workflow.h"
#include "hid/THidDevice.h"
#include "hid/THidDevices.h"

#include <QStringList>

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
        workflow.setBoardFilter([serial](std::uint16_t, const std::string &listed) { return listed == serial; });
        workflow.setSleep({}); // a wait would hold up the other board as well
        QObject::connect(&workflow, &flow::Workflow::described, &workflow, [this] { described = true; });
        QObject::connect(&workflow, &flow::Workflow::runEnded, &workflow,
                         [this](const flow::RunResult &result) { ended = result; });
    }
    void Log(const QString &line) override { log.append(line); }
    flow::RunChoices Choices() const override { return choices; }

    hid::THidDevices devices;
    hid::THidDevice device;
    flow::Workflow workflow;
    flow::RunChoices choices;
    bool described = false;
    std::optional<flow::RunResult> ended;
    QStringList log;
};

} // namespace workflowtest
