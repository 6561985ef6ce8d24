#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <opencv2/core.hpp>

#include "camera/CallbackGate.h"
#include "camera/CameraControl.h"
#include "camera/CameraControlParams.h"
#include "camera/LiveViewSinkInterface.h"
#include "camera/RecordingCameraInterface.h"
#include "counting/AnalyzerInterface.h"
#include "counting/Verification.h"
#include "util/ProcessQueue.h"
#include "util/ThreeDCalculationCamera.h"

class ParamHandler;

// The camera object of the running program: owns the analysis queue and the
// frame analyzer, and its frame callback turns every frame of the camera's
// video port into one analysis job and hands the analyzer's view images to
// the live-view server.
//
// Start-up drives it in this order: the constructor (queue, geometry,
// analyzer and its init), setCameraSetting(), the command-line setters,
// setSportMode() and setFlickerMode(), createCamera() and, when that
// succeeded, generateImageProcessingCallBack(). From then on frames flow
// until the object is destroyed; resetCamera() re-creates the camera
// meanwhile (call it from a thread, never from a signal handler: it waits for
// the frame callback in flight).
//
// The frame callback runs on the camera stack's thread. Before each post it
// sleeps StereoImageAnalyzeBaseDelay + StereoImageAnalyzeDelayToQueueSizeRate
// x (jobs queued) milliseconds, which paces capture to the analysis rate; a
// job that finds 20 jobs queued is dropped and its frame number is skipped.
class ImageProcessingCameraControl : public CameraControl, public RecordingCameraInterface {
public:
    // Builds the analyzer with the parameter store, the verification log of
    // this camera object and the camera geometry (null unless the camera
    // model is 2). Start-up's factory constructs the stereo analyzer.
    using AnalyzerFactory = std::function<std::unique_ptr<AnalyzerInterface>(
        ParamHandler& params, Verification& verification, std::shared_ptr<ThreeDCalculation::Camera>& geometry)>;

    static constexpr unsigned short analysisQueueCapacity = 20;

    // `analyzer` receives the created analyzer (owned here). Start-up passes
    // camera model 2: the lens is then told by the calibrated field of view.
    // A verification run or a path-map name left by a restart outside their
    // schedules is closed first.
    ImageProcessingCameraControl(AnalyzerInterface*& analyzer, ParamHandler& params, LiveViewSinkInterface& server, int cmVersion,
        int cameraModel, const AnalyzerFactory& makeAnalyzer);
    ~ImageProcessingCameraControl() override;

    // Capture size, input crop and lens from the calibration file's
    // "camera_offset", stereo side by side, RGB frames, exposure settings
    // from the camera parameters, sensor mode 2, the analysis window.
    bool setCameraSetting() override;
    // Connects the frame callback to the video port and starts the frames.
    // True at once when the port is already enabled; false when the
    // pipeline holds an error or there is no camera.
    virtual bool generateImageProcessingCallBack();
    // Waits for the frame callback in flight, destroys the camera and
    // creates it again with the callback. Analysis, queue and viewers go on.
    virtual bool resetCamera();
    // Re-creates the camera when the capture size differs from the current one.
    bool checkCameraConfigurationChanged(int width, int height);

    static void imageProcessing_splitter_buffer_callback(MMAL_PORT_T* port, MMAL_BUFFER_HEADER_T* buffer);
    // Returns an encoder input buffer to its pool.
    static void encoder_input_buffer_callback(MMAL_PORT_T* port, MMAL_BUFFER_HEADER_T* buffer);

    // Command-line setters: they change the state only; the values take
    // effect when the camera is next created.
    static void setCameraBrightness(int value);
    static void setCameraContrast(int value);
    static void setCameraSharpness(int value);
    static void setCameraSaturation(int value);
    static void setCameraISO(int value);
    static void setCameraExposureCompensation(int value);
    static void setCameraShutterSpeed(float value);
    static void setCameraAWBRedGain(float value);
    static void setCameraAWBBlueGain(float value);
    static void setCameraDRCLevel(int value);
    // Only 0 and 1 are taken.
    static void setCameraStatsPass(int value);
    static void setCameraExposureMode(int value);
    static void setCameraExposureMeterMode(int value);
    static void setCameraAWBMode(int value);
    static void setCameraImageEffect(int value);
    static void setCameraColourEffectsEnable(int value);
    static void setCameraColourEffectsU(int value);
    static void setCameraColourEffectsV(int value);
    static void setCameraFlickerAvoidMode(int value);
    static void setCameraBitRate(int value);
    static void setCameraSensorMode(int value);

    // Recording. The recording controller calls setRecordingConfiguration,
    // then createVideoEncoder when that succeeded, then generateVideo, and at
    // the end stopVideoRecording, all on its own thread while frames flow.
    //
    // Kinds 0-2: verification recording (mode 1) of the analyzer's recording
    // view into the verification folder, with its first and closing image and
    // its count log; 3: offline simulation (mode 2) of the camera's frame band
    // into the offline-simulation folder; 4: the same at a high bit rate
    // (mode 3); above 4: refused (mode 0). `name` must be one plain file name.
    // A run whose name is still stored (cut off by a restart) is continued:
    // its stored name, frame count and count log are kept. The video always
    // goes to a file of its own: an existing file is never appended to, the
    // new one then takes a "_N" suffix.
    //
    // Stream kinds (none unless a program sets them) are looked up first and
    // may take the number of a file kind: see setStreamKinds.
    bool setRecordingConfiguration(std::string name, unsigned kind) override;

