#pragma once

#include <array>
#include <mutex>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "counting/LiveViewOverlayInterface.h"
#include "tracking/HumanPoint.h"
#include "tracking/People.h"
#include "web/DrawingLineSegment.h"
#include "web/TextProperty.h"
#include "web/ZoneOverlay.h"

class ParamHandler;

namespace sqlDatabase {
class ParamTable;
}

// The live-view overlay renderer. init turns the configured counting lines
// and regions (working-image pixels, the 160 x 120 grid times the scaled
// settings' scale) into ready-to-draw lists; process draws one frame: the
// grey or privacy treatment, the regions and arrowed counting lines, status
// texts, every tracked person with its trail and labels, the counting
// panels, the calibration-board display, the valid region and the groups.
//
// Two styles: the smooth style (LiveviewSmooth: grey picture, anti-aliased
// lines, smoothed translucent trails) and the plain style (coloured picture,
// dots on every corner, whole paths, texts at every person). Colours are
// given in BGR and swapped to RGB when the frame says its images are RGB.
//
// Threads: the analysis worker only, with the parameter table's read lock
// held by the caller (process also inside the analyzer's view lock).
// outputLock covers the copy of the finished canvases into the outputs.
class Drawing : public LiveViewOverlayInterface {
public:
    using LineSegment = DrawingLineSegment;
    using LineList = std::vector<LineSegment>;
    // 0 none, 1 in, 2 out, 3 both crossed recently.
    using BurnColor = int;
    // 1: the canvas is in RGB order.
    using ImageColor = int;
    // 0 in, 1 out, 4 groups.
    using Indicator = int;
    using PointList = std::vector<cv::Point>;
    using Path = tckCmn::People::Path;

    enum DrawingShape { filledRectangle = 0, filledCircle = 1, cross = 2, openPolyline = 3 };

    // Overlay modes (derived from DetectionMode and queueCounting).
    static constexpr int areaOverlay = 0;
    static constexpr int queueOverlay = 1;
    static constexpr int zoneAreaOverlay = 2;
    static constexpr int beamOverlay = 3;
    static constexpr int twoDOverlay = 4;
    static constexpr int lineOverlay = 5;
    static constexpr int heatMapOverlay = 6;

    static const std::array<cv::Scalar, 5> zoneColourTable;
    static const std::array<std::array<unsigned char, 3>, 20> personPaletteTable;

    explicit Drawing(ParamHandler& handler);
    explicit Drawing(sqlDatabase::ParamTable& params);

    // --- set-up
    void init() override;
    void setMarkerDetectionMode(bool on) override;
    void clearLines();
    // The overlay mode of a detection mode and queueCounting value; `current`
    // for a detection mode outside 0..3.
    static int overlayModeFor(int detectionMode, int queueCounting, int current);
    // Segments of a polyline with their arrows; the anchor is the centre of
    // the reference box when one (4 points) is given.
    void readLine(const PointList& points, LineList& segments, const cv::Scalar& colour,
                  const PointList& referenceBox = {}) const;

    // --- primitives
    cv::Scalar matchBGRwithRGB(const cv::Scalar& colour) const;
    static cv::Point calculatePoint(float angle, float r, const cv::Point& p);
    cv::Point toFootPoint(const cv::Point& p, float height) const;
    LineSegment toFootPointSegment(const LineSegment& segment) const;
    void transparentRoi(cv::Rect rect, const cv::Scalar& colour, const double& alpha, DrawingShape shape,
                        std::vector<cv::Point> points);
    // Region outline: kind 4 open line, 2 / 3 closed polygon, 5 closed with
    // a direction arrow on its second edge; style 1 dotted.
    void drawLine(const PointList& points, cv::Scalar colour, int kind, std::string label = {}, int style = 0,
                  bool arrow = false, bool thick = false);
    void drawDottedLine(cv::Point from, cv::Point to, const cv::Scalar& colour, int radius, int step);
    // Arrowed counting line.
    void drawLine(const LineList& segments, bool highlight, std::string label);
    void drawInOutLine(LineList in, LineList out, BurnColor state, std::string label);
    // The newest path point at least markerRadius / 2 inside the floor space.
    void findLastPointInFloorSpace(const Path& path, cv::Point& point, int& index) const;

