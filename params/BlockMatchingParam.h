/*
 * Declares the block-matching group: nineteen rows, each with a getter and a private field. The
 * fields start at zero or false; their text defaults live in the constructor's declare table, not
 * in these initialisers.
 */
#pragma once

#include "params/BasicParam.h"

namespace sqlDatabase::ParamTableElement {

// Stereo matcher, disparity filter and depth smoothing settings, and the
// switch that asks for the ideal settings of the current ceiling height.
class BlockMatchingParam : public BasicParam {
public:
    // The only member defined outside the class; it fills the row table that links each field
    // below to its name, check and default.
    BlockMatchingParam();

    KESTRINE_PARAM_ACCESSOR(getIdealSetting, idealSetting)
    KESTRINE_PARAM_ACCESSOR(getSGBMMode, SGBMMode)
    KESTRINE_PARAM_ACCESSOR(getSGBMSADWindow, SGBMSADWindow)
    KESTRINE_PARAM_ACCESSOR(getDisparity, Disparity)
    KESTRINE_PARAM_ACCESSOR(getMinDisparity, minDisparity)
    KESTRINE_PARAM_ACCESSOR(getUniquenessRatio, uniquenessRatio)
    KESTRINE_PARAM_ACCESSOR(getPreFilterCap, preFilterCap)
    KESTRINE_PARAM_ACCESSOR(getSpeckleWindowSize, speckleWindowSize)
    KESTRINE_PARAM_ACCESSOR(getSpeckleRange, speckleRange)
    KESTRINE_PARAM_ACCESSOR(getDisp12MaxDiff, disp12MaxDiff)
    KESTRINE_PARAM_ACCESSOR(getTextureThreshold, textureThreshold)
    KESTRINE_PARAM_ACCESSOR(getWLSFilterEnable, WLSFilterEnable)
    KESTRINE_PARAM_ACCESSOR(getWLSLambda, WLSLambda)
    KESTRINE_PARAM_ACCESSOR(getWLSSigmaColor, WLSSigmaColor)
    KESTRINE_PARAM_ACCESSOR(getGaussian, Gaussian)
    KESTRINE_PARAM_ACCESSOR(getPatchBlobNa, PatchBlobNa)
    KESTRINE_PARAM_ACCESSOR(getMedianBlurEnable, MedianBlurEnable)
    KESTRINE_PARAM_ACCESSOR(getMedianBlur, MedianBlur)
    KESTRINE_PARAM_ACCESSOR(getQPrincipalPointCorrection, QPrincipalPointCorrection)

private:
    // The four bools are exactly the rows checked with range(0, 1): idealSetting, WLSFilterEnable,
    // MedianBlurEnable and QPrincipalPointCorrection.
    bool idealSetting = false;
    int SGBMMode = 0;
    // Checked by odd(5, 255), like Gaussian and MedianBlur; its default is 7.
    int SGBMSADWindow = 0;
    // Checked by range(16, 64) while minDisparity uses range(0, 16), so the default pair is 16 and
    // 0.
    int Disparity = 0;
    int minDisparity = 0;
    int uniquenessRatio = 0;
    int preFilterCap = 0;
    int speckleWindowSize = 0;
    int speckleRange = 0;
    int disp12MaxDiff = 0;
    int textureThreshold = 0;
    bool WLSFilterEnable = false;
    // WLSLambda and WLSSigmaColor are the only float fields; WLSSigmaColor needs the fraction for
    // its 0.1 lower bound and its 0.5 default.
    float WLSLambda = 0;
    float WLSSigmaColor = 0;
    int Gaussian = 0;
    int PatchBlobNa = 0;
    bool MedianBlurEnable = false;
    int MedianBlur = 0;
    bool QPrincipalPointCorrection = false;
};

}
