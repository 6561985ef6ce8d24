// The count and data endpoints of HttpHandler2.
#include "web/HttpHandler2.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "storage/SqlDatabase.h"
#include "util/Debug.h"
#include "web/WebApiStoreInterface.h"
#include "web/XmlStream.h"

namespace {

constexpr std::time_t binSeconds = 900;
constexpr std::time_t daySeconds = 86400;


std::string localTimeText(std::time_t when)
{
    std::tm local {};
    localtime_r(&when, &local);
    char text[64];
    const std::size_t n = std::strftime(text, sizeof(text), "%d/%m/%Y %H:%M:%S", &local);
    return std::string(text, n);
}

std::map<std::string, std::string> queryOf(const FastCGIRequest& request)
{
    const auto query = request.params.find("QUERY_STRING");
    return HttpHandler2::findPair(HttpHandler2::split(query != request.params.end() ? query->second : "", "&"));
}

// One day "YYYYMMDD" at local midnight; false when it is not such a day.
bool parseDay(const std::string& text, std::tm& day)
{
    if (text.size() != 8)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    day = std::tm {};
    const char* end = strptime(text.c_str(), "%Y%m%d", &day);
    if (end == nullptr || *end != '\0')
        return false;
    day.tm_sec = 0;
    day.tm_min = 0;
    day.tm_hour = 0;
    day.tm_isdst = -1;
    return true;
}

std::string entry(std::time_t timestamp, int in, int out)
{
    return "{ \"timestamp\":" + std::to_string(timestamp) + ", \"time_str\":\"" + localTimeText(timestamp)
        + "\", \"inCount\":" + std::to_string(in) + ",\"outCount\":" + std::to_string(out) + "}";
}

}

std::stringstream HttpHandler2::oss;
std::vector<HttpHandler2::counting> HttpHandler2::CountingData;
int HttpHandler2::inCountWeekly = 0;
int HttpHandler2::outCountWeekly = 0;
int HttpHandler2::LineIn = 0;
int HttpHandler2::LineOut = 0;
int HttpHandler2::IgnoreLeft = 0;
int HttpHandler2::IgnoreRight = 0;
int HttpHandler2::InvertIn = 0;
int HttpHandler2::TopLine1Y = 0;
int HttpHandler2::BottomLine1Y = 0;

void HttpHandler2::clearWorkingStorage()
{
    CountingData.clear();
    oss.str("");
    oss.clear();
}

std::optional<HttpHandler2::DayWindow> HttpHandler2::dayWindow(FastCGIRequest& request)
{
    const auto query = queryOf(request);
    const auto date = query.find("date");
    DayWindow window;
    std::tm first {};
    if (date == query.end()) {
        const std::time_t now = std::time(nullptr);
        localtime_r(&now, &first);
        first.tm_sec = 0;
        first.tm_min = 0;
        first.tm_hour = 0;
        first.tm_isdst = -1;
    } else {
        const auto parts = split(date->second, "-");
        cDebug << "Date: " << date->second << std::endl;
        cDebug << "Size: " << parts.size() << std::endl;
        std::tm last {};
        bool valid = parseDay(parts.front(), first);
        if (valid && parts.size() > 1) {
            valid = parseDay(parts.back(), last);
            if (valid) {
                window.rangeEnd = std::mktime(&last);
                valid = window.rangeEnd != -1;
            }
        }
        if (!valid) {
            request.out += header("text/plain") + "Invalid date";
            return std::nullopt;
        }
    }
    window.start = std::mktime(&first);
    if (window.start == -1 || (window.rangeEnd != 0 && window.rangeEnd < window.start)) {
        request.out += header("text/plain") + "Invalid date";
        return std::nullopt;
    }
    if (window.rangeEnd != 0) {
        // Cut an over-long range to its first maxRangeDays days.
        std::tm capped = first;
        capped.tm_mday += maxRangeDays - 1;
        capped.tm_isdst = -1;
        const std::time_t cappedEnd = std::mktime(&capped);
        if (cappedEnd != -1 && window.rangeEnd > cappedEnd) {
            cDebug << "Date range cut to " << maxRangeDays << " days" << std::endl;
            window.rangeEnd = cappedEnd;
        }
    }
    // timegm resets the daylight-saving field: read it first.
    const bool daylightSaving = first.tm_isdst > 0;
    const long long utcMidnight = static_cast<long long>(timegm(&first));
    window.offset = static_cast<int>((utcMidnight - static_cast<long long>(window.start)) / 3600);
    if (daylightSaving)
        window.offset -= 1;
    return window;
}

