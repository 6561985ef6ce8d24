#include "camera/ImageProcessingCameraControl.h"

#include <cmath>
#include <cstring>
#include <exception>
#include <filesystem>

#include <opencv2/core/persistence.hpp>

#include "params/ParamHandler.h"
#include "params/ParamTable.h"
#include "platform/Vcos.h"
#include "util/Debug.h"
#include "util/DevicePath.h"

std::atomic<AnalyzerInterface*> ImageProcessingCameraControl::Analyzer{nullptr};
std::atomic<LiveViewSinkInterface*> ImageProcessingCameraControl::ser{nullptr};
std::atomic<int> ImageProcessingCameraControl::fcount{0};
std::chrono::system_clock::time_point ImageProcessingCameraControl::updateTime = std::chrono::system_clock::now();
cv::Rect ImageProcessingCameraControl::r;
int ImageProcessingCameraControl::cameraLens = 0;
int ImageProcessingCameraControl::piCMVersion = 0;
int ImageProcessingCameraControl::ResolutionDefaultWidth = 1920;
int ImageProcessingCameraControl::ResolutionDefaultHeight = 1080;
int ImageProcessingCameraControl::ResolutionHDWidth = 1920;
int ImageProcessingCameraControl::ResolutionHDHeight = 1080;
int ImageProcessingCameraControl::ResolutionOffLineSimWidth = 1920;
int ImageProcessingCameraControl::ResolutionOffLineSimHeight = 720;
int ImageProcessingCameraControl::ResolutionKestrineWidth = 160;
int ImageProcessingCameraControl::ResolutionKestrineHeight = 120;
std::atomic<bool> ImageProcessingCameraControl::recording{false};
std::atomic<int> ImageProcessingCameraControl::recordingMode{0};
std::atomic<int> ImageProcessingCameraControl::reMode{0};
std::mutex ImageProcessingCameraControl::pipelineLock;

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
        return static_cast<int>(std::lround(static_cast<int>(value) * scale));
    };
    return {scaled(matrix(0, 2)), scaled(matrix(1, 2))};
}

// The left camera matrix of the working image: scaled, halved, and 1 in its last element.
cv::Mat workingCameraMatrix(const cv::Mat& leftIntrinsic, float scale)
{
    if (leftIntrinsic.rows != 3 || leftIntrinsic.cols != 3)
        return {};
    cv::Mat matrix;
    leftIntrinsic.convertTo(matrix, CV_64F);
    matrix = matrix * scale / 2;
    matrix.at<double>(2, 2) = 1.0;
    return matrix;
}

// The "camera_offset" of the calibration file: -1 and counted as read when the
// file cannot be opened; 0 when the node is missing; unread when reading throws.
float readCameraOffset(const std::string& path, bool& offsetRead)
{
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
        const auto reading = sqlDatabase::ParamTable::lockForReading();
        analysisQueue = std::make_unique<ProcessQueue>(analysisQueueCapacity,
            static_cast<unsigned short>(params.environment.getStereoImageAnalyzeBaseDelay()),
            static_cast<unsigned short>(params.environment.getStereoImageAnalyzeDelayToQueueSizeRate()));

        piCMVersion = cmVersion;
        cameraLens = cameraModel;
        ResolutionOffLineSimWidth = 1920;
        ResolutionOffLineSimHeight = 720;
        ResolutionKestrineWidth = static_cast<int>(160 * params.scale);
        ResolutionKestrineHeight = static_cast<int>(120 * params.scale);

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
        closeInterruptedRuns();
        ownedAnalyzer = makeAnalyzer(paramHandler, verification, cameraGeometry);
        if (ownedAnalyzer) {
            Analyzer = ownedAnalyzer.get();
            analyzer = ownedAnalyzer.get();
            ownedAnalyzer->init();
        }
    }
    LiveViewSinkInterface* none = nullptr;
    ser.compare_exchange_strong(none, &server);
}

void ImageProcessingCameraControl::closeInterruptedRuns()
{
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
        frameGate().close();
        destroy_camera_component(&state);
        cDebug << "done delete image camare component" << std::endl;
        destroy_encoder_component(&state);
        cDebug << "done delete image encoder component" << std::endl;
    }
    // The queue stops (its running job finishes, the waiting ones are dropped)
    // before the analyzer its jobs call goes.
    analysisQueue.reset();
    callbackData.analysisQueue = nullptr;
    if (ownedAnalyzer) {
        Analyzer = nullptr;
        ownedAnalyzer.reset();
        cDebug << "done delete image stereoImageAnalyzer" << std::endl;
    }
    cameraGeometry.reset();
    LiveViewSinkInterface* mine = server;
    ser.compare_exchange_strong(mine, nullptr);
}

