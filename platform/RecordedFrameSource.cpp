/*
 * Plays a recording as a frame source: either a folder of PNG files or a video file read through
 * OpenCV's FFmpeg back-end. For a video, open() keeps the first frame it read in firstFrame, and
 * the first read() hands that frame out. read() and skip() move the same position, counted in
 * taken. rewind() returns both to the start.
 */
#include "platform/RecordedFrameSource.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/Vcos.h"

namespace mmalStandIn {

namespace {

bool isPng(const std::filesystem::path& file)
{
    std::string extension = file.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return std::tolower(c); });
    return extension == ".png";
}

cv::Mat readPicture(const std::string& file)
{
    return cv::imread(file, cv::IMREAD_COLOR);
}

}

std::unique_ptr<RecordedFrameSource> RecordedFrameSource::open(const std::string& path, std::string& error)
{
    std::error_code code;
    if (path.empty()) {
        error = "no frame source given";
        return nullptr;
    }
    if (!std::filesystem::exists(path, code)) {
        error = "frame source " + path + " does not exist";
        return nullptr;
    }
    std::unique_ptr<RecordedFrameSource> source(new RecordedFrameSource(path));
    if (std::filesystem::is_directory(path, code)) {
        source->folder = true;
        for (const auto& entry : std::filesystem::directory_iterator(path, code))
            if (entry.is_regular_file(code) && isPng(entry.path()))
                source->files.push_back(entry.path().string());
        // Plain string order of the full paths, so frame10.png comes before frame2.png unless the
        // names are zero-padded.
        std::sort(source->files.begin(), source->files.end());
        if (source->files.empty()) {
            error = "frame folder " + path + " holds no PNG frame";
            return nullptr;
        }
        // Only the first file is checked. Its picture is discarded and nextFile stays 0, so the
        // first read() decodes it again.
        if (readPicture(source->files.front()).empty()) {
            error = "first frame " + source->files.front() + " cannot be read";
            return nullptr;
        }
        return source;
    }
    if (!source->openVideo(error))
        return nullptr;
    return source;
}

bool RecordedFrameSource::openVideo(std::string& error)
{
    // Releases any earlier capture, so rewind() can reopen the same file.
    video.release();
    // Files go through FFmpeg only: probing the other back-ends (cameras, image
    // sequences) for a file name is slow, noisy and not what a recording needs.
    if (!video.open(sourcePath, cv::CAP_FFMPEG)) {
        error = "video " + sourcePath + " cannot be opened";
        return false;
    }
    if (!video.read(firstFrame) || firstFrame.empty()) {
        error = "video " + sourcePath + " has no readable frame";
        video.release();
        return false;
    }
    const double own = video.get(cv::CAP_PROP_FPS);
    // A missing, infinite, zero, negative or 1000-and-above value leaves the rate at 0.0.
    rate = std::isfinite(own) && own > 0.0 && own < 1000.0 ? own : 0.0;
    return true;
}

bool RecordedFrameSource::read(cv::Mat& frame)
{
    if (folder) {
        while (nextFile < files.size()) {
            frame = readPicture(files[nextFile++]);
            // An unreadable file still counts as taken, so the position follows the file list; the
            // file is passed over with a warning.
            ++taken;
            if (!frame.empty())
                return true;
            vcos_log_warn("camera stand-in: frame %s cannot be read, passed over", files[nextFile - 1].c_str());
        }
        return false;
    }
    if (!firstFrame.empty()) {
        frame = firstFrame;
        // Released so the kept frame is handed out once only.
        firstFrame.release();
        ++taken;
        return true;
    }
    if (!video.isOpened() || !video.read(frame) || frame.empty())
        return false;
    // Gray and four-channel frames become three-channel BGR. Any other type ends reading without
    // counting the frame.
    if (frame.type() != CV_8UC3) {
        cv::Mat converted;
        if (frame.channels() == 1)
            cv::cvtColor(frame, converted, cv::COLOR_GRAY2BGR);
        else if (frame.channels() == 4)
            cv::cvtColor(frame, converted, cv::COLOR_BGRA2BGR);
        else
            return false;
        frame = converted;
    }
    ++taken;
    return true;
}

bool RecordedFrameSource::skip()
{
    if (folder) {
        if (nextFile >= files.size())
            return false;
        // Advances without decoding the picture, so skipping a gap costs no image read.
        ++nextFile;
        ++taken;
        return true;
    }
    if (!firstFrame.empty()) {
        firstFrame.release();
        ++taken;
        return true;
    }
    if (!video.isOpened() || !video.grab())
        return false;
    ++taken;
    return true;
}

bool RecordedFrameSource::rewind()
{
    taken = 0;
    if (folder) {
        nextFile = 0;
        return true;
    }
    std::string error;
    // Reopening reads the first frame into firstFrame again, so the next read() starts at frame
    // one.
    if (!openVideo(error)) {
        vcos_log_error("camera stand-in: %s", error.c_str());
        return false;
    }
    return true;
}

}