bool HttpHandler2::callbackOf(FastCGIRequest& request, std::string& callback)
{
    const auto query = queryOf(request);
    const auto found = query.find("callback");
    if (found == query.end()) {
        callback.clear();
        return true;
    }
    if (!isCallbackName(found->second)) {
        cDebug << "Invalid callback" << std::endl;
        request.out += "Status: 400 Bad Request\r\nContent-Type: text/plain\r\n\r\nInvalid callback";
        return false;
    }
    callback = found->second;
    return true;
}

std::string HttpHandler2::jsonp(const std::string& callback, const std::string& json)
{
    return callback.empty() ? json : callback + "(" + json + ")";
}

int HttpHandler2::respond(const char* failure, const std::function<int()>& answer,
                          const std::function<void()>& onFailure)
{
    try {
        return answer();
    } catch (const std::exception&) {
        if (onFailure)
            onFailure();
        cDebug << failure << std::endl;
        return 1;
    }
}

int HttpHandler2::dataCallback(void*, int columnCount, char** columns, char**)
{
    try {
        counting row;
        row.timestamp = columnCount > 0 ? std::atoi(sqlDatabase::columnText(columns, 0).c_str()) : 0;
        row.in = columnCount > 1 ? std::atoi(sqlDatabase::columnText(columns, 1).c_str()) : 0;
        row.out = columnCount > 2 ? std::atoi(sqlDatabase::columnText(columns, 2).c_str()) : 0;
        CountingData.push_back(row);
    } catch (const std::exception&) {
        cDebug << "Error data call back\n";
        return 1;
    }
    return 0;
}

int HttpHandler2::weeklyCountCallback(void*, int columnCount, char** columns, char**)
{
    inCountWeekly = columnCount > 0 ? std::atoi(sqlDatabase::columnText(columns, 0).c_str()) : 0;
    outCountWeekly = columnCount > 1 ? std::atoi(sqlDatabase::columnText(columns, 1).c_str()) : 0;
    return 0;
}

int HttpHandler2::cntposCallback(void*, int columnCount, char** columns, char** columnNames)
{
    int nameColumn = 0;
    int valueColumn = 1;
    for (int i = 0; columnNames != nullptr && i < columnCount; ++i) {
        if (columnNames[i] != nullptr && std::strcmp(columnNames[i], "param") == 0)
            nameColumn = i;
        if (columnNames[i] != nullptr && std::strcmp(columnNames[i], "value") == 0)
            valueColumn = i;
    }
    if (columnCount <= std::max(nameColumn, valueColumn))
        return 0;
    static const std::map<std::string, int*> settings = {
        {"LineIn", &LineIn},         {"LineOut", &LineOut},     {"IgnoreLeft", &IgnoreLeft},
        {"IgnoreRight", &IgnoreRight}, {"InvertIn", &InvertIn}, {"TopLine1Y", &TopLine1Y},
        {"BottomLine1Y", &BottomLine1Y},
    };
    const auto setting = settings.find(sqlDatabase::columnText(columns, nameColumn));
    if (setting != settings.end())
        *setting->second = std::atoi(sqlDatabase::columnText(columns, valueColumn).c_str());
    return 0;
}

void HttpHandler2::analyze(std::time_t start, std::time_t end)
{
    std::time_t slotEnd = start + binSeconds;
    const std::time_t limit = (end != 0 ? end : start) + daySeconds + binSeconds;
    std::size_t i = 0;
    try {
        while (slotEnd < limit) {
            int in = 0;
            int out = 0;
            for (; i < CountingData.size() && CountingData[i].timestamp < slotEnd; ++i) {
                in += CountingData[i].in;
                out += CountingData[i].out;
            }
            oss << entry(slotEnd, in, out);
            slotEnd += binSeconds;
            if (slotEnd < limit)
                oss << ',';
        }
    } catch (const std::exception& error) {
        cDebug << error.what() << std::endl;
    }
}

void HttpHandler2::analyzeHourly()
{
    for (std::size_t i = 0; i < CountingData.size(); ++i) {
        if (i > 0)
            oss << ',';
        oss << entry(CountingData[i].timestamp, CountingData[i].in, CountingData[i].out);
    }
}