    // --- panels and labels
    void drawCounting(cv::Scalar colour, Indicator indicator, int value, bool highlight, bool queueStyle);
    void drawQueueCount(std::vector<unsigned> zoneCounts, int servedCount);
    void drawPersonCurrent(tckCmn::People& person, const cv::Scalar& colour, bool hasColour, float waiting,
                           float serving, cv::Point point);
    void drawQueuePerson(tckCmn::People& person, const cv::Scalar& colour, bool hasColour, float queueTime,
                         float serveTime, bool inHeadZone, int zoneId);
    void drawGroupMember(tckCmn::People& person, const cv::Scalar& colour, bool hasColour, float memberTime,
                         int memberCount);
    // Seconds as the labels write them: two significant digits.
    static std::string formatSeconds(float seconds);
    // The person box of half-size f around a point, kept on the image.
    static cv::Rect personBox(const cv::Point& p, int f, const cv::Size& image);

    // --- trails
    static void getGaussianDerivs(double sigma, int M, std::vector<double>& gaussian, std::vector<double>& dg,
                                  std::vector<double>& d2g);
    static void getdX(const std::vector<double>& x, int n, double sigma, double& gx, double& dgx, double& d2gx,
                      const std::vector<double>& g, const std::vector<double>& dg, const std::vector<double>& d2g,
                      bool isOpen);
    static void getdXcurve(const std::vector<double>& x, double sigma, std::vector<double>& gx,
                           std::vector<double>& dx, std::vector<double>& d2x, const std::vector<double>& g,
                           const std::vector<double>& dg, const std::vector<double>& d2g, bool isOpen);
    void drawPersonHistory(const Path& path, const cv::Scalar& colour, int lastIndex);

    // --- per frame
    void process(const Frame& frame, cv::Mat& liveOut, cv::Mat& secondOut) override;

    // State, for the analyzer's tests and the benchmarks.
    int getOverlayMode() const { return overlayMode; }
    int getPrivacyMode() const { return privacyMode; }
    bool isSmooth() const { return smooth; }
    bool isMarkerMode() const { return markerMode; }
    bool isInitialised() const { return initialised; }
    int getKernelSize() const { return kernelSize; }
    int getArrowOffset() const { return arrowOffset; }
    int getLeftBandWidth() const { return leftBandWidth; }
    int getMarkerRadius() const { return markerRadius; }
    int getInBurstCount() const { return inBurstCount; }
    int getOutBurstCount() const { return outBurstCount; }
    const std::string& getSiteText() const { return siteText; }
    const LineList& getInLineSegments() const { return inLineSegments; }
    const LineList& getOutLineSegments() const { return outLineSegments; }
    const std::vector<ZoneOverlay>& getZoneOverlays() const { return zoneOverlays; }
    const PointList& getValidRegion() const { return validRegion; }
    const std::vector<cv::Scalar>& getZoneColours() const { return zoneColours; }
    const std::vector<std::array<unsigned char, 3>>& getPersonPalette() const { return personPalette; }
    const std::vector<int>& getQueueNumbers() const { return queueNumbers; }
    const std::vector<std::pair<int, int>>& getInByZone() const { return inByZone; }
    const TextProperty& getLabel() const { return label; }
    // The drawing canvas between frames (tests draw single primitives on it).
    cv::Mat& getCanvas() { return canvas; }
    void setSmooth(bool value) { smooth = value; }
    void setFootPointDisplay(bool value) { footPointDisplay = value; }
    void setImageColour(ImageColor value) { imageColour = value; }

private:
    // The counts and highlight times that carry over from one frame to the next.
    struct Highlights {
        int inBurstCount = 0;
        int outBurstCount = 0;
        std::vector<std::pair<int, int>> inByZone;
        std::vector<std::pair<int, int>> outByZone;
        float inFlashSeconds = 0.0F;
        float outFlashSeconds = 0.0F;
        // Per zone overlay: its in line's and its out line's highlight time.
        std::vector<std::pair<float, float>> lineFlashes;
    };
    Highlights highlights() const;
    void restore(const Highlights& state);
    float scale() const;
    // The colour of a queue zone id; the first table colour for an id outside it.
    cv::Scalar zoneColour(int zoneId) const;
    // The zone id of a region name; 0 when it is not a positive number.
    static int zoneIdOf(const std::string& name);
    bool footPointsDrawn() const;
    void putText(const std::string& text, cv::Point at, double fontScale, const cv::Scalar& colour, int thickness,
                 int lineType);
    void darkenOutside(const PointList& polygon, double keep);
    void drawStatusTexts(const Frame& frame);
    void drawCountingLines(const Frame& frame);
    void drawEventHighlights(const Frame& frame, BurnColor& burnColour);
    int drawQueuePersons(const Frame& frame, std::vector<const tckCmn::People*>& drawn);
    void drawTrackedPersons(const Frame& frame, const std::vector<const tckCmn::People*>& drawn);
    void drawMarkerDisplay(const Frame& frame, BurnColor burnColour);
    void drawGroups(const Frame& frame);
    static bool hasColour(const tckCmn::People& person);
    static cv::Scalar colourOf(const tckCmn::People& person);

