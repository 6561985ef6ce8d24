#pragma once

#include <memory>

#include "app/StaffButtonPinSource.h"
#include "tracking/StaffButtonSourcesInterface.h"
#include "web/RabbitMQ.h"

class GPIO_QZR_API;
class ParamHandler;

// The staff-exclusion button sources of the running program: the broker's
// button messages (its consumer thread owned here) and the IO board's button
// pin. Both only queue a press (StaffExclusionButton::press); the trackers
// take the presses on the analysis worker. The destructor ends and joins the
// consumer thread; a pin interrupt that comes later only queues a press.
class StaffButtonSources : public tckPpl::StaffButtonSourcesInterface {
public:
    // The broker address of a running program: the default one, with the
    // port and the password replaced by KESTRINE_AMQP_PORT and
    // KESTRINE_AMQP_PASSWORD when these are set.
    static RabbitMQ::Settings consumerSettings();

    // The handler and the board are borrowed and must outlive this object.
    StaffButtonSources(ParamHandler& handler, GPIO_QZR_API* board, RabbitMQ::Settings settings = consumerSettings());
    ~StaffButtonSources() override;
    StaffButtonSources(const StaffButtonSources&) = delete;
    StaffButtonSources& operator=(const StaffButtonSources&) = delete;

    void start() override;
    // Ends the consumer thread (the destructor does it too).
    void stop();

    RabbitMQ& consumer() { return *messages; }
    // The pin the button was registered on; -1 when none.
    int buttonPin() const { return boardButton.buttonPin(); }

private:
    ParamHandler& handler;
    StaffButtonPinSource boardButton;
    std::unique_ptr<RabbitMQ> messages;
};
