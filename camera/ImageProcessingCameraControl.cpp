/*
 * Runs the MMAL camera pipeline for frame analysis and recording. Settings from the parameter
 * table fill state before the camera is created, and generateImageProcessingCallBack then enables
 * the video port. For each frame its static callback copies the picture, queues an analyze job on
 * the shared Analyzer, sends the analyzer's views to the live-view sink and, while reMode is 1,
 * feeds the encoder input. A recording is set up by setRecordingConfiguration or a stream kind,
 * built by createVideoEncoder and started by generateVideo, and ended by stopVideoRecording.
 * Process-wide statics carry state between instances and the callback. pipelineLock serialises
 * teardown and rebuilds, and the frame gate is closed first, so a callback in flight only returns
 * its buffer.
 */
#include "camera/ImageProcessingCameraControl.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>
#include <filesystem>

#include <opencv2/core/persistence.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "camera/RecordingFileName.h"

#include "params/ParamHandler.h"
#include "params/ParamTable.h"
#include "platform/Vcos.h"
#include "util/CapturePeriod.h"
#include "util/Debug.h"
#include "util/DevicePath.h"
#include "util/StandardOutputStream.h"

// Set only by the constructor that creates the analyzer and cleared by that instance's destructor.
// The frame callback loads it once per frame.
std::atomic<AnalyzerInterface*> ImageProcessingCameraControl::Analyzer{nullptr};
// The first instance to find it null installs its sink, and only that instance's destructor clears
// it.
std::atomic<LiveViewSinkInterface*> ImageProcessingCameraControl::ser{nullptr};
// Numbers each queued analysis job. Recording setup sets it to 0 for a new run or to the stored
// frame count for a continued one.
std::atomic<int> ImageProcessingCameraControl::fcount{0};
// Together with updateStamp, the wall time and capture stamp of the last frame the queue accepted.
// The next frame's period is measured from them.
std::chrono::system_clock::time_point ImageProcessingCameraControl::updateTime = std::chrono::system_clock::now();
int64_t ImageProcessingCameraControl::updateStamp = MMAL_TIME_UNKNOWN;
// The analysis window cropped from each frame, recomputed by setAnalysisWindow from state's size.
cv::Rect ImageProcessingCameraControl::r;
int ImageProcessingCameraControl::cameraLens = 0;
int ImageProcessingCameraControl::piCMVersion = 0;
int ImageProcessingCameraControl::ResolutionDefaultWidth = 1920;
int ImageProcessingCameraControl::ResolutionDefaultHeight = 1080;
int ImageProcessingCameraControl::ResolutionHDWidth = 1920;
int ImageProcessingCameraControl::ResolutionHDHeight = 1080;
int ImageProcessingCameraControl::ResolutionOffLineSimWidth = 1920;
int ImageProcessingCameraControl::ResolutionOffLineSimHeight = 720;
// Scaled by params.scale in the constructor, so a scale of 2 gives 320 x 240. It is the mode 1
// encoder size.
int ImageProcessingCameraControl::ResolutionKestrineWidth = 160;
int ImageProcessingCameraControl::ResolutionKestrineHeight = 120;
std::atomic<bool> ImageProcessingCameraControl::recording{false};
// 0 means no recording, 1 the analyzer's record view, 2 and 3 the raw offline-simulation frames,
// and the stream modes a part of the camera frame. The mode selects both the encoder size and what
// feedEncoder copies.
std::atomic<int> ImageProcessingCameraControl::recordingMode{0};
// 1 while frames reach the encoder through feedEncoder. It also decides whether the encoder gets
// an input format and an input pool.
std::atomic<int> ImageProcessingCameraControl::reMode{0};
// Held by the destructor, resetCamera and checkCameraConfigurationChanged while the camera
// component is destroyed and rebuilt.
std::mutex ImageProcessingCameraControl::pipelineLock;

namespace {

// The video file of the recording in progress (a resolved path).
std::mutex recordingFileLock;
// Set by generateVideo only for a real file. It is empty for standard output and after a stop, and
// read through getRecordingFile.
std::string recordingFile;

// Macroblocks a second that level 4 carries, and the most that level 4.2 does.
constexpr long long level4MacroblockRate = 245760;
constexpr long long level42MacroblockRate = 522240;
constexpr int level4BitRateCap = 25000000;
// Above level4BitRateCap, bit rates are cut for H264 level 4 and for MJPEG. Above bitRateCap, they
// are cut for other H264 levels.
constexpr int bitRateCap = 62500000;

// Ends the output of a recording: a file is closed, the standard output (or
// the stream reserved on it) only flushed. False when what was still buffered
// could not be written.
bool closeOutput(FILE*& handle)
{
    // No handle counts as written, so stopping a recording that never opened output reports
    // nothing.
    if (!handle)
        return true;
    const bool written = StandardOutputStream::isStandardOutput(handle) ? std::fflush(handle) == 0
                                                                          : std::fclose(handle) == 0;
    // The handle is cleared either way, so a second call does nothing.
    handle = nullptr;
    return written;
}

}

const std::string ImageProcessingCameraControl::calibrationFile =
    "/home/pi/projects/Ombrevale/scaled rectification parameter.xml";

namespace {

// The principal point of the working image: the rectified left camera's
// centre (truncated) times the scale, rounded; (0, 0) without a calibration.
cv::Point principalPoint(const cv::Mat& scaledLeftIntrinsicRect, float scale)
{
    if (scaledLeftIntrinsicRect.rows < 2 || scaledLeftIntrinsicRect.cols < 3)
        return {0, 0};
    cv::Mat_<double> matrix;
    scaledLeftIntrinsicRect.convertTo(matrix, CV_64F);
    const auto scaled = [scale](double value) {
        // The centre is truncated before scaling and rounded after: cx 959.7 at scale 0.5 becomes
        // 959 x 0.5 = 479.5, rounded to 480.
        return static_cast<int>(std::lround(static_cast<int>(value) * scale));
    };
    return {scaled(matrix(0, 2)), scaled(matrix(1, 2))};
}

// The left camera matrix of the working image: scaled, halved, and 1 in its last element.
cv::Mat workingCameraMatrix(const cv::Mat& leftIntrinsic, float scale)
{
    // Anything but a 3 x 3 matrix gives an empty one.
    if (leftIntrinsic.rows != 3 || leftIntrinsic.cols != 3)
        return {};
    cv::Mat matrix;
    leftIntrinsic.convertTo(matrix, CV_64F);
    matrix = matrix * scale / 2;
    // Dividing the whole matrix also halved its last element. At scale 1 a focal length of 1400
    // becomes 700, and element (2, 2) is set back to 1.
    matrix.at<double>(2, 2) = 1.0;
    return matrix;
}

// The "camera_offset" of the calibration file: -1 and counted as read when the
// file cannot be opened; 0 when the node is missing; unread when reading throws.
float readCameraOffset(const std::string& path, bool& offsetRead)
{
    // offsetRead starts true, so both open failures count as read. Only a throw while reading the
    // node clears it.
    offsetRead = true;
    std::error_code ignored;
    if (!std::filesystem::is_regular_file(path, ignored))
        return -1.0f;
    cv::FileStorage storage;
    try {
        if (!storage.open(path, cv::FileStorage::READ))
            return -1.0f;
    } catch (const cv::Exception&) {
        return -1.0f;
    }
    try {
        float offset = 0.0f;
        storage["camera_offset"] >> offset;
        return offset;
    } catch (const cv::Exception&) {
        offsetRead = false;
        return -1.0f;
    }
}

}

