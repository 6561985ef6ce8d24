// The count and data endpoints of HttpHandler2.
#include "web/HttpHandler2.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "storage/NumberQuery.h"
#include "storage/SqlDatabase.h"
#include "util/Debug.h"
#include "web/WebApiStoreInterface.h"
#include "web/XmlStream.h"

namespace {

// Width of one counting bin in seconds, 15 minutes; daySeconds is a plain 24 hours.
constexpr std::time_t binSeconds = 900;
constexpr std::time_t daySeconds = 86400;


// Formats a time as local day/month/year with a 24-hour clock; strftime returns 0 on failure,
// which gives an empty text.
std::string localTimeText(std::time_t when)
{
    std::tm local {};
    localtime_r(&when, &local);
    char text[64];
    const std::size_t n = std::strftime(text, sizeof(text), "%d/%m/%Y %H:%M:%S", &local);
    return std::string(text, n);
}

// Splits the query string on '&' into name/value pairs; a missing query is split as an empty
// string.
std::map<std::string, std::string> queryOf(const FastCGIRequest& request)
{
    const auto query = request.params.find("QUERY_STRING");
    return HttpHandler2::findPair(HttpHandler2::split(query != request.params.end() ? query->second : "", "&"));
}

// One day "YYYYMMDD" at local midnight; false when it is not such a day.
bool parseDay(const std::string& text, std::tm& day)
{
    // Exactly eight digits are required before strptime runs, so signs, spaces and short years
    // never reach it; tm_isdst of -1 lets mktime decide daylight saving.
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

std::string entry(std::time_t timestamp, long long in, long long out)
{
    return "{ \"timestamp\":" + std::to_string(timestamp) + ", \"time_str\":\"" + localTimeText(timestamp)
        + "\", \"inCount\":" + std::to_string(in) + ",\"outCount\":" + std::to_string(out) + "}";
}

}

// Working storage shared by every request through static members; clearWorkingStorage empties
// CountingData and resets both the text and the error flags of oss.
std::stringstream HttpHandler2::oss;
std::vector<HttpHandler2::counting> HttpHandler2::CountingData;
int HttpHandler2::inCountWeekly = 0;
int HttpHandler2::outCountWeekly = 0;
// Settings filled by cntposCallback. They persist between requests, so a setting missing from the
// table keeps the last value read.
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
    // Without "date" the window starts at today's local midnight and has no range end. With it,
    // one YYYYMMDD day or two joined by '-' give a single day or a range.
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
        // Only the first and last parts are read, so any parts between them are ignored.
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
    // mktime gives -1 on failure. A range that ends before its start is refused the same way, with
    // a plain-text answer and no window.
    if (window.start == -1 || (window.rangeEnd != 0 && window.rangeEnd < window.start)) {
        request.out += header("text/plain") + "Invalid date";
        return std::nullopt;
    }
    if (window.rangeEnd != 0) {
        // Cut an over-long range to its first maxRangeDays days.
        std::tm capped = first;
        // mktime normalises the day past the month's end. With maxRangeDays of 3, a start on the
        // 30th of a 31-day month caps at the 1st of the next month.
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
    // At UTC+2 local midnight is 7200 s before UTC midnight, giving an offset of 2; when daylight
    // saving is in force that day, one hour is taken off, giving 1.
    const long long utcMidnight = static_cast<long long>(timegm(&first));
    window.offset = static_cast<int>((utcMidnight - static_cast<long long>(window.start)) / 3600);
    if (daylightSaving)
        window.offset -= 1;
    return window;
}

// Returns true with an empty callback when none is given. A name that fails isCallbackName gets a
// 400 answer and false, so callers stop without adding a body.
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
    // A callback "f" and the body {} give f({}); without a callback the JSON is returned as it is.
    return callback.empty() ? json : callback + "(" + json + ")";
}

int HttpHandler2::respond(const char* failure, const std::function<int()>& answer,
                          const std::function<void()>& onFailure)
{
    // Any std::exception from answer ends as a logged failure and 1, after onFailure runs if one
    // is given.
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
    // Appends each row to the shared CountingData, reading missing columns as 0; a failure gives 1
    // instead of throwing out of the callback.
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
    // Keeps only the latest row's two sums in the static totals, which getWeekly reads and then
    // zeroes.
    inCountWeekly = columnCount > 0 ? std::atoi(sqlDatabase::columnText(columns, 0).c_str()) : 0;
    outCountWeekly = columnCount > 1 ? std::atoi(sqlDatabase::columnText(columns, 1).c_str()) : 0;
    return 0;
}

