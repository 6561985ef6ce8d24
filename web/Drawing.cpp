/*
 * Sets up the live-view overlay renderer. The constructors bind it to the parameter table and the
 * label style, and overlayModeFor maps the detection settings to an overlay mode. init reads the
 * display, environment and scaled settings into cached flags, the Gaussian trail kernels, the
 * valid floor region and the counting lines and regions to draw. clearLines empties every cached
 * line and region list, and init calls it before refilling, so running init again replaces the
 * geometry instead of adding to it. readLine turns a polyline into segments that carry their
 * anchor and arrowheads, and setMarkerDetectionMode enters a line-free smooth mode and leaves it
 * through a full init.
 */
#include "web/Drawing.h"

#include <cmath>

#include "params/ParamHandler.h"
#include "params/ParamTable.h"
#include "params/ParamText.h"
#include "storage/DeviceTable.h"

namespace {

// Segment colours that readLine stores into the in, out and exclusion segments; like every colour
// here they are BGR until matchBGRwithRGB swaps them.
const cv::Scalar inLineColour(49, 202, 49);
const cv::Scalar outLineColour(222, 128, 13);
const cv::Scalar exclusionLineColour(255, 245, 0);
constexpr double pi = 3.14159265358979323846;

}

// Queue zone colours in zone-id order; init copies them into zoneColours.
const std::array<cv::Scalar, 5> Drawing::zoneColourTable = {
    cv::Scalar(41, 195, 10), cv::Scalar(35, 231, 252), cv::Scalar(222, 128, 13), cv::Scalar(96, 17, 236),
    cv::Scalar(236, 189, 19)};

// Both the constructor and init copy this palette into personPalette, so person colours exist
// before the first init.
const std::array<std::array<unsigned char, 3>, 20> Drawing::personPaletteTable = {{
    {217, 34, 91},  {240, 95, 200},  {208, 88, 80},   {247, 142, 168}, {187, 136, 189},
    {141, 90, 211}, {191, 199, 212}, {218, 202, 247}, {151, 173, 218}, {56, 114, 198},
    {0, 162, 190},  {120, 201, 248}, {132, 227, 159}, {72, 192, 164},  {120, 204, 82},
    {164, 198, 42}, {232, 175, 34},  {219, 143, 23},  {255, 241, 0},   {241, 210, 105},
}};

// Delegates to the table constructor so both entry points share one set-up.
Drawing::Drawing(ParamHandler& handler) : Drawing(handler.getParamTable()) {}

Drawing::Drawing(sqlDatabase::ParamTable& params)
    : params(params), label(cv::FONT_HERSHEY_SIMPLEX, 0.2, 1, 5, cv::Scalar(0, 0, 0), cv::Scalar(255, 255, 255), 0,
                            false, true)
{
    // Computed here as well as in init so that readLine yields usable arrows before init runs;
    // integer division, e.g. a 240-row working image gives 15.
    arrowOffset = params.getScaledSetting().getSize().height / 16;
    personPalette.assign(personPaletteTable.begin(), personPaletteTable.end());
}

float Drawing::scale() const
{
    return params.getScaledSetting().getScale();
}

int Drawing::overlayModeFor(int detectionMode, int queueCounting, int current)
{
    switch (detectionMode) {
    case 0:
        // In detection mode 0 the queueCounting value picks the overlay: 1 area, 3 queue, 2 zone
        // area, and any other value (0 included) line counting.
        if (queueCounting == 1)
            return areaOverlay;
        if (queueCounting == 3)
            return queueOverlay;
        if (queueCounting == 2)
            return zoneAreaOverlay;
        return lineOverlay;
    case 1:
        return beamOverlay;
    case 2:
        return twoDOverlay;
    case 3:
        return heatMapOverlay;
    // An unknown detection mode keeps the caller's mode, so init leaves the previous overlay mode
    // (lineOverlay before the first init) in place.
    default:
        return current;
    }
}

