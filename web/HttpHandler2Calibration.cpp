/*
 * Serves HttpHandler2's calibration web calls: marker detection and confirmation, reading the
 * scaled zone lists, pink patch and display switches, foot-to-head point conversion, and the start
 * and poll calls for ceiling-height jobs. Handlers append a JSON reply to request.out and return a
 * status. Settings change under ParamTable::lockForWriting and, where the analysis must take them
 * up, a control refresh follows once that lock is released. Long jobs run elsewhere: a handler
 * raises a shared atomic request flag and waits up to jobStartTimeout for the analysis to clear
 * it. Later calls read the shared progress counters to report on the job.
 */
#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <iostream>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

#include "counting/MarkerDetectorInterface.h"
#include "params/ParamTable.h"
#include "storage/LogChannel.h"
#include "util/Debug.h"
#include "web/HttpHandler2.h"
#include "web/WebApiControlInterface.h"
#include "web/WebApiStoreInterface.h"

// How long requestJob waits for the analysis to clear a request flag before it withdraws the
// request.
std::chrono::milliseconds HttpHandler2::jobStartTimeout{1000};
// Upper bound on how long a plain detectMarker call polls the detector for a sighting.
std::chrono::milliseconds HttpHandler2::markerWait{1000};
// Delay before the demo follow-up that buildPinkPatch schedules on the control's worker.
std::chrono::milliseconds HttpHandler2::pinkPatchFollowUpDelay{5000};

namespace {

using sqlDatabase::ParamTable;

// Polling interval shared by the marker wait and waitTaken, so a 1000 ms wait makes at most about
// 100 checks.
constexpr auto pollStep = std::chrono::milliseconds(10);
const std::string jsonHeader = "application/json";
// Sent with status 1 when requestJob withdraws a request that was never taken.
const char* const notStartedMessage = "Not started: the analysis did not take the request in time; try again";

// Every handler reaches the table through here, so a missing control surfaces as a runtime_error
// that the handler's catch turns into an error reply.
ParamTable& paramTable()
{
    if (HttpHandler2::control == nullptr)
        throw std::runtime_error("No analysis control");
    return HttpHandler2::control->getParamTable();
}

// Uses the classic locale so the decimal mark in the JSON is '.' whatever the global locale is;
// default stream precision gives six significant digits, e.g. 2.75 gives "2.75".
std::string numberText(double value)
{
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << value;
    return out.str();
}

// Joins points as x,y pairs separated by '|', e.g. (3,4),(5,6) gives "3,4|5,6"; an empty list
// gives an empty string. convertSaveFootpointToHeadpoint reads the same layout.
std::string pointText(const std::vector<cv::Point>& points)
{
    std::string text;
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (i > 0)
            text += '|';
        text += std::to_string(points[i].x) + ',' + std::to_string(points[i].y);
    }
    return text;
}

// The flag of a query key: false when absent, else whether its number is not
// zero; a value that is not a number is refused.
bool flagOf(const std::map<std::string, std::string>& pairs, const std::string& key, bool absent)
{
    // A missing key yields the caller's third argument, and displaySwitch passes true so a bare
    // request enables. A present value goes through strictFloat, so "1" or "0.5" is true, "0" is
    // false, and "yes" or " 1" raises invalid_argument naming the key.
    const auto found = pairs.find(key);
    if (found == pairs.end())
        return absent;
    try {
        return HttpHandler2::strictFloat(found->second) != 0.0F;
    } catch (const std::exception&) {
        throw std::invalid_argument("Invalid value " + found->second + " for " + key);
    }
}

// The members as the marker answer lays them out: each on its own line.
std::string markerDocument(const std::vector<std::string>& members)
{
    // For members {"a","b"} this gives "{ \na, \nb \n}"; with no members it gives "{ \n}".
    std::string body = "{ \n";
    for (std::size_t i = 0; i < members.size(); ++i)
        body += members[i] + (i + 1 < members.size() ? ", \n" : " \n");
    return body + "}";
}

LogChannel* httpLog()
{
    // Null when no store is set, so the callers log only when a store exists.
    return HttpHandler2::store != nullptr ? &HttpHandler2::store->getHttpHandlerLog() : nullptr;
}

