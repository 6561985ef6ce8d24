/*
 * Runs a private broker node for tests. The constructor makes a temporary folder, picks three
 * loopback ports, writes the configuration and starts a port mapper. start() then launches the
 * server script as a child process and polls with short client logins until one succeeds. stop()
 * and start() can cycle the node while the folder, its data and the port mapper stay. Queue
 * requests each open a fresh Client on channel 1 and close it when the Client leaves scope, while
 * counts() asks the control script, and output() gathers every start's console output and log
 * files.
 */
#include "tests/support/AmqpBroker.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/time.h>

#include <amqp.h>
#include <amqp_framing.h>
#include <amqp_tcp_socket.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/support/TempRoot.h"

using namespace std::chrono_literals;

namespace testsupport {

namespace {

// Both scripts are given by absolute path because ChildProcess hands the first argument straight
// to posix_spawn, which does not search PATH.
const std::string serverScript = "/usr/lib/rabbitmq/bin/rabbitmq-server";
const std::string controlScript = "/usr/lib/rabbitmq/bin/rabbitmqctl";

// One short client connection on channel 1 for the test's own requests.
class Client {
public:
    // If connect throws, no destructor runs for the half-built object, so the connection state is
    // destroyed here before the exception goes on.
    explicit Client(int port)
    {
        state = amqp_new_connection();
        try {
            connect(port);
        } catch (...) {
            amqp_destroy_connection(state);
            throw;
        }
    }
    // Connects with a two-second timeout, logs in as guest, then opens channel 1; each step that
    // succeeds sets the flag that lets the destructor undo it.
    void connect(int port)
    {
        amqp_socket_t* socket = amqp_tcp_socket_new(state);
        timeval wait{2, 0};
        if (socket == nullptr || amqp_socket_open_noblock(socket, "127.0.0.1", port, &wait) != AMQP_STATUS_OK)
            fail("connect");
        if (amqp_login(state, "/", 0, AMQP_DEFAULT_FRAME_SIZE, 0, AMQP_SASL_METHOD_PLAIN, "guest",
                       AmqpBroker::password)
                .reply_type != AMQP_RESPONSE_NORMAL)
            fail("login");
        loggedIn = true;
        // The call's result is not inspected; success is judged from the last RPC reply through
        // check().
        amqp_channel_open(state, 1);
        check("open channel");
        channelOpen = true;
    }
    // Closes only what was opened, in reverse order, then frees the state; close replies are not
    // checked.
    ~Client()
    {
        if (channelOpen)
            amqp_channel_close(state, 1, AMQP_REPLY_SUCCESS);
        if (loggedIn)
            amqp_connection_close(state, AMQP_REPLY_SUCCESS);
        amqp_destroy_connection(state);
    }
    // Clearing channelOpen keeps the destructor from closing channel 1 after a failed call.
    void check(const std::string& step)
    {
        if (amqp_get_rpc_reply(state).reply_type != AMQP_RESPONSE_NORMAL) {
            channelOpen = false;
            fail(step);
        }
    }
    [[noreturn]] void fail(const std::string& step) { throw std::runtime_error("test broker client: " + step + " failed"); }

