/*
 * Runs a real nginx master process for tests. It serves static files from a document root and
 * passes /pi-cgi/ requests over FastCGI to a local port. The constructor writes a configuration
 * into a fresh temporary directory and spawns nginx in the foreground. It then waits until the
 * HTTP port accepts connections and throws with the captured logs if it does not. get() performs
 * one plain HTTP request, optionally calling a pump function while waiting so the caller can serve
 * the FastCGI side on the same thread. stop() and the destructor end the process and remove the
 * directory.
 */
#include "tests/support/NginxServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/support/TempRoot.h"

// Passed to posix_spawn so that nginx inherits the test program's environment.
extern char** environ;

namespace testsupport {

namespace {

const char* const nginxBinary = "/usr/sbin/nginx";

std::string readAll(const std::string& path)
{
    // A file that cannot be opened yields an empty string, so the error text may be empty.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

int connectLoopback(int port)
{
    // Used both to probe readiness and for each get(). It returns -1 when nothing is listening.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The worker processes run as this user when nginx starts as root.
std::string userLine()
{
    if (geteuid() != 0)
        return "";
    const passwd* user = getpwuid(geteuid());
    const group* grp = getgrgid(getegid());
    if (user == nullptr || grp == nullptr)
        return "";
    return std::string("user ") + user->pw_name + " " + grp->gr_name + ";\n";
}

}

bool NginxServer::available()
{
    // Lets tests skip when the nginx binary cannot be executed.
    return access(nginxBinary, X_OK) == 0;
}

NginxServer::NginxServer(const Options& options)
{
    // mkdtemp replaces the X characters in place, giving each server its own directory.
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrine-nginx-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    dir = pattern;
    // Every temp path in the configuration points inside this directory, so nginx writes nothing
    // outside it.
    for (const char* sub : {"www", "client_body", "fastcgi", "proxy", "uwsgi", "scgi"})
        std::filesystem::create_directories(dir + "/" + sub);
    const std::string root = options.documentRoot.empty() ? dir + "/www" : options.documentRoot;
    httpPort = freeLoopbackPort();

    const std::string upstream = "127.0.0.1:" + std::to_string(options.fastcgiPort);
    std::ostringstream conf;
    conf << "daemon off;\n"
         << "master_process on;\n"
         << "worker_processes 1;\n"
         << userLine() << "pid " << dir << "/nginx.pid;\n"
         << "error_log " << dir << "/error.log info;\n"
         << "events { worker_connections 1024; }\n"
         << "http {\n"
         << "  access_log " << dir << "/access.log;\n"
         << "  client_body_temp_path " << dir << "/client_body;\n"
         << "  fastcgi_temp_path " << dir << "/fastcgi;\n"
         << "  proxy_temp_path " << dir << "/proxy;\n"
         << "  uwsgi_temp_path " << dir << "/uwsgi;\n"
         << "  scgi_temp_path " << dir << "/scgi;\n";
    // With keepConnection, nginx keeps up to 32 idle FastCGI connections to the upstream and
    // reuses them. Without it, each request opens a new connection to the address.
    if (options.keepConnection)
        conf << "  upstream kestrine_api { server " << upstream << "; keepalive 32; }\n";
    // Only the eight fastcgi_param values below reach the FastCGI side.
    conf << "  server {\n"
         << "    listen 127.0.0.1:" << httpPort << ";\n"
         << "    root " << root << ";\n"
         << "    location /pi-cgi/ {\n"
         << "      fastcgi_pass " << (options.keepConnection ? std::string("kestrine_api") : upstream) << ";\n"
         << (options.keepConnection ? "      fastcgi_keep_conn on;\n" : "")
         << "      fastcgi_param QUERY_STRING $query_string;\n"
         << "      fastcgi_param REQUEST_METHOD $request_method;\n"
         << "      fastcgi_param CONTENT_TYPE $content_type;\n"
         << "      fastcgi_param CONTENT_LENGTH $content_length;\n"
         << "      fastcgi_param SCRIPT_NAME $fastcgi_script_name;\n"
         << "      fastcgi_param REQUEST_URI $request_uri;\n"
         << "      fastcgi_param SERVER_PROTOCOL $server_protocol;\n"
         << "      fastcgi_param REMOTE_ADDR $remote_addr;\n"
         << "    }\n"
         << "  }\n"
         << "}\n";
    const std::string confPath = dir + "/nginx.conf";
    std::ofstream(confPath) << conf.str();
    // Workers may run as another user; let them reach the temp paths.
    chmod(dir.c_str(), 0755);

    const std::string errorPath = dir + "/error.log";
    const std::string outPath = dir + "/stderr.log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output and standard error both go to stderr.log, whose contents are included in the
    // start-up error message.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    // "-p" sets the prefix directory, "-c" the configuration file and "-e" the error log used
    // before the configuration is read.
    std::vector<std::string> args = {nginxBinary, "-p", dir + "/", "-c", confPath, "-e", errorPath};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // With "daemon off" the spawned process stays the master, so `nginxPid` is the process that
    // stop() signals.
    const int spawned = posix_spawn(&nginxPid, nginxBinary, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        nginxPid = -1;
        std::filesystem::remove_all(dir);
        throw std::runtime_error("cannot start nginx");
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        // Start-up is checked every 10 ms, for up to 10 seconds, until the port accepts a
        // connection.
        const int fd = connectLoopback(httpPort);
        if (fd >= 0) {
            ::close(fd);
            return;
        }
        int status = 0;
        // An exit of nginx ends the wait early. The waitpid here has already reaped it, so the
        // later stop() no longer finds a running child.
        if (waitpid(nginxPid, &status, WNOHANG) == nginxPid || std::chrono::steady_clock::now() > deadline) {
            const std::string why = readAll(outPath) + readAll(errorPath);
            stop();
            std::filesystem::remove_all(dir);
            throw std::runtime_error("nginx did not start: " + why);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

NginxServer::~NginxServer()
{
    stop();
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing.
    std::filesystem::remove_all(dir, ignored);
}

void NginxServer::stop()
{
    // `nginxPid` is -1 after a stop or a failed spawn, so repeated calls do nothing.
    if (nginxPid <= 0)
        return;
    // The master stops its workers on SIGTERM and then exits.
    kill(nginxPid, SIGTERM);
    // Waits up to 5 seconds, checking every 5 ms, before forcing the stop with SIGKILL and a
    // blocking wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    while (waitpid(nginxPid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(nginxPid, SIGKILL);
            waitpid(nginxPid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    nginxPid = -1;
}

std::string NginxServer::errorLog() const
{
    return readAll(dir + "/error.log");
}

NginxServer::Response NginxServer::get(const std::string& target, const std::function<void()>& pump) const
{
    const int fd = connectLoopback(httpPort);
    if (fd < 0)
        throw std::runtime_error("cannot connect to nginx");
    // HTTP/1.0 with "Connection: close" means the response ends when nginx closes the connection,
    // so reading until end of stream gives the whole response.
    const std::string request = "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string raw;
    char buffer[16384];
    // A year-long document of a sanitised build on a busy machine takes a while.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        if (pump)
            pump();
        pollfd p {fd, POLLIN, 0};
        // With a pump the poll does not wait, so the pump runs on every turn. Without one each
        // poll waits up to 100 ms. A poll error or the deadline ends the read with whatever has
        // arrived.
        if (::poll(&p, 1, pump ? 0 : 100) < 0 || std::chrono::steady_clock::now() > deadline)
            break;
        if ((p.revents & (POLLIN | POLLHUP | POLLERR)) == 0)
            continue;
        const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0)
            break;
        raw.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);

    Response response;
    const auto headerEnd = raw.find("\r\n\r\n");
    // A response without a complete head throws, with the received bytes in the message.
    if (headerEnd == std::string::npos)
        throw std::runtime_error("no HTTP response: " + raw);
    std::istringstream head(raw.substr(0, headerEnd));
    std::string line;
    std::getline(head, line);
    std::istringstream statusLine(line);
    std::string version;
    // The status is the second token of the status line.
    statusLine >> version >> response.status;
    while (std::getline(head, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string name = line.substr(0, colon);
        // Header names are lower-cased for lookup. A header that appears again replaces the
        // earlier value, and only leading spaces of a value are removed.
        for (auto& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        response.headers[name] = value;
    }
    response.body = raw.substr(headerEnd + 4);
    return response;
}

}