ImageProcessingCameraControl::ImageProcessingCameraControl(AnalyzerInterface*& analyzer, ParamHandler& handler,
    LiveViewSinkInterface& server, int cmVersion, int cameraModel, const AnalyzerFactory& makeAnalyzer)
    : paramHandler(handler),
      params(CameraControlParams::fromTable(handler.getParamTable())),
      verification(handler.getParamTable().getEnvironment(), sqlDatabase::ParamTable::getRecording()),
      server(&server)
{
    {
        // The queue, the statics and the camera geometry are set up under the parameter table's
        // read lock.
        const auto reading = sqlDatabase::ParamTable::lockForReading();
        // The queue holds at most analysisQueueCapacity jobs. Its base delay and
        // delay-to-queue-size rate come from the environment parameters.
        analysisQueue = std::make_unique<ProcessQueue>(analysisQueueCapacity,
            static_cast<unsigned short>(params.environment.getStereoImageAnalyzeBaseDelay()),
            static_cast<unsigned short>(params.environment.getStereoImageAnalyzeDelayToQueueSizeRate()));

        piCMVersion = cmVersion;
        cameraLens = cameraModel;
        ResolutionOffLineSimWidth = 1920;
        ResolutionOffLineSimHeight = 720;
        ResolutionKestrineWidth = static_cast<int>(160 * params.scale);
        ResolutionKestrineHeight = static_cast<int>(120 * params.scale);

        // Only lens model 2 builds a geometry, and the model then becomes 0 when the geometry
        // reports lens type 2, else 1. Other models leave cameraGeometry null for the analyzer
        // factory.
        if (cameraLens == 2) {
            cameraGeometry = std::make_shared<ThreeDCalculation::Camera>(
                workingCameraMatrix(params.calibration.getLeftIntrinsic(), params.scale), params.disparities,
                params.blockMatchingWindow,
                principalPoint(params.calibration.getScaledLeftIntrinsicRect(), params.scale), params.workingSize,
                static_cast<float>(params.idealFov) / 10);
            cameraLens = cameraGeometry->getLenType() != 2 ? 1 : 0;
        }
    }

    // Outside the read lock: the analyzer's init refreshes the parameters.
    if (Analyzer.load() == nullptr && makeAnalyzer) {
        // Interrupted runs are closed only when this instance creates the analyzer, which needs no
        // analyzer yet and a factory given. They are closed before the analyzer is made.
        closeInterruptedRuns();
        ownedAnalyzer = makeAnalyzer(paramHandler, verification, cameraGeometry);
        if (ownedAnalyzer) {
            Analyzer = ownedAnalyzer.get();
            // Both the static and the caller's reference point at the owned analyzer, which lives
            // as long as this instance.
            analyzer = ownedAnalyzer.get();
            ownedAnalyzer->init();
        }
    }
    LiveViewSinkInterface* none = nullptr;
    // The sink is installed only if none is set yet.
    ser.compare_exchange_strong(none, &server);
}

void ImageProcessingCameraControl::closeInterruptedRuns()
{
    // A stored recording filename marks a run that was not stopped. With no recording scheduled
    // its verification log is ended, and with no mapping scheduled the mapping filename is
    // cleared.
    auto& recording = sqlDatabase::ParamTable::getRecording();
    if (!paramHandler.getRecordScheduleTable().isScheduled()) {
        const std::string interrupted = recording.getFilename();
        if (!interrupted.empty())
            verification.endLog(interrupted);
    }
    if (!paramHandler.getMappingScheduleTable().isScheduled())
        recording.setMappingFilename("");
}

ImageProcessingCameraControl::~ImageProcessingCameraControl()
{
    {
        std::lock_guard<std::mutex> guard(pipelineLock);
        // The gate closes before the components go, so a frame callback arriving meanwhile only
        // releases its buffer.
        frameGate().close();
        destroy_camera_component(&state);
        cDebug << "done delete image camare component" << std::endl;
        destroy_encoder_component(&state);
        cDebug << "done delete image encoder component" << std::endl;
    }
    // The queue stops (its running job finishes, the waiting ones are dropped)
    // before the analyzer its jobs call goes.
    analysisQueue.reset();
    // The callback data held the raw queue pointer, so it is cleared once the queue is gone.
    callbackData.analysisQueue = nullptr;
    // Only the instance that created the analyzer clears the static and destroys it.
    if (ownedAnalyzer) {
        Analyzer = nullptr;
        ownedAnalyzer.reset();
        cDebug << "done delete image stereoImageAnalyzer" << std::endl;
    }
    cameraGeometry.reset();
    LiveViewSinkInterface* mine = server;
    // ser is cleared only if it still holds this instance's sink.
    ser.compare_exchange_strong(mine, nullptr);
}

bool ImageProcessingCameraControl::setCameraSetting()
{
    bool offsetRead = true;
    const float offset = readCameraOffset(devicePath(calibrationFile), offsetRead);

    default_status(&state);
    const auto reading = sqlDatabase::ParamTable::lockForReading();

    // Example: a missing calibration file gives offset -1, counted as read. The frame then becomes
    // 1920 x 720 and cameraLens 1, with the ROI untouched. An offset of 0.2 also moves the ROI's
    // left edge to 0.2. A file without camera_offset gives 0 and takes the else branch.
    if (offsetRead && offset != 0) {
        if (offset >= 0.01f)
            state.cameraParameters.roi = {offset, 0.05, 0.9, 0.9};
        ResolutionDefaultWidth = ResolutionHDWidth = 1920;
        ResolutionDefaultHeight = ResolutionHDHeight = 720;
        cameraLens = 1;
    } else {
        ResolutionDefaultWidth = ResolutionHDWidth = 1920;
        // Without an offset, the height follows the lens chosen in the constructor: 720 for lens
        // 1, 1080 otherwise.
        ResolutionDefaultHeight = ResolutionHDHeight = cameraLens == 1 ? 720 : 1080;
    }

    state.cameraParameters.stereoMode.mode = MMAL_STEREOSCOPIC_MODE_SIDE_BY_SIDE;
    state.rawOutputFmt = 2;

    const auto& camera = params.camera;
    state.cameraParameters.exposureCompensation = camera.getEV();
    state.cameraParameters.brightness = camera.getBrightness();
    state.cameraParameters.contrast = camera.getContrast();
    state.cameraParameters.ISO = camera.getISO();
    // A zero rate leaves the shutter speed as it was. 100 Hz gives 1000000 / 100 = 10000.
    if (camera.getShutterInHz() != 0)
        state.cameraParameters.shutterSpeed = 1000000 / camera.getShutterInHz();

    state.sensorMode = 2;

    state.width = ResolutionDefaultWidth;
    state.height = ResolutionDefaultHeight;
    // The window is derived from state's size, so it is set after width and height.
    setAnalysisWindow();
    return true;
}