void logInfo(const std::string& text)
{
    if (LogChannel* log = httpLog())
        log->info(text);
}

}

float HttpHandler2::strictFloat(const std::string& text)
{
    // std::stof alone would skip leading whitespace and stop at the first bad character, so both
    // are checked here. Leading whitespace is refused up front, and an unread tail, as in "1.5x",
    // fails the length check. Non-finite results such as "inf" or "nan" are refused too, while an
    // overflow like "1e50" makes stof itself throw out_of_range.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front())))
        throw std::invalid_argument("stof");
    std::size_t used = 0;
    const float value = std::stof(text, &used); // std::invalid_argument / std::out_of_range "stof"
    if (used != text.size() || !std::isfinite(value))
        throw std::invalid_argument("stof");
    return value;
}

std::map<std::string, std::string> HttpHandler2::queryPairs(FastCGIRequest& request)
{
    const auto query = request.params.find("QUERY_STRING");
    // A missing or empty QUERY_STRING yields an empty map; otherwise the string is split on '&'
    // and the parts are handed to findPair.
    if (query == request.params.end() || query->second.empty())
        return {};
    return findPair(split(query->second, "&"));
}

void HttpHandler2::reReadAndReinitialise()
{
    // Callers run this after their write-lock scope has closed, so the analysis takes up the
    // stored values; a missing control or a failed refresh becomes a runtime_error.
    if (control == nullptr || !control->refresh(false))
        throw std::runtime_error("Parameter refresh failed");
}

