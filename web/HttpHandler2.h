#pragma once

#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "web/FastCGIRequest.h"

class FastCGIServer;
class WebApiControlInterface;
class WebApiStoreInterface;

// The device's local web API. The web server forwards "/pi-cgi/" requests to
// the FastCGI responder; each request names its endpoint by its script path,
// looked up in a fixed table of member handlers. Everything runs on the
// web-API thread, one request at a time, so the shared working storage below
// needs no lock. Handlers return 0 when handled and 1 when failed.
class HttpHandler2 {
public:
    using Handler = int (HttpHandler2::*)(FastCGIRequest&);

    // One row of the counting table.
    struct counting {
        int timestamp = 0;
        int in = 0;
        int out = 0;
    };

    // Longest date range a data request covers, in days; longer ranges are cut.
    static constexpr int maxRangeDays = 366;
    // Longest JSONP callback name accepted.
    static constexpr std::size_t maxCallbackLength = 128;

    // Re-creates the empty placeholder files the web server serves beside the
    // API, each only when it is missing or not empty (pages poll some of them
    // every second; the device's card should not be written each time).
    HttpHandler2();

    // Stores the store and the responder, registers the three callbacks (the
    // data documents on the responder's worker threads) and listens on
    // 127.0.0.1:port; logs "HTTP Handler ready". Returns at once.
    static void attach(WebApiStoreInterface& store, FastCGIServer* server,
                       unsigned port = 3491);
    // attach, then serves for the life of the process (the web-API thread).
    [[noreturn]] static void init(WebApiStoreInterface& store, FastCGIServer* server, unsigned port = 3491);
    // Serves requests until *stop becomes true (for ever when stop is null).
    // A fault of the responder itself is logged and serving goes on.
    static void serve(const std::atomic<bool>* stop = nullptr);
    // After serve has returned: lets the responder's workers finish the
    // documents they are writing, joins them and forgets the store and the
    // responder, so both may go.
    static void detach();

    // Whether a request is answered on a responder's worker thread: the
    // data documents, which may cover a year, so that count.cgi and the other
    // short requests are not held up by them.
    static bool isBackgroundRequest(const FastCGIRequest& request);
    // Longest request path written to the log; longer ones are cut.
    static constexpr std::size_t maxLoggedPathLength = 256;

    // Responder callbacks.
    static int handle_request(FastCGIRequest& request);
    static int handle_data(FastCGIRequest& request);
    static int handle_complete(FastCGIRequest& request);

    // Count and data endpoints.
    int getData(FastCGIRequest& request);
    int getDataXml(FastCGIRequest& request);
    int getDataHourly(FastCGIRequest& request);
    int getDataHourlyXml(FastCGIRequest& request);
    int getCount(FastCGIRequest& request);
    int getWeekly(FastCGIRequest& request);
    int getCntpos(FastCGIRequest& request);
    int resetCount(FastCGIRequest& request);

    // Capture, refresh and live-view endpoints. A capture's query names at
    // most a file name (letters, digits, "_" and "-", ending in ".jpg") in
    // the capture folder; an empty query asks for the view's default file
    // and answers at once. With a name the answer waits (at most
    // captureTimeout) for the analysis thread to confirm the file was
    // written and then carries it as a JPEG.
    int captureRaw(FastCGIRequest& request);
    int captureLive(FastCGIRequest& request);
    int captureDepth(FastCGIRequest& request);
    int captureHeat(FastCGIRequest& request);
    int refresh(FastCGIRequest& request);
    int refreshParam(FastCGIRequest& request);
    int turnOnLiveView(FastCGIRequest& request);
    int turnOffLiveView(FastCGIRequest& request);
    int createTrackingZone(FastCGIRequest& request);
    // Appends the JPEG answer of an image file (a device path).
    void requestImage(std::string path, FastCGIRequest& request);