int HttpHandler2::cntposCallback(void*, int columnCount, char** columns, char** columnNames)
{
    // Columns are found by the names "param" and "value", falling back to the first two. A row too
    // short for either is skipped.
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
    // Each setting with its range: the lines and margins are percentages of
    // the 320 x 240 view, the band rows rows of it, InvertIn a flag. A stored
    // value outside is taken as the nearest end, so the arithmetic on it can
    // neither overflow nor point outside the view.
    struct Setting {
        int* value;
        long long low;
        long long high;
    };
    static const std::map<std::string, Setting> settings = {
        {"LineIn", {&LineIn, 0, 100}},           {"LineOut", {&LineOut, 0, 100}},
        {"IgnoreLeft", {&IgnoreLeft, 0, 100}},   {"IgnoreRight", {&IgnoreRight, 0, 100}},
        {"InvertIn", {&InvertIn, 0, 1}},         {"TopLine1Y", {&TopLine1Y, 0, 240}},
        {"BottomLine1Y", {&BottomLine1Y, 0, 240}},
    };
    const auto setting = settings.find(sqlDatabase::columnText(columns, nameColumn));
    if (setting != settings.end()) {
        // A TopLine1Y of "250" is stored as 240, a LineIn of "-5" as 0, and text that isn't a
        // number reads as 0.
        const long long stored = std::strtoll(sqlDatabase::columnText(columns, valueColumn).c_str(), nullptr, 10);
        *setting->second.value = static_cast<int>(std::clamp(stored, setting->second.low, setting->second.high));
    }
    return 0;
}

namespace {

// A data document given up because the program stops.
struct DocumentAbandoned : std::runtime_error {
    // Thrown only through giveUpIfAbandoned. answerDayDocument catches it before respond's general
    // handler can, and turns it into a return of 1.
    DocumentAbandoned() : std::runtime_error("data document abandoned") {}
};

void giveUpIfAbandoned(const FastCGIRequest& request)
{
    if (request.abandoned())
        throw DocumentAbandoned();
}

// One bin or one hourly row of a data document.
struct CountRow {
    long long timestamp = 0;
    long long in = 0;
    long long out = 0;
};

// Unlike dataCallback, this appends into the vector given as its data pointer rather than into
// shared storage, and reads 64-bit values with atoll.
int countRowCallback(void* rows, int columnCount, char** columns, char**)
{
    CountRow row;
    row.timestamp = columnCount > 0 ? std::atoll(sqlDatabase::columnText(columns, 0).c_str()) : 0;
    row.in = columnCount > 1 ? std::atoll(sqlDatabase::columnText(columns, 1).c_str()) : 0;
    row.out = columnCount > 2 ? std::atoll(sqlDatabase::columnText(columns, 2).c_str()) : 0;
    static_cast<std::vector<CountRow>*>(rows)->push_back(row);
    return 0;
}

// A bin's sum as SQL's SUM() gives it and a row callback reads it: exact
// while every value is a stored integer, otherwise summed as a real number
// and read back from its text as a whole number.
class BinSum {
public:
    void add(const sqlDatabase::NumberColumn& column)
    {
        // NULL values add nothing, as SUM skips them.
        if (column.null)
            return;
        // Stays exact while every value is an integer and the sum fits in 64 bits; otherwise it
        // switches to a double for good.
        if (column.integer && !approximate && !__builtin_add_overflow(whole, column.whole, &whole))
            return;
        if (!approximate) {
            approximate = true;
            real = static_cast<double>(whole);
        }
        real += column.integer ? static_cast<double>(column.whole) : column.value;
    }