// An empty query starts the search and reports what the detector sees. A query carrying
// confirmDirection, confirmHeight or pause flags stores what was found. Refusals and errors return
// 1.
int HttpHandler2::detectMarker(FastCGIRequest& request)
{
    const auto queryParam = request.params.find("QUERY_STRING");
    const std::string query = queryParam != request.params.end() ? queryParam->second : std::string();
    try {
        std::cout << "Query: " << query << std::endl;
        ParamTable& table = paramTable();
        MarkerDetectorInterface* detector = control->getMarkerDetector();

        // The mode is switched on in its own scope so the write lock is freed before the wait. It
        // stays on after the reply until a confirming call without pause turns it off.
        if (query.empty()) {
            {
                auto guard = ParamTable::lockForWriting();
                table.getFacility().setMarkerDetectionMode(true);
            }
            if (detector == nullptr)
                throw std::runtime_error("No marker detector is running");
            // The analysis thread runs the search; wait a little for a sighting.
            const auto deadline = std::chrono::steady_clock::now() + markerWait;
            MarkerDetectorInterface::Result result = detector->getResult();
            while (!result.found && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(pollStep);
                result = detector->getResult();
            }
            std::vector<std::string> members;
            // A sighting with a height of exactly 0 is reported as an unsupported lens; otherwise
            // the reply carries the height and the IN line in pointText form.
            if (!result.found) {
                members = {"\"found\":0"};
            } else if (result.ceilingHeight == 0.0F) {
                members = {"\"found\":1", "\"cameraLensTypeNotSupport\":1"};
            } else {
                const std::string line = pointText(result.inLine);
                cDebug << "Found with ceiling height: " << result.ceilingHeight << std::endl;
                cDebug << "Found with IN counting line: " << line << std::endl;
                members = {"\"found\":1", "\"ceilingHeight\":" + numberText(result.ceilingHeight),
                    "\"inLine\": " + jsonText(line)};
            }
            request.out += header(jsonHeader) + markerDocument(members);
            return 0;
        }

        // Each flag defaults to false; a non-numeric value throws into the catch below before
        // anything has changed.
        const auto pairs = findPair(split(query, "&"));
        const bool confirmDirection = flagOf(pairs, "confirmDirection", false);
        const bool confirmHeight = flagOf(pairs, "confirmHeight", false);
        const bool pause = flagOf(pairs, "pause", false);
        if (detector == nullptr)
            throw std::runtime_error("No marker detector is running");
        // Unlike the plain query, this reads one result with no waiting, so a confirmation sent
        // just after the sighting is lost is refused.
        const MarkerDetectorInterface::Result result = detector->getResult();
        const float height = result.ceilingHeight;
        // The height is usable only with a sighting and a value within minCeilingHeight and
        // maxCeilingHeight, both bounds included.
        const bool heightUsable = result.found && height >= minCeilingHeight && height <= maxCeilingHeight;

        // A confirmation of something the detector has not found changes nothing.
        std::string refusal;
        // The checks run in this order and the first match wins, so confirmHeight with a height of
        // 0 is reported as an unsupported lens, not out of range. Any refusal returns before
        // setPause and the writes, so a request confirming both direction and height fails as a
        // whole if either part fails.
        if ((confirmDirection || confirmHeight) && !result.found)
            refusal = "No marker found: nothing was confirmed";
        else if (confirmDirection && (result.inLine.size() < 2 || result.outLine.size() < 2))
            refusal = "No counting line found: nothing was confirmed";
        else if (confirmHeight && height == 0.0F)
            refusal = "Camera lens type not supported: the height was not confirmed";
        else if (confirmHeight && !heightUsable)
            refusal = "Ceiling height " + numberText(height) + " out of range: the height was not confirmed";
        if (!refusal.empty()) {
            cDebug << "detectMarker refused: " << refusal << std::endl;
            request.out += header(jsonHeader) + markerDocument({"\"confirmed\":0", "\"error\": " + jsonText(refusal)});
            return 1;
        }

        // setPause runs before the write block, so it stays in effect even if that block later
        // throws for a missing scale.
        detector->setPause(pause);
        bool modeAfter = false;
        {
            auto guard = ParamTable::lockForWriting();
            const float scale = table.getScaledSetting().getScale();
            if (confirmDirection) {
                // The negated comparison also rejects a NaN scale, not only zero or negative ones.
                if (!(scale > 0.0F))
                    throw std::runtime_error("No working-image scale");
                // Back onto the configuration grid.
                const auto toGrid = [scale](const std::vector<cv::Point>& points) {
                    std::vector<cv::Point2f> grid;
                    for (const auto& p : points)
                        grid.emplace_back(static_cast<float>(p.x) / scale, static_cast<float>(p.y) / scale);
                    return grid;
                };
                const auto inLine = toGrid(result.inLine);
                const auto outLine = toGrid(result.outLine);
                table.set(inLine, "InLine");
                table.set(outLine, "OutLine");
                table.set(1, "autoGenerateTrackingZone");
                cDebug << "InLine, OutLine and autoGenerateTrackingZone written" << std::endl;
            }
            // detectedCeilingHeight is stored whenever the height is usable, even when only pause
            // or direction was asked for; CeilingHeight only with confirmHeight.
            if (heightUsable) {
                if (confirmHeight)
                    sqlDatabase::ParamTableElement::BasicParam::set<float>(height, "CeilingHeight");
                sqlDatabase::ParamTableElement::BasicParam::set<float>(height, "detectedCeilingHeight");
                cDebug << (confirmHeight ? "CeilingHeight and " : "") << "detectedCeilingHeight set to "
                       << height << std::endl;
            }
            if (!pause) {
                table.getFacility().setMarkerDetectionMode(false);
                cDebug << "Marker Detection Mode Turn Off" << std::endl;
            }
            // The mode is read back while still locked, so the value restored after the refresh is
            // the one decided here.
            modeAfter = table.getFacility().getMarkerDetectionMode();
        }
        reReadAndReinitialise();
        {
            // The re-read brings back the stored mode; a paused search stays on.
            auto guard = ParamTable::lockForWriting();
            table.getFacility().setMarkerDetectionMode(modeAfter);
        }
        request.out += header(jsonHeader) + "{ \n}";
        return 0;
    } catch (const std::exception& error) {
        cDebug << "detectMarker failed" << std::endl;
        // Any throw, including a bad flag, a missing detector or a failed refresh, becomes an
        // error member. Writes made before the throw are not undone.
        request.out += header(jsonHeader) + markerDocument({"\"error\": " + jsonText(error.what())});
        return 1;
    }
}

