#pragma once
#include "platform/foundation/Registered.h"

#include <memory>

class AbstractFileDataSource;
namespace ui {
class ViewController;
}

// What the file manager asks of the cloud subsystem. The cloud client registers itself
// here when it is created, so the file manager links nothing of this folder. Main thread only.
class CloudEntry : public fnd::Registered<CloudEntry> {
public:
    virtual ~CloudEntry() = default;

    // The screen that picks local files (from `local`) to upload into `upload`'s current
    // folder, ready to be presented.
    virtual ui::ViewController* makeUploadPicker(std::unique_ptr<AbstractFileDataSource> upload,
                                                 std::unique_ptr<AbstractFileDataSource> local) = 0;
};
