#pragma once
#include "audio/AudioView.h"

using AudioEditorViewDelegate = AudioViewDelegate;

// The audio clip panel as the audio editor's root view: the same panel under the editor's
// name.
class AudioEditorView : public AudioView {
    Q_OBJECT
public:
    explicit AudioEditorView(QWidget* parent = nullptr) : AudioView(parent) {}
};