int HttpHandler2::basicSetting(FastCGIRequest& request)
{
    return respond("Basic setting failed", [&] {
        cDebug << "basicSetting called" << std::endl;
        using PointList = std::vector<cv::Point>;
        struct Lists {
            PointList floorSpace, inLine, outLine, validRegion;
        };
        // The four lists are copied out inside read, so the JSON is built afterwards without
        // touching the table.
        const Lists lists = paramTable().read([](const ParamTable& table) {
            const auto& scaled = table.getScaledSetting();
            return Lists{scaled.getFloorSpace(), scaled.getInLine(), scaled.getOutLine(),
                scaled.getValidTuningRegion()};
        });
        cDebug << "trackZone size: " << lists.floorSpace.size() << " | inLineScaled size: " << lists.inLine.size()
               << " | outLineScaled size: " << lists.outLine.size() << std::endl;
        // Each list becomes [{"xVal": x, "yVal": y},...], and an empty list gives [].
        const auto points = [](const PointList& list) {
            std::string text = "[";
            for (std::size_t i = 0; i < list.size(); ++i) {
                if (i > 0)
                    text += ',';
                text += "{\"xVal\": " + std::to_string(list[i].x) + ", \"yVal\": " + std::to_string(list[i].y) + "}";
            }
            return text + "]";
        };
        request.out += header(jsonHeader) + "{ \"trackingZone\": " + points(lists.floorSpace) + ", \"inLine\": "
                       + points(lists.inLine) + ", \"outLine\": " + points(lists.outLine) + ", \"validRegion\": "
                       + points(lists.validRegion) + "}";
        return 0;
    });
}

int HttpHandler2::buildPinkPatch(FastCGIRequest& request)
{
    return respond("Build pink patch failed", [&] {
        cDebug << "buildPinkPatch called" << std::endl;
        ParamTable& table = paramTable();
        {
            auto guard = ParamTable::lockForWriting();
            // The three settings go in together under one lock and a single refresh then applies
            // them. The demo follow-up later lowers the growth rate from 600 to 1.
            table.set(1, "idealSetting");
            table.set(1, "PinkPatch");
            table.set(600, "PinkPatchGrowthRate");
        }
        reReadAndReinitialise();
        cDebug << "done trigger pink patch building... demo setting follows in "
               << pinkPatchFollowUpDelay.count() << " ms" << std::endl;
        // The patch grows fast for a while; in demo mode (foot points and a
        // smoothed live view, as demoMode.cgi sets them) it then settles. The
        // follow-up runs on the control's worker, not on the web-API thread.
        WebApiControlInterface* owner = control;
        // owner is captured by value, so the task uses the control current when it was scheduled.
        // This call appends its success reply and returns before the task runs.
        owner->runLater(pinkPatchFollowUpDelay, [owner] {
            ParamTable& table = owner->getParamTable();
            // Demo is recognised by the same two flags that demoMode turns on; engineeringMode
            // clears both, so in that mode the follow-up changes nothing.
            const bool demo = table.read([](const ParamTable& t) {
                const auto& display = t.getDisplayControl();
                return display.getFootPointDisplay() && display.getLiveviewSmooth();
            });
            if (demo) {
                {
                    auto guard = ParamTable::lockForWriting();
                    table.getDisplayControl().setShowValidRegion(false);
                    table.set(1, "PinkPatchGrowthRate");
                }
                // This throw happens inside the scheduled task, after the web request's success
                // reply has already been written.
                if (!owner->refresh(false))
                    throw std::runtime_error("Parameter refresh failed");
            }
            cDebug << "done trigger Demo setting... exiting..." << std::endl;
        });
        request.out += successHeader();
        return 0;
    });
}