void ImageProcessingCameraControl::setAnalysisWindow()
{
    // Lens 1 analyses the whole frame. Other lenses use the middle two thirds of the height, so a
    // 1080-row frame gives y = 180 and 720 rows.
    if (cameraLens == 1)
        r = cv::Rect(0, 0, state.width, state.height);
    else
        r = cv::Rect(0, state.height / 6, state.width, state.height - state.height / 3);
}

CallbackGate& ImageProcessingCameraControl::frameGate()
{
    // A function-local static, so every instance and the static callback share one gate.
    static CallbackGate gate;
    return gate;
}

bool ImageProcessingCameraControl::generateImageProcessingCallBack()
{
    // camera_video_port comes from the camera component, and without it nothing can be enabled.
    MMAL_PORT_T* video = camera_video_port;
    if (!video)
        return false;
    // An already enabled port returns true unchanged, so a repeat call does not re-send buffers.
    if (video->is_enabled)
        return true;
    // A non-success pipeline status refuses to enable the port.
    if (status != MMAL_SUCCESS)
        return false;
    if (!state.videoPool) {
        vcos_log_error("%s: no buffer pool for the video port", VCOS_FUNCTION);
        return false;
    }

    // A new camera component starts a new timeline of capture stamps.
    updateStamp = MMAL_TIME_UNKNOWN;
    callbackData.pstate = &state;
    callbackData.abort = 0;
    // The callback reads the queue through this data, so the pointer is set before the port is
    // enabled.
    callbackData.analysisQueue = analysisQueue.get();
    video->userdata = reinterpret_cast<MMAL_PORT_USERDATA_T*>(&callbackData);
    cDebug << "image processing callback with video port" << std::endl;

    // The gate opens before the port is enabled, as buffers can arrive as soon as it is. A failed
    // enable closes the gate again.
    frameGate().open();
    status = mmal_port_enable(video, imageProcessing_splitter_buffer_callback);
    if (status != MMAL_SUCCESS) {
        frameGate().close();
        vcos_log_error("%s: Failed to setup splitter output port", VCOS_FUNCTION);
        errorLoggingStatus(&state, "Failed to setup splitter output port");
        return false;
    }

    const unsigned int count = mmal_queue_length(state.videoPool->queue);
    // Each free pool buffer is handed to the port. A missing or refused one is logged, and the
    // rest still go.
    for (unsigned int q = 0; q < count; ++q) {
        MMAL_BUFFER_HEADER_T* buffer = mmal_queue_get(state.videoPool->queue);
        if (!buffer) {
            vcos_log_error("Unable to get a required buffer %d from pool queue", q);
        } else if (mmal_port_send_buffer(video, buffer) != MMAL_SUCCESS) {
            vcos_log_error("Unable to send a buffer to splitter output port (%d)", q);
            mmal_buffer_header_release(buffer);
        }
    }
    // Capture starts only after the port holds its buffers.
    mmal_port_parameter_set_boolean(video, MMAL_PARAMETER_CAPTURE, 1);
    return true;
}

void ImageProcessingCameraControl::imageProcessing_splitter_buffer_callback(
    MMAL_PORT_T* port, MMAL_BUFFER_HEADER_T* buffer)
{
    // The pass is held for the whole callback.
    CallbackGate::Pass pass(frameGate());
    if (!pass) {
        // The camera is being torn down: the buffer goes back to its pool, nothing else.
        mmal_buffer_header_release(buffer);
        return;
    }
    auto* data = reinterpret_cast<CAMERA_CALLBACK_DATA_S*>(port->userdata);
    // A buffer without userdata is logged and still returned.
    if (!data) {
        vcos_log_error("Received a camera buffer callback with no state");
    } else {
        // The buffer memory is locked across the copy for analysis and the encoder feed, and
        // unlocked before the buffer is returned.
        mmal_buffer_header_mem_lock(buffer);
        analyseFrame(port, buffer, *data);
        feedEncoder(port, buffer);
        mmal_buffer_header_mem_unlock(buffer);
    }
    // Every path releases the buffer once, here or at the closed gate.
    returnBuffer(port, buffer);
}

void ImageProcessingCameraControl::analyseFrame(MMAL_PORT_T* port, MMAL_BUFFER_HEADER_T* buffer,
    CAMERA_CALLBACK_DATA_S& data)
{
    const int rows = state.height;
    const int columns = state.width;
    // The row stride in bytes is the larger of the port's width and state.width, times 3 for 8-bit
    // BGR.
    const size_t portStride = static_cast<size_t>(port->format->es->video.width) * 3;
    const size_t stride = std::max(portStride, static_cast<size_t>(columns) * 3);
    // A buffer without a whole picture (an empty one above all) is not analysed.
    if (buffer->length == 0 || rows <= 0 || columns <= 0
        || buffer->length < stride * static_cast<size_t>(rows - 1) + static_cast<size_t>(columns) * 3)
        return;

    // The length check needs only the last row's pixels beyond the final stride. At 1920 x 720
    // with stride 5760, that is 5760 x 719 + 5760 = 4147200 bytes.
    const cv::Mat wrapped(rows, columns, CV_8UC3, buffer->data + buffer->offset, stride);
    // The clone gives the job its own pixels, since the buffer returns to its pool when the
    // callback ends.
    const cv::Mat copy = wrapped.clone();
    AnalyzerInterface* analyzer = Analyzer.load();

    if (!copy.empty() && analyzer && data.analysisQueue) {
        try {
            const auto now = std::chrono::system_clock::now();
            // Unknown stamps become capturePeriod::noStamp before capturePeriod::between computes
            // the period.
            const int64_t stamp = buffer->pts == MMAL_TIME_UNKNOWN ? capturePeriod::noStamp : buffer->pts;
            const int64_t previousStamp = updateStamp == MMAL_TIME_UNKNOWN ? capturePeriod::noStamp : updateStamp;
            const double period = capturePeriod::between(previousStamp, stamp, updateTime, now);
            // The window is a view into the clone, kept alive by the job's copy of it.
            const cv::Mat image = copy(r);
            const int frameNumber = fcount++;
            // updateTime and updateStamp move only when the queue accepts the job, so after a
            // refused frame the next period spans it too. fcount has moved either way.
            if (data.analysisQueue->push([analyzer, image, frameNumber, period] {
                    analyzer->analyze(image, frameNumber, static_cast<float>(period));
                })) {
                updateTime = now;
                updateStamp = buffer->pts;
            }
            cDebug << "Current image processing queue size: " << data.analysisQueue->getQueueSize() << std::endl;
        } catch (const std::exception& e) {
            // Any exception, such as a window r outside the frame, is only printed, and the live
            // views below still go out.
            cDebug << e.what() << std::endl;
        }
    }

    // The views go out even when no job was queued, but only with both an analyzer and a sink.
    LiveViewSinkInterface* liveView = ser.load();
    if (!analyzer || !liveView)
        return;
    struct ViewRoute {
        AnalyzerInterface::Streaming view;
        void (LiveViewSinkInterface::*write)(cv::Mat&);
    };
    // Each stream kind is routed to its sink writer, and an empty view is skipped.
    static constexpr ViewRoute routes[] = {
        {AnalyzerInterface::LiveView, &LiveViewSinkInterface::write_data_live},
        {AnalyzerInterface::LiveViewSecond, &LiveViewSinkInterface::write_data_live_right},
        {AnalyzerInterface::DepthView, &LiveViewSinkInterface::write_data},
    };
    for (const auto& route : routes) {
        cv::Mat view;
        analyzer->getStream(view, route.view);
        if (!view.empty())
            (liveView->*route.write)(view);
    }
}

