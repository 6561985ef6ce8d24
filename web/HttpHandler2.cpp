/*
 * Routes the web server's "/pi-cgi/" requests to member handlers and supplies the query and
 * response helpers they share. attach stores the store and responder in static pointers and
 * registers the static callbacks, and serve then drives FastCGIServer::process in a loop; both
 * pointers must be set before serve runs. For each request handle_request reads SCRIPT_NAME, looks
 * it up in requestHandlers and calls the matching member on a new HttpHandler2, whose constructor
 * first re-checks the placeholder files. detach stops the responder's workers before it forgets
 * both pointers.
 */
#include "web/HttpHandler2.h"

#include <sys/stat.h>

#include <cctype>
#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "storage/LogChannel.h"
#include "util/Debug.h"
#include "util/DevicePath.h"
#include "web/FastCGIServer.h"
#include "web/WebApiStoreInterface.h"

namespace {

// Requests for this path are logged at debug level, not info, in handle_request.
const std::string countPath = "/pi-cgi/count.cgi";

// Returns -1 for any character that is not a hexadecimal digit; decodeUrl stops reading a percent
// escape at the first such character.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}

// A path missing from this table makes handle_request return 1 without calling any endpoint.
const std::map<std::string, HttpHandler2::Handler> HttpHandler2::requestHandlers = {
    {"/pi-cgi/resetCount.cgi", &HttpHandler2::resetCount},
    {"/pi-cgi/data.json", &HttpHandler2::getData},
    {"/pi-cgi/data.xml", &HttpHandler2::getDataXml},
    {"/pi-cgi/data_hourly.json", &HttpHandler2::getDataHourly},
    {"/pi-cgi/data_hourly.xml", &HttpHandler2::getDataHourlyXml},
    {"/pi-cgi/count.cgi", &HttpHandler2::getCount},
    {"/pi-cgi/weekly.cgi", &HttpHandler2::getWeekly},
    {"/pi-cgi/cntpos.cgi", &HttpHandler2::getCntpos},
    {"/pi-cgi/captureRawLive.cgi", &HttpHandler2::captureRaw},
    {"/pi-cgi/captureLive.cgi", &HttpHandler2::captureLive},
    {"/pi-cgi/captureDepth.cgi", &HttpHandler2::captureDepth},
    {"/pi-cgi/captureHeat.cgi", &HttpHandler2::captureHeat},
    {"/pi-cgi/refresh.cgi", &HttpHandler2::refresh},
    {"/pi-cgi/refreshParam.cgi", &HttpHandler2::refreshParam},
    {"/pi-cgi/turnOnLiveView.cgi", &HttpHandler2::turnOnLiveView},
    {"/pi-cgi/turnOffLiveView.cgi", &HttpHandler2::turnOffLiveView},
    {"/pi-cgi/createTrackingZone.cgi", &HttpHandler2::createTrackingZone},
    {"/pi-cgi/detectMarker.cgi", &HttpHandler2::detectMarker},
    {"/pi-cgi/basicTuningSettings.cgi", &HttpHandler2::basicSetting},
    {"/pi-cgi/buildPinkPatch.cgi", &HttpHandler2::buildPinkPatch},
    {"/pi-cgi/demoMode.cgi", &HttpHandler2::demoMode},
    {"/pi-cgi/engineeringMode.cgi", &HttpHandler2::engineeringMode},
    {"/pi-cgi/convertSaveFootpointToHeadpoint.cgi", &HttpHandler2::convertSaveFootpointToHeadpoint},
    {"/pi-cgi/validRegionToggle.cgi", &HttpHandler2::validRegionToggle},
    {"/pi-cgi/startCeilingHeightEstimation.cgi", &HttpHandler2::startCeilingHeightEstimation},
    {"/pi-cgi/getCeilingHeightEstimationResult.cgi", &HttpHandler2::getCeilingHeightEstimationResult},
    {"/pi-cgi/startCeilingHeightCalibrationWalkTest.cgi", &HttpHandler2::startCeilingHeightCalibrationWalkTest},
    {"/pi-cgi/getCeilingHeightCalibrationWalkTestProgress.cgi",
     &HttpHandler2::getCeilingHeightCalibrationWalkTestProgress},
    {"/pi-cgi/stopCeilingHeightCalibrationWalkTest.cgi", &HttpHandler2::stopCeilingHeightCalibrationWalkTest},
    {"/pi-cgi/startCeilingHeightCalibration.cgi", &HttpHandler2::startCeilingHeightCalibration},
    {"/pi-cgi/getCeilingHeightCalibrationResult.cgi", &HttpHandler2::getCeilingHeightCalibrationResult},
    {"/pi-cgi/ceilingHeightCalibrationZoneToggle.cgi", &HttpHandler2::ceilingHeightCalibrationZoneToggle},
};

const std::vector<std::string> HttpHandler2::placeholderPaths = {
    "/pi-cgi/captureRawLive.cgi", "/pi-cgi/captureLive.cgi",      "/pi-cgi/captureDepth.cgi",
    "/pi-cgi/captureHeat.cgi",    "/pi-cgi/resetCount.cgi",       "/pi-cgi/refresh.cgi",
    "/pi-cgi/refreshParam.cgi",   "/pi-cgi/turnOnLiveView.cgi",   "/pi-cgi/turnOffLiveView.cgi",
    "/pi-cgi/data.json",          "/pi-cgi/data.xml",             "/pi-cgi/data_hourly.json",
    "/pi-cgi/data_hourly.xml",    "/pi-cgi/count.cgi",            "/pi-cgi/weekly.cgi",
    "/pi-cgi/cntpos.cgi",         "/pi-cgi/detectMarker.cgi",
};

// Both pointers are set by attach and cleared by detach. serve dereferences server without
// checking it, so attach must come first.
WebApiStoreInterface* HttpHandler2::store = nullptr;
FastCGIServer* HttpHandler2::server = nullptr;

HttpHandler2::HttpHandler2()
{
    // handle_request builds a new handler for every request, so each request stats every
    // placeholder file and rewrites any that is missing or not empty.
    for (const auto& path : placeholderPaths)
        add_placeholder(path);
}

void HttpHandler2::attach(WebApiStoreInterface& newStore, FastCGIServer* newServer, unsigned port)
{
    store = &newStore;
    server = newServer;
    // The callbacks and the background picker are registered before listen, so no connection is
    // served without them.
    server->request_handler(&HttpHandler2::handle_request);
    server->data_handler(&HttpHandler2::handle_data);
    server->complete_handler(&HttpHandler2::handle_complete);
    server->background_requests(&HttpHandler2::isBackgroundRequest);
    server->listen(port);
    store->getHttpHandlerLog().info("HTTP Handler ready");
}

void HttpHandler2::init(WebApiStoreInterface& newStore, FastCGIServer* newServer, unsigned port)
{
    attach(newStore, newServer, port);
    // With a null stop, serve loops until the process ends. The sleep loop after it keeps this
    // function from returning, as its [[noreturn]] declaration requires.
    serve(nullptr);
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(1));
}

