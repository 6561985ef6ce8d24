#include "sim/DemoDevice.h"

#include <sqlite3.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include <nlohmann/json.hpp>

#include "sim/StandInClassifierModels.h"
#include "storage/BasicTable.h"
#include "storage/DeviceInstaller.h"
#include "util/DevicePath.h"

namespace demoDevice {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using stereoSim::SceneRecordingWriter;

// Raised whenever the stamp's meaning changes, so older renderings are not reused.
constexpr int stampFormat = 1;

const char* const projectFolder = "/home/pi/projects/Ombrevale/";

// Everything of the settings that shapes the frames or the ground truth.
json describe(const SceneRecordingWriter::Settings& s)
{
    // The stamp compares this JSON as a whole, so a setting left out here would let a rendering
    // with a different value be reused. Line points are stored as [x, y] pairs.
    json line = json::array();
    for (const auto& p : s.truth.line)
        line.push_back({p.x, p.y});
    const auto& d = s.rig.distortion;
    // Changing stampFormat makes every older stamp differ from the one wanted.
    return {{"format", stampFormat},
            {"scene", s.scene},
            {"seed", s.seed},
            {"randomWalkers", s.randomWalkers},
            {"randomDuration", s.randomDuration},
            {"frames", s.frameCount},
            {"fps", s.fps},
            {"video", s.video},
            {"rig", {s.rig.ceilingHeight, s.rig.baseline, s.rig.lensDegrees, {d[0], d[1], d[2], d[3]}}},
            {"render", {s.render.frameSize.width, s.render.frameSize.height, s.render.noiseSigma,
                        s.render.floorCoarse, s.render.floorFine}},
            {"truth", {s.truth.working.width, s.truth.working.height, s.truth.fovIndex, s.truth.countMinHeight}},
            {"line", line},
            {"fovIndexes", s.fovIndexes},
            {"fovFile", s.fovFileIndex},
            {"cameraOffset", s.cameraOffset}};
}

json readJson(const fs::path& file)
{
    std::ifstream in(file);
    // A missing file and a parse error both become runtime_error naming the file, which
    // renderOrReuse catches in order to render again.
    if (!in)
        throw std::runtime_error("cannot read " + file.string());
    try {
        return json::parse(in);
    } catch (const json::exception& error) {
        throw std::runtime_error(file.string() + ": " + error.what());
    }
}

void writeJson(const fs::path& file, const json& document)
{
    const fs::path temporary = file.string() + ".tmp";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << document.dump(1) << "\n";
        out.close();
        // The stream state is checked after close, so a failed final flush is reported too.
        if (!out)
            throw std::runtime_error("cannot write " + temporary.string());
    }
    // Writing to a ".tmp" file and then renaming it leaves either the old stamp or the complete
    // new one, never a partial file.
    fs::rename(temporary, file);
}

class Database {
public:
    Database(const std::string& file, int flags)
    {
        // sqlite3_open_v2 may return a handle even when it fails. Its message is taken before the
        // handle is closed, and db is set to null so that isOpen reports the failure.
        if (sqlite3_open_v2(file.c_str(), &db, flags, nullptr) != SQLITE_OK) {
            error = file + ": " + (db != nullptr ? sqlite3_errmsg(db) : "cannot open");
            sqlite3_close(db);
            db = nullptr;
        }
    }
    // sqlite3_close accepts null, so a Database whose open failed is closed without effect.
    ~Database() { sqlite3_close(db); }
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    bool isOpen() const { return db != nullptr; }
    const std::string& openError() const { return error; }