void ImageProcessingCameraControl::feedEncoder(MMAL_PORT_T* cameraPort, MMAL_BUFFER_HEADER_T* cameraBuffer)
{
    // The camera frame feeds the encoder only while reMode is 1.
    if (reMode != 1)
        return;
    // A stream whose standard output stopped taking its bytes is fed nothing
    // more until the recording controller releases its encoder. Checked
    // before the encoder's lock, so no frame waits for that release.
    const int streamMode = recordingMode;
    if ((streamMode == cctvStreamMode || streamMode == stereoStreamMode) && callbackData.abort.load() != 0)
        return;
    // encoderLock is shared with the encoder set-up, so the component, port and pools are read
    // together. A missing or disabled one skips the frame.
    std::lock_guard<std::mutex> guard(encoderLock);
    if (!state.encoderComponent || !encoder_input_port || !encoder_input_port->is_enabled || !state.encoderInputPool)
        return;
    // With no free input buffer, the frame is not encoded.
    MMAL_BUFFER_HEADER_T* input = mmal_queue_get(state.encoderInputPool->queue);
    if (!input) {
        cDebug << "no output buffer" << std::endl;
        return;
    }
    const int mode = recordingMode;
    // Mode 1 encodes the analyzer's record view, not the camera frame.
    if (mode == 1) {
        cv::Mat view;
        if (AnalyzerInterface* analyzer = Analyzer.load())
            analyzer->getStream(view, AnalyzerInterface::RecordView);
        // The view goes into the encoder's picture, whatever its size: rows
        // as wide as the input port's picture, colours in the port's RGB order.
        const int width = state.encoderWidth;
        const int height = state.encoderHeight;
        const size_t stride = static_cast<size_t>(encoder_input_port->format->es->video.width) * 3;
        if (!view.empty() && view.type() == CV_8UC3 && width > 0 && height > 0
            && stride >= static_cast<size_t>(width) * 3 && stride * static_cast<size_t>(height) <= input->alloc_size) {
            // picture wraps the input buffer's memory, so the colour conversion writes straight
            // into it, and a resize happens only when sizes differ. With the 160 x 120 encoder the
            // stride is 160 x 3 = 480 bytes.
            cv::Mat picture(height, width, CV_8UC3, input->data, stride);
            if (view.size() != picture.size())
                cv::resize(view, view, picture.size(), 0, 0, cv::INTER_AREA);
            cv::cvtColor(view, picture, cv::COLOR_BGR2RGB);
            input->length = static_cast<uint32_t>(stride * static_cast<size_t>(height));
        }
    } else if (mode == 2 || mode == 3) {
        // Modes 2 and 3 copy one contiguous block starting at row r.y, counting each camera row as
        // encoderWidth pixels. At 1920 x 720 with r.y = 0, that is 4147200 bytes.
        const size_t bytes = static_cast<size_t>(state.encoderWidth) * state.encoderHeight * 3;
        const size_t offset = static_cast<size_t>(state.encoderWidth) * r.y * 3;
        if (cameraBuffer->length >= offset + bytes && bytes <= input->alloc_size) {
            std::memcpy(input->data, cameraBuffer->data + cameraBuffer->offset + offset, bytes);
            input->length = static_cast<uint32_t>(bytes);
        }
    } else if (mode == cctvStreamMode || mode == stereoStreamMode) {
        // The top left encoder-sized part of the camera frame, row by row:
        // the camera's and the encoder's rows may differ in width.
        const int width = state.encoderWidth;
        const int height = state.encoderHeight;
        // The camera stride is found as in analyseFrame, while the encoder's rows use the input
        // port's aligned width. Example: cctv on piCMVersion 1 at 1920 x 720 copies 960 x 3 = 2880
        // bytes from each 5760-byte row.
        const size_t cameraStride = std::max(static_cast<size_t>(cameraPort->format->es->video.width),
                                        static_cast<size_t>(state.width)) * 3;
        const size_t pictureStride = static_cast<size_t>(encoder_input_port->format->es->video.width) * 3;
        const size_t rowBytes = static_cast<size_t>(width) * 3;
        if (width > 0 && height > 0 && width <= state.width && height <= state.height && rowBytes <= pictureStride
            && cameraBuffer->length >= cameraStride * static_cast<size_t>(height - 1) + rowBytes
            && pictureStride * static_cast<size_t>(height) <= input->alloc_size) {
            const uint8_t* from = cameraBuffer->data + cameraBuffer->offset;
            for (int row = 0; row < height; ++row)
                std::memcpy(input->data + pictureStride * row, from + cameraStride * row, rowBytes);
            input->length = static_cast<uint32_t>(pictureStride * static_cast<size_t>(height));
        }
    }
    // A refused buffer is released back to its pool, so the pool does not run dry.
    if (mmal_port_send_buffer(encoder_input_port, input) != MMAL_SUCCESS) {
        cDebug << "failed to send buffer" << std::endl;
        mmal_buffer_header_release(input);
    }
}

void ImageProcessingCameraControl::returnBuffer(MMAL_PORT_T* port, MMAL_BUFFER_HEADER_T* buffer)
{
    // The used buffer goes back to the pool first, so a fresh one can be taken from it.
    mmal_buffer_header_release(buffer);
    if (!port->is_enabled)
        return;
    MMAL_BUFFER_HEADER_T* fresh = state.videoPool ? mmal_queue_get(state.videoPool->queue) : nullptr;
    // MMAL_ENOSPC is the result when the pool has no free buffer, so that case is logged like a
    // refused send.
    MMAL_STATUS_T sent = MMAL_ENOSPC;
    if (fresh && (sent = mmal_port_send_buffer(port, fresh)) != MMAL_SUCCESS)
        mmal_buffer_header_release(fresh);
    if (sent != MMAL_SUCCESS)
        vcos_log_error("Unable to return a buffer to the splitter port");
}

// Input buffers come back after encoding and return to the pool feedEncoder takes from.
void ImageProcessingCameraControl::encoder_input_buffer_callback(MMAL_PORT_T*, MMAL_BUFFER_HEADER_T* buffer)
{
    mmal_buffer_header_release(buffer);
}

