/*
 * Reads, writes and trims a JSON array of analysis runs; a log that cannot be used is read as an
 * empty array, with a message explaining why.
 */
#include "detection/AnalysisRunLog.h"

#include <fstream>
#include <sstream>

#include "util/DurableFileWrite.h"
#include "util/Utils.h"

nlohmann::json AnalysisRunLog::read(const std::string& path, std::string& problem)
{
    problem.clear();
    if (!fileExists(path))
        return nlohmann::json::array();
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    // With exceptions turned off, bad JSON yields a discarded value instead of throwing.
    nlohmann::json log = nlohmann::json::parse(text.str(), nullptr, false);
    if (log.is_discarded()) {
        problem = "the analysis log " + path + " is not valid JSON; it is started anew";
        return nlohmann::json::array();
    }
    if (!log.is_array()) {
        problem = "the analysis log " + path + " is not a JSON array; it is started anew";
        return nlohmann::json::array();
    }
    return log;
}

std::string AnalysisRunLog::write(const std::string& path, const nlohmann::json& log)
{
    return replaceFileDurably(path, log.dump(4));
}

bool AnalysisRunLog::trim(nlohmann::json& log, std::size_t above, std::size_t keep)
{
    if (!log.is_array() || log.size() <= above || keep >= log.size())
        return false;
    // Example: 12 entries with above 10 and keep 8 lose their oldest 4; 10 entries lose nothing.
    log.erase(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(log.size() - keep));
    return true;
}
