#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>

namespace testsupport {

// Debian's nginx (/usr/sbin/nginx) started for one test as a non-daemon on a
// free loopback port, with a configuration of the test's own in a temporary
// folder (its own pid file, logs and temp paths). It serves documentRoot and
// forwards "/pi-cgi/" to a FastCGI responder on 127.0.0.1:fastcgiPort. The
// destructor stops it by its pid and removes the folder.
class NginxServer {
public:
    struct Options {
        int fastcgiPort = 0;
        // Folder served for paths outside "/pi-cgi/"; empty: an empty folder of its own.
        std::string documentRoot;
        // Keep upstream FastCGI connections open between requests.
        bool keepConnection = false;
    };

    struct Response {
        int status = 0;
        std::map<std::string, std::string> headers; // names in lower case
        std::string body;
    };

    explicit NginxServer(const Options& options);
    explicit NginxServer(int fastcgiPort) : NginxServer(Options {fastcgiPort, {}, false}) {}
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    int port() const { return httpPort; }
    pid_t pid() const { return nginxPid; }
    const std::string& folder() const { return dir; }
    std::string errorLog() const;

    // One HTTP/1.0 GET of target (path and query, sent as given) through nginx.
    // While it waits for the answer it calls pump (e.g. one round of a
    // responder served on the test's own thread), else it just waits.
    Response get(const std::string& target, const std::function<void()>& pump = {}) const;

    static bool available();

private:
    void stop();

    std::string dir;
    int httpPort = 0;
    pid_t nginxPid = -1;
};

}