bool ImageProcessingCameraControl::resetCamera()
{
    // The gate is closed before the old component goes. The result is true only if the camera is
    // rebuilt and its port enabled.
    std::lock_guard<std::mutex> guard(pipelineLock);
    frameGate().close();
    destroy_camera_component(&state);
    const bool created = createCamera();
    const bool flowing = created && generateImageProcessingCallBack();
    cDebug << "reset done" << std::endl;
    return flowing;
}

bool ImageProcessingCameraControl::checkCameraConfigurationChanged(int width, int height)
{
    std::lock_guard<std::mutex> guard(pipelineLock);
    // At the same size nothing is rebuilt. At a new size, true is returned even if the rebuild
    // fails.
    if (width == state.width && height == state.height)
        return false;
    frameGate().close();
    destroy_camera_component(&state);
    state.width = width;
    state.height = height;
    // The window follows the new size before the camera is rebuilt.
    setAnalysisWindow();
    if (createCamera())
        generateImageProcessingCallBack();
    cDebug << "camera resolution changed" << std::endl;
    return true;
}

void ImageProcessingCameraControl::setCameraBrightness(int value)
{
    // These setters only change state. They do no range checks, statsPass aside, and do not touch
    // a running component.
    state.cameraParameters.brightness = value;
}

void ImageProcessingCameraControl::setCameraContrast(int value)
{
    state.cameraParameters.contrast = value;
}

void ImageProcessingCameraControl::setCameraSharpness(int value)
{
    state.cameraParameters.sharpness = value;
}

void ImageProcessingCameraControl::setCameraSaturation(int value)
{
    state.cameraParameters.saturation = value;
}

void ImageProcessingCameraControl::setCameraISO(int value)
{
    state.cameraParameters.ISO = value;
}

void ImageProcessingCameraControl::setCameraExposureCompensation(int value)
{
    state.cameraParameters.exposureCompensation = value;
}

void ImageProcessingCameraControl::setCameraShutterSpeed(float value)
{
    // The fraction is truncated, so 833.9 gives 833.
    state.cameraParameters.shutterSpeed = static_cast<int>(value);
}

void ImageProcessingCameraControl::setCameraAWBRedGain(float value)
{
    state.cameraParameters.awbGainsR = value;
}

void ImageProcessingCameraControl::setCameraAWBBlueGain(float value)
{
    state.cameraParameters.awbGainsB = value;
}

void ImageProcessingCameraControl::setCameraDRCLevel(int value)
{
    state.cameraParameters.drcLevel = value;
}

void ImageProcessingCameraControl::setCameraStatsPass(int value)
{
    // Values other than 0 and 1 are ignored.
    if (value == 0 || value == 1)
        state.cameraParameters.statsPass = value;
}

void ImageProcessingCameraControl::setCameraExposureMode(int value)
{
    state.cameraParameters.exposureMode = value;
}

void ImageProcessingCameraControl::setCameraExposureMeterMode(int value)
{
    state.cameraParameters.exposureMeterMode = value;
}

void ImageProcessingCameraControl::setCameraAWBMode(int value)
{
    state.cameraParameters.awbMode = value;
}

void ImageProcessingCameraControl::setCameraImageEffect(int value)
{
    state.cameraParameters.imageEffect = value;
}

void ImageProcessingCameraControl::setCameraColourEffectsEnable(int value)
{
    state.cameraParameters.colourEffects.enable = value;
}

void ImageProcessingCameraControl::setCameraColourEffectsU(int value)
{
    state.cameraParameters.colourEffects.u = value;
}

void ImageProcessingCameraControl::setCameraColourEffectsV(int value)
{
    state.cameraParameters.colourEffects.v = value;
}

void ImageProcessingCameraControl::setCameraFlickerAvoidMode(int value)
{
    state.cameraParameters.flickerAvoidMode = value;
}

void ImageProcessingCameraControl::setCameraBitRate(int value)
{
    state.bitrate = value;
}

void ImageProcessingCameraControl::setCameraSensorMode(int value)
{
    state.sensorMode = value;
}

void ImageProcessingCameraControl::reportRecording(const std::string& text)
{
    // Each recording message goes to the debug stream, the VideoCore log and the database's
    // record-controller channel.
    cDebug << text << std::endl;
    vcos_log_error("%s", text.c_str());
    paramHandler.getDatabaseLogger().getRecordVideoControllerLog().error(text);
}

void ImageProcessingCameraControl::noteWriteFailure(const std::string& file, const std::string& error)
{
    // An empty file name stands for the standard-output stream.
    const std::string text = file.empty()
        ? "The stream to the standard output stopped: " + error
            + "; its encoder stops, the program goes on without it"
        : "Writing the recording to " + file + " failed: " + error + "; nothing more is written to it";
    {
        std::lock_guard<std::mutex> guard(outputFailureLock);
        // The text is kept for outputFailure until the next generateVideo clears it.
        outputFailureText = text;
    }
    reportRecording(text);
}

std::string ImageProcessingCameraControl::outputFailure()
{
    std::lock_guard<std::mutex> guard(outputFailureLock);
    return outputFailureText;
}

std::string ImageProcessingCameraControl::getRecordingFile()
{
    std::lock_guard<std::mutex> guard(recordingFileLock);
    return recordingFile;
}

void ImageProcessingCameraControl::writeVerificationImage(const std::string& path, bool swapRedBlue)
{
    // Without an analyzer or a live view, nothing is written.
    AnalyzerInterface* analyzer = Analyzer.load();
    if (!analyzer)
        return;
    cv::Mat view;
    analyzer->getStream(view, AnalyzerInterface::LiveView);
    if (view.empty())
        return;
    // The clone keeps the colour conversion off the analyzer's stream image.
    cv::Mat image = view.clone();
    if (swapRedBlue && image.channels() == 3)
        cv::cvtColor(image, image, cv::COLOR_RGB2BGR);
    std::error_code ignored;
    // The parent folder is created first. Errors there and in writing are only printed.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    try {
        if (!cv::imwrite(path, image))
            cDebug << "Verification image not written: " << path << std::endl;
    } catch (const cv::Exception& error) {
        cDebug << "Verification image not written: " << error.what() << std::endl;
    }
}

void ImageProcessingCameraControl::setStreamKinds(std::map<unsigned, StreamKind> kinds)
{
    streamKinds = std::move(kinds);
}

bool ImageProcessingCameraControl::configureStream(unsigned kind, const StreamKind& stream)
{
    // A CCTV picture selects cctvStreamMode and any other picture the stereo mode. The filename
    // "-" makes generateVideo write to the standard output.
    recordingMode = stream.picture == StreamPicture::Cctv ? cctvStreamMode : stereoStreamMode;
    reMode = 1;
    cDebug << stream.line << kind << std::endl;
    state.filename = "-";
    cDebug << "recording file name: -" << std::endl;
    return configureRecordingSetting();
}