    // Whether a capture query is an accepted file name.
    static bool isCaptureFileName(const std::string& name);
    // The folder capture files are written to (a device path).
    static constexpr const char* captureFolder = "/home/pi/";
    static constexpr std::size_t maxCaptureNameLength = 100;
    // Named capture files the program keeps in the capture folder; after a
    // named capture the oldest it wrote beyond this are removed
    // (CaptureFileList: files it did not write and the views' default files
    // are never touched).
    static constexpr std::size_t maxCaptureFiles = 16;
    // The answer of an endpoint that acts but has nothing to say.
    static std::string successHeader() { return header("text/html"); }
    static void setControl(WebApiControlInterface* value) { control = value; }
    static WebApiControlInterface* control;
    static std::chrono::milliseconds captureTimeout;

    // Calibration and tuning endpoints. Work the analysis thread owns (its
    // re-initialisation, the ceiling-height jobs) is only requested here: a
    // job start sets its request flag and waits at most jobStartTimeout for
    // the analysis thread to take it, then answers; the result endpoints
    // report the job's progress. Every query value is parsed strictly and a
    // refused request changes nothing.
    int detectMarker(FastCGIRequest& request);
    int basicSetting(FastCGIRequest& request);
    int buildPinkPatch(FastCGIRequest& request);
    int demoMode(FastCGIRequest& request);
    int engineeringMode(FastCGIRequest& request);
    int validRegionToggle(FastCGIRequest& request);
    int ceilingHeightCalibrationZoneToggle(FastCGIRequest& request);
    int convertSaveFootpointToHeadpoint(FastCGIRequest& request);
    int startCeilingHeightEstimation(FastCGIRequest& request);
    int getCeilingHeightEstimationResult(FastCGIRequest& request);
    int startCeilingHeightCalibrationWalkTest(FastCGIRequest& request);
    int getCeilingHeightCalibrationWalkTestProgress(FastCGIRequest& request);
    int stopCeilingHeightCalibrationWalkTest(FastCGIRequest& request);
    int startCeilingHeightCalibration(FastCGIRequest& request);
    int getCeilingHeightCalibrationResult(FastCGIRequest& request);

    // Longest wait of a job start (or stop) for the analysis thread to take
    // its request, and of detectMarker.cgi for a first sighting.
    static std::chrono::milliseconds jobStartTimeout;
    static std::chrono::milliseconds markerWait;
    // Delay of the pink-patch build's follow-up (run off the web-API thread).
    static std::chrono::milliseconds pinkPatchFollowUpDelay;
    // Accepted calibration human height, metres.
    static constexpr float minHumanHeight = 0.3F;
    static constexpr float maxHumanHeight = 2.5F;
    // Accepted ceiling height, metres (the range of the CeilingHeight parameter).
    static constexpr float minCeilingHeight = 2.0F;
    static constexpr float maxCeilingHeight = 35.0F;
    // The configuration grid the lines and zones are stored on.
    static constexpr int gridWidth = 160;
    static constexpr int gridHeight = 120;
    // The whole text as a finite number; throws std::invalid_argument("stof")
    // when it is not one.
    static float strictFloat(const std::string& text);

    // Query helpers.
    static std::vector<std::string> split(std::string text, std::string delimiter);
    static std::map<std::string, std::string> findPair(std::vector<std::string> pieces);
    static std::string decodeUrl(const std::string& text);
    static void add_placeholder(std::string path);
    // A JSONP callback name: a plain identifier of letters, digits, '_' and '$',
    // not starting with a digit.
    static bool isCallbackName(const std::string& name);

    // Response conventions shared by the endpoints.
    // The header block: "Content-Type: " + type + CR LF CR LF.
    static std::string header(const std::string& type);
    // A text as a JSON string, quotes included, escaped.
    static std::string jsonText(const std::string& value);
    // The status envelope {"status_code": ..,"message": ..,"data": ..}: with a
    // text status ("0" or "1", written in quotes) or a numeric one (written
    // bare); data is a JSON object, "{}" when empty.
    static std::string envelope(const std::string& statusCode, const std::string& message,
                                const std::string& data = "{}");
    static std::string envelope(int statusCode, const std::string& message, const std::string& data = "{}");

