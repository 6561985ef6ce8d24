#pragma once

#include <vector>

#include <opencv2/core.hpp>

// Mounting height of the overhead camera from one 3-D point image: the floor
// is the farthest large surface the camera sees, so the height is the
// position of the farthest strong peak (at most 7 m) of the smoothed
// histogram of the points' distances (bins of 0.1 m). Only the distance
// channel is read; pixels at 10000 or not finite carry no depth.
//
// Returns the height in metres, or -1 when there is no estimate: no valid
// depth, no peak of at least 0.3 times the highest smoothed bin at or below
// 7 m, or the farthest such peak at 2 m or less.
double ceilingHeightEstimator(const cv::Mat& points);

// `size` Gaussian weights exp(-0.5 (i / sigma)^2) / (sigma sqrt(2 pi)) for
// i = j - (size - 1) / 2 (integer division); not normalised.
std::vector<double> getGauss(unsigned int size, double sigma);

// out[i] = sum over j = -h..h of signal[i + j] * kernel[K - 1 - (j + h)]
// with h = K / 2, terms outside the signal left out; out has the signal's size.
void convolute1d(const std::vector<double>& signal, const std::vector<double>& kernel, std::vector<double>& out);