// Shared body of the display switches: the enable flag defaults to true when absent, an online
// simulation can block the change, and change runs under the write lock.
int HttpHandler2::displaySwitch(FastCGIRequest& request, const char* name, bool checkSimulation,
                                const std::function<void(bool enable)>& change)
{
    const std::string handlerName = name;
    try {
        // The calibration zone toggle is the only one not logged on entry.
        if (handlerName != "ceilingHeightCalibrationZoneToggle")
            cDebug << handlerName << " called" << std::endl;
        const bool enable = flagOf(queryPairs(request), "enable", true);
        ParamTable& table = paramTable();
        if (checkSimulation) {
            const auto& recording = ParamTable::getRecording();
            const bool simulating = table.read([&recording](const ParamTable&) {
                // An online simulation means a non-empty recording filename with
                // getRecordPlusDepthCurrent() at 0. Such a request gets status 0 and changes
                // nothing.
                return !recording.getFilename().empty() && recording.getRecordPlusDepthCurrent() == 0;
            });
            if (simulating) {
                request.out += header(jsonHeader) + envelope("0", "Request ignored. Online sim recording in progress");
                return 0;
            }
        }
        {
            auto guard = ParamTable::lockForWriting();
            // change runs with the write lock held. The lambdas reach the table through
            // paramTable(), which has already succeeded above.
            change(enable);
        }
        request.out += header(jsonHeader) + envelope("0", "OK");
        return 0;
    } catch (const std::exception& error) {
        // Only demoMode and engineeringMode have their own failure text; other names log "<name>
        // failed".
        static const std::map<std::string, std::string> failures = {
            {"demoMode", "Demo mode failed"},
            {"engineeringMode", "Engineering mode failed"},
        };
        const auto failure = failures.find(handlerName);
        cDebug << (failure != failures.end() ? failure->second : handlerName + " failed") << std::endl;
        request.out += header(jsonHeader) + envelope("1", std::string("ERROR: ") + error.what());
        return 1;
    }
}

int HttpHandler2::demoMode(FastCGIRequest& request)
{
    // enable is ignored: demo mode always turns foot points and smoothing on and hides the valid
    // region.
    return displaySwitch(request, "demoMode", true, [](bool) {
        auto& display = paramTable().getDisplayControl();
        display.setFootPointDisplay(true);
        display.setLiveviewSmooth(true);
        display.setShowValidRegion(false);
    });
}

int HttpHandler2::engineeringMode(FastCGIRequest& request)
{
    // The reverse of demoMode for foot points and smoothing; the valid region is hidden in both
    // modes.
    return displaySwitch(request, "engineeringMode", true, [](bool) {
        auto& display = paramTable().getDisplayControl();
        display.setFootPointDisplay(false);
        display.setLiveviewSmooth(false);
        display.setShowValidRegion(false);
    });
}

int HttpHandler2::validRegionToggle(FastCGIRequest& request)
{
    return displaySwitch(request, "validRegionToggle", true,
        [](bool enable) { paramTable().getDisplayControl().setShowValidRegion(enable); });
}

int HttpHandler2::ceilingHeightCalibrationZoneToggle(FastCGIRequest& request)
{
    // Passing false skips the simulation check, so this toggle applies even while a recording
    // plays.
    return displaySwitch(request, "ceilingHeightCalibrationZoneToggle", false,
        [](bool enable) { paramTable().getDisplayControl().setShowCeilingHeightCalibrationZone(enable); });
}