    amqp_connection_state_t state;
    bool loggedIn = false;
    bool channelOpen = false;
};

// The node counts as ready once a full connect, login and channel open succeed; only runtime_error
// means not ready, other exceptions propagate.
bool acceptsLogins(int port)
{
    try {
        Client client(port);
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}

AmqpBroker::AmqpBroker()
{
    // mkdtemp replaces the trailing XXXXXX in place in the string's buffer, so pattern names the
    // created folder afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrine-broker-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make the broker folder");
    folder = pattern;
    // Ports are chosen once and kept for the broker's life, so a restart listens on the same AMQP
    // port.
    amqpPort = freeLoopbackPort();
    distributionPort = freeLoopbackPort();
    portMapperPort = freeLoopbackPort();
    // The process id keeps node names of concurrently running test executables apart.
    nodeName = "kestrine-test-" + std::to_string(getpid()) + "@localhost";
    std::ofstream(folder + "/broker.conf") << "listeners.tcp.default = 127.0.0.1:" << amqpPort << "\n"
                                           << "loopback_users = none\n"
                                           << "default_user = guest\n"
                                           << "default_pass = " << password << "\n"
                                           << "log.file.level = info\n";
    std::ofstream(folder + "/advanced.config") << "[].\n";
    // The port mapper starts before the node, which finds it through ERL_EPMD_PORT; it survives
    // stop() and ends only when the broker is destroyed.
    portMapper = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/bin/epmd", "-port", std::to_string(portMapperPort)},
        std::map<std::string, std::string>{}, folder + "/epmd.txt");
    start();
}

AmqpBroker::~AmqpBroker()
{
    // The node stops before its port mapper; errors removing the folder are ignored.
    stop();
    portMapper.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

void AmqpBroker::start()
{
    // Starting a running node does nothing.
    if (node)
        return;
    const std::map<std::string, std::string> environment{
        {"HOME", folder},
        {"ERL_EPMD_PORT", std::to_string(portMapperPort)},
        {"RABBITMQ_NODENAME", nodeName},
        {"RABBITMQ_NODE_IP_ADDRESS", "127.0.0.1"},
        {"RABBITMQ_NODE_PORT", std::to_string(amqpPort)},
        {"RABBITMQ_DIST_PORT", std::to_string(distributionPort)},
        {"RABBITMQ_MNESIA_BASE", folder + "/mnesia"},
        {"RABBITMQ_LOG_BASE", folder + "/log"},
        {"RABBITMQ_CONFIG_FILE", folder + "/broker"},
        {"RABBITMQ_ADVANCED_CONFIG_FILE", folder + "/advanced.config"},
        {"RABBITMQ_CONF_ENV_FILE", folder + "/no-env.conf"},
        {"RABBITMQ_ENABLED_PLUGINS_FILE", folder + "/enabled_plugins"},
        {"RABBITMQ_ENABLED_PLUGINS", ""},
        {"RABBITMQ_PID_FILE", folder + "/broker.pid"},
        // The script then replaces itself with the Erlang node, so the
        // child's pid is the node's.
        {"RUNNING_UNDER_SYSTEMD", "1"},
    };
    // Each start writes its own console file, node-1.txt, node-2.txt and so on, and output() reads
    // them all.
    ++starts;
    node = std::make_unique<ChildProcess>(std::vector<std::string>{serverScript}, environment,
                                          folder + "/node-" + std::to_string(starts) + ".txt");
    // Polls every 100 ms for up to 90 s, failing early when the child has already exited, which
    // wait(0ms) reports.
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    while (!acceptsLogins(amqpPort)) {
        if (node->wait(0ms) || std::chrono::steady_clock::now() > deadline) {
            // The log is read before node.reset(), which kills and reaps a still-running child.
            const std::string log = output();
            node.reset();
            throw std::runtime_error("the test broker did not start:\n" + log);
        }
        std::this_thread::sleep_for(100ms);
    }
}

void AmqpBroker::stop()
{
    if (!node)
        return;
    // SIGTERM first, SIGKILL only after 60 s; reset() then reaps the child.
    node->signal(SIGTERM);
    if (!node->wait(60s))
        node->signal(SIGKILL);
    node.reset();
}

void AmqpBroker::publish(const std::string& exchange, const std::string& routingKey, const std::string& body)
{
    publish(exchange, routingKey, std::vector<std::string>{body});
}

void AmqpBroker::publish(const std::string& exchange, const std::string& routingKey,
                         const std::vector<std::string>& bodies)
{
    // All bodies share one connection and go out in order; the first failure throws and later
    // bodies are not sent.
    Client client(amqpPort);
    for (const std::string& body : bodies) {
        amqp_bytes_t message{body.size(), const_cast<char*>(body.data())};
        // Mandatory and immediate are off and no properties are set; basic_publish reports failure
        // through its return status, not an RPC reply, so check() is not used.
        if (amqp_basic_publish(client.state, 1, amqp_cstring_bytes(exchange.c_str()),
                               amqp_cstring_bytes(routingKey.c_str()), 0, 0, nullptr, message) != AMQP_STATUS_OK)
            client.fail("publish");
    }
}

void AmqpBroker::declareQueue(const std::string& name, bool durable)
{
    Client client(amqpPort);
    // Not passive, not exclusive, not auto-delete; a declaration that clashes with an existing
    // queue's settings makes check() throw.
    amqp_queue_declare(client.state, 1, amqp_cstring_bytes(name.c_str()), 0, durable ? 1 : 0, 0, 0, amqp_empty_table);
    client.check("declare queue " + name);
}

void AmqpBroker::deleteQueue(const std::string& name)
{
    Client client(amqpPort);
    // Neither if-unused nor if-empty is set, so a queue with consumers or messages is removed too.
    amqp_queue_delete(client.state, 1, amqp_cstring_bytes(name.c_str()), 0, 0);
    client.check("delete queue " + name);
}

AmqpBroker::QueueCounts AmqpBroker::counts(const std::string& queue)
{
    const std::map<std::string, std::string> environment{
        {"HOME", folder},
        {"ERL_EPMD_PORT", std::to_string(portMapperPort)},
        {"RABBITMQ_CONF_ENV_FILE", folder + "/no-env.conf"},
    };
    const std::string file = folder + "/counts.txt";
    ChildProcess control({controlScript, "-n", nodeName, "-q", "list_queues", "name", "messages_ready",
                          "messages_unacknowledged"},
                         environment, file);
    // The control tool starts an Erlang node of its own: slow on a busy machine.
    control.wait(180s);
    // The result of wait is not checked: the rows are whatever the tool wrote by then.
    std::istringstream lines(control.output());
    std::string line;
    // Rows are "name ready unacknowledged"; a row that is not a word and two integers is skipped.
    // With queue "orders", the row "orders 3 1" returns {3, 1}. The first matching row wins.
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string name;
        QueueCounts found;
        if (fields >> name >> found.ready >> found.unacknowledged && name == queue)
            return found;
    }
    // Both fields stay -1 when no row matches or the tool wrote nothing.
    return {};
}

std::string AmqpBroker::output() const
{
    std::string text;
    for (int i = 1; i <= starts; ++i)
        text += readFile(folder + "/node-" + std::to_string(i) + ".txt");
    std::error_code missing;
    // The error_code form yields no entries instead of throwing when the log folder does not exist
    // yet; files come in directory order.
    for (const auto& entry : std::filesystem::directory_iterator(folder + "/log", missing))
        if (entry.path().extension() == ".log")
            text += readFile(entry.path().string());
    return text;
}

}