void HttpHandler2::serve(const std::atomic<bool>* stop)
{
    while (stop == nullptr || !stop->load()) {
        try {
            // With no stop flag the wait has no limit. Otherwise each round waits at most 100 ms,
            // so a raised flag is seen soon after.
            server->process(stop == nullptr ? -1 : 100);
        } catch (const std::exception& error) {
            // The responder could not wait or accept (e.g. out of descriptors):
            // note it and try again shortly instead of ending the web API.
            if (store != nullptr)
                store->getHttpHandlerLog().error(std::string("FastCGI server error: ") + error.what());
            // The pause keeps a fault that repeats every round, such as poll failing, from turning
            // the loop into a busy spin.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
}

void HttpHandler2::detach()
{
    // Workers are joined before the pointers are cleared, so no background handler can reach the
    // store after detach.
    if (server != nullptr)
        server->stopWorkers();
    server = nullptr;
    store = nullptr;
}

bool HttpHandler2::isBackgroundRequest(const FastCGIRequest& request)
{
    static const std::set<std::string> documents = {
        "/pi-cgi/data.json",
        "/pi-cgi/data.xml",
        "/pi-cgi/data_hourly.json",
        "/pi-cgi/data_hourly.xml",
    };
    // A request without SCRIPT_NAME is never background and is answered on the process() thread.
    const auto script = request.params.find("SCRIPT_NAME");
    return script != request.params.end() && documents.count(script->second) != 0;
}

int HttpHandler2::handle_request(FastCGIRequest& request)
{
    HttpHandler2 handler;
    const auto script = request.params.find("SCRIPT_NAME");
    // A missing SCRIPT_NAME gives an empty path, which no table entry matches, so the request
    // returns 1.
    const std::string path = script != request.params.end() ? script->second : std::string();
    if (store != nullptr) {
        // Any client chooses the path: what reaches the log is cut short.
        const std::string logged = path.size() > maxLoggedPathLength
            ? path.substr(0, maxLoggedPathLength) + "... (" + std::to_string(path.size()) + " characters)"
            : path;
        // For example, a 300-character path is logged as its first 256 characters followed by "...
        // (300 characters)".
        if (path == countPath)
            store->getHttpHandlerLog().debug("Received request: " + logged);
        else
            store->getHttpHandlerLog().info("Received request: " + logged);
    }
    const auto found = requestHandlers.find(path);
    if (found == requestHandlers.end())
        return 1;
    return (handler.*(found->second))(request);
}

int HttpHandler2::handle_data(FastCGIRequest& request)
{
    cDebug << "Data" << std::endl;
    for (char c : request.in)
        request.err.push_back(static_cast<char>(static_cast<unsigned char>(c) + 1));
    // Clearing the consumed body keeps it from piling up toward the responder's maxStdinBytes
    // bound, which would drop the connection.
    request.in.clear();
    return 0;
}

int HttpHandler2::handle_complete(FastCGIRequest&)
{
    return 0;
}

std::vector<std::string> HttpHandler2::split(std::string text, std::string delimiter)
{
    std::vector<std::string> pieces;
    // An empty delimiter would match at every position, so the whole text is returned as a single
    // piece.
    if (delimiter.empty()) {
        pieces.push_back(text);
        return pieces;
    }
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = text.find(delimiter, from);
        if (at == std::string::npos)
            break;
        pieces.push_back(text.substr(from, at - from));
        from = at + delimiter.size();
    }
    // The text after the last delimiter is always added, so n delimiters give n+1 pieces. For
    // example, "a&&b&" split on "&" gives "a", "", "b" and "". An empty text gives one empty
    // piece.
    pieces.push_back(text.substr(from));
    return pieces;
}

std::map<std::string, std::string> HttpHandler2::findPair(std::vector<std::string> pieces)
{
    std::map<std::string, std::string> pairs;
    for (const auto& piece : pieces) {
        const std::size_t equals = piece.find('=');
        // Pieces without '=' are skipped. The value keeps any later '=' ("a=1=2" gives a → "1=2"),
        // and emplace keeps the first value of a repeated key.
        if (equals == std::string::npos)
            continue;
        pairs.emplace(piece.substr(0, equals), piece.substr(equals + 1));
    }
    return pairs;
}

std::string HttpHandler2::decodeUrl(const std::string& text)
{
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded.push_back(text[i]);
            continue;
        }
        // The two characters after '%' (fewer at the end of the text); only
        // their leading hexadecimal digits count.
        const std::size_t available = std::min<std::size_t>(2, text.size() - i - 1);
        int value = 0;
        for (std::size_t k = 1; k <= available; ++k) {
            const int digit = hexDigit(text[i + k]);
            if (digit < 0)
                break;
            value = value * 16 + digit;
        }
        // The escape is decoded from its leading hex digits only: "%41" gives 'A', "%4g" gives
        // character 4, "%zz" gives a NUL byte, and "%4" at the end of the text gives 4. A '+' is
        // not turned into a space.
        decoded.push_back(static_cast<char>(value));
        // Skips all the characters examined, whether or not they were hex digits, so the 'g' of
        // "%4g" is dropped.
        i += available;
    }
    return decoded;
}