int HttpHandler2::convertSaveFootpointToHeadpoint(FastCGIRequest& request)
{
    try {
        cDebug << "convertSaveFootpointToHeadpoint called" << std::endl;
        const auto [ceiling, humanMin] = paramTable().read([](const ParamTable& table) {
            return std::pair<float, float>(table.getEnvironment().getCeilingHeight(),
                table.getEnvironment().getHumanMinHeight());
        });
        const auto pairs = queryPairs(request);
        std::string data;
        const auto query = request.params.find("QUERY_STRING");
        // An absent or empty query returns OK with "{}" as data. Any other query needs a valid
        // height pair, even when none of the three keys is present.
        if (query != request.params.end() && !query->second.empty()) {
            // The negated comparison also rejects NaN heights and keeps the divisor below
            // positive.
            if (!(ceiling > humanMin))
                throw std::invalid_argument("CeilingHeight must be above HumanMinHeight");
            const float cx = (gridWidth - 1) / 2;
            const float cy = (gridHeight - 1) / 2;
            // Example: a ceiling of 3 and a human minimum of 1 give a factor of 1.5, so a point 4
            // cells right of the centre lands 6 cells right of it.
            const float factor = ceiling / (ceiling - humanMin);
            std::vector<std::pair<std::string, std::string>> converted;
            // Keys are handled and output in this fixed order. A missing key is logged and left
            // out, while a present but empty key yields an entry with an empty string.
            for (const std::string key : {"InLine", "OutLine", "FloorSpace"}) {
                const auto found = pairs.find(key);
                if (found == pairs.end()) {
                    logInfo(key + " not found");
                    continue;
                }
                logInfo(key + " found, value: " + found->second);
                std::vector<cv::Point> kept;
                if (!found->second.empty()) {
                    const std::string decoded = decodeUrl(found->second);
                    // Control bytes (a bare "%" decodes to NUL) are no point text.
                    if (std::any_of(decoded.begin(), decoded.end(),
                            [](char ch) { return static_cast<unsigned char>(ch) < 0x20; }))
                        throw std::invalid_argument("Invalid value " + found->second + " for " + key);
                    logInfo("Value formatted to " + decoded);
                    const auto points = split(decoded, "|");
                    std::size_t clamped = 0;
                    // Any malformed point aborts the whole request, so a partial result is never
                    // returned.
                    for (const auto& point : points) {
                        const auto parts = split(point, ",");
                        if (parts.size() != 2)
                            throw std::invalid_argument("Invalid value " + point + " for " + key);
                        const float x = strictFloat(parts[0]);
                        const float y = strictFloat(parts[1]);
                        // Input must already lie on the grid, from 0 to gridWidth-1 and 0 to
                        // gridHeight-1; only the scaled output is clamped.
                        if (x < 0 || x > gridWidth - 1 || y < 0 || y > gridHeight - 1)
                            throw std::invalid_argument("Invalid value " + point + " for " + key);
                        // Away from the centre onto head height.
                        float hx = cx + (x - cx) * factor;
                        float hy = cy + (y - cy) * factor;
                        const float clampedX = std::clamp(hx, 0.0F, static_cast<float>(gridWidth - 1));
                        const float clampedY = std::clamp(hy, 0.0F, static_cast<float>(gridHeight - 1));
                        if (clampedX != hx || clampedY != hy)
                            ++clamped;
                        // The clamped values are never negative, so the int cast rounds down, e.g.
                        // 12.9 becomes 12.
                        kept.emplace_back(static_cast<int>(clampedX), static_cast<int>(clampedY));
                    }
                    // One row per key with the count: a row per point would let one
                    // long line push every other row out of the bounded log.
                    if (clamped > 0) {
                        if (LogChannel* log = httpLog())
                            log->warning(key + " contains out of range values! " + std::to_string(clamped) + " of "
                                         + std::to_string(points.size()) + " points clamped");
                    }
                    if (key == "FloorSpace") {
                        const auto [minX, maxX] = std::minmax_element(kept.begin(), kept.end(),
                            [](const cv::Point& a, const cv::Point& b) { return a.x < b.x; });
                        const auto [minY, maxY] = std::minmax_element(kept.begin(), kept.end(),
                            [](const cv::Point& a, const cv::Point& b) { return a.y < b.y; });
                        // Spans count cells inclusively, so points that share one x or one y after
                        // clamping give a span of 1 and are refused as a line.
                        if (maxX->x - minX->x + 1 < 2 || maxY->y - minY->y + 1 < 2)
                            throw std::invalid_argument("FloorSpace must cannot be a straight line: " + decoded);
                    }
                }
                converted.emplace_back(key, pointText(kept));
            }
            // Entries are joined with commas into an object body, each key and value passed
            // through jsonText.
            for (std::size_t i = 0; i < converted.size(); ++i) {
                data += (i > 0 ? "," : "") + jsonText(converted[i].first) + ": " + jsonText(converted[i].second);
                logInfo(converted[i].first + " converted to " + converted[i].second);
            }
        }
        // The table is only read here; the converted lists go back in the reply and are not
        // stored.
        request.out += header(jsonHeader) + envelope("0", "OK", "{" + data + "}");
        return 0;
    } catch (const std::exception& error) {
        // Failures go to the HTTP handler log as errors when a store exists, as well as into the
        // reply.
        if (LogChannel* log = httpLog())
            log->error(std::string("convertSaveFootpointToHeadpoint failed: ") + error.what());
        request.out += header(jsonHeader) + envelope("1", std::string("ERROR: ") + error.what());
        return 1;
    }
}