    // Runs one statement with its text values bound in order; false with the
    // reason in `failure` when it fails.
    bool run(const std::string& sql, const std::vector<std::string>& values, std::string& failure)
    {
        sqlite3_stmt* statement = nullptr;
        bool ok = sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK;
        // Values bind to the ? placeholders, numbered from 1; SQLITE_TRANSIENT makes SQLite copy
        // each string.
        for (std::size_t i = 0; ok && i < values.size(); ++i)
            ok = sqlite3_bind_text(statement, static_cast<int>(i + 1), values[i].c_str(), -1, SQLITE_TRANSIENT)
                 == SQLITE_OK;
        if (ok) {
            int step = SQLITE_ROW;
            // Any rows the statement returns are stepped past and discarded; only reaching
            // SQLITE_DONE counts as success.
            while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
            }
            ok = step == SQLITE_DONE;
        }
        // The message comes from the connection, so it describes whichever prepare, bind or step
        // failed.
        if (!ok)
            failure = sqlite3_errmsg(db);
        sqlite3_finalize(statement);
        return ok;
    }

    // The integer columns of every row of a query; throws when it fails.
    std::vector<std::vector<long long>> rows(const std::string& sql)
    {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
            const std::string reason = sqlite3_errmsg(db);
            sqlite3_finalize(statement);
            throw std::runtime_error(reason);
        }
        std::vector<std::vector<long long>> result;
        int step = SQLITE_ROW;
        while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
            std::vector<long long> row;
            // Every column is read as a 64-bit integer, whatever type it stores.
            for (int c = 0; c < sqlite3_column_count(statement); ++c)
                row.push_back(sqlite3_column_int64(statement, c));
            result.push_back(std::move(row));
        }
        // A stepping error is thrown only after the statement is finalised, so the statement is
        // not left open.
        const std::string reason = step == SQLITE_DONE ? "" : sqlite3_errmsg(db);
        sqlite3_finalize(statement);
        if (!reason.empty())
            throw std::runtime_error(reason);
        return result;
    }

    bool hasTable(const std::string& table)
    {
        sqlite3_stmt* statement = nullptr;
        bool found = false;
        // A failed prepare or bind reports the table as absent.
        if (sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?;", -1, &statement,
                               nullptr)
                == SQLITE_OK
            && sqlite3_bind_text(statement, 1, table.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK)
            found = sqlite3_step(statement) == SQLITE_ROW;
        sqlite3_finalize(statement);
        return found;
    }

private:
    sqlite3* db = nullptr;
    std::string error;
};

std::string gridPoints(const std::vector<cv::Point>& points)
{
    // Points are joined as "x,y" with "|" between them, e.g. (1,2) and (3,4) give "1,2|3,4"; no
    // points give an empty string.
    std::string text;
    for (const auto& p : points) {
        if (!text.empty())
            text += "|";
        text += std::to_string(p.x) + "," + std::to_string(p.y);
    }
    return text;
}

void copyInto(const fs::path& from, const std::string& deviceFile, Prepared& prepared)
{
    const std::string target = devicePath(deviceFile);
    std::error_code error;
    // Errors are collected in prepared.errors rather than thrown, so the remaining files are still
    // tried.
    fs::copy_file(from, target, fs::copy_options::overwrite_existing, error);
    if (error)
        prepared.errors.push_back(target + ": " + error.message());
}

}