void HttpHandler2::writeDataJson(FastCGIRequest& request, const DayWindow& window, bool hourly)
{
    const std::string query = hourly
        ? "SELECT timestamp, invalue, outvalue FROM COUNTINGDATA WHERE Timestamp >= " + std::to_string(window.start)
            + " AND Timestamp < " + std::to_string(window.upperBound())
        : "SELECT Timestamp, InValue, OutValue FROM COUNTING WHERE Timestamp > " + std::to_string(window.start)
            + " AND Timestamp < " + std::to_string(window.upperBound());
    sqlDatabase::exec(store->getCountingDatabase(), query, &HttpHandler2::dataCallback, nullptr);

    oss << "{\"cameraData\": {\"companyCode\": " << jsonText(store->getCompanyCode())
        << ",\"cameraName\": " << jsonText(store->getCameraName()) << ",\"offset\": " << window.offset
        << "},\"data\": [";
    if (hourly)
        analyzeHourly();
    else
        analyze(window.start, window.rangeEnd);
    oss << "]}";
    request.out += header("application/json");
    request.out += oss.str();
    clearWorkingStorage();
}

void HttpHandler2::writeDataXml(FastCGIRequest& request, const DayWindow& window, bool hourly)
{
    const std::string query = hourly
        ? "SELECT timestamp, invalue, outvalue FROM COUNTINGDATA WHERE Timestamp >= " + std::to_string(window.start)
            + " AND Timestamp < " + std::to_string(window.upperBound())
        : "SELECT Timestamp, InValue, OutValue FROM COUNTING WHERE Timestamp > " + std::to_string(window.start)
            + " AND Timestamp < " + std::to_string(window.upperBound());
    sqlDatabase::exec(store->getCountingDatabase(), query, &HttpHandler2::dataCallback, nullptr);

    const std::string name = store->getCompanyCode() + " - " + store->getCameraName();
    const long long delta = hourly ? 3600 : binSeconds;
    {
        using namespace xmlw;
        XmlStream xs(oss);
        xs << prolog() << tag("countdata") << attr("version") << 2;
        xs << tag("typedesc");
        xs << tag("type") << attr("typeid") << 3 << chardata() << "Pedestrians coming in" << endtag("type");
        xs << tag("type") << attr("typeid") << 4 << chardata() << "Pedestrians going out" << endtag("type");
        xs << endtag("typedesc");
        const auto startSet = [&](std::time_t setStart) {
            xs << tag("cntset") << attr("name") << name << attr("starttime") << static_cast<long long>(setStart)
               << attr("starttime_str") << localTimeText(setStart) << attr("delta") << delta;
        };
        const auto group = [&](std::time_t endTime, int in, int out) {
            xs << tag("cntgroup") << attr("endtime") << static_cast<long long>(endTime) << attr("endtime_str")
               << localTimeText(endTime);
            xs << tag("cnt") << attr("typeid") << 3 << chardata() << in << endtag("cnt");
            xs << tag("cnt") << attr("typeid") << 4 << chardata() << out << endtag("cnt");
            xs << endtag("cntgroup");
        };
        startSet(window.start);
        try {
            if (hourly) {
                std::time_t setStart = window.start;
                for (const auto& row : CountingData) {
                    if (row.timestamp - setStart > daySeconds - 1) {
                        xs << endtag("cntset");
                        startSet(row.timestamp);
                        setStart = row.timestamp;
                    }
                    group(row.timestamp, row.in, row.out);
                }
            } else {
                std::time_t slotEnd = window.start + binSeconds;
                const std::time_t limit = (window.rangeEnd != 0 ? window.rangeEnd : window.start) + daySeconds
                    + binSeconds;
                std::size_t i = 0;
                for (; slotEnd < limit; slotEnd += binSeconds) {
                    int in = 0;
                    int out = 0;
                    for (; i < CountingData.size() && CountingData[i].timestamp < slotEnd; ++i) {
                        in += CountingData[i].in;
                        out += CountingData[i].out;
                    }
                    group(slotEnd, in, out);
                }
            }
        } catch (const std::exception& error) {
            cDebug << error.what() << std::endl;
        }
        xs << endtag("cntset") << endtag("countdata");
    }
    request.out += header("text/xml");
    request.out += oss.str();
    clearWorkingStorage();
}

int HttpHandler2::answerDayDocument(FastCGIRequest& request, DocumentWriter write, bool hourly, const char* failure)
{
    return respond(
        failure,
        [&] {
            const auto window = dayWindow(request);
            if (window)
                (this->*write)(request, *window, hourly);
            return 0;
        },
        clearWorkingStorage);
}

