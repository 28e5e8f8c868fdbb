#pragma once

// Receives the reports of a SARangeSlider after every marker drag, quick point and
// reported scroll. Both operations are optional; the default bodies do nothing.
class SARangeSliderDelegate {
public:
    virtual ~SARangeSliderDelegate() = default;

    // Selections in seconds from the clip's start.
    virtual void leftSelect_rightSelect_startSelect_endSelect_singleSelect(float leftSelect, float rightSelect,
                                                                           float startSelect, float endSelect,
                                                                           float singleSelect)
    {
        (void)leftSelect; (void)rightSelect; (void)startSelect; (void)endSelect; (void)singleSelect;
    }

    // Marker positions in seconds as the slider's marker properties read, and the scroll
    // offset in points: handing them back to configWithLeft_right_single_start_end_offset
    // restores the slider.
    virtual void leftX_rightX_startX_endX_singleX_offset(float leftX, float rightX, float startX, float endX,
                                                         float singleX, float offset)
    {
        (void)leftX; (void)rightX; (void)startX; (void)endX; (void)singleX; (void)offset;
    }
};