// Returns true once the flag reads false; returns false when jobStartTimeout passes first. The
// flag is checked every pollStep.
bool HttpHandler2::waitTaken(const std::atomic<bool>& requestFlag)
{
    const auto deadline = std::chrono::steady_clock::now() + jobStartTimeout;
    while (requestFlag.load()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(pollStep);
    }
    return true;
}

int HttpHandler2::requestJob(FastCGIRequest& request, std::atomic<bool>& requestFlag)
{
    requestFlag = true;
    bool pending = true;
    // Taken at the last moment when the analysis cleared it first.
    if (waitTaken(requestFlag) || !requestFlag.compare_exchange_strong(pending, false)) {
        request.out += header(jsonHeader) + envelope(0, "OK");
        return 0;
    }
    request.out += header(jsonHeader) + envelope(1, notStartedMessage);
    return 1;
}

int HttpHandler2::startJob(FastCGIRequest& request, std::atomic<int>& progress, std::atomic<bool>& requestFlag,
                           const char* busyMessage)
{
    // Progress 1 means running, as in jobResult; a second start gets status 0 and raises no flag.
    if (progress.load() == 1) {
        request.out += header(jsonHeader) + envelope(0, std::string("Request ignored. ") + busyMessage);
        return 0;
    }
    return requestJob(request, requestFlag);
}

std::string HttpHandler2::jobResult(int progress, const std::string& completedValues,
                                    const std::string& runningValues)
{
    // Progress codes are 0 idle, 1 running, 2 done and 3 failed. runningValues is used only for 1,
    // completedValues only for 2, and any other code gives {}.
    switch (progress) {
    case 0:
        return "{\"progress\": 0,\"message\": \"Process is not running\",\"result\": {}}";
    case 1:
        return "{\"progress\": 1,\"message\": \"Processing in progress\",\"result\": {" + runningValues + "}}";
    case 2:
        return "{\"progress\": 2,\"message\": \"Process completed\",\"result\": {" + completedValues + "}}";
    case 3:
        return "{\"progress\": 3,\"message\": \"Process failed\",\"result\": {}}";
    default:
        return "{}";
    }
}

int HttpHandler2::startCeilingHeightEstimation(FastCGIRequest& request)
{
    try {
        // paramTable() throws when there is no control, and the catch below turns that into status
        // 1.
        auto& facility = paramTable().getFacility();
        return startJob(request, facility.getCeilingHeightEstimationProgress(),
            facility.getCeilingHeightEstimationRequest(), "Ceiling height estimation process is already running");
    } catch (const std::exception& error) {
        request.out += header(jsonHeader) + envelope(1, std::string("ERROR: ") + error.what());
        return 1;
    }
}

int HttpHandler2::startCeilingHeightCalibrationWalkTest(FastCGIRequest& request)
{
    try {
        auto& facility = paramTable().getFacility();
        return startJob(request, facility.getWalkTestProgress(), facility.getWalkTestRequest(),
            "Ceiling height calibration in progress");
    } catch (const std::exception& error) {
        request.out += header(jsonHeader) + envelope(1, std::string("ERROR: ") + error.what());
        return 1;
    }
}

int HttpHandler2::stopCeilingHeightCalibrationWalkTest(FastCGIRequest& request)
{
    try {
        // The stop flag goes through the same raise-and-wait handshake as a start, but with no
        // progress check.
        return requestJob(request, paramTable().getFacility().getWalkTestStopRequest());
    } catch (const std::exception& error) {
        request.out += header(jsonHeader) + envelope(1, std::string("ERROR: ") + error.what());
        return 1;
    }
}