int HttpHandler2::getData(FastCGIRequest& request)
{
    return answerDayDocument(request, &HttpHandler2::writeDataJson, false, "Data failed");
}

int HttpHandler2::getDataHourly(FastCGIRequest& request)
{
    return answerDayDocument(request, &HttpHandler2::writeDataJson, true, "Data failed");
}

int HttpHandler2::getDataXml(FastCGIRequest& request)
{
    return answerDayDocument(request, &HttpHandler2::writeDataXml, false, "Data XML failed");
}

int HttpHandler2::getDataHourlyXml(FastCGIRequest& request)
{
    return answerDayDocument(request, &HttpHandler2::writeDataXml, true, "Data XML failed");
}

int HttpHandler2::getCount(FastCGIRequest& request)
{
    return respond("Count failed", [&] {
        std::string callback;
        if (!callbackOf(request, callback))
            return 1;
        const int fps = store->getFps();
        const int mode = store->getLiveViewOff() ? 1 : 0;
        // Read and zero the totals in one step, last, so nothing can fail after them.
        const auto [in, out] = store->takeCounts();
        request.out += header("text/html")
            + jsonp(callback, "{ \n\"in\":" + std::to_string(in) + ",\n\"out\":" + std::to_string(out)
                                  + ",\n\"fps\":" + std::to_string(fps) + ",\n\"mode\":" + std::to_string(mode)
                                  + "\n}");
        return 0;
    });
}

int HttpHandler2::getWeekly(FastCGIRequest& request)
{
    return respond("Weekly failed", [&] {
        const std::time_t now = std::time(nullptr);
        std::tm local {};
        localtime_r(&now, &local);
        local.tm_sec = 0;
        local.tm_min = 0;
        local.tm_hour = 0;
        std::time_t day = timegm(&local);
        std::string body = "{ \"data\":[";
        for (int i = 0; i < 7; ++i) {
            sqlDatabase::exec(store->getCountingDatabase(),
                              "SELECT SUM(InValue), SUM(OutValue) FROM COUNTING WHERE Timestamp > "
                                  + std::to_string(day) + " AND Timestamp < " + std::to_string(day + daySeconds),
                              &HttpHandler2::weeklyCountCallback, nullptr);
            body += "{ \"timestamp\":" + std::to_string(day) + ", \"inCount\":" + std::to_string(inCountWeekly)
                + ",\"outCount\":" + std::to_string(outCountWeekly) + "}";
            inCountWeekly = 0;
            outCountWeekly = 0;
            day -= daySeconds;
            if (i < 6)
                body += ",";
        }
        body += "]}";
        request.out += header("application/json") + body;
        return 0;
    });
}

int HttpHandler2::getCntpos(FastCGIRequest& request)
{
    return respond("CNTPOS failed", [&] {
        std::string callback;
        if (!callbackOf(request, callback))
            return 1;
        sqlDatabase::exec(store->getDatabase(),
                          "SELECT * from param WHERE param LIKE 'LineIn' or param LIKE 'LineOut' or param LIKE "
                          "'IgnoreLeft' or  param LIKE 'IgnoreRight' or param LIKE 'InvertIn' or param LIKE "
                          "'BottomLine1Y' or param LIKE 'TopLine1Y'",
                          &HttpHandler2::cntposCallback, nullptr);
        const auto line = [](const char* key, int value) {
            return "\"" + std::string(key) + "\":" + std::to_string(value) + ", \n";
        };
        std::string body = "{ ";
        body += line("width", 320);
        body += line("height", 240);
        body += line("left", IgnoreLeft * 320 / 100);
        body += line("right", 320 - IgnoreRight * 320 / 100);
        body += line("top", TopLine1Y);
        body += line("bottom", BottomLine1Y);
        body += line("yfirst", LineIn * 240 / 100);
        body += line("ylast", LineOut * 240 / 100);
        body += "\"radius\": 0, \n";
        body += line("LineIn", LineIn);
        body += line("LineOut", LineOut);
        body += line("IgnoreLeft", IgnoreLeft);
        body += "\"IgnoreRight\":" + std::to_string(IgnoreRight) + ",\n";
        body += "\"InvertIn\":" + std::to_string(InvertIn) + "\n";
        body += "}";
        request.out += header("application/json") + jsonp(callback, body);
        return 0;
    });
}

int HttpHandler2::resetCount(FastCGIRequest&)
{
    store->resetCounts();
    return 0;
}