bool ImageProcessingCameraControl::setRecordingConfiguration(std::string name, unsigned kind)
{
    // A listed stream kind takes precedence over the built-in kinds 0 to 4.
    if (const auto stream = streamKinds.find(kind); stream != streamKinds.end())
        return configureStream(kind, stream->second);
    // Kinds above 4 are refused and clear the mode. A refused name leaves the mode as it was.
    if (kind > 4) {
        recordingMode = 0;
        cDebug << "invalid Recording Type" << std::endl;
        return false;
    }
    if (!RecordingFileName::isPlainName(name)) {
        reportRecording("Recording refused: \"" + RecordingFileName::safePart(name)
                        + "\" is not a plain file name");
        return false;
    }
    auto& stored = sqlDatabase::ParamTable::getRecording();
    // Kinds 3 and 4 record into the offline-simulation folder, kinds 0 to 2 into the verification
    // folder.
    const std::string folder = kind >= 3 ? offlineSimulationFolder : verificationFolder;
    // The folder first: the count log and the first image go into it.
    const std::string resolvedFolder = devicePath(folder);
    std::error_code made;
    // Its error is not checked here.
    std::filesystem::create_directories(resolvedFolder, made);
    if (kind >= 3) {
        // Kind 3 gives mode 2, and kind 4 gives mode 3, the high-bit-rate one.
        recordingMode = kind == 3 ? 2 : 3;
        reMode = 1;
        // An empty stored filename starts a new run at frame 0. Otherwise the run continues from
        // the stored frame count.
        if (stored.getFilename().empty()) {
            stored.setFilename(name);
            fcount = 0;
            stored.setFrameCount(0);
        } else {
            fcount = stored.getFrameCount();
        }
        cDebug << (kind == 3 ? "offline sim video recording type " : "offline sim video high bit rate recording type ")
               << kind << std::endl;
    } else {
        recordingMode = 1;
        reMode = 1;
        cDebug << "verification video recording type " << kind << std::endl;
        const std::string continued = stored.getFilename();
        // A new verification run gets a count log and a first live-view image in the folder. A
        // continued run calls createLogFile with the stored name and true.
        if (continued.empty()) {
            verification.createLogFile(name, false);
            fcount = 0;
            stored.setFilename(name);
            stored.setFrameCount(0);
            writeVerificationImage(devicePath(folder + name + ".jpg"), false);
        } else {
            fcount = stored.getFrameCount();
            verification.createLogFile(continued, true);
        }
        // Verification recording switches off the foot-point, smoothing and valid-region displays.
        auto& display = paramHandler.getParamTable().getDisplayControl();
        display.setFootPointDisplay(false);
        display.setLiveviewSmooth(false);
        display.setShowValidRegion(false);
    }

    // The file name comes from RecordingFileName::freshFile inside the resolved folder. An empty
    // result refuses the recording and clears the mode.
    const std::string file = RecordingFileName::freshFile(resolvedFolder, name, ".h264");
    if (file.empty()) {
        reportRecording("Recording refused: no file for \"" + name + "\" inside " + folder);
        recordingMode = 0;
        return false;
    }
    state.filename = file;
    cDebug << "recording file name: " << file << std::endl;
    return configureRecordingSetting();
}

bool ImageProcessingCameraControl::configureRecordingSetting()
{
    const int mode = recordingMode;
    // The camera is first brought to the recording's resolution and rebuilt only if its size
    // differs. Modes 0 to 3 use the default size, and the stream modes the HD size.
    if (mode >= 0 && mode <= 3)
        checkCameraConfigurationChanged(ResolutionDefaultWidth, ResolutionDefaultHeight);
    else if (mode == cctvStreamMode || mode == stereoStreamMode)
        checkCameraConfigurationChanged(ResolutionHDWidth, ResolutionHDHeight);
    switch (mode) {
    case 0:
        setCameraBitRate(verificationBitRate);
        break;
    // Mode 1 encodes at the Kestrine size, 160 x 120 times the scale.
    case 1:
        state.encoderWidth = ResolutionKestrineWidth;
        state.encoderHeight = ResolutionKestrineHeight;
        setCameraBitRate(verificationBitRate);
        break;
    case 2:
    case 3:
        state.encoderWidth = ResolutionOffLineSimWidth;
        state.encoderHeight = ResolutionOffLineSimHeight;
        setCameraBitRate(mode == 2 ? offlineSimulationBitRate : offlineSimulationHighBitRate);
        break;
    // Example: piCMVersion 1 at 1920 x 1080 encodes 960 x 1080, and other versions the whole
    // width. Both stream modes leave state.bitrate as it was.
    case cctvStreamMode:
        // One camera's half where the frame callback feeds the encoder.
        state.encoderWidth = piCMVersion == 1 ? state.width / 2 : state.width;
        state.encoderHeight = state.height;
        break;
    case stereoStreamMode:
        state.encoderWidth = state.width;
        state.encoderHeight = state.height;
        break;
    default:
        break;
    }
    return true;
}

bool ImageProcessingCameraControl::createVideoEncoder()
{
    // An existing encoder is kept as it is, and mode 0 builds none.
    if (state.encoderComponent)
        return true;
    if (recordingMode == 0)
        return false;
    if (create_encoder_component(&state) != MMAL_SUCCESS) {
        cDebug << " Failed to create encode component" << std::endl;
        return false;
    }
    // The ports are published under encoderLock, so feedEncoder reads them together.
    std::lock_guard<std::mutex> guard(encoderLock);
    encoder_input_port = state.encoderComponent->input[0];
    encoder_output_port = state.encoderComponent->output[0];
    return true;
}

