#pragma once
#include <cstdint>

// The marks a clip keeps for its timeline row: the selection in seconds (a range, an extra
// range and a single point), the style that says which is shown, and their on-screen
// positions on the strip. Audio and video clip records share it.
class TimelineMarks {
public:
    float leftSelect() const { return leftSelect_; }
    void setLeftSelect(float v) { leftSelect_ = v; }
    float rightSelect() const { return rightSelect_; }
    void setRightSelect(float v) { rightSelect_ = v; }
    float startSelect() const { return startSelect_; }
    void setStartSelect(float v) { startSelect_ = v; }
    float endSelect() const { return endSelect_; }
    void setEndSelect(float v) { endSelect_ = v; }
    float singleSelect() const { return singleSelect_; }
    void setSingleSelect(float v) { singleSelect_ = v; }
    int32_t iSelectStyle() const { return iSelectStyle_; }
    void setISelectStyle(int32_t v) { iSelectStyle_ = v; }

    float leftX() const { return leftX_; }
    void setLeftX(float v) { leftX_ = v; }
    float rightX() const { return rightX_; }
    void setRightX(float v) { rightX_ = v; }
    float startX() const { return startX_; }
    void setStartX(float v) { startX_ = v; }
    float endX() const { return endX_; }
    void setEndX(float v) { endX_ = v; }
    float singleX() const { return singleX_; }
    void setSingleX(float v) { singleX_ = v; }
    float offsetX() const { return offsetX_; }
    void setOffsetX(float v) { offsetX_ = v; }

protected:
    float leftSelect_ = 0;
    float rightSelect_ = 0;
    float startSelect_ = 0;
    float endSelect_ = 0;
    float singleSelect_ = 0;
    int32_t iSelectStyle_ = 2;
    float leftX_ = 0;
    float rightX_ = 0;
    float startX_ = 0;
    float endX_ = 0;
    float singleX_ = 0;
    float offsetX_ = 0;
};