void Drawing::init()
{
    const auto& display = params.getDisplayControl();
    const auto& environment = params.getEnvironment();
    const auto& scaled = params.getScaledSetting();
    smooth = display.getLiveviewSmooth();
    footPointDisplay = display.getFootPointDisplay();

    // Always odd, since it is 2k - 1 for an integer k; with sigma 0.2: (1 + 2) / 2 = 1.5 rounds to
    // 2, giving 3 taps.
    kernelSize = 2 * static_cast<int>(std::round((1.0 + 10.0 * sigma) / 2.0)) - 1;
    // Builds the kernel and its two derivatives once here; drawPersonHistory reuses them every
    // frame.
    getGaussianDerivs(sigma, kernelSize, gaussian, gaussianD1, gaussianD2);

    // Privacy treatment is honoured only in the smooth style; the plain style always gets 0.
    privacyMode = smooth ? display.getPrivacyMode() : 0;
    overlayMode = overlayModeFor(environment.getDetectionMode(), environment.getQueueCounting(), overlayMode);

    siteText = sqlDatabase::DeviceTable::getCompanyCode() + " - " + sqlDatabase::DeviceTable::getCameraName();
    // Truncated, e.g. an SGBM window of 9 gives a marker radius of 7.
    markerRadius = static_cast<int>(0.8 * scaled.getSGBMSADWindow());
    // Zero for the 2D overlay; otherwise e.g. disparity 64 and window 9 give 64 + 4 = 68.
    leftBandWidth = overlayMode == twoDOverlay ? 0 : scaled.getDisparity() + scaled.getSGBMSADWindow() / 2;
    arrowOffset = scaled.getSize().height / 16;
    initialised = true;

    // validRegion is filled with push_back below, so without this clear every init would append
    // four more corners.
    clearLines();

    const float s = scale();
    PointList tuningRegion;
    // The corners of the 160 x 120 base grid in working pixels, e.g. at scale 2 the corner (159,
    // 119) becomes (318, 238). Each is projected to the floor at the minimum human height; the
    // valid region keeps the full floor point and the tuning region its integer half.
    for (const cv::Point corner : {cv::Point(0, 0), cv::Point(159, 0), cv::Point(159, 119), cv::Point(0, 119)}) {
        const cv::Point scaledCorner(static_cast<int>(std::lround(corner.x * s)),
                                     static_cast<int>(std::lround(corner.y * s)));
        const cv::Point floor = toFootPoint(scaledCorner, environment.getHumanMinHeight());
        validRegion.push_back(floor);
        tuningRegion.emplace_back(floor.x / 2, floor.y / 2);
    }
    // Written only when it changed since the last write, and then only when
    // the stored text differs (the parameter store compares before writing).
    const std::string tuningText = sqlDatabase::ParamTableElement::formatValue(tuningRegion);
    if (tuningText != writtenTuningRegion) {
        params.set(tuningRegion, "validTuningRegion");
        writtenTuningRegion = tuningText;
    }

    floorSpace = scaled.getFloorSpace();
    pinkPatchExclusionZone = scaled.getJPinkPatchExclusionZone();
    tofZoneDisplay = scaled.getTOFZoneDisplay();
    exclusionTofZone = scaled.getExclusionTofZone();
    maxMissingFrameValidZone = scaled.getMaxMissingFrameValidZone();
    humanDetectionZone = scaled.getHumanDetectionZone();

    // The beam overlay draws no counting lines or regions; those lists stay empty after
    // clearLines.
    if (overlayMode != beamOverlay) {
        if (environment.getMultipleLineCounting()) {
            const auto& rows = scaled.getMultiTrackerZoneParams();
            // One ZoneOverlay per configured row, in row order; the list was cleared above, so
            // each entry starts default-constructed, and every row pointer is dereferenced, so
            // none may be null.
            zoneOverlays.resize(rows.size());
            for (std::size_t i = 0; i < rows.size(); ++i) {
                const auto& row = *rows[i];
                ZoneOverlay& overlay = zoneOverlays[i];
                overlay.name = row.getCameraId();
                readLine(row.getInLine(), overlay.inLineSegments, inLineColour);
                readLine(row.getOutLine(), overlay.outLineSegments, outLineColour);
                overlay.exclusionLine = row.getExclusionLine();
                overlay.areaCountingZone = row.getAreaCountingZone();
                overlay.zone = row.getZone();
                if (!environment.getXUTurn())
                    overlay.uTurnZone = row.getUTurnZone();
                // Queue zones with fewer than four points are not copied and stay empty.
                if (row.getQueueCounterZone().size() >= 4)
                    overlay.queueCounterZone = row.getQueueCounterZone();
                if (row.getQueueHeadZone().size() >= 4)
                    overlay.queueHeadZone = row.getQueueHeadZone();
            }
            queueCounterZone = scaled.getQueueCounterZone();
        } else {
            readLine(scaled.getInLine(), inLineSegments, inLineColour);
            readLine(scaled.getOutLine(), outLineSegments, outLineColour);
            occupancyZone = scaled.getOccupancyZone();
            if (!environment.getXUTurn())
                uTurnZone = scaled.getUTurnZone();
            if (environment.getIszone())
                zone = scaled.getZone();
            if (environment.getExclusionLineCounting())
                exclusionLine = scaled.getExclusionLine();
            // The area counting zone and the exclusion line segments are read only for overlay
            // modes other than line counting, while the exclusion point list above is kept
            // whenever exclusion counting is on.
            if (overlayMode != lineOverlay) {
                areaCountingZone = scaled.getAreaCountingZone();
                if (environment.getExclusionLineCounting())
                    readLine(scaled.getExclusionLine(), exclusionLineSegments, exclusionLineColour);
            }
            if (environment.getQueueCounting() == 3)
                queueCounterZone = scaled.getQueueCounterZone();
        }
    }

    zoneColours.assign(zoneColourTable.begin(), zoneColourTable.end());
    personPalette.assign(personPaletteTable.begin(), personPaletteTable.end());
    // init always ends outside marker mode, even when called directly while it was on.
    markerMode = false;
}