MMAL_STATUS_T ImageProcessingCameraControl::create_encoder_component(CAMERA_STATE_S* target)
{
    MMAL_COMPONENT_T* encoder = nullptr;
    // A failing step is reported and ends the set-up: the encoder is released
    // and nothing of the camera is touched.
    const auto fail = [&](MMAL_STATUS_T result, const std::string& text) {
        // An encoder already stored in target goes through destroy_encoder_component, and one not
        // yet stored is destroyed directly. A failure passed as MMAL_SUCCESS becomes MMAL_EINVAL,
        // so a failed set-up never returns success.
        reportRecording(text);
        if (target->encoderComponent == encoder && encoder)
            destroy_encoder_component(target);
        else if (encoder)
            mmal_component_destroy(encoder);
        return result == MMAL_SUCCESS ? MMAL_EINVAL : result;
    };

    MMAL_STATUS_T result = mmal_component_create(MMAL_COMPONENT_DEFAULT_VIDEO_ENCODER, &encoder);
    if (result != MMAL_SUCCESS) {
        encoder = nullptr;
        return fail(result, "Unable to create video encoder component");
    }
    if (!encoder->input_num || !encoder->output_num)
        return fail(MMAL_ENOSYS, "Video encoder doesn't have input/output ports");
    {
        std::lock_guard<std::mutex> guard(encoderLock);
        // The component is stored before its ports are set up. feedEncoder still does nothing with
        // it until the input port is enabled and has a pool.
        target->encoderComponent = encoder;
    }
    MMAL_PORT_T* input = encoder->input[0];
    MMAL_PORT_T* output = encoder->output[0];

    if (reMode == 1) {
        // The camera port's format is the starting point, then overridden to RGB24 at the encoder
        // size.
        if (MMAL_PORT_T* video = camera_video_port)
            mmal_format_copy(input->format, video->format);
        input->format->type = MMAL_ES_TYPE_VIDEO;
        input->format->encoding = MMAL_ENCODING_RGB24;
        input->format->encoding_variant = 0;
        MMAL_VIDEO_FORMAT_T& picture = input->format->es->video;
        // The picture is aligned to 32 columns and 16 rows, with the crop keeping the real size.
        // 160 x 120 becomes 160 x 128 with a 160 x 120 crop.
        picture.width = VCOS_ALIGN_UP(target->encoderWidth, 32);
        picture.height = VCOS_ALIGN_UP(target->encoderHeight, 16);
        picture.crop = {0, 0, target->encoderWidth, target->encoderHeight};
        picture.frame_rate = {target->framerate, 1};
        result = mmal_port_format_commit(input);
        if (result != MMAL_SUCCESS)
            return fail(result, "Unable to set format on video encoder input port");
        cDebug << "commit input port done" << std::endl;
    }

    mmal_format_copy(output->format, input->format);
    output->format->encoding = target->encoding;
    if (target->encoding == MMAL_ENCODING_H264) {
        if (target->level == MMAL_VIDEO_LEVEL_H264_4) {
            // Example: an H264 level-4 bit rate of 30000000 is cut to 25000000.
            if (target->bitrate > level4BitRateCap) {
                std::fprintf(stderr, "Bitrate too high: Reducing to 25MBit/s\n");
                target->bitrate = level4BitRateCap;
            }
        } else if (target->bitrate > bitRateCap) {
            std::fprintf(stderr, "Bitrate too high: Reducing to 62.5MBit/s\n");
            target->bitrate = bitRateCap;
        }
    } else if (target->encoding == MMAL_ENCODING_MJPEG && target->bitrate > level4BitRateCap) {
        std::fprintf(stderr, "Bitrate too high: Reducing to 25MBit/s\n");
        target->bitrate = level4BitRateCap;
    }
    output->format->bitrate = static_cast<uint32_t>(target->bitrate);

    if (target->encoding == MMAL_ENCODING_H264) {
        input->buffer_size = input->buffer_size_recommended;
        output->buffer_size = output->buffer_size_recommended;
    } else {
        // Non-H264 output buffers are 256 KiB, raised to the port's minimum if that is larger.
        output->buffer_size = 256 << 10;
    }
    output->buffer_size = std::max(output->buffer_size, output->buffer_size_min);
    input->buffer_num = input->buffer_num_recommended;
    output->buffer_num = std::max(output->buffer_num_recommended, output->buffer_num_min);
    // Without fed frames, the output frame rate is 0/1.
    if (reMode == 0)
        output->format->es->video.frame_rate = {0, 1};

    result = mmal_port_format_commit(output);
    if (result != MMAL_SUCCESS)
        return fail(result, "Unable to set format on video encoder output port");

    const bool h264 = target->encoding == MMAL_ENCODING_H264;
    // An intra period of -1 keeps the encoder's own. A non-zero quantisation parameter is set as
    // the initial, minimum and maximum value, which fixes it.
    if (h264 && target->intraperiod != -1) {
        result = mmal_port_parameter_set_uint32(output, MMAL_PARAMETER_INTRAPERIOD,
            static_cast<uint32_t>(target->intraperiod));
        if (result != MMAL_SUCCESS)
            return fail(result, "Unable to set intraperiod");
    }
    if (h264 && target->quantisationParameter != 0) {
        const auto qp = static_cast<uint32_t>(target->quantisationParameter);
        result = mmal_port_parameter_set_uint32(output, MMAL_PARAMETER_VIDEO_ENCODE_INITIAL_QUANT, qp);
        if (result != MMAL_SUCCESS)
            return fail(result, "Unable to set initial QP");
        result = mmal_port_parameter_set_uint32(output, MMAL_PARAMETER_VIDEO_ENCODE_MIN_QUANT, qp);
        if (result != MMAL_SUCCESS)
            return fail(result, "Unable to set initial QP");
        result = mmal_port_parameter_set_uint32(output, MMAL_PARAMETER_VIDEO_ENCODE_MAX_QUANT, qp);
        if (result != MMAL_SUCCESS)
            return fail(result, "Unable to set max QP");
    }
    if (h264) {
        // The rate is counted from the camera size in state, not the encoder size. At 30 fps, 1920
        // x 1080 gives 120 x 68 x 30 = 244800, inside level 4. At 60 fps, 489600 raises the level
        // to 4.2, and anything beyond 522240 fails the set-up.
        const long long macroblocks = static_cast<long long>((target->width + 15) / 16)
            * ((target->height + 15) / 16) * target->framerate;
        if (macroblocks > level4MacroblockRate) {
            if (macroblocks > level42MacroblockRate)
                return fail(MMAL_EINVAL, "Too many macroblocks/s requested");
            std::fprintf(stderr, "Too many macroblocks/s: Increasing H264 Level to 4.2\n");
            target->level = MMAL_VIDEO_LEVEL_H264_42;
        }
        MMAL_PARAMETER_VIDEO_PROFILE_T profile{};
        profile.hdr = {MMAL_PARAMETER_PROFILE, sizeof(profile)};
        profile.profile[0].profile = static_cast<MMAL_VIDEO_PROFILE_T>(target->profile);
        profile.profile[0].level = static_cast<MMAL_VIDEO_LEVEL_T>(target->level);
        result = mmal_port_parameter_set(output, &profile.hdr);
        if (result != MMAL_SUCCESS)
            return fail(result, "Unable to set H264 profile");
    }

    // Optional hints: the encoder works without them, so a refusal is only noted.
    if (mmal_port_parameter_set_boolean(input, MMAL_PARAMETER_VIDEO_IMMUTABLE_INPUT, target->immutableInput)
        != MMAL_SUCCESS)
        vcos_log_error("Unable to set immutable input flag");
    if (mmal_port_parameter_set_boolean(output, MMAL_PARAMETER_VIDEO_ENCODE_INLINE_HEADER, target->bInlineHeaders)
        != MMAL_SUCCESS)
        vcos_log_error("failed to set INLINE HEADER FLAG parameters");
    if (h264
        && mmal_port_parameter_set_boolean(output, MMAL_PARAMETER_VIDEO_ENCODE_INLINE_VECTORS,
               target->inlineMotionVectors)
            != MMAL_SUCCESS)
        vcos_log_error("failed to set INLINE VECTORS parameters");

    if (h264 && target->intraRefreshType != -1) {
        MMAL_PARAMETER_VIDEO_INTRA_REFRESH_T refresh{};
        refresh.hdr = {MMAL_PARAMETER_VIDEO_INTRA_REFRESH, sizeof(refresh)};
        // The current values are read first, so only the refresh mode changes. If they cannot be
        // read, the parameter starts from zero.
        if (mmal_port_parameter_get(output, &refresh.hdr) != MMAL_SUCCESS) {
            vcos_log_error("Unable to get existing H264 intra-refresh values. Please update your firmware");
            refresh = {};
            refresh.hdr = {MMAL_PARAMETER_VIDEO_INTRA_REFRESH, sizeof(refresh)};
        }
        refresh.refresh_mode = static_cast<MMAL_VIDEO_INTRA_REFRESH_T>(target->intraRefreshType);
        result = mmal_port_parameter_set(output, &refresh.hdr);
        if (result != MMAL_SUCCESS)
            return fail(result, "Unable to set H264 intra-refresh values");
    }

    // The component is enabled before the pools are made.
    result = mmal_component_enable(encoder);
    if (result != MMAL_SUCCESS)
        return fail(result, "Unable to enable video encoder component");

    MMAL_POOL_T* inputPool = nullptr;
    // Only a fed encoder gets an input pool. Otherwise the pool stays null, and feedEncoder skips.
    if (reMode == 1) {
        inputPool = mmal_port_pool_create(input, input->buffer_num, input->buffer_size);
        if (!inputPool)
            return fail(MMAL_ENOMEM, std::string("Failed to create buffer header pool for encoder input port ")
                                         + input->name);
    }
    MMAL_POOL_T* outputPool = mmal_port_pool_create(output, output->buffer_num, output->buffer_size);
    {
        std::lock_guard<std::mutex> guard(encoderLock);
        // Both pools are published together before the output pool is checked.
        target->encoderInputPool = inputPool;
        target->encoderPool = outputPool;
    }
    if (!outputPool)
        return fail(MMAL_ENOMEM, std::string("Failed to create buffer header pool for encoder output port ")
                                     + output->name);
    cDebug << "Encoder component done" << std::endl;
    return MMAL_SUCCESS;
}