void HttpHandler2::add_placeholder(std::string path)
{
    const std::string file = devicePath("/var/www" + path);
    struct stat status {};
    // An empty regular file that already exists is left alone, so polled paths cause no write.
    if (::stat(file.c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_size == 0)
        return;
    // Opening with trunc creates the file or empties it; the stream closes when it goes out of
    // scope.
    std::ofstream placeholder(file, std::ios::out | std::ios::trunc);
}

bool HttpHandler2::isCallbackName(const std::string& name)
{
    if (name.empty() || name.size() > maxCallbackLength)
        return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        const bool letter = std::isalpha(c) || c == '_' || c == '$';
        // Only the first character is barred from being a digit: "cb1" passes and "1cb" fails.
        if (!(letter || (i > 0 && std::isdigit(c))))
            return false;
    }
    return true;
}

std::string HttpHandler2::header(const std::string& type)
{
    return "Content-Type: " + type + "\r\n\r\n";
}

std::string HttpHandler2::jsonText(const std::string& value)
{
    // The replace error handler substitutes U+FFFD for invalid UTF-8 instead of throwing. Without
    // ASCII escaping, other non-ASCII text is written as it is.
    return nlohmann::json(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string HttpHandler2::envelope(const std::string& statusCode, const std::string& message, const std::string& data)
{
    // The text status is quoted through jsonText, but data is inserted raw, so callers must pass
    // valid JSON ("{}" by default).
    return "{\"status_code\": " + jsonText(statusCode) + ",\"message\": " + jsonText(message) + ",\"data\": " + data
        + "}";
}

std::string HttpHandler2::envelope(int statusCode, const std::string& message, const std::string& data)
{
    // The numeric status is written bare, for example 0 rather than "0".
    return "{\"status_code\": " + std::to_string(statusCode) + ",\"message\": " + jsonText(message)
        + ",\"data\": " + data + "}";
}