int HttpHandler2::startCeilingHeightCalibration(FastCGIRequest& request)
{
    // refuse appends the envelope and returns its status, so each check below ends in a single
    // return.
    const auto refuse = [&request](int status, const std::string& message) {
        request.out += header(jsonHeader) + envelope(status, message);
        return status;
    };
    try {
        const auto pairs = queryPairs(request);
        const auto value = pairs.find("humanHeight");
        if (value == pairs.end())
            return refuse(1, "Missing humanHeight value");
        float humanHeight = 0;
        try {
            humanHeight = strictFloat(value->second);
        } catch (const std::exception& error) {
            return refuse(1, std::string("ERROR: ") + error.what());
        }
        // The bounds in the message come from numberText, so they use the same '.' format as the
        // JSON.
        if (humanHeight < minHumanHeight || humanHeight > maxHumanHeight)
            return refuse(1, "ERROR: humanHeight must lie between " + numberText(minHumanHeight) + " and "
                                 + numberText(maxHumanHeight));
        auto& facility = paramTable().getFacility();
        // Calibration needs collected walk test points; with none, the request is refused with
        // status 1.
        if (facility.getWalkTestPointCount().load() == 0)
            return refuse(1, "Request ignored. No walk test points can be used for calibration");
        // A calibration already running is answered with status 0, as startJob does for its jobs.
        if (facility.getCeilingHeightCalibrationProgress().load() == 1) {
            refuse(0, "Request ignored. Ceiling height calibration in progress");
            return 0;
        }
        // The stop flag is set directly with no wait. The human height is stored before the
        // calibration flag is raised, so it is in place when the request is taken.
        facility.setWalkTestStopRequest(true);
        facility.setCalibrationHumanHeight(humanHeight);
        return requestJob(request, facility.getCeilingHeightCalibrationRequest());
    } catch (const std::exception& error) {
        return refuse(1, std::string("ERROR: ") + error.what());
    }
}

int HttpHandler2::getCeilingHeightEstimationResult(FastCGIRequest& request)
{
    try {
        auto& facility = paramTable().getFacility();
        const int progress = facility.getCeilingHeightEstimationProgress().load();
        // completed is built on every call, but jobResult uses it only when progress is 2.
        const std::string completed = "\"real_world_path\": " + jsonText(facility.getRealWorldPath())
                                      + ",\"estimated_ceiling_height\": "
                                      + numberText(facility.getEstimatedCeilingHeight().load());
        request.out += header(jsonHeader) + envelope(0, "OK", jobResult(progress, completed, ""));
        return 0;
    } catch (const std::exception& error) {
        request.out += header(jsonHeader) + envelope(1, std::string("ERROR: ") + error.what());
        return 1;
    }
}

int HttpHandler2::getCeilingHeightCalibrationWalkTestProgress(FastCGIRequest& request)
{
    try {
        auto& facility = paramTable().getFacility();
        const int progress = facility.getWalkTestProgress().load();
        // The point count is reported both while the walk test runs and after it has completed.
        const std::string points = "\"num_points\": " + std::to_string(facility.getWalkTestPointCount().load());
        request.out += header(jsonHeader) + envelope(0, "OK", jobResult(progress, points, points));
        return 0;
    } catch (const std::exception& error) {
        request.out += header(jsonHeader) + envelope(1, std::string("ERROR: ") + error.what());
        return 1;
    }
}

int HttpHandler2::getCeilingHeightCalibrationResult(FastCGIRequest& request)
{
    try {
        auto& facility = paramTable().getFacility();
        const int progress = facility.getCeilingHeightCalibrationProgress().load();
        // The calibrated height appears only at progress 2; in every other state the result object
        // is empty.
        const std::string completed = "\"calibrated_ceiling_height\": "
                                      + numberText(facility.getCalibratedCeilingHeight().load());
        request.out += header(jsonHeader) + envelope(0, "OK", jobResult(progress, completed, ""));
        return 0;
    } catch (const std::exception& error) {
        request.out += header(jsonHeader) + envelope(1, std::string("ERROR: ") + error.what());
        return 1;
    }
}