Recording renderOrReuse(SceneRecordingWriter::Settings settings)
{
    if (settings.outputFolder.empty())
        throw std::invalid_argument("no recording folder given");
    if (settings.video != "avi" && settings.video != "mkv")
        throw std::invalid_argument("the camera plays a video file: video must be avi or mkv");
    if (settings.truth.line.size() < 2)
        throw std::invalid_argument("the counting line needs at least two points");
    // The stamp stores line points as integers, so a point such as 2.5 is refused rather than
    // rounded.
    for (const auto& p : settings.truth.line)
        if (p.x != std::round(p.x) || p.y != std::round(p.y))
            throw std::invalid_argument("the counting line must lie on whole grid points");
    // fovFileIndex is set before describe runs, so the stamp records it too.
    settings.fovFileIndex = settings.truth.fovIndex;

    const fs::path folder(settings.outputFolder);
    const json wanted = describe(settings);
    if (fs::exists(folder / stampFileName)) {
        try {
            // Reuse needs the stored settings to equal wanted exactly; a stamp without "settings"
            // compares as null and never matches.
            if (readJson(folder / stampFileName).value("settings", json()) == wanted) {
                Recording reused = load(folder.string());
                reused.rendered = false;
                return reused;
            }
        } catch (const std::runtime_error&) {
            // An unreadable or incomplete rendering is rendered again.
        }
    }

    fs::create_directories(folder);
    // The old stamp is removed before rendering, so an interrupted rendering leaves no stamp and
    // is never reused.
    fs::remove(folder / stampFileName);
    const auto result = SceneRecordingWriter::write(settings);
    json line = json::array();
    for (const auto& p : settings.truth.line)
        line.push_back({static_cast<int>(p.x), static_cast<int>(p.y)});
    // The stamp is written only after write returns, and load then checks the rendered files just
    // as it does for a reused rendering.
    writeJson(folder / stampFileName,
              {{"settings", wanted},
               {"video", fs::path(result.videoFile).filename().string()},
               {"frameCount", result.frameCount},
               {"fps", settings.fps},
               {"line", line},
               {"truth",
                {{"in", result.crossings.in},
                 {"out", result.crossings.out},
                 {"inAll", result.crossings.inAll},
                 {"outAll", result.crossings.outAll}}}});
    Recording rendered = load(folder.string());
    rendered.rendered = true;
    return rendered;
}

Recording load(const std::string& folderName)
{
    const fs::path folder(folderName);
    const json stamp = readJson(folder / stampFileName);
    Recording recording;
    try {
        recording.folder = folder.string();
        // The video name is stored without its folder and joined to the folder here, so a folder
        // can be moved together with its stamp.
        recording.video = (folder / stamp.at("video").get<std::string>()).string();
        recording.frameCount = stamp.at("frameCount").get<int>();
        recording.fps = stamp.at("fps").get<double>();
        for (const auto& p : stamp.at("line"))
            recording.line.emplace_back(p.at(0).get<int>(), p.at(1).get<int>());
        const json& truth = stamp.at("truth");
        recording.truthIn = truth.at("in").get<int>();
        recording.truthOut = truth.at("out").get<int>();
        recording.truthInAll = truth.at("inAll").get<int>();
        recording.truthOutAll = truth.at("outAll").get<int>();
    } catch (const json::exception& error) {
        // Missing or mistyped stamp entries become runtime_error naming the stamp file.
        throw std::runtime_error((folder / stampFileName).string() + ": " + error.what());
    }
    // Besides the video, the calibration, field-of-view and ground-truth files must be regular
    // files; otherwise load throws.
    for (const fs::path& needed : {fs::path(recording.video), folder / SceneRecordingWriter::calibrationFileName,
                                   folder / SceneRecordingWriter::fovFileName,
                                   folder / SceneRecordingWriter::groundTruthFileName})
        if (!fs::is_regular_file(needed))
            throw std::runtime_error("the rendering in " + folder.string() + " lacks " + needed.string());
    return recording;
}

Parameters countingParameters(const Recording& recording)
{
    // OutLine is the same line in reverse, e.g. a line (0,5) to (10,5) gives InLine "0,5|10,5" and
    // OutLine "10,5|0,5".
    const std::vector<cv::Point> reversed(recording.line.rbegin(), recording.line.rend());
    return {{"InLine", gridPoints(recording.line)}, {"OutLine", gridPoints(reversed)}, {"Enable", "1"}};
}