    // Row callbacks.
    static int dataCallback(void* unused, int columnCount, char** columns, char** columnNames);
    static int weeklyCountCallback(void* unused, int columnCount, char** columns, char** columnNames);
    static int cntposCallback(void* unused, int columnCount, char** columns, char** columnNames);

    static const std::map<std::string, Handler> requestHandlers;
    // The seventeen paths whose empty placeholder files live under "/var/www".
    static const std::vector<std::string> placeholderPaths;

    static WebApiStoreInterface* store;
    static FastCGIServer* server;

    static std::stringstream oss;
    static std::vector<counting> CountingData;
    static int inCountWeekly;
    static int outCountWeekly;
    static int LineIn;
    static int LineOut;
    static int IgnoreLeft;
    static int IgnoreRight;
    static int InvertIn;
    static int TopLine1Y;
    static int BottomLine1Y;

private:
    // The day (or days) a data request covers.
    struct DayWindow {
        std::time_t start = 0;
        std::time_t rangeEnd = 0; // 0: one day
        int offset = 0;
        std::time_t upperBound() const { return (rangeEnd != 0 ? rangeEnd : start) + 86400; }
    };
    // Fills the window from the query; writes the "Invalid date" answer and
    // returns nothing when the date is not usable.
    static std::optional<DayWindow> dayWindow(FastCGIRequest& request);
    // The JSONP callback of the query: nothing when absent; false when present
    // but not an identifier (the "Invalid callback" answer is then written).
    static bool callbackOf(FastCGIRequest& request, std::string& callback);
    // The JSON text wrapped in the callback ("<callback>(<json>)"), or as it is without one.
    static std::string jsonp(const std::string& callback, const std::string& json);
    // Runs one endpoint's answer and gives its result; when it throws, runs
    // onFailure (if any), prints `failure` on the debug stream and gives 1.
    static int respond(const char* failure, const std::function<int()>& answer,
                       const std::function<void()>& onFailure = nullptr);

    void writeDataJson(FastCGIRequest& request, const DayWindow& window, bool hourly);
    void writeDataXml(FastCGIRequest& request, const DayWindow& window, bool hourly);
    // The day or hourly document of the requested window through one of the two writers above.
    using DocumentWriter = void (HttpHandler2::*)(FastCGIRequest&, const DayWindow&, bool);
    int answerDayDocument(FastCGIRequest& request, DocumentWriter write, bool hourly, const char* failure);
    static void clearWorkingStorage();
    // The query's key-value pairs.
    static std::map<std::string, std::string> queryPairs(FastCGIRequest& request);
    // A job start: answers "Request ignored. <busyMessage>" while the job runs,
    // else sets the request and waits (bounded) until the analysis takes it.
    int startJob(FastCGIRequest& request, std::atomic<int>& progress, std::atomic<bool>& requestFlag,
                 const char* busyMessage);
    // Waits up to jobStartTimeout until the flag is clear; true when it is.
    static bool waitTaken(const std::atomic<bool>& requestFlag);
    // Sets the request and answers whether the analysis took it in time:
    // status 0 "OK", or status 1 "Not started: ..." with the request
    // withdrawn, so the job never starts later unannounced.
    static int requestJob(FastCGIRequest& request, std::atomic<bool>& requestFlag);
    // A result endpoint's answer for the progress value and the completed job's values.
    static std::string jobResult(int progress, const std::string& completedValues, const std::string& runningValues);
    // The four display endpoints' shared steps.
    int displaySwitch(FastCGIRequest& request, const char* name, bool checkSimulation,
                      const std::function<void(bool enable)>& change);
    // Re-reads the parameters and asks the analysis to re-initialise from them.
    static void reReadAndReinitialise();
    // The capture endpoints' shared steps for one view (an AnalyzerInterface::Streaming value).
    int capture(FastCGIRequest& request, int view);
};
