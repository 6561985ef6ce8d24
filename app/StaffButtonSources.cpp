/*
 * Joins the broker consumer and the board's button pin into one source, where each message or
 * press queues a staff-button press.
 */
#include "app/StaffButtonSources.h"

#include <cstdlib>

#include "params/ParamHandler.h"
#include "storage/SqlNumber.h"
#include "tracking/StaffExclusionButton.h"

RabbitMQ::Settings StaffButtonSources::consumerSettings()
{
    RabbitMQ::Settings settings;
    // If the variable is unset or empty, the default port is kept; the same holds for the
    // password.
    if (const char* port = std::getenv("KESTRINE_AMQP_PORT"); port != nullptr && *port != '\0')
        settings.address.port = sqlDatabase::lenientInt(port);
    if (const char* password = std::getenv("KESTRINE_AMQP_PASSWORD"); password != nullptr && *password != '\0')
        settings.address.password = password;
    return settings;
}

StaffButtonSources::StaffButtonSources(ParamHandler& handler, GPIO_QZR_API* board, RabbitMQ::Settings settings)
    : handler(handler), boardButton(handler, board), messages(std::make_unique<RabbitMQ>(std::move(settings)))
{
}

StaffButtonSources::~StaffButtonSources()
{
    stop();
}

void StaffButtonSources::start()
{
    // The handler and the callback are set before start(), so the consumer has both from its first
    // message.
    messages->setParamHandler(handler);
    messages->setCallback([](const nlohmann::json&) { tckPpl::StaffExclusionButton::press(); });
    messages->start(RabbitMQ::staffExclusionButton);
    boardButton.start();
}

void StaffButtonSources::stop()
{
    // Only the consumer stops here; the board pin stays registered.
    messages->stop();
}