Prepared prepareRoot(const Recording& recording, const Parameters& further)
{
    Prepared prepared;
    // Install errors end preparation at once, before any file is copied or any database is reset.
    prepared.errors = deviceInstaller::install().errors;
    if (!prepared.ok())
        return prepared;

    const fs::path folder(recording.folder);
    copyInto(folder / SceneRecordingWriter::calibrationFileName,
             std::string(projectFolder) + SceneRecordingWriter::calibrationFileName, prepared);
    copyInto(folder / SceneRecordingWriter::fovFileName, std::string(projectFolder) + SceneRecordingWriter::fovFileName,
             prepared);
    // The classifiers' model files: stand-in models written now, none is shipped.
    const std::string staffModel =
        devicePath(std::string(projectFolder) + "SE_mobilenetv2_0.5_retrained_0.9880_lowlatency.tflite");
    const std::string humanModel = devicePath(std::string(projectFolder) + "HN_mobilenetv2_0.5_0.9765_lowlatency.tflite");
    if (!inference::StandInClassifierModels::write(staffModel, humanModel))
        prepared.errors.push_back(staffModel + ": the stand-in classifier models cannot be written");

    using sqlDatabase::BasicTable;
    using sqlDatabase::DatabaseName;
    // Each database is opened or created at its default location. A failed open or statement adds
    // an error, and the next database is still tried.
    const auto statements = [&prepared](DatabaseName which, const auto& fill) {
        const std::string file = BasicTable::defaultLocation(which, false);
        Database db(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        if (!db.isOpen()) {
            prepared.errors.push_back(db.openError());
            return;
        }
        std::string failure;
        if (!fill(db, failure))
            prepared.errors.push_back(file + ": " + failure);
    };
    statements(DatabaseName::Main, [&recording, &further](Database& db, std::string& failure) {
        Parameters rows = countingParameters(recording);
        rows.insert(rows.end(), further.begin(), further.end());
        // Each parameter is replaced by deleting its row and then inserting the new value. The
        // further parameters come after the counting ones, so one with the same name wins. The
        // first failing statement stops the rest.
        for (const auto& [name, value] : rows)
            if (!db.run("DELETE FROM param WHERE param = ?;", {name}, failure)
                || !db.run("INSERT INTO param (param, value) VALUES (?, ?);", {name, value}, failure))
                return false;
        return true;
    });
    statements(DatabaseName::Counting, [](Database& db, std::string& failure) {
        return db.run("DELETE FROM counting;", {}, failure);
    });
    statements(DatabaseName::EventRaw, [](Database& db, std::string& failure) {
        // The EventRaw table may not exist yet, and then there is nothing to clear.
        return !db.hasTable("EventRaw") || db.run("DELETE FROM EventRaw;", {}, failure);
    });
    return prepared;
}

Counted counted()
{
    using sqlDatabase::BasicTable;
    using sqlDatabase::DatabaseName;
    Counted result;
    {
        // The database is opened read-only, so a missing counting database fails to open and
        // throws, unlike the optional events database.
        Database db(BasicTable::defaultLocation(DatabaseName::Counting, false), SQLITE_OPEN_READONLY);
        if (!db.isOpen())
            throw std::runtime_error(db.openError());
        // COALESCE turns the sums over an empty table into 0, so exactly one row always comes
        // back.
        const auto rows = db.rows("SELECT COALESCE(SUM(invalue), 0), COALESCE(SUM(outvalue), 0), COUNT(*) FROM counting;");
        result.in = static_cast<int>(rows.at(0).at(0));
        result.out = static_cast<int>(rows.at(0).at(1));
        result.countingRows = static_cast<int>(rows.at(0).at(2));
    }
    const std::string events = BasicTable::defaultLocation(DatabaseName::EventRaw, false);
    // A missing events database is not an error, and the event counts keep their initial values.
    if (!fs::exists(events))
        return result;
    Database db(events, SQLITE_OPEN_READONLY);
    if (!db.isOpen())
        throw std::runtime_error(db.openError());
    if (!db.hasTable("EventRaw"))
        return result;
    // The second column is 1 when PeopleTypeID is 1 and 0 otherwise. Rows with 0 count as other
    // events whatever their MetricID. Among the rest, MetricID 1 adds to entryEvents, 2 to
    // exitEvents and anything else to otherEvents.
    for (const auto& row : db.rows("SELECT MetricID, PeopleTypeID = 1, COUNT(*) FROM EventRaw GROUP BY 1, 2;")) {
        const int count = static_cast<int>(row.at(2));
        if (row.at(1) == 0)
            result.otherEvents += count;
        else if (row.at(0) == 1)
            result.entryEvents += count;
        else if (row.at(0) == 2)
            result.exitEvents += count;
        else
            result.otherEvents += count;
    }
    return result;
}

}