    std::mutex outputLock;
    bool smooth = true;
    bool savedSmooth = true;
    bool footPointDisplay = true;
    double sigma = 0.2;
    int kernelSize = 0;
    std::vector<double> gaussian;
    std::vector<double> gaussianD1;
    std::vector<double> gaussianD2;
    sqlDatabase::ParamTable& params;
    int overlayMode = lineOverlay;
    bool initialised = false;
    int arrowOffset = 0;
    float inFlashSeconds = 0.0F;
    float outFlashSeconds = 0.0F;
    int privacyMode = 0;
    bool markerMode = false;
    std::vector<ZoneOverlay> zoneOverlays;
    std::vector<int> queueNumbers;
    std::vector<cv::Scalar> zoneColours;
    std::vector<std::array<unsigned char, 3>> personPalette;
    LineList inLineSegments;
    LineList outLineSegments;
    PointList validRegion;
    PointList floorSpace;
    PointList pinkPatchExclusionZone;
    PointList tofZoneDisplay;
    PointList maxMissingFrameValidZone;
    PointList humanDetectionZone;
    PointList uTurnZone;
    PointList occupancyZone;
    PointList exclusionTofZone;
    PointList zone;
    PointList areaCountingZone;
    PointList queueCounterZone;
    PointList exclusionLine;
    LineList exclusionLineSegments;
    int leftBandWidth = 0;
    int markerRadius = 0;
    std::string siteText;
    cv::Mat canvas;
    cv::Mat secondCanvas;
    int inBurstCount = 0;
    int outBurstCount = 0;
    std::vector<std::pair<int, int>> inByZone;
    std::vector<std::pair<int, int>> outByZone;
    // The highlight the crossings of the last frame gave (multi-zone counting).
    BurnColor eventBurnColour = 0;
    // Set while a frame is drawn again.
    bool drawingAgain = false;
    float largeLabelScale = 0.45F;
    float smallLabelScale = 0.35F;
    ImageColor imageColour = 0;
    TextProperty label;
    // The person colours are drawn from the renderer's own generator (seeded).
    std::mt19937 colourGenerator{20240501U};
    // The tuning region last written, so init writes it only when it changes.
    std::string writtenTuningRegion;
};
