/*
 * Answers the web API's control requests: image captures, refreshes and live-view switches. Each
 * writes a CGI-style answer into request.out and returns 0, except that the refresh and live-view
 * calls return 1 and write nothing when they fail. A capture checks the optional query string as a
 * file name and asks the analyzer, reached through the static control pointer, for an image of one
 * stream. For a named file it then waits up to captureTimeout and reads the image back as JPEG.
 */
#include <cctype>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "counting/AnalyzerInterface.h"
#include "util/Debug.h"
#include "util/DevicePath.h"
#include "web/CaptureFileList.h"
#include "web/HttpHandler2.h"
#include "web/WebApiControlInterface.h"

// Shared by every handler. While it is null, captures answer 503 and the refresh and live-view
// calls return 1 without an answer.
WebApiControlInterface* HttpHandler2::control = nullptr;
// How long a named capture waits for the analyzer to write its file before answering 504.
std::chrono::milliseconds HttpHandler2::captureTimeout{5000};

namespace {

// Builds a whole answer: a Status line, a plain-text type, the blank line that ends the headers,
// then the message.
std::string errorAnswer(const char* status, const std::string& text)
{
    return std::string("Status: ") + status + "\r\nContent-Type: text/plain\r\n\r\n" + text;
}

}

bool HttpHandler2::isCaptureFileName(const std::string& name)
{
    const std::string extension = ".jpg";
    // Needs at least one character before ".jpg" and a length within maxCaptureNameLength, so
    // ".jpg" alone or "x.jpeg" is refused.
    if (name.size() <= extension.size() || name.size() > maxCaptureNameLength
        || name.compare(name.size() - extension.size(), extension.size(), extension) != 0)
        return false;
    // Only the part before the extension is checked: "cam_1.jpg" passes, while "../a.jpg" or "a
    // b.jpg" fail on the '.' or the space.
    for (std::size_t i = 0; i + extension.size() < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (!(std::isalnum(c) || c == '_' || c == '-'))
            return false;
    }
    return true;
}

int HttpHandler2::capture(FastCGIRequest& request, int view)
{
    // The caller's int is taken as the analyzer's stream kind; the wrappers below pass RawFrame,
    // LiveView or DepthView.
    const auto which = static_cast<AnalyzerInterface::Streaming>(view);
    const auto query = request.params.find("QUERY_STRING");
    const std::string name = query != request.params.end() ? query->second : std::string();
    if (!name.empty() && !isCaptureFileName(name)) {
        cDebug << "Capture refused: not a capture file name" << std::endl;
        request.out += errorAnswer("400 Bad Request",
            "Invalid file name: give a name of letters, digits, '_' and '-' ending in .jpg, at most "
                + std::to_string(maxCaptureNameLength) + " characters");
        return 0;
    }
    AnalyzerInterface* analyzer = control ? control->getAnalyzer() : nullptr;
    if (!analyzer) {
        request.out += errorAnswer("503 Service Unavailable", "No image analysis is running");
        return 0;
    }
    // With no name the image is only requested, with "-" as its target, and the answer is a bare
    // success header without waiting or returning an image.
    if (name.empty()) {
        if (analyzer->requestImageFile(which, "-") == 0) {
            request.out += errorAnswer("500 Internal Server Error", "Image request refused");
            return 0;
        }
        request.out += successHeader();
        return 0;
    }
    const std::string path = std::string(captureFolder) + name;
    // A zero return means the analyzer refused; any other value names this request for
    // waitImageFile.
    const unsigned long long ticket = analyzer->requestImageFile(which, path);
    if (ticket == 0) {
        request.out += errorAnswer("500 Internal Server Error", "Image request refused");
        return 0;
    }
    if (!analyzer->waitImageFile(which, ticket, captureTimeout)) {
        cDebug << "Empty" << std::endl;
        request.out += errorAnswer("504 Gateway Timeout", "The image was not written in time");
        return 0;
    }
    // The file is read back through its device path only after the wait succeeded, then noted in
    // the capture list with maxCaptureFiles as its limit.
    requestImage(devicePath(path), request);
    CaptureFileList::noteWritten(name, maxCaptureFiles);
    return 0;
}

void HttpHandler2::requestImage(std::string path, FastCGIRequest& request)
{
    const cv::Mat image = cv::imread(path, cv::IMREAD_COLOR);
    std::vector<uchar> jpeg;
    // Decodes the file and re-encodes it at JPEG quality 90; a missing or unreadable file and a
    // failed encode both give the same 500 answer.
    if (image.empty() || !cv::imencode(".jpg", image, jpeg, {cv::IMWRITE_JPEG_QUALITY, 90})) {
        cDebug << "Empty" << std::endl;
        request.out += errorAnswer("500 Internal Server Error", "The image could not be read");
        return;
    }
    request.out += "Content-Type: text/image\r\n\r\n";
    request.out.append(reinterpret_cast<const char*>(jpeg.data()), jpeg.size());
}

int HttpHandler2::captureRaw(FastCGIRequest& request)
{
    return capture(request, AnalyzerInterface::RawFrame);
}

int HttpHandler2::captureLive(FastCGIRequest& request)
{
    return capture(request, AnalyzerInterface::LiveView);
}

int HttpHandler2::captureDepth(FastCGIRequest& request)
{
    return capture(request, AnalyzerInterface::DepthView);
}

int HttpHandler2::captureHeat(FastCGIRequest& request)
{
    const auto query = request.params.find("QUERY_STRING");
    // Heat mode is set only when the capture below could go ahead: no name or a valid one, and an
    // analyzer present.
    const bool valid = query == request.params.end() || query->second.empty() || isCaptureFileName(query->second);
    if (control && valid && control->getAnalyzer())
        control->setHeatCaptureState(1);
    return capture(request, AnalyzerInterface::LiveView);
}

int HttpHandler2::refresh(FastCGIRequest& request)
{
    if (!control || !control->refresh(true)) {
        cDebug << "Refresh failed" << std::endl;
        return 1;
    }
    request.out += successHeader();
    return 0;
}

int HttpHandler2::refreshParam(FastCGIRequest& request)
{
    if (!control || !control->refresh(false)) {
        cDebug << "Refresh Param failed" << std::endl;
        return 1;
    }
    request.out += successHeader();
    return 0;
}

int HttpHandler2::turnOnLiveView(FastCGIRequest& request)
{
    cDebug << "Live View Turn On" << std::endl;
    if (!control) {
        cDebug << "set failed" << std::endl;
        return 1;
    }
    control->setLiveViewOff(false);
    request.out += successHeader();
    return 0;
}

int HttpHandler2::turnOffLiveView(FastCGIRequest& request)
{
    cDebug << "Live View Turn Off" << std::endl;
    if (!control) {
        cDebug << "set failed" << std::endl;
        return 1;
    }
    control->setLiveViewOff(true);
    request.out += successHeader();
    return 0;
}

int HttpHandler2::createTrackingZone(FastCGIRequest& request)
{
    request.out += successHeader();
    return 0;
}
