#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include "params/ParamTuple.h"

// The text forms of parameter values as the `param` table stores them, in
// both directions. Parsers throw std::invalid_argument, std::length_error or
// std::out_of_range with the message that the load reports.
namespace sqlDatabase::ParamTableElement {

// Removes leading and trailing space, tab, form feed, vertical tab, line feed
// and carriage return; a text made only of those is returned unchanged.
std::string trimWhitespace(const std::string& text);

// Splits "a,b|c,d" into groups (ended by '|' or the end) of elements (ended
// by ','). Elements are not trimmed; a trailing '|' gives a final group
// holding one empty element.
std::vector<std::vector<std::string>> splitGroups(const std::string& text);

// Replaces target by the matrix of 64-bit floats that "[1, 2; 3, 4]"
// describes. The target always receives a freshly allocated buffer, so a
// matrix sharing the previous data is never written through.
void parseMatrix(cv::Mat& target, const std::string& text);
// The same as an operator: `matrix << "[1, 2; 3, 4]"`; returns the text.
std::string operator<<(cv::Mat& target, const std::string& text);

// Value to stored text.
std::string formatValue(bool value);
std::string formatValue(int value);
std::string formatValue(float value);   // stream default: six significant digits (0.5, 1e+06)
std::string formatValue(double value);  // as float
std::string formatValue(const std::string& value);
std::string formatValue(const char* value);
std::string formatValue(const cv::Rect& value);  // "x,y,width,height"
std::string formatValue(const cv::Mat& value);   // OpenCV's default matrix format
std::string formatValue(const PointList& value);       // "x,y|x,y"
std::string formatValue(const FloatPointList& value);  // "1.5,2|3.25,4"
std::string formatValue(const OpCodeList& value);      // "e,5|d,1"
std::string formatValue(const PointListList& value);   // JSON array of point-list texts
std::string formatValue(const nlohmann::json& value);  // compact JSON

// The current value of a row's field as stored text.
std::string formatField(const ParamTuple& row);

}