bool ImageProcessingCameraControl::setCameraSetting()
{
    bool offsetRead = true;
    const float offset = readCameraOffset(devicePath(calibrationFile), offsetRead);

    default_status(&state);
    const auto reading = sqlDatabase::ParamTable::lockForReading();

    if (offsetRead && offset != 0) {
        if (offset >= 0.01f)
            state.cameraParameters.roi = {offset, 0.05, 0.9, 0.9};
        ResolutionDefaultWidth = ResolutionHDWidth = 1920;
        ResolutionDefaultHeight = ResolutionHDHeight = 720;
        cameraLens = 1;
    } else {
        ResolutionDefaultWidth = ResolutionHDWidth = 1920;
        ResolutionDefaultHeight = ResolutionHDHeight = cameraLens == 1 ? 720 : 1080;
    }

    state.cameraParameters.stereoMode.mode = MMAL_STEREOSCOPIC_MODE_SIDE_BY_SIDE;
    state.rawOutputFmt = 2;

    const auto& camera = params.camera;
    state.cameraParameters.exposureCompensation = camera.getEV();
    state.cameraParameters.brightness = camera.getBrightness();
    state.cameraParameters.contrast = camera.getContrast();
    state.cameraParameters.ISO = camera.getISO();
    if (camera.getShutterInHz() != 0)
        state.cameraParameters.shutterSpeed = 1000000 / camera.getShutterInHz();

    state.sensorMode = 2;

    state.width = ResolutionDefaultWidth;
    state.height = ResolutionDefaultHeight;
    setAnalysisWindow();
    return true;
}

void ImageProcessingCameraControl::setAnalysisWindow()
{
    if (cameraLens == 1)
        r = cv::Rect(0, 0, state.width, state.height);
    else
        r = cv::Rect(0, state.height / 6, state.width, state.height - state.height / 3);
}

CallbackGate& ImageProcessingCameraControl::frameGate()
{
    static CallbackGate gate;
    return gate;
}

bool ImageProcessingCameraControl::generateImageProcessingCallBack()
{
    MMAL_PORT_T* video = camera_video_port;
    if (!video)
        return false;
    if (video->is_enabled)
        return true;
    if (status != MMAL_SUCCESS)
        return false;
    if (!state.videoPool) {
        vcos_log_error("%s: no buffer pool for the video port", VCOS_FUNCTION);
        return false;
    }

    callbackData.pstate = &state;
    callbackData.abort = 0;
    callbackData.analysisQueue = analysisQueue.get();
    video->userdata = reinterpret_cast<MMAL_PORT_USERDATA_T*>(&callbackData);
    cDebug << "image processing callback with video port" << std::endl;

    frameGate().open();
    status = mmal_port_enable(video, imageProcessing_splitter_buffer_callback);
    if (status != MMAL_SUCCESS) {
        frameGate().close();
        vcos_log_error("%s: Failed to setup splitter output port", VCOS_FUNCTION);
        errorLoggingStatus(&state, "Failed to setup splitter output port");
        return false;
    }

    const unsigned int count = mmal_queue_length(state.videoPool->queue);
    for (unsigned int q = 0; q < count; ++q) {
        MMAL_BUFFER_HEADER_T* buffer = mmal_queue_get(state.videoPool->queue);
        if (!buffer) {
            vcos_log_error("Unable to get a required buffer %d from pool queue", q);
        } else if (mmal_port_send_buffer(video, buffer) != MMAL_SUCCESS) {
            vcos_log_error("Unable to send a buffer to splitter output port (%d)", q);
            mmal_buffer_header_release(buffer);
        }
    }
    mmal_port_parameter_set_boolean(video, MMAL_PARAMETER_CAPTURE, 1);
    return true;
}

void ImageProcessingCameraControl::imageProcessing_splitter_buffer_callback(
    MMAL_PORT_T* port, MMAL_BUFFER_HEADER_T* buffer)
{
    CallbackGate::Pass pass(frameGate());
    if (!pass) {
        // The camera is being torn down: the buffer goes back to its pool, nothing else.
        mmal_buffer_header_release(buffer);
        return;
    }
    auto* data = reinterpret_cast<CAMERA_CALLBACK_DATA_S*>(port->userdata);
    if (!data) {
        vcos_log_error("Received a camera buffer callback with no state");
    } else {
        mmal_buffer_header_mem_lock(buffer);
        analyseFrame(port, buffer, *data);
        feedEncoder(buffer);
        mmal_buffer_header_mem_unlock(buffer);
    }
    returnBuffer(port, buffer);
}