void Drawing::setMarkerDetectionMode(bool on)
{
    // Only a change of state acts; repeating the current value does nothing. Entering saves the
    // smooth flag, forces smooth drawing and clears all lines so only the marker display is drawn.
    if (on && !markerMode) {
        savedSmooth = smooth;
        smooth = true;
        markerMode = true;
        clearLines();
    } else if (!on && markerMode) {
        smooth = savedSmooth;
        markerMode = false;
        // Rebuilds the lines and regions that entering marker mode cleared.
        init();
    }
}

// Empties every line, region and zone-overlay list; flags, colours, queueNumbers and the highlight
// counts are left untouched.
void Drawing::clearLines()
{
    inLineSegments.clear();
    outLineSegments.clear();
    exclusionLineSegments.clear();
    validRegion.clear();
    floorSpace.clear();
    pinkPatchExclusionZone.clear();
    tofZoneDisplay.clear();
    maxMissingFrameValidZone.clear();
    humanDetectionZone.clear();
    uTurnZone.clear();
    occupancyZone.clear();
    exclusionTofZone.clear();
    zone.clear();
    areaCountingZone.clear();
    queueCounterZone.clear();
    exclusionLine.clear();
    zoneOverlays.clear();
}

void Drawing::readLine(const PointList& points, LineList& segments, const cv::Scalar& colour,
                       const PointList& referenceBox) const
{
    // The output is replaced, not appended to; fewer than two points leave it empty.
    segments.clear();
    if (points.size() < 2)
        return;
    const float s = scale();
    // One segment per consecutive pair of points, so n points give n - 1 segments.
    for (std::size_t i = 1; i < points.size(); ++i) {
        const cv::Point& from = points[i - 1];
        const cv::Point& to = points[i];
        LineSegment segment;
        segment.start = from;
        segment.end = to;
        // Integer midpoint, e.g. (0, 0) to (10, 5) gives (5, 2).
        segment.anchor = {(from.x + to.x) / 2, (from.y + to.y) / 2};
        if (referenceBox.size() >= 4)
            segment.anchor = {(referenceBox[0].x + referenceBox[1].x) / 2, (referenceBox[1].y + referenceBox[2].y) / 2};
        // from.y - to.y flips the image y axis, so a segment from (0, 0) to (10, 0) has angle 0
        // and its arrow lies on the normal at pi / 2.
        const float a = static_cast<float>(std::atan2(from.y - to.y, to.x - from.x));
        const float normal = a + static_cast<float>(pi / 2.0);
        const float back = a - static_cast<float>(pi);
        segment.arrowBase = calculatePoint(normal, static_cast<float>(arrowOffset), segment.anchor);
        // The tips lie 3 and 6 scaled pixels beyond the arrow base along the normal, truncated to
        // whole pixels.
        const cv::Point smallTip =
            calculatePoint(normal, static_cast<float>(static_cast<int>(arrowOffset + 3.0F * s)), segment.anchor);
        const cv::Point largeTip =
            calculatePoint(normal, static_cast<float>(static_cast<int>(arrowOffset + 6.0F * s)), segment.anchor);
        const auto side = [&](float angle, float length) {
            return calculatePoint(angle, static_cast<float>(static_cast<int>(length * s)), segment.arrowBase);
        };
        // Each arrowhead has two side points along and against the segment direction from the
        // arrow base, 3 x scale for the small head and 8 x scale for the large one; at scale 2
        // they are 6 and 16 pixels.
        segment.arrowheads[0] = {side(a, 3.0F), side(back, 3.0F), smallTip};
        segment.arrowheads[1] = {side(a, 8.0F), side(back, 8.0F), largeTip};
        segment.colour = colour;
        segments.push_back(segment);
    }
}
