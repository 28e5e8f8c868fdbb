#pragma once
#include "platform/ui/View.h"

#include <functional>

namespace ui {

// The root view of a container controller: it hands layout to its controller.
class ContainerView : public View {
public:
    std::function<void()> onLayout;
    void layoutSubviews() override
    {
        if (onLayout)
            onLayout();
    }
};

} // namespace ui