void ImageProcessingCameraControl::analyseFrame(MMAL_PORT_T* port, MMAL_BUFFER_HEADER_T* buffer,
    CAMERA_CALLBACK_DATA_S& data)
{
    const int rows = state.height;
    const int columns = state.width;
    const size_t portStride = static_cast<size_t>(port->format->es->video.width) * 3;
    const size_t stride = std::max(portStride, static_cast<size_t>(columns) * 3);
    // A buffer without a whole picture (an empty one above all) is not analysed.
    if (buffer->length == 0 || rows <= 0 || columns <= 0
        || buffer->length < stride * static_cast<size_t>(rows - 1) + static_cast<size_t>(columns) * 3)
        return;

    const cv::Mat wrapped(rows, columns, CV_8UC3, buffer->data + buffer->offset, stride);
    const cv::Mat copy = wrapped.clone();
    AnalyzerInterface* analyzer = Analyzer.load();

    if (!copy.empty() && analyzer && data.analysisQueue) {
        try {
            const auto now = std::chrono::system_clock::now();
            const double period = std::chrono::duration<double>(now - updateTime).count();
            updateTime = now;
            const cv::Mat image = copy(r);
            const int frameNumber = fcount++;
            data.analysisQueue->push([analyzer, image, frameNumber, period] {
                analyzer->analyze(image, frameNumber, static_cast<float>(period));
            });
            cDebug << "Current image processing queue size: " << data.analysisQueue->getQueueSize() << std::endl;
        } catch (const std::exception& e) {
            cDebug << e.what() << std::endl;
        }
    }

    LiveViewSinkInterface* liveView = ser.load();
    if (!analyzer || !liveView)
        return;
    struct ViewRoute {
        AnalyzerInterface::Streaming view;
        void (LiveViewSinkInterface::*write)(cv::Mat&);
    };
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

void ImageProcessingCameraControl::feedEncoder(MMAL_BUFFER_HEADER_T* cameraBuffer)
{
    if (reMode != 1)
        return;
    std::lock_guard<std::mutex> guard(encoderLock);
    if (!state.encoderComponent || !encoder_input_port || !encoder_input_port->is_enabled || !state.encoderInputPool)
        return;
    MMAL_BUFFER_HEADER_T* input = mmal_queue_get(state.encoderInputPool->queue);
    if (!input) {
        cDebug << "no output buffer" << std::endl;
        return;
    }
    const int mode = recordingMode;
    if (mode == 1) {
        cv::Mat view;
        if (AnalyzerInterface* analyzer = Analyzer.load())
            analyzer->getStream(view, AnalyzerInterface::RecordView);
        if (!view.empty()) {
            if (!view.isContinuous())
                view = view.clone();
            const size_t bytes = view.step[0] * static_cast<size_t>(view.rows);
            if (bytes <= input->alloc_size) {
                std::memcpy(input->data, view.data, bytes);
                input->length = static_cast<uint32_t>(bytes);
            }
        }
    } else if (mode == 2 || mode == 3) {
        const size_t bytes = static_cast<size_t>(state.encoderWidth) * state.encoderHeight * 3;
        const size_t offset = static_cast<size_t>(state.encoderWidth) * r.y * 3;
        if (cameraBuffer->length >= offset + bytes && bytes <= input->alloc_size) {
            std::memcpy(input->data, cameraBuffer->data + cameraBuffer->offset + offset, bytes);
            input->length = static_cast<uint32_t>(bytes);
        }
    }
    if (mmal_port_send_buffer(encoder_input_port, input) != MMAL_SUCCESS) {
        cDebug << "failed to send buffer" << std::endl;
        mmal_buffer_header_release(input);
    }
}

void ImageProcessingCameraControl::returnBuffer(MMAL_PORT_T* port, MMAL_BUFFER_HEADER_T* buffer)
{
    mmal_buffer_header_release(buffer);
    if (!port->is_enabled)
        return;
    MMAL_BUFFER_HEADER_T* fresh = state.videoPool ? mmal_queue_get(state.videoPool->queue) : nullptr;
    MMAL_STATUS_T sent = MMAL_ENOSPC;
    if (fresh && (sent = mmal_port_send_buffer(port, fresh)) != MMAL_SUCCESS)
        mmal_buffer_header_release(fresh);
    if (sent != MMAL_SUCCESS)
        vcos_log_error("Unable to return a buffer to the splitter port");
}

void ImageProcessingCameraControl::encoder_input_buffer_callback(MMAL_PORT_T*, MMAL_BUFFER_HEADER_T* buffer)
{
    mmal_buffer_header_release(buffer);
}

bool ImageProcessingCameraControl::resetCamera()
{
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
    if (width == state.width && height == state.height)
        return false;
    frameGate().close();
    destroy_camera_component(&state);
    state.width = width;
    state.height = height;
    setAnalysisWindow();
    if (createCamera())
        generateImageProcessingCallBack();
    cDebug << "camera resolution changed" << std::endl;
    return true;
}

void ImageProcessingCameraControl::setCameraBrightness(int value)
{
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