    long long value() const
    {
        if (!approximate)
            return whole;
        char text[64];
        // Printed with 15 significant digits and read back by atoll, which stops at the decimal
        // point: a real sum of 12.7 gives 12.
        std::snprintf(text, sizeof(text), "%.15g", real);
        return std::atoll(text);
    }

private:
    std::int64_t whole = 0;
    double real = 0;
    bool approximate = false;
};

// The window's 15-minute bins, each named by its end: rows after the start
// and before the window's upper bound, each in the bin of its timestamp
// (empty bins give zeros). The last bin ends at or after the upper bound.
// The rows are summed here as they are read: the sums are those of
// grouping in SQL, without its sort.
std::vector<CountRow> readBins(const std::string& database, std::time_t start, std::time_t upperBound,
                               const FastCGIRequest& request)
{
    // A start S and an upper bound S+86400 give 96 bins, ending S+900 to S+86400. An upper bound
    // of S+1000 gives a limit of S+1900 and two bins, so the last bin ends at S+1800, past the
    // bound.
    const std::time_t limit = upperBound + binSeconds;
    std::vector<CountRow> bins;
    for (std::time_t slotEnd = start + binSeconds; slotEnd < limit; slotEnd += binSeconds)
        bins.push_back({static_cast<long long>(slotEnd), 0, 0});
    std::vector<BinSum> in(bins.size());
    std::vector<BinSum> out(bins.size());
    const auto from = static_cast<std::int64_t>(start);
    sqlDatabase::queryNumbers(
        database, "SELECT Timestamp, InValue, OutValue FROM COUNTING WHERE Timestamp > ?1 AND Timestamp < ?2",
        {from, static_cast<std::int64_t>(upperBound)}, [&](const std::vector<sqlDatabase::NumberColumn>& row) {
            // Checked for each row, so a long scan can be given up while it runs.
            giveUpIfAbandoned(request);
            const auto& timestamp = row[0];
            // A row at start+1000 gets index 1, the bin ending start+1800. A row at exactly
            // start+900 also goes to index 1. Real timestamps are divided as doubles and
            // truncated.
            const long long index = timestamp.integer
                ? static_cast<long long>((timestamp.whole - from) / binSeconds)
                : static_cast<long long>((timestamp.value - static_cast<double>(from)) / binSeconds);
            // Keeps the index inside the vectors: a row that maps outside every bin is dropped.
            if (index < 0 || index >= static_cast<long long>(bins.size()))
                return;
            in[static_cast<std::size_t>(index)].add(row[1]);
            out[static_cast<std::size_t>(index)].add(row[2]);
        });
    for (std::size_t i = 0; i < bins.size(); ++i) {
        bins[i].in = in[i].value();
        bins[i].out = out[i].value();
    }
    return bins;
}

// The hourly table's rows of the window, one entry each, as stored.
std::vector<CountRow> readHourlyRows(const std::string& database, std::time_t start, std::time_t upperBound)
{
    std::vector<CountRow> rows;
    // Hourly rows include a row stamped at the start itself, whereas the bins take only rows after
    // it.
    sqlDatabase::exec(database,
                      "SELECT timestamp, invalue, outvalue FROM COUNTINGDATA WHERE Timestamp >= " + std::to_string(start)
                          + " AND Timestamp < " + std::to_string(upperBound),
                      &countRowCallback, &rows);
    // The stored values are read as the program always did: as whole numbers of an int.
    for (auto& row : rows) {
        row.timestamp = static_cast<int>(row.timestamp);
        row.in = static_cast<int>(row.in);
        row.out = static_cast<int>(row.out);
    }
    return rows;
}

std::vector<CountRow> readDocumentRows(const std::string& database, std::time_t start, std::time_t upperBound,
                                       bool hourly, const FastCGIRequest& request)
{
    // The hourly read has no per-row check, so this check catches a stop before formatting starts.
    auto rows = hourly ? readHourlyRows(database, start, upperBound) : readBins(database, start, upperBound, request);
    giveUpIfAbandoned(request);
    return rows;
}

}

// The documents are built in local storage: they are written on the
// responder's worker threads, beside each other and beside the requests
// answered on the web thread.
void HttpHandler2::writeDataJson(FastCGIRequest& request, const DayWindow& window, bool hourly)
{
    const auto rows =
        readDocumentRows(store->getCountingDatabase(), window.start, window.upperBound(), hourly, request);
    std::string body = "{\"cameraData\": {\"companyCode\": " + jsonText(store->getCompanyCode())
        + ",\"cameraName\": " + jsonText(store->getCameraName()) + ",\"offset\": " + std::to_string(window.offset)
        + "},\"data\": [";
    // Reserves about 100 characters per entry, plus two for the closing "]}".
    body.reserve(body.size() + rows.size() * 100 + 2);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // A stop is checked for each entry, so a large document ends with DocumentAbandoned rather
        // than running to the end.
        giveUpIfAbandoned(request);
        if (i > 0)
            body += ',';
        body += entry(rows[i].timestamp, rows[i].in, rows[i].out);
    }
    body += "]}";
    // The header and body reach request.out only once the whole body is built, so an abandoned
    // document leaves no partial JSON.
    request.out += header("application/json");
    request.out += body;
}