bool ImageProcessingCameraControl::generateVideo()
{
    // Only a configured mode with a created encoder and both ports can start, and only while
    // status is success.
    if (recordingMode == 0 || !state.encoderComponent || !encoder_input_port || !encoder_output_port)
        return false;
    if (status != MMAL_SUCCESS) {
        reportRecording("Recording not started: the camera pipeline holds an error");
        return false;
    }
    // Each failure below ends the same way: reported, encoder destroyed, output closed, filename
    // cleared and false returned.
    const auto abandon = [this](const std::string& text) {
        reportRecording(text);
        destroy_encoder_component(&state);
        closeOutput(callbackData.fileHandle);
        state.filename.clear();
        return false;
    };

    callbackData.pstate = &state;
    callbackData.abort = 0;
    callbackData.fileHandle = nullptr;
    // Failures on standard output are reported with an empty file name, which noteWriteFailure
    // words as the stream stopping.
    const std::string outputFile = state.filename == "-" ? "" : state.filename;
    callbackData.writeFailed = [this, outputFile](const std::string& error) { noteWriteFailure(outputFile, error); };
    {
        std::lock_guard<std::mutex> guard(outputFailureLock);
        // A failure of the previous recording is cleared.
        outputFailureText.clear();
    }
    // An empty filename opens no output, so no buffers go to the output port and recordingFile
    // stays empty.
    if (!state.filename.empty()) {
        callbackData.fileHandle = state.filename == "-" ? StandardOutputStream::handle()
                                                        : open_filename(&state, state.filename.c_str());
        if (!callbackData.fileHandle) {
            // errno is read at once, before logging can change it.
            const std::string error = std::strerror(errno);
            vcos_log_error("%s: Error opening output file: %s\nNo output file will be generated\n", VCOS_FUNCTION,
                state.filename.c_str());
            return abandon("Recording not started: the file " + state.filename + " cannot be opened: " + error);
        }
    }

    MMAL_PORT_T* input = encoder_input_port;
    MMAL_PORT_T* output = encoder_output_port;
    // The input port is enabled only when frames are fed. feedEncoder checks is_enabled, so from
    // here on it sends frames.
    if (reMode == 1) {
        input->userdata = reinterpret_cast<MMAL_PORT_USERDATA_T*>(&callbackData);
        if (mmal_port_enable(input, encoder_input_buffer_callback) != MMAL_SUCCESS)
            return abandon("Failed to setup encoder input");
    }
    output->userdata = reinterpret_cast<MMAL_PORT_USERDATA_T*>(&callbackData);
    cDebug << "Enabling encoder output port" << std::endl;
    // An already enabled output port is left as it is.
    if (!output->is_enabled) {
        if (mmal_port_enable(output, encoder_buffer_callback) != MMAL_SUCCESS) {
            cDebug << "failed setup encoder" << std::endl;
            return abandon("Failed to setup encoder output");
        }
        // Output buffers are handed over only when there is somewhere to write.
        if (callbackData.fileHandle) {
            const unsigned int count = mmal_queue_length(state.encoderPool->queue);
            for (unsigned int q = 0; q < count; ++q) {
                MMAL_BUFFER_HEADER_T* buffer = mmal_queue_get(state.encoderPool->queue);
                if (!buffer)
                    cDebug << "Unable to get a required buffer " << q << " from pool queue" << std::endl;
                else if (mmal_port_send_buffer(output, buffer) != MMAL_SUCCESS)
                    cDebug << "Unable to send a buffer to encoder output port (" << q << ")" << std::endl;
            }
        }
    }
    {
        std::lock_guard<std::mutex> guard(recordingFileLock);
        // Only a real file is recorded by name.
        recordingFile = callbackData.fileHandle && !StandardOutputStream::isStandardOutput(callbackData.fileHandle)
            ? state.filename
            : "";
    }
    // recording is set last, after the output is in place.
    recording = true;
    return true;
}

bool ImageProcessingCameraControl::stopVideoRecording(bool)
{
    // Without a running recording, nothing is stopped.
    if (!recording)
        return false;
    // The encoder is torn down only when frames were fed to it.
    if (reMode == 1)
        destroy_encoder_component(&state);
    state.filename.clear();
    // A close failure is reported only when abort is still 0 and a handle was open.
    const bool unwritten = callbackData.abort.load() == 0 && callbackData.fileHandle != nullptr;
    // The name is taken before recordingFile is cleared, and standard output reports with an empty
    // name.
    const std::string file = StandardOutputStream::isStandardOutput(callbackData.fileHandle) ? "" : getRecordingFile();
    // errno is cleared, so only an error from the close is quoted.
    errno = 0;
    if (!closeOutput(callbackData.fileHandle) && unwritten)
        noteWriteFailure(file, errno != 0 ? std::strerror(errno) : "the last buffers were not written");
    {
        std::lock_guard<std::mutex> guard(recordingFileLock);
        recordingFile.clear();
    }

    const int mode = recordingMode;
    // Mode 1 writes a closing live-view image, red and blue swapped, into the run's own subfolder,
    // but only for a plain stored name. Modes 1 and 2 end the verification log.
    if (mode == 1) {
        const std::string run = sqlDatabase::ParamTable::getRecording().getFilename();
        if (RecordingFileName::isPlainName(run))
            writeVerificationImage(devicePath(std::string(verificationFolder) + run + "/" + run + ".jpg"), true);
        verification.endLog("");
    } else if (mode == 2) {
        verification.endLog("");
    }
    // recording is cleared last.
    recording = false;
    return true;
}