    // What a stream kind feeds into the encoder: the camera's picture (one
    // camera's half of the side-by-side frame on a board whose frame callback
    // feeds the encoder, the whole frame elsewhere) or the whole stereo frame.
    enum class StreamPicture { Cctv, Stereo };
    struct StreamKind {
        StreamPicture picture = StreamPicture::Cctv;
        // The console line of its configuration; the kind number follows.
        std::string line;
    };
    // Recording kinds that stream H.264 to the standard output instead of
    // writing a file: the capture size is checked against the HD size, the
    // bit rate is left as it is, no folder, file or run bookkeeping is
    // touched, and the name given is not used. Set before the recording
    // controller is built; the table is read on its thread.
    void setStreamKinds(std::map<unsigned, StreamKind> kinds);
    // Encoder picture size and bit rate of the current mode. Always true.
    bool configureRecordingSetting();
    // Creates the encoder when there is none; false for mode 0 or when any
    // step of the set-up fails (reported; the camera and analysis go on).
    bool createVideoEncoder() override;
    // The encoder's set-up; a failing step is reported, the encoder released,
    // and its status returned at once. The camera component is left alone.
    MMAL_STATUS_T create_encoder_component(CAMERA_STATE_S* state);
    // Opens the output file and starts the encoder; from then on the frame
    // callback feeds it. False (encoder released, file closed) on failure.
    bool generateVideo() override;
    // Ends the recording: encoder released (its last pictures flushed into
    // the file), file closed, then by mode the closing image and the end of
    // the run. False when not recording.
    bool stopVideoRecording(bool unused) override;

    // Why the output of the running recording or stream stopped being
    // written ("" while it is written): a write that did not take all of a
    // buffer ends the writing, and nothing after it goes into the output.
    // When that output is the standard output, no frame is fed to the
    // encoder from then on either; the caller stops the stream to release it.
    std::string outputFailure() override;

    // The video file of the current recording (a resolved path; "" when none).
    static std::string getRecordingFile();
    static int getRecordingMode() { return recordingMode; }

    static constexpr const char* verificationFolder = "/home/pi/Kestrine/Recording/";
    static constexpr const char* offlineSimulationFolder = "/mnt/mmcblk0p4/OffLineStimulator/";
    static constexpr int verificationBitRate = 2000000;
    static constexpr int offlineSimulationBitRate = 2000000;
    static constexpr int offlineSimulationHighBitRate = 17000000;

    const std::shared_ptr<ThreeDCalculation::Camera>& getCameraGeometry() const { return cameraGeometry; }
    ProcessQueue& getAnalysisQueue() { return *analysisQueue; }
    Verification& getVerification() { return verification; }

    // Class-wide state of the pipeline (one camera object per process).
    static std::atomic<AnalyzerInterface*> Analyzer;
    static std::atomic<LiveViewSinkInterface*> ser;
    static std::atomic<int> fcount;  // number of the next analysis job
    // Callback time and capture stamp (microseconds, MMAL_TIME_UNKNOWN when
    // none) of the last frame handed to the analysis; the program's start
    // time and no stamp before the first. A frame's period is the time
    // between the capture stamps of the two, or between their callbacks
    // where a stamp is missing; a dropped job leaves both as they were, so
    // the next frame's period spans the frame the analysis never saw.
    static std::chrono::system_clock::time_point updateTime;
    static int64_t updateStamp;
    static cv::Rect r;               // the analysis window inside the camera frame
    static int cameraLens;           // 1: 720-line frames, window = frame; 0: 1080 lines, middle band
    static int piCMVersion;
    static int ResolutionDefaultWidth;
    static int ResolutionDefaultHeight;
    static int ResolutionHDWidth;
    static int ResolutionHDHeight;
    static int ResolutionOffLineSimWidth;
    static int ResolutionOffLineSimHeight;
    static int ResolutionKestrineWidth;
    static int ResolutionKestrineHeight;
    static std::atomic<bool> recording;
    // 0 none, 1 verification, 2 and 3 offline simulation, 4 and 5 the streams
    static std::atomic<int> recordingMode;
    static constexpr int cctvStreamMode = 4;
    static constexpr int stereoStreamMode = 5;
    static std::atomic<int> reMode;        // 1: the frame callback feeds the encoder input

    static const std::string calibrationFile;

private:
    static void analyseFrame(MMAL_PORT_T* port, MMAL_BUFFER_HEADER_T* buffer, CAMERA_CALLBACK_DATA_S& data);
    static void feedEncoder(MMAL_PORT_T* cameraPort, MMAL_BUFFER_HEADER_T* cameraBuffer);
    static void returnBuffer(MMAL_PORT_T* port, MMAL_BUFFER_HEADER_T* buffer);
    static void setAnalysisWindow();
    // Callback gate of the video port, closed while the camera is torn down.
    static CallbackGate& frameGate();
    // Serialises resets, size changes and the teardown.
    static std::mutex pipelineLock;

    void closeInterruptedRuns();
    bool configureStream(unsigned kind, const StreamKind& stream);
    // Reports a recording failure on the console, the stack's log and the
    // recording log channel.
    void reportRecording(const std::string& text);
    // The report of a failed write to the current output (a file; "" for
    // the standard output), kept for outputFailure.
    void noteWriteFailure(const std::string& file, const std::string& error);
    void writeVerificationImage(const std::string& path, bool swapRedBlue);

    std::mutex outputFailureLock;
    std::string outputFailureText; // guarded by outputFailureLock
    std::unique_ptr<ProcessQueue> analysisQueue;
    std::shared_ptr<ThreeDCalculation::Camera> cameraGeometry;
    ParamHandler& paramHandler;
    CameraControlParams params;
    Verification verification;
    std::unique_ptr<AnalyzerInterface> ownedAnalyzer;
    LiveViewSinkInterface* server;
    std::map<unsigned, StreamKind> streamKinds;
};