void HttpHandler2::writeDataXml(FastCGIRequest& request, const DayWindow& window, bool hourly)
{
    const auto rows =
        readDocumentRows(store->getCountingDatabase(), window.start, window.upperBound(), hourly, request);
    const std::string name = store->getCompanyCode() + " - " + store->getCameraName();
    // Each set's delta is 3600 for hourly rows and 900 for bins.
    const long long delta = hourly ? 3600 : binSeconds;
    std::ostringstream document;
    {
        using namespace xmlw;
        XmlStream xs(document);
        xs << prolog() << tag("countdata") << attr("version") << 2;
        xs << tag("typedesc");
        xs << tag("type") << attr("typeid") << 3 << chardata() << "Pedestrians coming in" << endtag("type");
        xs << tag("type") << attr("typeid") << 4 << chardata() << "Pedestrians going out" << endtag("type");
        xs << endtag("typedesc");
        const auto startSet = [&](std::time_t setStart) {
            xs << tag("cntset") << attr("name") << name << attr("starttime") << static_cast<long long>(setStart)
               << attr("starttime_str") << localTimeText(setStart) << attr("delta") << delta;
        };
        const auto group = [&](std::time_t endTime, long long in, long long out) {
            xs << tag("cntgroup") << attr("endtime") << static_cast<long long>(endTime) << attr("endtime_str")
               << localTimeText(endTime);
            xs << tag("cnt") << attr("typeid") << 3 << chardata() << in << endtag("cnt");
            xs << tag("cnt") << attr("typeid") << 4 << chardata() << out << endtag("cnt");
            xs << endtag("cntgroup");
        };
        startSet(window.start);
        std::time_t setStart = window.start;
        for (const auto& row : rows) {
            giveUpIfAbandoned(request);
            // The hourly document opens a new set for each further day.
            if (hourly && row.timestamp - setStart > daySeconds - 1) {
                xs << endtag("cntset");
                startSet(row.timestamp);
                setStart = row.timestamp;
            }
            group(row.timestamp, row.in, row.out);
        }
        xs << endtag("cntset") << endtag("countdata");
    }
    // Nothing reaches request.out until the whole document has been built.
    request.out += header("text/xml");
    request.out += document.str();
}

int HttpHandler2::answerDayDocument(FastCGIRequest& request, DocumentWriter write, bool hourly, const char* failure)
{
    return respond(
        failure,
        [&] {
            // An invalid date has already been answered by dayWindow, so the lambda returns 0 with
            // nothing more to write.
            const auto window = dayWindow(request);
            try {
                if (window)
                    (this->*write)(request, *window, hourly);
            } catch (const DocumentAbandoned&) {
                // A stop does not wait for a year-long document nobody will receive.
                cDebug << "Data document abandoned: the web API stops" << std::endl;
                return 1;
            }
            return 0;
        },
        // The documents keep nothing in the shared working storage (and two
        // workers may write documents at once), so there is nothing to clear.
        nullptr);
}

int HttpHandler2::getData(FastCGIRequest& request)
{
    // The four data endpoints differ only in their writer and in choosing 15-minute bins or hourly
    // rows.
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
        // The frame rate and mode are read before the totals; mode is 1 while live view is off.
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
        // The local calendar day's fields go to timegm, which gives that date's midnight counted
        // as UTC; the seven days then step back one day at a time from today.
        const std::time_t now = std::time(nullptr);
        std::tm local {};
        localtime_r(&now, &local);
        local.tm_sec = 0;
        local.tm_min = 0;
        local.tm_hour = 0;
        std::time_t day = timegm(&local);
        std::string body = "{ \"data\":[";
        for (int i = 0; i < 7; ++i) {
            // The sums arrive through weeklyCountCallback into the static totals. They are zeroed
            // after each day, so one day's figures never carry into the next.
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
        // Each setting found lands in its static member through cntposCallback, clamped to its
        // range.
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
        // Percentages become pixels of the 320 x 240 view: IgnoreLeft 25 gives left 80,
        // IgnoreRight 10 gives right 288, and LineIn 50 gives yfirst 120. Top and bottom are
        // already rows.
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
        // The last two lines are written without the line helper, so the object closes without a
        // trailing comma.
        body += "\"IgnoreRight\":" + std::to_string(IgnoreRight) + ",\n";
        body += "\"InvertIn\":" + std::to_string(InvertIn) + "\n";
        body += "}";
        request.out += header("application/json") + jsonp(callback, body);
        return 0;
    });
}

int HttpHandler2::resetCount(FastCGIRequest& request)
{
    store->resetCounts();
    // The web server needs a header to answer the page at all.
    request.out += successHeader();
    return 0;
}
